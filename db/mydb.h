// TMyDB: one client connection to the MySQL/MariaDB server.
//
// It calls the client library only through the entry-point table of db/mysqlclient.h. No
// operation raises or logs: each gives a fixed failure value when the handle it needs is
// absent, when the needed library function is absent, or when the call fails, and the object
// stays usable (Connect can always be called again). A missing connection or library looks
// exactly like a lost connection: GetErrorNo 2006, GetErrorText "MySQL server has gone away",
// Ping -1, so the callers' recovery (ping, then reconnect) covers all three.
//
// Thread rule: an object is used by the one thread that owns it; different threads use
// different objects at the same time. No lock is taken.
//
// Texts handed to the library (host, user, password, database, statement) are passed on as
// they are. Texts coming back (error text, column values) are in the connection's character
// set, which is the client library's default, UTF-8 (utf8mb4): the program's own text, so
// they are not converted. Converting them from the process locale's code page would turn
// every non-ASCII letter into "?" in the C locale of a service started without LANG.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/mysqlclient.h"
#include "platform/datetime.h"

namespace kv {

class TMyDB {
 public:
  TMyDB() = default;
  // Disconnects.
  virtual ~TMyDB();
  TMyDB(const TMyDB&) = delete;
  TMyDB& operator=(const TMyDB&) = delete;

  // Connects to MyHost:MyPort with a connect time-out of MyTout seconds, the compressed
  // protocol when MyComp is set, and selects database MyDBName. True only when all of that
  // succeeded. A connection held before is closed first, even when the new attempt fails.
  // The read and write time-outs set before (SetReadWriteTimeouts) apply to the connection.
  bool Connect(const std::string& MyHost, uint32_t MyPort, uint32_t MyTout,
               const std::string& MyUser, const std::string& MyPass, bool MyComp,
               const std::string& MyDBName);
  // Closes the connection if one is open; afterwards not connected.
  void Disconnect();
  // The bounds, in seconds, of each wait for the server once connected (0: none, the
  // library's default), for the next Connect. A statement whose answer does not come within
  // the read time-out fails as a lost connection (2006), so that a stalled server cannot hold
  // its caller.
  void SetReadWriteTimeouts(uint32_t readSeconds, uint32_t writeSeconds) {
    FReadTimeout = readSeconds;
    FWriteTimeout = writeSeconds;
  }
  // For the next Connect: GetAffectedRows of an UPDATE counts the rows it matched, also those
  // it left unchanged, so that "no row" means that the row is missing.
  void SetFoundRows(bool on) { FFoundRows = on; }
  // For the next Connect: a query may hold several statements separated by ";" (ExecBatch).
  void SetMultiStatements(bool on) { FMultiStatements = on; }
  // The client library's error text of the last Connect that failed ("MySQL server has gone
  // away" when the library could not be called); empty after a good one and before the
  // first. GetErrorText cannot give it: the failed handle is closed.
  const std::string& LastConnectError() const { return FConnectError; }
  // True from a successful Connect until Disconnect (a connection the server dropped still
  // counts as connected; the next statement's error number tells).
  bool Connected() const { return FConnected; }

  // Runs one statement; true when the library's mysql_query returned 0. A result of the
  // statement before that its caller did not take (StoreResult, UseResult) is read and freed
  // first: a statement that returns rows nobody asked for (a demo line, a FLUSH) would
  // otherwise put the connection out of step ("Commands out of sync") for every later one.
  bool ExecQuery(const std::string& Query);
  // Sends `count` statements joined by ";" in one query (one round trip; the connection was
  // made with SetMultiStatements) and reads their results in order. The server runs them in
  // order and stops at the first that fails. Returns how many succeeded from the first on;
  // below `count`, GetErrorNo and GetErrorText tell why the next one failed (a missing
  // library function reads as a lost connection). `affected` gets the affected rows of each
  // statement that succeeded. Result rows a statement may give are read and released.
  size_t ExecBatch(const std::string& Query, size_t count, std::vector<int32_t>& affected);
  // The connection's socket while connected (-1 without one, or when the library does not
  // tell): shutting it down from another thread makes a statement that waits for a stalled
  // server return at once as a lost connection.
  int Socket() const { return FSocket.load(std::memory_order_acquire); }
  // The whole result of the last statement, read into memory; nullptr on failure or when the
  // statement gave no result. The caller releases it with FreeMyResult.
  PMYSQL_RES StoreResult();
  // The result of the last statement, read row by row from the server; as StoreResult. Its
  // rows are read (or the result freed) before the next statement.
  PMYSQL_RES UseResult();
  // The next row of MyResult, also kept in Fields; nullptr (and Fields nullptr) after the
  // last row. When MyResult is nullptr or the library cannot be called, nullptr and Fields
  // stays as it was. The row lives until the next FetchRow on that result or its release.
  PMYSQL_ROW FetchRow(PMYSQL_RES MyResult);
  // Releases a present result and sets the caller's variable to nullptr.
  void FreeMyResult(PMYSQL_RES& MyResult);

  // The AUTO_INCREMENT value made by the last INSERT; 0 on failure or beyond 32 bits.
  uint32_t GetLastInsertID();
  // The number of the last error of the connection, 0 when none; 2006 on failure. A
  // connection lost during the statement (client error 2013) is reported as 2006 too.
  int32_t GetErrorNo();
  // Rows changed by the last statement; -1 for the library's error value; 0 on failure or
  // beyond 31 bits.
  int32_t GetAffectedRows();
  // The message of the last error, empty when none; "MySQL server has gone away" on failure.
  std::string GetErrorText();
  // 0 when the server answers; the library's non-zero result otherwise; -1 on failure.
  int32_t Ping();
  // Column I (from 0) of the row in Fields, empty for an SQL NULL. The caller guarantees a
  // current row and 0 <= I < its number of columns. Column bytes are taken by their length,
  // so a value holding a NUL byte comes back whole.
  std::string GetMyRow(int32_t I);

  // Escapes `text` (8-bit, any byte) for use between quotes in a statement, with the client
  // library's escaping function for this connection's character set. Without a connection or
  // library the standard escapes are applied (NUL, LF, CR, backslash, quotes, Ctrl-Z), which
  // are the same for UTF-8 and the single-byte code pages.
  std::string EscapeString(std::string_view text);

  // The row most recently returned by FetchRow.
  PMYSQL_ROW Fields = nullptr;

 protected:
  PMYSQL MySQL = nullptr;
  bool FConnected = false;
  // Column lengths of Fields (nullptr when the library gave none).
  unsigned long* FFieldLengths = nullptr;
  uint32_t FReadTimeout = 0;
  uint32_t FWriteTimeout = 0;
  bool FFoundRows = false;
  bool FMultiStatements = false;
  std::string FConnectError;
  // The last statement succeeded and its result (if it has one) has not been taken.
  bool FResultPending = false;

  // The connection's socket while connected, else -1.
  std::atomic<int> FSocket{-1};

 private:
  // Reads and frees the result of the last statement when its caller did not take it.
  void FreeUntakenResult();
};

// The log line that follows "DB connect ERROR": the client library's own text of the failed
// connect ("Access denied ...", "Unknown database ...", "Can't connect ...") and the settings
// file whose values were tried, e.g. "MySQL error (pelrix.ini): Access denied for ...".
std::string ConnectErrorLine(const std::string& settingsFile, const std::string& error);

// MySQL's date-time text "yyyy-mm-dd hh:nn:ss" (exactly 19 characters) as a date-time;
// Default when the text is not that long or the date or time is not valid. Year, month and day
// that are not numbers count as 1, hours, minutes and seconds as 0; the separators are not
// looked at.
TDateTime MySqlStrToDateTime(std::string_view S, TDateTime Default);

// A decimal number with "." as separator whatever the locale: leading blanks, optional sign,
// digits with an optional fraction, optional exponent. Default when the text is empty or
// anything follows the number (a trailing blank too).
double StrToFloatDefault(std::string_view S, double Default);

}  // namespace kv
