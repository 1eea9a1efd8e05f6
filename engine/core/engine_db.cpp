#include "engine/core/engine_db.h"

#include "engine/core/db_writer.h"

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
// The writer's connect time-out: short, so that a frozen server holds a reconnection (and a
// stop that gives up on the server) for seconds, not half a minute; the writer tries again.
constexpr uint32_t kWriterConnectTimeout = 5;
constexpr int32_t kDuplicateKeyError = 1062;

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

bool CompressedConnection(const std::string& server) {
  const std::string s = LowerCase(Trim(server));
  if (s.empty() || s == "localhost" || s == "::1" || s == "[::1]") return false;
  return s.rfind("127.", 0) != 0;
}

size_t TDbStatement::Bytes() const {
  size_t n = sizeof(TDbStatement) + sql.size() + otherwise.size() + ifNoRow.size();
  for (const std::string& one : singly) n += sizeof(std::string) + one.size();
  return n;
}

TEngineDatabase::TEngineDatabase() = default;

// A connection still open at the end is closed without a log line (the engine stop closes it
// with CloseDatabase first).
TEngineDatabase::~TEngineDatabase() = default;

bool TEngineDatabase::ConnectDatabase() {
  // While the writer's connection is lost or stalled, the server is not asked again from the
  // engine thread: a frozen server would hold it for the whole connect time-out.
  if (Writer != nullptr && Writer->Away()) {
    WriteLog("DB connect ERROR");
    return false;
  }
  if (WriterConnection) return ConnectWriter();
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
    if (db->Connect(server, DbPort, kConnectTimeout, user, password, Compressed(server), name)) {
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

bool TEngineDatabase::ConnectWriter() {
  if (DBThreadPripojena && MyDBThread) return true;
  if (!MayConnect()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TIniFile ini(attempt == 0 ? IniFilePath() : IniBackupPath());
    std::string server = ini.ReadString("Database", "Server", kPlaceholderDbServer);
    if (server == kPlaceholderDbServer) continue;
    auto db = std::make_unique<TMyDB>();
    db->SetReadWriteTimeouts(kReadWriteTimeout, kReadWriteTimeout);
    db->SetFoundRows(true);
    db->SetMultiStatements(true);
    if (db->Connect(server, DbPort, kWriterConnectTimeout,
                    ini.ReadString("Database", "User", "linux"),
                    ini.ReadString("Database", "Password", ""), Compressed(server),
                    ini.ReadString("Database", "Name", "PELRIX"))) {
      if (!SetEngineSqlMode(*db)) WriteLog("ERR " + std::string(kEngineSqlMode));
      MyDBThread = std::move(db);
      DBThreadPripojena = true;
      WriteLog("DB writer connect OK");
      writerConnectErrorLogged_ = false;
      return true;
    }
  }
  // One line per outage, not one per attempt.
  if (!writerConnectErrorLogged_) WriteLog("DB writer connect ERROR");
  writerConnectErrorLogged_ = true;
  return false;
}

bool TEngineDatabase::Compressed(const std::string& server) const {
  return CompressionOverride < 0 ? CompressedConnection(server) : CompressionOverride > 0;
}

bool TEngineDatabase::TableMailsOn() const {
  return WriterConnection || EventsCfg.GlobalLog;
}

void TEngineDatabase::TableMail(const std::string& text) {
  if (WriterConnection)
    MailsForEngine.push_back(text);
  else
    SystemMail(text);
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
    // A read (or a write whose result the caller needs) sees what was handed to the writer
    // before it; while the writer cannot write, it fails at once instead of waiting.
    if (Writer != nullptr && !Writer->CatchUp()) {
      if (logErrors) WriteLog("DB writer has not caught up");
      return false;
    }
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
          if (TableMailsOn()) TableMail("Table " + TableNameOfQuery(query) + " has been repaired");
        }
        break;
      }
      err = MyDBThread->GetErrorNo();
      if (IsCrashedTableError(err)) {
        std::string name = TableNameOfQuery(query);
        std::string errText = MyDBThread->GetErrorText();
        if (TableMailsOn()) {
          ++PocVyslanoEmailErrDb;
          if (PocVyslanoEmailErrDb <= 10) {
            TableMail((pass == 1 ? "Error table : " : "I can not fix table ") + name + ", " +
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

bool TEngineDatabase::LostConnection() {
  if (!DBThreadPripojena || !MyDBThread) return true;
  switch (MyDBThread->GetErrorNo()) {
    case CR_SERVER_GONE_ERROR:  // also a connection lost during the statement
    case 1053:                  // the server is shutting down
    case 1927:                  // the connection was killed
    case 2002:                  // no server at the socket
    case 2003:                  // no server at the address
    case 2055:                  // lost while the server was being read
      return true;
    default:
      return false;
  }
}

void TEngineDatabase::Write(TDbStatement statement) {
  if (Writer != nullptr) {
    Writer->Add(std::move(statement));
    return;
  }
  std::vector<TDbStatement> rest;
  bool dayRowMissing = false;
  if (RunStatement(statement, rest, dayRowMissing)) return;
  // No spool without a writer: what the lost connection did not take is logged as lost.
  for (const TDbStatement& r : rest)
    if (r.errLine) WriteLog("ERR " + r.sql);
}

void TEngineDatabase::Write(std::string sql, bool keep) {
  TDbStatement s;
  s.sql = std::move(sql);
  s.keep = keep;
  Write(std::move(s));
}

bool TEngineDatabase::RunStatement(const TDbStatement& s, std::vector<TDbStatement>& rest,
                                   bool& dayRowMissing) {
  rest.clear();
  dayRowMissing = false;
  // What is left when the connection is lost: kept, or logged and dropped.
  auto lost = [&](TDbStatement left) {
    if (left.keep)
      rest.push_back(std::move(left));
    else if (left.errLine)
      WriteLog("ERR " + left.sql);
    return false;
  };
  auto plain = [&](const std::string& sql, bool errLine) {
    TDbStatement one;
    one.sql = sql;
    one.keep = s.keep;
    one.errLine = errLine;
    return one;
  };
  if (!s.otherwise.empty()) {
    // The day row: insert; when refused (by its duplicate key: the row is there), update.
    if (ExecQueryRepair(s.sql, false)) return true;
    if (LostConnection()) return lost(s);
    const bool duplicate = MyDBThread && MyDBThread->GetErrorNo() == kDuplicateKeyError;
    dayRowMissing = !duplicate;
    if (ExecQueryRepair(s.otherwise, true)) return true;
    if (!LostConnection()) {
      ++Refused;
      return true;
    }
    return lost(plain(s.otherwise, false));
  }
  if (!s.singly.empty()) {
    if (ExecQueryRepair(s.sql, false)) return true;
    for (size_t i = 0; i < s.singly.size(); ++i) {
      if (i > 0 || !LostConnection()) {
        if (ExecQueryRepair(s.singly[i], true)) continue;
        if (!LostConnection()) {
          WriteLog("ERR " + s.singly[i]);
          ++Refused;
          continue;
        }
      }
      // Lost: this row and those after it are still to be written.
      for (size_t j = i; j < s.singly.size(); ++j) lost(plain(s.singly[j], true));
      return false;
    }
    return true;
  }
  if (ExecQueryRepair(s.sql, true)) {
    if (!s.ifNoRow.empty() && MyDBThread && MyDBThread->GetAffectedRows() == 0) {
      if (!ExecQueryRepair(s.ifNoRow, true)) {
        if (LostConnection()) return lost(plain(s.ifNoRow, true));
        WriteLog("ERR " + s.ifNoRow);
        ++Refused;
      }
    }
    return true;
  }
  if (LostConnection()) return lost(s);
  if (s.errLine) WriteLog("ERR " + s.sql);
  ++Refused;
  return true;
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
