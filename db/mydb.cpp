#include "db/mydb.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "platform/files.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr const char* kGoneAway = "MySQL server has gone away";
// The read and write time-out options of the client interface (the same numbers in the
// MariaDB and MySQL libraries); each takes a pointer to an unsigned int of seconds.
constexpr int kOptReadTimeout = 11;
constexpr int kOptWriteTimeout = 12;
// The option file the library reads at the connect (its "read default file" option).
constexpr int kOptReadDefaultFile = 4;
// The login plugins the connection may use: each proves the password without sending it (a
// challenge and its answer) or uses no password. Never the clear-text plugins
// ("mysql_clear_password", "dialog"), and not those that send the password encrypted to a key
// the server itself gives (sha256_password, caching_sha2_password): a server set up by anyone
// who could redirect the connection would read the password. The connection is never
// encrypted, so no clear-text plugin is ever safe on it. The list reaches MariaDB's client
// library as its "restricted_auth" setting; a library that does not know the key ignores it
// (MySQL's does not offer the clear-text plugin unless asked to).
constexpr const char* kLoginPluginsFile =
    "[client]\nrestricted_auth=mysql_native_password,client_ed25519,auth_gssapi_client\n";

}  // namespace

TMyDB::~TMyDB() {
  Disconnect();
}

bool TMyDB::Connect(const std::string& MyHost, uint32_t MyPort, uint32_t MyTout,
                    const std::string& MyUser, const std::string& MyPass, bool MyComp,
                    const std::string& MyDBName) {
  if (FConnected) Disconnect();
  const TMySqlProcs& p = MySqlProcs;
  // Without a library or a handle the failure looks like a lost connection. The client
  // library is C: its calls report failures by their results and never throw.
  FConnectError = kGoneAway;
  if (p.mysql_init == nullptr) return false;
  MySQL = p.mysql_init(nullptr);
  if (MySQL == nullptr) return false;
  unsigned int timeout = MyTout;
  bool optionsSet = p.mysql_options != nullptr &&
                    p.mysql_options(MySQL, MYSQL_OPT_CONNECT_TIMEOUT, &timeout) == 0;
  // A library that does not know these options still connects, as before they existed.
  unsigned int readTimeout = FReadTimeout, writeTimeout = FWriteTimeout;
  if (optionsSet && readTimeout > 0) p.mysql_options(MySQL, kOptReadTimeout, &readTimeout);
  if (optionsSet && writeTimeout > 0) p.mysql_options(MySQL, kOptWriteTimeout, &writeTimeout);
  // The file must stay until the connect has read it.
  MemoryFile plugins("kv-login-plugins", kLoginPluginsFile);
  if (optionsSet && !plugins.Path().empty())
    p.mysql_options(MySQL, kOptReadDefaultFile, plugins.Path().c_str());
  const unsigned long flags = (MyComp ? CLIENT_COMPRESS : 0) |
                              (FFoundRows ? CLIENT_FOUND_ROWS : 0) |
                              (FMultiStatements ? CLIENT_MULTI_STATEMENTS : 0);
  if (optionsSet && p.mysql_real_connect != nullptr &&
      p.mysql_real_connect(MySQL, MyHost.c_str(), MyUser.c_str(), MyPass.c_str(), nullptr, MyPort,
                           nullptr, flags) != nullptr &&
      p.mysql_select_db != nullptr && p.mysql_select_db(MySQL, MyDBName.c_str()) == 0) {
    FConnected = true;
  }
  if (FConnected) {
    FConnectError.clear();
    if (MySqlBatchProcs.mysql_get_socket != nullptr)
      FSocket.store(MySqlBatchProcs.mysql_get_socket(MySQL), std::memory_order_release);
  }
  if (!FConnected && MySQL != nullptr) {
    const char* e = p.mysql_error != nullptr ? p.mysql_error(MySQL) : nullptr;
    if (e != nullptr && *e != '\0') FConnectError = e;
    if (p.mysql_close != nullptr) p.mysql_close(MySQL);
    MySQL = nullptr;
  }
  return FConnected;
}

std::string ConnectErrorLine(const std::string& settingsFile, const std::string& error) {
  return "MySQL error (" + settingsFile + "): " + error;
}

void TMyDB::Disconnect() {
  FSocket.store(-1, std::memory_order_release);
  if (MySQL != nullptr && MySqlProcs.mysql_close != nullptr) MySqlProcs.mysql_close(MySQL);
  MySQL = nullptr;
  FConnected = false;
  FResultPending = false;
  Fields = nullptr;
  FFieldLengths = nullptr;
}

void TMyDB::FreeUntakenResult() {
  if (!FResultPending) return;
  FResultPending = false;
  const TMySqlProcs& p = MySqlProcs;
  if (MySQL == nullptr || p.mysql_store_result == nullptr) return;
  // A statement without a result set (field count 0) leaves nothing to read.
  if (p.mysql_field_count != nullptr && p.mysql_field_count(MySQL) == 0) return;
  PMYSQL_RES r = p.mysql_store_result(MySQL);
  if (r != nullptr && p.mysql_free_result != nullptr) p.mysql_free_result(r);
}

bool TMyDB::ExecQuery(const std::string& Query) {
  if (MySQL == nullptr || MySqlProcs.mysql_query == nullptr) return false;
  FreeUntakenResult();
  FResultPending = MySqlProcs.mysql_query(MySQL, Query.c_str()) == 0;
  return FResultPending;
}

size_t TMyDB::ExecBatch(const std::string& Query, size_t count, std::vector<int32_t>& affected) {
  affected.clear();
  const TMySqlProcs& p = MySqlProcs;
  const TMySqlBatchProcs& b = MySqlBatchProcs;
  if (MySQL == nullptr || p.mysql_real_query == nullptr || b.mysql_next_result == nullptr ||
      p.mysql_store_result == nullptr || p.mysql_free_result == nullptr)
    return 0;
  if (p.mysql_real_query(MySQL, Query.data(), static_cast<unsigned long>(Query.size())) != 0)
    return 0;
  size_t ok = 0;
  for (;;) {
    // Each statement's result (a write gives none) is read, so the next one can be asked for.
    if (PMYSQL_RES res = p.mysql_store_result(MySQL)) p.mysql_free_result(res);
    affected.push_back(GetAffectedRows());
    ++ok;
    int next = b.mysql_next_result(MySQL);
    if (next != 0) break;  // -1: no more results; above 0: the next statement failed
  }
  return ok < count ? ok : count;
}

PMYSQL_RES TMyDB::StoreResult() {
  FResultPending = false;
  if (MySQL == nullptr || MySqlProcs.mysql_store_result == nullptr) return nullptr;
  return MySqlProcs.mysql_store_result(MySQL);
}

PMYSQL_RES TMyDB::UseResult() {
  FResultPending = false;
  if (MySQL == nullptr || MySqlProcs.mysql_use_result == nullptr) return nullptr;
  return MySqlProcs.mysql_use_result(MySQL);
}

PMYSQL_ROW TMyDB::FetchRow(PMYSQL_RES MyResult) {
  if (MyResult == nullptr || MySqlProcs.mysql_fetch_row == nullptr) return nullptr;
  PMYSQL_ROW row = MySqlProcs.mysql_fetch_row(MyResult);
  unsigned long* lengths = nullptr;
  if (row != nullptr && MySqlProcs.mysql_fetch_lengths != nullptr)
    lengths = MySqlProcs.mysql_fetch_lengths(MyResult);
  Fields = row;
  FFieldLengths = lengths;
  return row;
}

void TMyDB::FreeMyResult(PMYSQL_RES& MyResult) {
  if (MyResult == nullptr) return;
  if (MySqlProcs.mysql_free_result != nullptr) MySqlProcs.mysql_free_result(MyResult);
  MyResult = nullptr;
}

uint32_t TMyDB::GetLastInsertID() {
  if (MySQL == nullptr || MySqlProcs.mysql_insert_id == nullptr) return 0;
  my_ulonglong id = MySqlProcs.mysql_insert_id(MySQL);
  if (id > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(id);
}

int32_t TMyDB::GetErrorNo() {
  if (MySQL == nullptr || MySqlProcs.mysql_errno == nullptr) return CR_SERVER_GONE_ERROR;
  unsigned int n = MySqlProcs.mysql_errno(MySQL);
  // A connection lost in the middle of a statement (a restarted server) is a lost
  // connection like any other: the callers' ping-and-reconnect must cover it.
  if (n == CR_SERVER_LOST) return CR_SERVER_GONE_ERROR;
  if (n > static_cast<unsigned int>(std::numeric_limits<int32_t>::max()))
    return CR_SERVER_GONE_ERROR;
  return static_cast<int32_t>(n);
}

int32_t TMyDB::GetAffectedRows() {
  if (MySQL == nullptr || MySqlProcs.mysql_affected_rows == nullptr) return 0;
  my_ulonglong n = MySqlProcs.mysql_affected_rows(MySQL);
  if (n == ~0ULL) return -1;
  if (n > static_cast<my_ulonglong>(std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(n);
}

std::string TMyDB::GetErrorText() {
  if (MySQL == nullptr || MySqlProcs.mysql_error == nullptr) return kGoneAway;
  const char* e = MySqlProcs.mysql_error(MySQL);
  return e != nullptr ? std::string(e) : std::string();
}

int32_t TMyDB::Ping() {
  if (MySQL == nullptr || MySqlProcs.mysql_ping == nullptr) return -1;
  return MySqlProcs.mysql_ping(MySQL);
}

std::string TMyDB::GetMyRow(int32_t I) {
  if (Fields == nullptr || I < 0) return {};
  const char* v = Fields[I];
  if (v == nullptr) return {};
  size_t len = FFieldLengths != nullptr ? FFieldLengths[I] : std::strlen(v);
  return std::string(v, len);
}

std::string TMyDB::EscapeString(std::string_view text) {
  if (MySQL != nullptr && MySqlProcs.mysql_real_escape_string != nullptr) {
    std::string out(text.size() * 2 + 1, '\0');
    unsigned long n = MySqlProcs.mysql_real_escape_string(MySQL, out.data(), text.data(),
                                                          static_cast<unsigned long>(text.size()));
    if (n != static_cast<unsigned long>(-1)) {
      out.resize(n);
      return out;
    }
  }
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\x1a':
        out += "\\Z";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// A field of the date-time text as a decimal number: leading blanks, an optional sign, then
// digits up to its end; `def` for anything else (a trailing blank too, or hexadecimal).
int DecimalField(std::string_view s, int def) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return def;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return def;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

TDateTime MySqlStrToDateTime(std::string_view S, TDateTime Default) {
  if (S.size() != 19) return Default;
  auto num = [&](size_t pos, size_t len, int def) { return DecimalField(S.substr(pos, len), def); };
  int year = num(0, 4, 1), month = num(5, 2, 1), day = num(8, 2, 1);
  int hour = num(11, 2, 0), minute = num(14, 2, 0), second = num(17, 2, 0);
  TDateTime date;
  if (year < 1 || year > 9999 || !TryEncodeDate(year, month, day, date)) return Default;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return Default;
  return date + EncodeTime(hour, minute, second, 0);
}

namespace {

// The power of ten of the first significant digit of an unsigned decimal number in the form
// that StrToFloatDefault accepts (saturated far beyond the range of a double); it tells an
// underflow (negative) from an overflow.
int64_t DecimalExponent(std::string_view num) {
  constexpr int64_t kFar = 1000000;
  int64_t pos = 0;   // digits before the point, leading zeros not counted
  int64_t lead = 0;  // zeros after the point before the first significant digit
  bool significant = false, fraction = false;
  size_t i = 0;
  for (; i < num.size() && num[i] != 'e' && num[i] != 'E'; ++i) {
    char c = num[i];
    if (c == '.') {
      fraction = true;
    } else if (!significant && c == '0') {
      if (fraction) ++lead;
    } else {
      significant = true;
      if (!fraction && pos < kFar) ++pos;
    }
  }
  int64_t e = 0;
  bool negative = false;
  if (i < num.size()) {
    ++i;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) negative = num[i++] == '-';
    for (; i < num.size(); ++i)
      if (e < kFar) e = e * 10 + (num[i] - '0');
  }
  if (negative) e = -e;
  return e + (pos > 0 ? pos - 1 : -lead - 1);
}

}  // namespace

double StrToFloatDefault(std::string_view S, double Default) {
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  size_t start = i;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) ++i;
  size_t digits = 0;
  while (i < S.size() && S[i] >= '0' && S[i] <= '9') ++i, ++digits;
  if (i < S.size() && S[i] == '.') {
    ++i;
    while (i < S.size() && S[i] >= '0' && S[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return Default;
  if (i < S.size() && (S[i] == 'e' || S[i] == 'E')) {
    ++i;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < S.size() && S[i] >= '0' && S[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return Default;
  }
  if (i != S.size()) return Default;
  // from_chars reads the C form whatever the locale; it takes no leading '+'.
  std::string_view num = S.substr(start);
  bool negative = false;
  if (num[0] == '+' || num[0] == '-') {
    negative = num[0] == '-';
    num.remove_prefix(1);
  }
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range && r.ptr == num.data() + num.size() &&
      DecimalExponent(num) < 0)
    return negative ? -0.0 : 0.0;  // too small for a double: it is 0
  if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return Default;
  return negative ? -v : v;
}

}  // namespace kv
