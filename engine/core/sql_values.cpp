/*
 * Builds the value part of SQL statements, choosing for each value between the word null, a bare
 * number and quoted text. Bare numbers are the output of StrictNumberText, FormatInt or a literal
 * format, while received text passes through SqlQuote, router bytes after RouterTextToUtf8.
 */
#include "engine/core/sql_values.h"

#include <cstdio>

#include "db/mydb.h"
#include "platform/numtext.h"
#include "platform/utf8.h"

namespace kv {

std::string SqlEscape(TMyDB* db, std::string_view text) {
  if (db != nullptr) return db->EscapeString(text);
  // A TMyDB without a connection applies the standard escapes.
  TMyDB none;
  return none.EscapeString(text);
}

std::string SqlQuote(TMyDB* db, std::string_view text) {
  std::string out = "\"";
  out += SqlEscape(db, text);
  out += '"';
  return out;
}

std::string SqlRouterText(TMyDB* db, std::string_view bytes) {
  return SqlQuote(db, RouterTextToUtf8(bytes));
}

std::string SqlNumberOrNull(std::string_view text) {
  std::string n = StrictNumberText(text);
  return n.empty() ? std::string("null") : n;
}

// Zero stays a number here: "0" gives 0 and "+5" gives 5, while "12,5" fails the strict reading
// and is quoted.
std::string PlainForm(TMyDB* db, std::string_view text) {
  if (text.empty()) return "null";
  std::string n = StrictNumberText(text);
  if (!n.empty()) return n;
  return SqlRouterText(db, text);
}

std::string LevelForm(TMyDB* db, std::string_view text) {
  if (text.empty()) return "null";
  double v = 0;
  if (StrictToDouble(text, v)) {
    // The limit applies to the parsed number: -119 is kept, -120 and -121 become null.
    if (v == 0 || v <= -120) return "null";
    return StrictNumberText(text);
  }
  return SqlRouterText(db, text);
}

std::string LevelNumberForm(std::string_view text) {
  double v = 0;
  // The parse comes first, so v is compared only after a successful reading.
  if (!StrictToDouble(text, v) || v == 0 || v <= -120) return "null";
  return StrictNumberText(text);
}

std::string LevelForm(int64_t value) {
  if (value == 0 || value <= -120) return "null";
  return FormatInt(value);
}

std::string QuotedForm(TMyDB* db, std::string_view text) {
  // This compares characters, not values: "0" becomes null but "0.0" is quoted.
  if (text.empty() || text == "0") return "null";
  return SqlRouterText(db, text);
}

std::string NaForm(TMyDB* db, std::string_view text) {
  if (text.empty() || text == "0" || text == "N/A") return "null";
  return SqlRouterText(db, text);
}

std::string SqlDateTime(TDateTime t) {
  return "\"" + FormatSqlDateTime(t) + "\"";
}

std::string SqlDate(uint16_t year, uint16_t month, uint16_t day) {
  // The longest result, three five-digit numbers, takes 20 bytes with quotes, dashes and the
  // ending zero.
  char buf[24];
  std::snprintf(buf, sizeof buf, "\"%u-%02u-%02u\"", static_cast<unsigned>(year),
                static_cast<unsigned>(month), static_cast<unsigned>(day));
  return buf;
}

}  // namespace kv
