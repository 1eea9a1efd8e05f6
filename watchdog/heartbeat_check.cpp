/*
 * Polls the engine's heartbeat row on a thread of its own and acts on what it finds. Execute calls
 * Pass every 5 ms; Pass counts Citac1s_ down once per change of the second and moves Stav_ from 0
 * (waiting) to 1 (check due), while 2 is the pause after a hang. Check selects through SqlSel,
 * QueryLog and ExecWithRetry, the last of which opens the connection with LoadIniAndConnect.
 * Results leave through the mail ring, StopEngine and WatchdogOk. EventsCfg is shared with the
 * mail thread and is touched only under EventsCfgLock.
 */
#include "watchdog/heartbeat_check.h"

#include "platform/crash.h"
#include "platform/datetime.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "watchdog/globals.h"
#include "watchdog/mail_sender.h"
#include "watchdog/supervision.h"

namespace kv::watchdog {

std::unique_ptr<TMainThread> CheckThread;

namespace {

constexpr uint32_t kMySqlPort = 3306;
constexpr int32_t kCheckAfterStart = 900;  // also the wait after a backup row or a pause
constexpr int32_t kPauseAfterHang = 60;
constexpr int32_t kMaxAgeNormal = 120;
constexpr int32_t kMaxAgeBackup = 900;
constexpr int kMaxPings = 5;

std::string Def(const char* section, const char* key) {
  return SettingDefault(SettingsProgram::Watchdog, section, key);
}
int32_t DefInt(const char* section, const char* key) {
  return SettingDefaultInt(SettingsProgram::Watchdog, section, key);
}
std::string ReadText(const TIniFile& ini, const char* section, const char* key) {
  return ini.ReadString(section, key, Def(section, key));
}
int32_t ReadInt(const TIniFile& ini, const char* section, const char* key) {
  return ini.ReadInteger(section, key, DefInt(section, key));
}

// Every [WarningCfg] key into the record.
void ReadWarningCfg(const TIniFile& ini, TEventsCfg& c) {
  const char* w = "WarningCfg";
  c.GlobalLog = ReadText(ini, w, "enabled") != "0";
  c.EmailIp = ReadText(ini, w, "SmtpHostname");
  c.EmailPort = ReadText(ini, w, "SmtpPort");
  c.EmailKam = ReadText(ini, w, "SmtpDest");
  c.Emailod = ReadText(ini, w, "SmtpFrom");
  c.EmailSub = ReadText(ini, w, "SmtpSub");
  c.EmailUzivJmeno = ReadText(ini, w, "SmptUser");
  c.EmailHeslo = ReadText(ini, w, "SmtpPsw");
  c.WatchDogPeriod = ReadInt(ini, w, "WatchDogPeriod");
  c.SmsIp = ReadText(ini, w, "SmsHostname");
  c.SmsPort = ReadText(ini, w, "SmsPort");
  c.MsgStatusOff = ReadText(ini, w, "MsgStatusOff");
  c.MsgStatusOn = ReadText(ini, w, "MsgStatusOn");
  c.MsgTraffic = ReadText(ini, w, "MsgTraffic");
  c.MsgLevel = ReadText(ini, w, "MsgLevel");
  c.MsgTrapPoll = ReadText(ini, w, "MsgTrapPoll");
  c.LevelLimit = ReadInt(ini, w, "LevelLimit");
  c.TrafficLimit = ReadInt(ini, w, "TrafficLimit");
  c.TrafficLimitAlt = ReadInt(ini, w, "TrafficLimit_alt");
  c.IdentDescr = ReadInt(ini, w, "IdentDescr");
  c.IdentLocation = ReadInt(ini, w, "IdentLocation");
  c.IdentIP = ReadInt(ini, w, "IdentIP");
  c.IdentMac = ReadInt(ini, w, "IdentMac");
  c.AccountingStart = ReadInt(ini, w, "accounting_start");
  c.AccountingStartAlt = ReadInt(ini, w, "accounting_start_alt");
}

int32_t CurrentSecond() {
  int h, m, s, ms;
  DecodeTime(Now(), h, m, s, ms);
  return s;
}

}  // namespace

void FreeColumnLists(TDataDb& data) {
  data.clear();
}

// Only the period is read here; the other fields of EventsCfg keep their values for now. Start
// comes last because Execute may run at once and must find Citac1s_ already set.
TMainThread::TMainThread(bool start, bool afterFailedCheck) : TThread("TMainThread") {
  TIniFile ini(IniFilePath());
  int32_t period = ReadInt(ini, "WarningCfg", "WatchDogPeriod");
  {
    std::lock_guard<std::mutex> lock(EventsCfgLock);
    EventsCfg.WatchDogPeriod = period;
  }
  // A failed check restarts the thread; waiting the whole start-up time again would leave an
  // engine that hangs meanwhile running for up to 15 minutes without polling.
  if (afterFailedCheck) Citac1s_.store(period, std::memory_order_release);
  if (start) Start();
}

// The thread has to end here and not in the base class: Execute uses this class's members, which
// are gone when the base destructor runs.
TMainThread::~TMainThread() {
  Terminate();
  WaitFor();
}

// With a connection already open, the first pass only refreshes EventsCfg and the loop ends. When
// the backup copy is tried, its [WarningCfg] values replace those of the main file.
bool TMainThread::LoadIniAndConnect() {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 2) WatchLog("Try reading from file pelrix_ini.bak");
    TIniFile ini(attempt == 1 ? IniFilePath() : IniBackupPath());
    std::string server = ReadText(ini, "Database", "Server");
    std::string user = ReadText(ini, "Database", "User");
    std::string password = ReadText(ini, "Database", "Password");
    std::string name = ReadText(ini, "Database", "Name");
    TEventsCfg cfg;
    ReadWarningCfg(ini, cfg);
    {
      std::lock_guard<std::mutex> lock(EventsCfgLock);
      // The record is filled outside the lock and assigned in one go, so the mail thread never
      // copies a mix of old and new settings and does not wait for file reading.
      EventsCfg = cfg;
    }
    if (!DBThreadPripojena_) {
      auto db = std::make_unique<TMyDB>();
      db->SetReadWriteTimeouts(ReadTimeoutS, WriteTimeoutS);
      if (db->Connect(server, kMySqlPort, ConnectTimeoutS, user, password, true, name)) {
        // MyDBThread is set only after a successful connect and together with the flag; CloseDb
        // clears both. ExecWithRetry tests the pointer and this method the flag, so the two must
        // stay in step.
        MyDBThread = std::move(db);
        DBThreadPripojena_ = true;
      } else {
        // The main settings file's attempt tells what went wrong; its backup copy normally
        // holds the same settings (or, when missing, only the placeholder server).
        if (attempt == 1) FailText_ = db->LastConnectError();
        WatchLog("DB connect ERROR");
        WatchLog(ConnectErrorLine(attempt == 1 ? "pelrix.ini" : "pelrix_ini.bak",
                                  db->LastConnectError()));
        db.reset();
      }
    }
    // A stop does not wait for a second attempt.
    if (DBThreadPripojena_ || Terminated()) break;
  }
  return DBThreadPripojena_;
}

void TMainThread::CloseDb() {
  if (!DBThreadPripojena_) return;
  MyDBThread.reset();
  DBThreadPripojena_ = false;
}

// Only CR_SERVER_GONE_ERROR leads to another try; any other error ends the call at once. The
// statement may be sent up to seven times (the first run, one after each of five good pings, one
// after the reconnect), so it must be one that can be repeated without harm, as a select can.
bool TMainThread::ExecWithRetry(const std::string& query, bool logErrors) {
  // Each failed step leaves its error text in FailText_, so that the caller reports the
  // failure that ended the attempt.
  auto run = [&] {
    if (MyDBThread->ExecQuery(query)) return true;
    FailText_ = MyDBThread->GetErrorText();
    return false;
  };
  try {
    if (!MyDBThread && !LoadIniAndConnect()) return false;
    if (run()) return true;
    if (MyDBThread->GetErrorNo() == CR_SERVER_GONE_ERROR) {
      // A stop in progress does not wait for the pings and the new connection.
      for (int i = 0; i < kMaxPings && !Terminated(); ++i) {
        WatchLog("MySQL Ping sending");
        if (MyDBThread->Ping() == 0 && run()) return true;
      }
      if (Terminated()) return false;
      CloseDb();
      WatchLog("MySql reconnect...");
      if (!LoadIniAndConnect()) return false;
      if (run()) return true;
      if (logErrors) WatchLog(FailText_);
      return false;
    }
    if (logErrors) WatchLog(FailText_);
    return false;
  } catch (...) {
    ReportCurrentException("ExecWithRetry");
    return false;
  }
}

bool TMainThread::QueryLog(const std::string& query) {
  if (ExecWithRetry(query, true)) return true;
  WatchLog("ERR " + query);
  return false;
}

bool TMainThread::SqlSel(const std::string& table, const std::vector<std::string>& columns,
                         std::string& errorText, TDataDb& data) {
  while (data.size() < columns.size()) data.emplace_back();
  std::string query = "select ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) query += ",";
    query += columns[i];
  }
  query += " from " + table;
  FailText_.clear();
  if (!QueryLog(query)) {
    // The client library's error of the step that failed last: the statement, or the
    // connect when no connection could be opened.
    errorText = FailText_.empty() ? TMyDB().GetErrorText() : FailText_;
    return false;
  }
  // A select always has a result; one that cannot be fetched is a failed select, not an
  // empty table (which would count as a hung engine).
  PMYSQL_RES res = MyDBThread->StoreResult();
  if (res == nullptr) {
    errorText = MyDBThread->GetErrorText();
    return false;
  }
  // Clearing waits until the result is in hand, because a failed select must leave the caller's
  // lists as they were.
  for (auto& list : data) list.clear();
  while (MyDBThread->FetchRow(res) != nullptr)
    for (size_t i = 0; i < columns.size(); ++i)
      data[i].push_back(MyDBThread->GetMyRow(static_cast<int32_t>(i)));
  MyDBThread->FreeMyResult(res);
  return true;
}

void TMainThread::QueueMail(const std::string& text) {
  std::string to;
  {
    std::lock_guard<std::mutex> lock(EventsCfgLock);
    to = EventsCfg.EmailKam;
  }
  TMailThread::PripravZpravu(text, to);
}

void TMainThread::MailQuickEnds() {
  // Taking the count and setting it to 0 is one step, so a count that the supervision step stores
  // in between cannot be lost, and none is mailed twice.
  const int32_t n = EngineQuickEnds.exchange(0, std::memory_order_acq_rel);
  if (n <= 0) return;
  // The settings may not have been read yet (the first check comes 15 minutes after start).
  TIniFile ini(IniFilePath());
  TEventsCfg cfg;
  ReadWarningCfg(ini, cfg);
  {
    std::lock_guard<std::mutex> lock(EventsCfgLock);
    EventsCfg = cfg;
  }
  const std::string text = "KVarlon ended within a minute of its start " + IntToStr(n) +
                           " times in a row; the watchdog keeps starting it (see PELRIX.log)";
  WatchLog(text);
  QueueMail(text);
}

void TMainThread::Begin() {
  columns_ = {"time_to_sec(TIMEDIFF(NOW(),time))", "num_poll", "num_trap", "backup"};
  WatchLogEmptyLine();
  WatchLog("Watch KVL Start");
}

void TMainThread::End() {
  columns_.clear();
}

// Runs on the pass after the one that found the count used up. The next wait and state 0 are set
// first, as the normal outcome; a hang or a backup row overwrites them further down.
void TMainThread::Check() {
  {
    std::lock_guard<std::mutex> lock(EventsCfgLock);
    Citac1s_.store(EventsCfg.WatchDogPeriod, std::memory_order_release);
  }
  Stav_.store(0, std::memory_order_release);
  std::string error;
  if (SqlSel("wd_info", columns_, error, tbl_db)) {
    if (PrvniPripoj_) {
      QueueMail("Start watchkvl, 1.sqlsel OK");
      PrvniPripoj_ = false;
    }
    int32_t age = 0, polls = 0, traps = 0, backup = 0;
    bool hung = true;
    // SqlSel gives each column's list one item per row, so an item in the first list means the
    // other three have one too. Only the first row counts; without one, hung keeps its initial
    // true.
    bool haveRow = tbl_db.size() >= 4 && !tbl_db[0].empty();
    if (haveRow) {
      age = StrToIntDef(tbl_db[0][0], 0);
      polls = StrToIntDef(tbl_db[1][0], 0);
      traps = StrToIntDef(tbl_db[2][0], 0);
      backup = StrToIntDef(tbl_db[3][0], 0);
      // The limits themselves still pass: without a backup an age of 120 is fine and 121 is a
      // hang; with the backup flag 500 is fine and 901 is a hang.
      hung = backup != 0 ? age > kMaxAgeBackup : age > kMaxAgeNormal;
    }
    std::string line = "time_diff=" + IntToStr(age) + "," + "num_poll=" + IntToStr(polls) + "," +
                       "num_trap=" + IntToStr(traps);
    WatchLog(line);
    bool alerts;
    {
      std::lock_guard<std::mutex> lock(EventsCfgLock);
      alerts = EventsCfg.GlobalLog;
    }
    if (hung && alerts) {
      Stav_.store(2, std::memory_order_release);
      QueueMail(haveRow ? line : std::string("count_wd=0"));
      WatchLog("Stop KVarlon.exe");
      StopEngine();
      Citac1s_.store(kPauseAfterHang, std::memory_order_release);
    }
    if (!hung && backup != 0) Citac1s_.store(kCheckAfterStart, std::memory_order_release);
    CloseDb();
  } else {
    std::string text = "Error SqlSel " + error + " " + "MySql server may be down!";
    WatchLog(text);
    QueueMail(text);
    WatchLog("Close DB");
    try {
      CloseDb();
    } catch (...) {
      WatchLog("Error by close DB");
    }
    WatchdogOk.store(false, std::memory_order_release);
  }
}

void TMainThread::Pass() {
  MailQuickEnds();
  switch (Stav_.load(std::memory_order_acquire)) {
    case 0: {
      int32_t sec = CurrentSecond();
      // OldSec_ starts at 99, which no second equals, so the first pass already counts. With a
      // count of 2, the changes take it to 1, then to 0, and the third sets state 1. Load and
      // fetch_sub may be separate steps because the running thread is the counter's only writer.
      if (sec != OldSec_.load(std::memory_order_relaxed)) {
        OldSec_.store(sec, std::memory_order_release);
        // A negative period from the settings counts as due, not as a count that never ends.
        if (Citac1s_.load(std::memory_order_relaxed) <= 0)
          Stav_.store(1, std::memory_order_release);
        else
          Citac1s_.fetch_sub(1, std::memory_order_acq_rel);
      }
      break;
    }
    case 1:
      Check();
      break;
    case 2: {
      int32_t sec = CurrentSecond();
      if (sec != OldSec_.load(std::memory_order_relaxed)) {
        OldSec_.store(sec, std::memory_order_release);
        // State 2 is entered with 60 and lowered by one at a time, so it meets 0 exactly: 60
        // changes count down and the 61st moves on to state 0 with a fresh 900.
        if (Citac1s_.load(std::memory_order_relaxed) == 0) {
          Citac1s_.store(kCheckAfterStart, std::memory_order_release);
          Stav_.store(0, std::memory_order_release);
        } else {
          Citac1s_.fetch_sub(1, std::memory_order_acq_rel);
        }
      }
      break;
    }
    default:
      break;
  }
}

void TMainThread::Execute() {
  Begin();
  while (!Terminated()) {
    Pass();
    Sleep(5);
  }
  End();
}

void StartWatchdog(bool afterFailedCheck) {
  // Set before the thread exists; set afterwards, it could overwrite a false that the new thread
  // had already stored.
  WatchdogOk.store(true, std::memory_order_release);
  CheckThread = std::make_unique<TMainThread>(true, afterFailedCheck);
  StartAlertThreads();
}

// Works without a running watchdog too, as both parts test for null. The check thread ends first,
// so it queues nothing more by the time the mail thread stops.
void StopWatchdog() {
  if (CheckThread) {
    CheckThread->Terminate();
    CheckThread->WaitFor();
    CheckThread->CloseDb();
    FreeColumnLists(CheckThread->tbl_db);
    CheckThread.reset();
  }
  StopAlertThreads();
}

}  // namespace kv::watchdog
