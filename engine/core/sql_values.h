// The value forms of the statements the engine builds from what routers send, and the one
// way every outside text enters a statement.
//
// Rule of the database boundary: a text from outside (a router's answer, a trap, a CSV field,
// a command, a company's message, a user's address) reaches SQL only between double quotes
// after the client library's escaping (SqlEscape / SqlQuote); a router's bytes are made valid
// UTF-8 first (SqlRouterText). A value written without quotes is always a number that our own
// code formatted (platform/numtext.h); a number received as text is read strictly first and
// written as "null", the missing value, when it is no number.
//
// `db` is the connection the statement will run on (its escaping follows the connection's
// character set); nullptr, or a connection not open, gives the standard escapes, which are
// the same for UTF-8.
//
// Thread rule: no state of its own; a thread uses only its own connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace kv {

class TMyDB;

// `text` escaped for use between double quotes (no quotes added).
std::string SqlEscape(TMyDB* db, std::string_view text);
// `text` escaped and put between double quotes.
std::string SqlQuote(TMyDB* db, std::string_view text);
// A router's bytes made valid UTF-8 (platform/utf8.h), escaped and put between double quotes.
std::string SqlRouterText(TMyDB* db, std::string_view bytes);

// A received number written without quotes (StrictNumberText), or "null" when it is none.
std::string SqlNumberOrNull(std::string_view text);

// The forms of the result statements, for texts received from a router:
// plain: "null" when empty; a number as our own text of it; any other text quoted.
std::string PlainForm(TMyDB* db, std::string_view text);
// level: "null" when empty, when it is the number 0 or a number of -120 or less; another
// number as our own text of it; any other text quoted.
std::string LevelForm(TMyDB* db, std::string_view text);
// The level form of a number we hold (the response time in ms, for instance).
std::string LevelForm(int64_t value);
// The level form for a numeric column: as LevelForm, but "null" for a text that is no number.
std::string LevelNumberForm(std::string_view text);
// quoted: "null" when empty or "0"; else quoted.
std::string QuotedForm(TMyDB* db, std::string_view text);
// N/A: "null" when empty, "0" or "N/A"; else quoted.
std::string NaForm(TMyDB* db, std::string_view text);

// The quoted date-time literal "yyyy-mm-dd hh:nn:ss" and date literal "yyyy-mm-dd".
std::string SqlDateTime(TDateTime t);
std::string SqlDate(uint16_t year, uint16_t month, uint16_t day);

}  // namespace kv
