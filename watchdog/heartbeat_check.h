// The heartbeat check: the watchdog's TMainThread reads the engine's heartbeat row in table
// wd_info at a fixed period. When the row is missing or too old (120 s, or 900 s while the
// engine runs a backup) and alerts are on, it mails what it saw, stops the engine (the
// supervision then restarts it) and pauses. It mails a start notice after its first good read
// and reports a database it cannot read, asking the service to restart it (WatchdogOk).
//
// Timing, in changes of the wall clock's second (one pass every 5 ms; the first pass counts
// as a change): the first check at the 900th change after the start, the next ones
// WatchDogPeriod + 1 changes later, or 901 after a row with the backup flag; after a hang a
// pause of 61 changes and the next check 901 changes later.
//
// The thread opens its own connection for each check (reading the settings file then) and
// closes it afterwards. Every wait for the server is bounded: the connect by its 30-second
// time-out, each read and write of a statement by kDbReadWriteTimeoutS. A server that stalls
// therefore fails the check as "Error SqlSel ..." (mail, restart of the thread) instead of
// holding it, and a stop in progress skips the further attempts (second settings file, pings,
// new connection), so that it waits for one bounded call at most.
//
// Thread rule: the check thread owns its connection, tbl_db and column list; StopWatchdog
// touches them only after the thread has ended. Stav, Citac1s and OldSec are atomics so that
// others may read them. Tests may construct the object without starting it and drive it
// with Begin and Pass on their own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/mydb.h"
#include "platform/thread.h"

namespace kv::watchdog {

// The connect time-out of the check's connection, in seconds.
constexpr uint32_t kDbConnectTimeoutS = 30;
// The read and write time-outs of the check's connection, in seconds: far above what the
// one-row select needs even from a busy server, far below the check period (301 s), and
// short enough that a stop ends well within systemd's stop time-out (90 s).
constexpr uint32_t kDbReadWriteTimeoutS = 10;

// A select result: one text list per column; row k is item k of every list.
using TDataDb = std::vector<std::vector<std::string>>;

// Frees every list and empties the data.
void FreeColumnLists(TDataDb& data);

class TMainThread : public TThread {
 public:
  // Stav 0, PrvniPripoj, OldSec 99, Citac1s 900; reads WatchDogPeriod from the settings file
  // into EventsCfg; starts the thread when `start` is set. `afterFailedCheck`: the thread
  // replaces one whose check failed, so its first check comes after the regular period, not
  // after the start-up wait (a hang of the engine is still found at its hang age).
  explicit TMainThread(bool start = true, bool afterFailedCheck = false);
  ~TMainThread() override;

  // Reads the settings (pelrix.ini, then pelrix_ini.bak when the first did not connect) into
  // EventsCfg and connects unless connected. True when a connection is open at the end.
  bool LoadIniAndConnect();
  // Closes and frees the connection when one is open.
  void CloseDb();
  // Runs a statement, connecting first when needed; a lost connection is pinged up to five
  // times and then opened again once. True when the statement ran.
  bool ExecWithRetry(const std::string& query, bool logErrors);
  // ExecWithRetry with logging; a failure also logs "ERR " and the statement.
  bool QueryLog(const std::string& query);
  // "select <columns> from <table>": on success the lists of `data` hold the result (one per
  // column, created when missing); on failure they stay as they were and `errorText` is the
  // client library's error text.
  bool SqlSel(const std::string& table, const std::vector<std::string>& columns,
              std::string& errorText, TDataDb& data);

  // The start of the thread body: the column list and the start lines of the log.
  void Begin();
  // One pass of the check loop.
  void Pass();
  // The end of the thread body: frees the column list.
  void End();

  // The time-outs of the next connection (seconds); tests may shorten them.
  uint32_t ConnectTimeoutS = kDbConnectTimeoutS;
  uint32_t ReadTimeoutS = kDbReadWriteTimeoutS;
  uint32_t WriteTimeoutS = kDbReadWriteTimeoutS;

  int32_t Stav() const { return Stav_.load(std::memory_order_acquire); }
  int32_t Citac1s() const { return Citac1s_.load(std::memory_order_acquire); }
  int32_t OldSec() const { return OldSec_.load(std::memory_order_acquire); }
  bool PrvniPripoj() const { return PrvniPripoj_; }
  bool DBThreadPripojena() const { return DBThreadPripojena_; }

  TDataDb tbl_db;

 protected:
  void Execute() override;

 private:
  // The check (state 1).
  void Check();
  // A mail to EventsCfg.EmailKam.
  void QueueMail(const std::string& text);
  // Mails the count of engines that ended at once, when the supervision step left one.
  void MailQuickEnds();

  std::atomic<int32_t> Stav_{0};
  bool PrvniPripoj_ = true;
  std::atomic<int32_t> OldSec_{99};
  std::atomic<int32_t> Citac1s_{900};
  bool DBThreadPripojena_ = false;
  std::unique_ptr<TMyDB> MyDBThread;
  std::vector<std::string> columns_;
  // The client library's error text of the last failed step of a statement or connect.
  std::string FailText_;
};

extern std::unique_ptr<TMainThread> CheckThread;

// WatchdogOk := true; creates the check thread; StartAlertThreads. `afterFailedCheck` as for
// TMainThread.
void StartWatchdog(bool afterFailedCheck = false);
// Ends the check thread and frees it (connection and lists first); StopAlertThreads.
void StopWatchdog();

}  // namespace kv::watchdog
