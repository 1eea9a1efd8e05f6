// The body of the CSV import fuzz target, shared by the libFuzzer program and by the corpus
// replay test. The input is one import file. It is split into lines, its header checked against
// the columns of table `devices`, and every line made into its UPDATE with the client's
// escaping, as the import does before it sends them. Beside the sanitizers' findings: a
// statement in which a field is not one quoted literal (or null), a column that is not one of
// the header's, and a statement that is not UTF-8 (the connection's character set). The
// target runs in a UTF-8 locale, as the engine does.
#pragma once

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/mydb.h"
#include "engine/maintenance/backup_import.h"
#include "platform/utf8.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/sql_literals.h"

namespace kv {

namespace fuzz_csv {

// A part of the columns of `devices`, as SHOW COLUMNS lists them, and their numeric ones.
inline const std::set<std::string>& Columns() {
  static const std::set<std::string> c = {
      "device_id", "hostname", "hostname_alt", "community", "product",  "location",    "name",
      "period",    "trap",     "mac",          "enabled",   "group_id", "v3_username", "sn"};
  return c;
}
inline const std::set<std::string>& Numeric() {
  static const std::set<std::string> n = {"device_id", "period", "trap", "enabled", "group_id"};
  return n;
}

// At `pos` "`name`=" and a value (a quoted literal, or null for a numeric column).
inline bool SkipAssignment(std::string_view s, size_t& pos, const std::string& name) {
  if (!SkipSqlWord(s, pos, "`" + name + "`=")) return false;
  if (SkipSqlLiteral(s, pos)) return true;
  return Numeric().count(name) != 0 && SkipSqlWord(s, pos, "null");
}

inline void CheckUpdate(const std::string& sql, const std::vector<std::string>& names) {
  size_t pos = 0;
  KV_FUZZ_CHECK(SkipSqlWord(sql, pos, "update devices set "), "update head");
  for (size_t i = 1; i < names.size(); ++i) {
    if (i > 1) KV_FUZZ_CHECK(SkipSqlWord(sql, pos, ","), "update separator");
    KV_FUZZ_CHECK(SkipAssignment(sql, pos, names[i]), "a field that is not one value");
  }
  KV_FUZZ_CHECK(SkipSqlWord(sql, pos, " where "), "update where");
  if (SkipSqlWord(sql, pos, "device_id=")) {
    KV_FUZZ_CHECK(SkipSqlNumber(sql, pos), "device id");
  } else {
    KV_FUZZ_CHECK(SkipAssignment(sql, pos, names[0]), "a key field that is not one value");
  }
  KV_FUZZ_CHECK(pos == sql.size(), "update tail");
  KV_FUZZ_CHECK_TEXT(IsValidUtf8(sql), "update not UTF-8", sql);
}

}  // namespace fuzz_csv

inline void FuzzCsvImportOne(const uint8_t* data, size_t size) {
  // The engine runs in a UTF-8 locale, where the ANSI code page takes bytes as they are.
  static const bool utf8Locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)utf8Locale;
  std::vector<std::string> lines =
      CsvFileLines(std::string(reinterpret_cast<const char*>(data), size));
  if (lines.size() < 2) return;
  std::vector<std::string> names;
  std::string refused;
  if (!CsvHeaderNames(lines[0], fuzz_csv::Columns(), names, refused)) return;
  for (const std::string& n : names)
    KV_FUZZ_CHECK(fuzz_csv::Columns().count(n) != 0, "a header name that is no column");

  TMyDB noConnection;
  auto escape = [&noConnection](std::string_view s) { return noConnection.EscapeString(s); };
  auto find = [](const std::string& column, const std::string& value) {
    return column == "hostname" && value == "10.0.0.1" ? 7 : -1;
  };
  for (size_t n = 1; n < lines.size(); ++n) {
    std::string sql = CsvLineUpdate(names, fuzz_csv::Numeric(), lines[n], find, escape);
    if (!sql.empty()) fuzz_csv::CheckUpdate(sql, names);
  }
}

}  // namespace kv
