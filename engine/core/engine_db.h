// The engine thread's one database connection and its query executor.
//
// TEngineDatabase opens the connection from pelrix.ini, or from its copy pelrix_ini.bak when
// that fails, reloads the system-alert settings (EventsCfg and the log switches) each time,
// and runs statements with recovery: a crashed table is repaired and the statement run a
// second time, a lost connection is pinged up to five times and then opened anew, and so is
// a connection out of step ("Commands out of sync"). Every statement's result is freed before
// the next one runs (TMyDB::ExecQuery), whether its caller read it or not. Table
// failures are mailed (when system alerts are on) through the mail ring, at most ten until a
// repair succeeds.
//
// Thread rule: the engine thread (its member TMainThread::Db) is the only user of
// these members and functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/mydb.h"

namespace kv {

// The session sql_mode of every engine connection, set right after it is opened: not strict
// (a router's odd value is coerced with a warning instead of losing the whole row), double
// quotes delimit texts (no ANSI_QUOTES) and backslash escapes are read (no
// NO_BACKSLASH_ESCAPES), whatever the server's default. True when the server took it.
extern const char* const kEngineSqlMode;
bool SetEngineSqlMode(TMyDB& db);

class TEngineDatabase {
 public:
  TEngineDatabase();
  // Closes a connection still open, without logging.
  virtual ~TEngineDatabase();
  TEngineDatabase(const TEngineDatabase&) = delete;
  TEngineDatabase& operator=(const TEngineDatabase&) = delete;

  // True when there is an open connection afterwards. Tries pelrix.ini, then pelrix_ini.bak;
  // after a good connection from the first the copy is refreshed, from the second the
  // settings file is restored from the copy. Logs "DB connect OK" or "DB connect ERROR".
  // Every new connection gets the engine's session sql_mode (SetEngineSqlMode).
  bool ConnectDatabase();

  // Runs one statement (UTF-8, the connection's character set) on the connection, connecting
  // first when there is none; true when it succeeded. With `logErrors` a failure's error
  // text goes to the log. Never raises.
  bool ExecQueryRepair(const std::string& query, bool logErrors);

  // ExecQueryRepair with error logging on; a failure also logs "ERR " and the statement.
  bool QueryLog(const std::string& query);

  // The table a statement names (UPDATE, INSERT INTO, SELECT ... FROM), or empty.
  static std::string TableNameOfQuery(const std::string& query);

  // Closes and frees the connection; logs "MySQL Close" when there was one.
  void CloseDatabase();

  // The connection; nullptr when there is none.
  std::unique_ptr<TMyDB> MyDBThread;
  // True while MyDBThread is connected.
  bool DBThreadPripojena = false;
  // Table-failure mails sent since the last successful repair.
  int32_t PocVyslanoEmailErrDb = 0;
  // True until the devices were read once; shows the settings-copy lines of the start-up.
  bool PrvniCteniDevices = true;
  // Tests without a server: when set, every statement given to ExecQueryRepair is appended
  // here in order and counts as run; nothing is connected.
  std::vector<std::string>* RecordedStatements = nullptr;

  // The server port; every installation uses 3306 (tests point it at their own server).
  uint32_t DbPort = 3306;

 private:
  // Queues a system mail with the account of EventsCfg.
  void SystemMail(const std::string& text);
  // "repair table <name>" and its result rows to the log.
  void RepairTable(const std::string& name);
};

}  // namespace kv
