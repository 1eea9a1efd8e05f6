// The availability conversion: a one-shot background thread that fills in the availability
// of `stats` rows that lack one.
//
// TAvailThread opens its own database connection (from section Database of pelrix.ini, or of
// pelrix_ini.bak when the settings file has no such section), waits about a second, then walks
// the rows without availability in batches of 1000 in stat_id order. Per device it keeps the
// outage of the day so far (TAvailCalculator) and writes each row's availability as the share
// of the seconds of its day, up to the row's time, that the device was connected. A failed
// batch select pauses 10 s (on the program clock) and is tried again with the same position;
// the thread looks at Terminated() between batches, between rows and during the pause.
//
// Ownership and thread rule: the engine thread creates the one thread (StartAvailThread) and
// stops and frees it (StopAvailThread). The thread touches no engine data except
// AvailConversionBusy; its connection, lists and accumulators are its own. Its log is
// AvailKVL.log. Failures are logged and the run goes on; nothing raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/mydb.h"
#include "platform/datetime.h"
#include "platform/thread.h"

namespace kv {

// True while a conversion run is under way: set by the engine thread before it starts the
// thread (release), cleared by the thread when its run has ended (release); the engine thread
// reads it (acquire) every 61 s and stops the thread once it is clear.
extern std::atomic<bool> AvailConversionBusy;

// One device's accumulator during a run.
struct TRouterAvail {
  int32_t Id = 0;
  TDateTime Cas = 0;           // time of the device's previous row
  uint32_t DobaRozpojeni = 0;  // outage seconds of the current day
  uint32_t connect = 0;        // the previous row's connect value
  uint32_t disconnect = 0;     // the previous row's disconnect value
};

// The per-row arithmetic of the conversion, separate from the database so that it can be
// checked on its own. Rows must come in stat_id order, which is time order per device.
class TAvailCalculator {
 public:
  // The availability in percent (0..100) of one row. `time` is the row's "yyyy-mm-dd
  // hh:nn:ss"; uptime, conn and disc are the row's texts (0 when not numbers or negative).
  // A time that is not a valid date-time is logged "ERR EncodeDate " + text and taken as 0.
  double Row(int32_t deviceId, const std::string& time, const std::string& uptime,
             const std::string& conn, const std::string& disc);
  size_t Devices() const { return data_router.size(); }

 private:
  std::unordered_map<int32_t, TRouterAvail> data_router;
};

// The availability as the statement writes it: "%4.1f" with "." whatever the locale.
std::string FormatAvailability(double a);

// The rows of the last batch: one list per selected column.
struct TDataDbAvail {
  std::vector<std::string> stat_id, device_id, time, uptime, connect, disconnect;
  void Clear();
};

class TAvailThread : public TThread {
 public:
  TAvailThread();
  // The owner stops the thread first (StopAvailThread); this is the last resort.
  ~TAvailThread() override;

  // Runs one statement with the retry rule (connect when there is none; on a lost connection
  // ping up to five times, then reconnect and run once more). On failure logs "ERR " + s.
  bool QueryLog(const std::string& s);
  // Frees the connection when there is one.
  void CloseConnection();
  // The conversion run itself; Execute calls it once after its wait. Benchmarks call it
  // directly on a thread object that was never started.
  void Convert();

  int32_t Stav = 0;  // 0 waiting, 1 to convert, 100 finished (thread's own)
  bool PrvniPripoj = true;
  int32_t OldSec = 99;
  int32_t Citac1s = 1;
  bool DBThreadPripojena = false;
  TDataDbAvail tbl_db;
  std::unique_ptr<TMyDB> MyDBThread;

  // Set before Start: the server port (3306 on every installation), and for tests a call
  // after each batch with the running total of converted rows.
  uint32_t DbPort = 3306;
  std::function<void(int64_t total)> AfterBatch;

 protected:
  void Execute() override;

 private:
  bool Connect();
  bool Exec(const std::string& s);
  // "select " + columns + " from " + rest into tbl_db; the lists stay as they were on failure.
  bool SelectBatch(const std::string& rest);
  // Waits `ms` of the program clock, or until the thread is asked to end.
  void Pause(uint32_t ms);
};

// Creates and starts the one conversion thread (nothing happens when it exists). The
// `configure` call, when given, sees the thread before it starts (tests set the port there).
// Engine thread only.
void StartAvailThread(const std::function<void(TAvailThread&)>& configure = {});
// Asks the thread to end, waits for it, then frees its connection, its lists and the thread.
// Nothing happens when there is none. Engine thread only.
void StopAvailThread();
// The running conversion thread, or nullptr. Engine thread only.
TAvailThread* AvailThread();

}  // namespace kv
