/*
 * Fills in the missing availability of `stats` rows as a percentage, on a thread of its own.
 * Execute waits, then calls Convert once; Convert alternates SelectBatch, TAvailCalculator::Row
 * and one update per row until a batch comes back empty. Statements pass through QueryLog and
 * Exec, which opens or renews the connection on demand, so Convert does not connect first. The
 * calculator lives only as long as one Convert call, so a later run starts with no outage sums.
 * The start and stop functions at the end own the single thread object.
 */
#include "engine/maintenance/avail_conversion.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/crash.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace kv {

std::atomic<bool> AvailConversionBusy{false};

namespace {

constexpr uint32_t kConnectTimeout = 30;  // seconds
constexpr int kPingAttempts = 5;
constexpr uint32_t kTurnMs = 5;
constexpr uint32_t kFailedSelectPauseMs = 10000;
constexpr const char* kColumns = "stat_id,device_id,time,uptime,connect,disconnect";

std::unique_ptr<TAvailThread> g_availThread;

// A row's number as the accumulator holds it: 0 when not a number or negative, at most the
// largest 32-bit value.
uint32_t RowNumber(const std::string& s) {
  int64_t v = StrToInt64Def(s, 0);
  if (v < 0) return 0;
  if (v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Adds in 64 bits and stops at the 32-bit maximum; a wrapped sum would turn a huge outage into a
// small one and raise the availability.
uint32_t AddSaturated(uint32_t a, uint64_t b) {
  uint64_t s = static_cast<uint64_t>(a) + b;
  return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(s);
}

// Seconds since midnight of "yyyy-mm-dd hh:nn:ss" (its characters 12 to 19); 0 when those
// are not a time.
uint32_t SecondsOfDay(const std::string& time) {
  if (time.size() < 19) return 0;
  // The -1 default makes an unreadable part fail the range check below. For "2018-01-05 10:15:00"
  // the parts are 10, 15 and 0, which gives 36900.
  int32_t h = StrToIntDef(time.substr(11, 2), -1);
  int32_t m = StrToIntDef(time.substr(14, 2), -1);
  int32_t s = StrToIntDef(time.substr(17, 2), -1);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return 0;
  return static_cast<uint32_t>(h * 3600 + m * 60 + s);
}

// Counts the part of the day before the uptime began as outage: at 36000 s with uptime 1000 that
// is 35000. An uptime reaching back to midnight or earlier gives 0.
uint32_t OutageAtStart(uint32_t secs, uint32_t uptime) {
  return uptime < secs ? secs - uptime : 0;
}

}  // namespace

double TAvailCalculator::Row(int32_t deviceId, const std::string& time,
                             const std::string& uptimeText, const std::string& connText,
                             const std::string& discText) {
  uint32_t secs = SecondsOfDay(time);
  uint32_t uptime = RowNumber(uptimeText);
  uint32_t conn = RowNumber(connText);
  uint32_t disc = RowNumber(discText);
  // A negative result marks a text that is no date-time. The row still goes on with t = 0 and
  // updates its device, while `secs` keeps whatever time of day could be read.
  TDateTime t = MySqlStrToDateTime(time, -1);
  if (t < 0) {
    WriteAvailLog("ERR EncodeDate " + time);
    t = 0;
  }

  auto it = data_router.find(deviceId);
  if (it == data_router.end()) {
    TRouterAvail r;
    r.Id = deviceId;
    r.DobaRozpojeni = OutageAtStart(secs, uptime);
    r.connect = conn;
    r.disconnect = disc;
    r.Cas = t;
    it = data_router.emplace(deviceId, r).first;
  } else {
    TRouterAvail& r = it->second;
    // The whole part of a TDateTime is the day, so the outage is cleared on a new day before the
    // branches below use it.
    if (std::floor(t) != std::floor(r.Cas)) r.DobaRozpojeni = 0;
    if (conn == r.connect) {
      // Replaces the sum instead of adding to it, so rows of one unbroken connection do not count
      // the same outage twice.
      r.DobaRozpojeni = OutageAtStart(secs, uptime);
    } else if (disc > 0) {
      // The router counts its own outage: connect time minus disconnect time, when it is one.
      if (conn > disc) r.DobaRozpojeni = AddSaturated(r.DobaRozpojeni, conn - disc);
    } else if (uptime < secs) {
      // Turns the difference in days into whole seconds. A row 900 s after the previous one with
      // uptime 300 adds 600; when the uptime covers the gap, or the time ran backwards, nothing is
      // added.
      double w = std::round((t - r.Cas) * 86400.0);
      if (w > uptime)
        r.DobaRozpojeni = AddSaturated(r.DobaRozpojeni, static_cast<uint64_t>(w - uptime));
    } else {
      r.DobaRozpojeni = 0;
    }
    // Stored last, because the branches above compare the new row with the old values.
    r.connect = conn;
    r.disconnect = disc;
    r.Cas = t;
  }

  // No second of the day has passed at midnight or after an unreadable time; returning here avoids
  // a division by zero.
  if (secs == 0) return 100.0;
  double a = 100.0 - static_cast<double>(it->second.DobaRozpojeni) * 100.0 / secs;
  return a < 0 ? 0.0 : a;
}

// Pads to four characters, so 2.8 becomes " 2.8" while 100.0 keeps its five. In the update
// statement the space merely follows the equals sign.
std::string FormatAvailability(double a) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 1);
  std::string s(buf, res.ptr);
  if (s.size() < 4) s.insert(0, 4 - s.size(), ' ');
  return s;
}

void TDataDbAvail::Clear() {
  for (auto* l : {&stat_id, &device_id, &time, &uptime, &connect, &disconnect}) l->clear();
}

TAvailThread::TAvailThread() : TThread("TAvailThread") {}

// Waits here and not in a base destructor, because Execute uses members of this class that are
// destroyed before the base destructor runs.
TAvailThread::~TAvailThread() {
  Terminate();
  WaitFor();
}

bool TAvailThread::Connect() {
  // Without section Database in the settings file the copy is read; nothing is written back,
  // so that a placeholder never replaces the server and password of a good copy.
  TIniFile ini(IniFilePath());
  const bool fromCopy = !ini.SectionExists("Database");
  if (fromCopy) ini = TIniFile(IniBackupPath());
  std::string server = ini.ReadString("Database", "Server", kPlaceholderAvailDbServer);
  std::string user = ini.ReadString("Database", "User", "linux");
  std::string password = ini.ReadString("Database", "Password", "");
  std::string name = ini.ReadString("Database", "Name", "PELRIX");
  auto db = std::make_unique<TMyDB>();
  // The new object moves into MyDBThread only once connected. After a failure it is still there to
  // give its error for the log and is freed on return.
  if (db->Connect(server, DbPort, kConnectTimeout, user, password, false, name)) {
    MyDBThread = std::move(db);
    DBThreadPripojena = true;
    return true;
  }
  WriteAvailLog("DB connect ERROR");
  WriteAvailLog(
      ConnectErrorLine(fromCopy ? "pelrix_ini.bak" : "pelrix.ini", db->LastConnectError()));
  return false;
}

void TAvailThread::CloseConnection() {
  MyDBThread.reset();
  DBThreadPripojena = false;
}

bool TAvailThread::Exec(const std::string& s) {
  try {
    if (!DBThreadPripojena || !MyDBThread) {
      if (!Connect()) return false;
    }
    if (MyDBThread->ExecQuery(s)) return true;
    int32_t err = MyDBThread->GetErrorNo();
    // Only a lost connection leads to pings and a reconnect; any other error is logged and ends
    // the attempt.
    if (err != CR_SERVER_GONE_ERROR) {
      WriteAvailLog(MyDBThread->GetErrorText());
      return false;
    }
    for (int i = 0; i < kPingAttempts; ++i) {
      WriteAvailLog("MySQL Ping sending");
      // A ping that succeeds followed by a statement that fails also uses up one attempt.
      if (MyDBThread->Ping() == 0 && MyDBThread->ExecQuery(s)) return true;
    }
    CloseConnection();
    WriteAvailLog("MySql reconnect...");
    if (!Connect()) return false;
    if (MyDBThread->ExecQuery(s)) return true;
    WriteAvailLog(MyDBThread->GetErrorText());
    return false;
  } catch (...) {
    ReportCurrentException("TAvailThread.QueryLog");
    return false;
  }
}

bool TAvailThread::QueryLog(const std::string& s) {
  if (Exec(s)) return true;
  WriteAvailLog("ERR " + s);
  return false;
}

bool TAvailThread::SelectBatch(const std::string& rest) {
  if (!QueryLog(std::string("select ") + kColumns + " from " + rest)) return false;
  PMYSQL_RES res = MyDBThread->StoreResult();
  if (res == nullptr) return false;
  tbl_db.Clear();
  while (MyDBThread->FetchRow(res) != nullptr) {
    // The six lists grow together, so one index means the same row in each; the field numbers
    // follow the order of kColumns.
    tbl_db.stat_id.push_back(MyDBThread->GetMyRow(0));
    tbl_db.device_id.push_back(MyDBThread->GetMyRow(1));
    tbl_db.time.push_back(MyDBThread->GetMyRow(2));
    tbl_db.uptime.push_back(MyDBThread->GetMyRow(3));
    tbl_db.connect.push_back(MyDBThread->GetMyRow(4));
    tbl_db.disconnect.push_back(MyDBThread->GetMyRow(5));
  }
  MyDBThread->FreeMyResult(res);
  return true;
}

// Sleeps in turns of kTurnMs, so that a request to end is noticed without waiting out the whole
// pause.
void TAvailThread::Pause(uint32_t ms) {
  uint32_t start = GetTickCount();
  while (!Terminated() && TicksBetween(start, GetTickCount()) < ms) Sleep(kTurnMs);
}

void TAvailThread::Convert() {
  WriteAvailLog("Start converting");
  TAvailCalculator calc;
  std::string last = "0";
  int64_t total = 0;
  do {
    if (!SelectBatch("stats where stat_id>" + last +
                     " AND availability IS NULL ORDER BY stat_id limit 1000")) {
      Pause(kFailedSelectPauseMs);
      if (Terminated()) break;
      continue;
    }
    size_t rows = tbl_db.stat_id.size();
    for (size_t i = 0; i < rows && !Terminated(); ++i) {
      double a = calc.Row(StrToIntDef(tbl_db.device_id[i], 0), tbl_db.time[i], tbl_db.uptime[i],
                          tbl_db.connect[i], tbl_db.disconnect[i]);
      // stat_id comes from the server as digits; anything else is not written into a statement.
      int64_t id = 0;
      if (!TryStrToInt64(tbl_db.stat_id[i], id)) continue;
      QueryLog("update stats set availability=" + FormatAvailability(a) +
               " where stat_id=" + IntToStr(id));
    }
    // Rows not reached before the stop keep their null availability, so a later run, which starts
    // again from 0, selects them.
    if (Terminated()) break;
    if (rows > 0) {
      int64_t id = 0;
      // The position moves past rows whose update failed too, so this run does not select them
      // again.
      if (TryStrToInt64(tbl_db.stat_id.back(), id)) last = IntToStr(id);
      total += static_cast<int64_t>(rows);
      WriteAvailLog("Converted :" + IntToStr(static_cast<int64_t>(rows)) +
                    " record  (total:" + IntToStr(total) + ")");
    }
    // Also called after the final empty batch, with the total unchanged.
    if (AfterBatch) AfterBatch(total);
  } while (!tbl_db.stat_id.empty() && !Terminated());
  WriteAvailLog(Terminated() ? "Converting stopped" : "End converting");
  AvailConversionBusy.store(false, std::memory_order_release);
}

void TAvailThread::Execute() {
  WriteAvailEmptyLogLine();
  while (!Terminated()) {
    Sleep(kTurnMs);
    if (Stav == 0) {
      int h, m, s, ms;
      DecodeTime(Now(), h, m, s, ms);
      // OldSec starts at 99, which is no second of a minute, so the first turn already takes
      // Citac1s from 1 to 0. The next change of second then sets Stav to 1.
      if (s != OldSec) {
        OldSec = s;
        if (Citac1s > 0)
          --Citac1s;
        else
          Stav = 1;
      }
    } else if (Stav == 1) {
      // Set before the run so that the loop never starts a second one; afterwards the thread idles
      // until it is asked to end.
      Stav = 100;
      Convert();
    }
  }
}

void StartAvailThread(const std::function<void(TAvailThread&)>& configure) {
  if (g_availThread) return;
  g_availThread = std::make_unique<TAvailThread>();
  if (configure) configure(*g_availThread);
  g_availThread->Start();
}

void StopAvailThread() {
  if (!g_availThread) return;
  g_availThread->Terminate();
  // Until this returns the thread may still be using its connection and lists, so they are freed
  // only below it.
  g_availThread->WaitFor();
  if (g_availThread->DBThreadPripojena) g_availThread->CloseConnection();
  g_availThread->tbl_db.Clear();
  g_availThread.reset();
}

TAvailThread* AvailThread() {
  return g_availThread.get();
}

}  // namespace kv
