#include "engine/core/engine_db.h"

#include "engine/core/globals.h"
#include "engine/core/message_rings.h"
#include "engine/core/settings.h"
#include "platform/crash.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr uint32_t kConnectTimeout = 30;  // seconds
// The read and write time-outs of the engine's connection (seconds). The engine's statements
// include long ones (a table repair, the backup's flush, the monthly deletes, the rebuild of
// the day sums), and a statement cut by a time-out is run again, so the bound must lie above
// any statement that may finish: the watchdog stops an engine whose heartbeat is older than
// 900 s even while it backs up, so no statement can usefully run longer. Below that the
// engine waits as before; beyond it a stalled server fails the statement as a lost
// connection, and the engine reconnects instead of hanging (also when started by hand,
// where no watchdog would stop it).
constexpr uint32_t kReadWriteTimeout = 900;
constexpr int kPingAttempts = 5;

// Errors of a crashed or damaged table (handler and server numbers).
bool IsCrashedTableError(int32_t e) {
  return e == 144 || e == 145 || e == 1034 || e == 1035 || e == 1194 || e == 1195;
}

// The system-alert settings and log switches of section WarningCfg.
void ReadWarningCfg(const TIniFile& ini) {
  auto text = [&](const char* key) { return ini.ReadString("WarningCfg", key, ""); };
  auto flag = [&](const char* key) { return ini.ReadString("WarningCfg", key, "0") != "0"; };
  EventsCfg.GlobalLog = flag("enabled");
  EventsCfg.EmailIp = text("SmtpHostname");
  EventsCfg.EmailPort = text("SmtpPort");
  EventsCfg.Emailod = text("SmtpFrom");
  EventsCfg.EmailKam = text("SmtpDest");
  EventsCfg.EmailSub = text("SmtpSub");
  EventsCfg.EmailUzivJmeno = text("SmptUser");
  EventsCfg.EmailHeslo = text("SmtpPsw");
  LogTrap.store(flag("log_trap"), std::memory_order_release);
  LogThread.store(flag("log_thread"), std::memory_order_release);
  LogEmailSms.store(flag("log_email_sms"), std::memory_order_release);
}

}  // namespace

const char* const kEngineSqlMode = "SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION'";

bool SetEngineSqlMode(TMyDB& db) {
  return db.ExecQuery(kEngineSqlMode);
}

TEngineDatabase::TEngineDatabase() = default;

// A connection still open at the end is closed without a log line (the engine stop closes it
// with CloseDatabase first).
TEngineDatabase::~TEngineDatabase() = default;

bool TEngineDatabase::ConnectDatabase() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) WriteLog("Try reading from file pelrix_ini.bak");
    TIniFile ini(attempt == 0 ? IniFilePath() : IniBackupPath());
    std::string server = ini.ReadString("Database", "Server", kPlaceholderDbServer);
    std::string user = ini.ReadString("Database", "User", "linux");
    std::string password = ini.ReadString("Database", "Password", "");
    std::string name = ini.ReadString("Database", "Name", "PELRIX");
    ReadWarningCfg(ini);
    if (DBThreadPripojena && MyDBThread) return true;

    // No server configured: the placeholder name can never resolve (".invalid"), and asking a
    // resolver that cannot be reached for it would hold the engine thread for its whole
    // time-out.
    const std::string file = attempt == 0 ? "pelrix.ini" : "pelrix_ini.bak";
    if (server == kPlaceholderDbServer) {
      WriteLog("DB connect ERROR");
      WriteLog(ConnectErrorLine(file, "no server in [Database] Server"));
      continue;
    }
    auto db = std::make_unique<TMyDB>();
    db->SetReadWriteTimeouts(kReadWriteTimeout, kReadWriteTimeout);
    // The heartbeat decides on "no row" by the rows its update found.
    db->SetFoundRows(true);
    if (db->Connect(server, DbPort, kConnectTimeout, user, password, true, name)) {
      if (!SetEngineSqlMode(*db)) WriteLog("ERR " + std::string(kEngineSqlMode));
      MyDBThread = std::move(db);
      DBThreadPripojena = true;
      WriteLog("DB connect OK");
      if (attempt == 0)
        BackupIniFile(PrvniCteniDevices);
      else
        RestoreIniFile();
      return true;
    }
    WriteLog("DB connect ERROR");
    WriteLog(ConnectErrorLine(file, db->LastConnectError()));
  }
  return false;
}

void TEngineDatabase::SystemMail(const std::string& text) {
  int32_t port = StrToIntDef(EventsCfg.EmailPort, 25);
  if (port < 0 || port > 65535) port = 25;
  QueueMail(text, EventsCfg.EmailKam, EventsCfg.EmailIp, static_cast<uint16_t>(port),
            EventsCfg.Emailod, EventsCfg.EmailSub, EventsCfg.EmailUzivJmeno, EventsCfg.EmailHeslo);
}

void TEngineDatabase::RepairTable(const std::string& name) {
  std::string sql = "repair table " + name;
  WriteLog(sql);
  if (!MyDBThread->ExecQuery(sql)) {
    WriteLog(MyDBThread->GetErrorText());
    return;
  }
  PMYSQL_RES res = MyDBThread->StoreResult();
  while (MyDBThread->FetchRow(res) != nullptr) {
    WriteLog(MyDBThread->GetMyRow(0) + " | " + MyDBThread->GetMyRow(1) + " | " +
             MyDBThread->GetMyRow(2) + " | " + MyDBThread->GetMyRow(3));
  }
  MyDBThread->FreeMyResult(res);
}

bool TEngineDatabase::ExecQueryRepair(const std::string& query, bool logErrors) {
  if (RecordedStatements) {
    RecordedStatements->push_back(query);
    return true;
  }
  try {
    if (!DBThreadPripojena || !MyDBThread) {
      if (!ConnectDatabase()) return false;
    }
    bool ok = false;
    int32_t err = 0;
    for (int pass = 1; pass <= 2; ++pass) {
      ok = MyDBThread->ExecQuery(query);
      if (ok) {
        if (pass == 2) {
          PocVyslanoEmailErrDb = 0;
          if (EventsCfg.GlobalLog)
            SystemMail("Table " + TableNameOfQuery(query) + " has been repaired");
        }
        break;
      }
      err = MyDBThread->GetErrorNo();
      if (IsCrashedTableError(err)) {
        std::string name = TableNameOfQuery(query);
        std::string errText = MyDBThread->GetErrorText();
        if (EventsCfg.GlobalLog) {
          ++PocVyslanoEmailErrDb;
          if (PocVyslanoEmailErrDb <= 10) {
            SystemMail((pass == 1 ? "Error table : " : "I can not fix table ") + name + ", " +
                       errText);
          }
        }
        if (!name.empty()) RepairTable(name);
        continue;
      }
      if (err == CR_SERVER_GONE_ERROR) {
        for (int i = 0; i < kPingAttempts && !ok; ++i) {
          WriteLog("MySQL Ping sending");
          if (MyDBThread->Ping() == 0) {
            ok = MyDBThread->ExecQuery(query);
            if (!ok) err = MyDBThread->GetErrorNo();
          }
        }
      } else if (logErrors) {
        WriteLog(query.empty() ? std::string("MyDBThread<>nil") : MyDBThread->GetErrorText());
      }
      break;
    }
    // A connection out of step (it still owes an earlier result, say a procedure's second
    // one) refuses every statement until it is opened anew: the statement then runs on the
    // new connection, as after a lost one.
    if (!ok && (err == CR_SERVER_GONE_ERROR || err == CR_COMMANDS_OUT_OF_SYNC)) {
      CloseDatabase();
      WriteLog("MySql reconnect...");
      if (ConnectDatabase()) {
        ok = MyDBThread->ExecQuery(query);
        if (!ok && logErrors) WriteLog(MyDBThread->GetErrorText());
      }
    }
    return ok;
  } catch (...) {
    ReportCurrentException("ExecQueryRepair");
    return false;
  }
}

bool TEngineDatabase::QueryLog(const std::string& query) {
  if (ExecQueryRepair(query, true)) return true;
  WriteLog("ERR " + query);
  return false;
}

std::string TEngineDatabase::TableNameOfQuery(const std::string& query) {
  std::string q = Trim(query);
  std::string up = UpperCase(q);
  auto beforeBlank = [](const std::string& s) {
    size_t b = s.find(' ');
    return b == std::string::npos ? std::string() : s.substr(0, b);
  };
  if (up.rfind("UPDATE ", 0) == 0) return beforeBlank(Trim(q.substr(6)));
  if (up.rfind("INSERT INTO ", 0) == 0) {
    std::string rest = Trim(q.substr(11));
    size_t b = rest.find('(');
    return b == std::string::npos ? std::string() : rest.substr(0, b);
  }
  if (up.rfind("SELECT ", 0) == 0) {
    size_t f = up.find(" FROM ");
    if (f == std::string::npos) return {};
    std::string rest = Trim(q.substr(f + 5));
    // A select that ends with its table ("... from users") names it too.
    size_t b = rest.find(' ');
    return b == std::string::npos ? rest : rest.substr(0, b);
  }
  return {};
}

void TEngineDatabase::CloseDatabase() {
  if (MyDBThread || DBThreadPripojena) {
    MyDBThread.reset();
    DBThreadPripojena = false;
    WriteLog("MySQL Close");
  }
}

}  // namespace kv
