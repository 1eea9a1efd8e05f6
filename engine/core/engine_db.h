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
// The engine's writes go through Write: with a database writer attached (engine/core/db_writer.h,
// the running engine) they are handed to it and written on its own connection; without one
// (tests that drive the engine thread, tools) they run at once on this connection with the
// same rules. Every other statement (reads, and writes whose caller needs their result) runs
// here; with a writer attached it first waits, within a bound, for the writer to have written
// everything handed to it, so that a read sees the rows written before it, and fails at once
// while the writer's connection is lost or stalled.
//
// Thread rule: one object per thread. The engine thread (TMainThread::Db, the context's Db)
// is the only user of its object; the database writer owns another one for its connection.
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

// The one decision whether a connection uses the compressed protocol: not to a server on this
// machine (a loopback address, "localhost" or an empty name), where compressing costs the
// server and the engine CPU and saves nothing (measured in bench/db: about 30 % of the answers
// a second); to any other server, as before, where the link may be slow.
bool CompressedConnection(const std::string& server);

// One write of the engine with the rule it is written by (TEngineDatabase::Write).
struct TDbStatement {
  std::string sql;
  // The day row's rule: `sql` is its INSERT, run without logging its error; when it does not
  // succeed (its duplicate key: the row is there) this UPDATE runs, with its error logged.
  std::string otherwise;
  // The heartbeat's rule: when `sql` (an UPDATE) found no row, this INSERT runs.
  std::string ifNoRow;
  // Several rows in one INSERT: when `sql` fails, each of these statements runs alone, so that
  // one row that cannot be written does not lose the others.
  std::vector<std::string> singly;
  // What was measured or decided (stats, fails, day, log and the devices updates carrying the
  // same state): kept in the spool when the connection is lost or stalled, and written when
  // it is back. Any other write that fails is logged and dropped.
  bool keep = false;
  // The day row of the device `dayDevice` (its id): when neither the INSERT nor the UPDATE
  // could write it, the writer says so and the device's next answer inserts it again.
  uint32_t dayDevice = 0;
  // A failure logs "ERR " and the statement (QueryLog's rule); off for the day row's UPDATE,
  // whose failure logs the server's error text only.
  bool errLine = true;
  // Set by the writer once the statement has been counted as spooled.
  bool spooled = false;

  // The bytes the statement holds in the spool.
  size_t Bytes() const;
};

class TDbWriter;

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

  // A write of the engine: handed to the writer when one is attached, else run at once by
  // RunStatement. The writer sends a turn's statements at the end of the turn.
  void Write(TDbStatement statement);
  // A plain write (QueryLog's rule) that is kept in the spool when `keep`.
  void Write(std::string sql, bool keep);
  // Runs one write here by its rule. True when done or refused by the server (logged); false
  // when the connection was lost (LostConnection) and the statement not written: `rest` then
  // gets what is still to be written (the UPDATE of a day row whose INSERT was refused, the
  // rows of a multi-row INSERT not yet written), else it is left empty. `dayRowMissing` is
  // set when a day row could be written neither way.
  bool RunStatement(const TDbStatement& statement, std::vector<TDbStatement>& rest,
                    bool& dayRowMissing);
  // True when the last statement failed because there is no connection to the server: lost,
  // gone, shut down, or its connection killed.
  bool LostConnection();

  // Statements RunStatement logged as refused by the server (counted for the writer's log).
  uint64_t Refused = 0;
  // -1: CompressedConnection decides; 0 or 1 forces the protocol (benchmarks that measure
  // the decision).
  int CompressionOverride = -1;
  // The writer the engine's writes go to, or nullptr (set by its owner, the engine thread).
  TDbWriter* Writer = nullptr;
  // True for the writer's own connection: statements may be sent several in one query, and
  // connecting reads the connection data only (the engine's connection alone reloads the
  // system-alert settings and keeps the settings file's copy).
  bool WriterConnection = false;
  // Table-failure mails of the writer's connection, which the engine thread sends (the mail
  // ring has one producer); empty for the engine's own connection, which sends them itself.
  std::vector<std::string> MailsForEngine;
  // Queues a system mail with the account of EventsCfg (engine thread only).
  void SystemMail(const std::string& text);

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
  // Whether a new connection may be tried now (the writer says no once its stop gave up).
  virtual bool MayConnect() { return true; }

 private:
  // ConnectDatabase for the writer's connection: the connection data of the settings file (or
  // its copy) only; "DB writer connect OK", and "DB writer connect ERROR" once per outage.
  bool ConnectWriter();
  bool Compressed(const std::string& server) const;
  bool writerConnectErrorLogged_ = false;
  // A table-failure mail: sent by the engine's connection when system alerts are on, kept for
  // the engine thread by the writer's.
  void TableMail(const std::string& text);
  // Whether table failures are mailed (the writer's connection cannot read EventsCfg, which
  // the engine thread rewrites: it keeps every text and the engine decides).
  bool TableMailsOn() const;
  // "repair table <name>" and its result rows to the log.
  void RepairTable(const std::string& name);
};

}  // namespace kv
