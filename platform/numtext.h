// Numbers as text without the locale: the formatter for every number a statement holds, and
// the strict reading of numbers that come from outside (a router's answer, a trap).
//
// Every function here works the same under any process locale ("." is the decimal separator
// even under cs_CZ, no thousands grouping) and keeps no state, so any thread may call it.
//
// The strict form of a number is: an optional sign, one or more digits, and optionally "."
// followed by one or more digits. No blanks, no hexadecimal, no exponent, no inf or nan.
// A text in any other form is no number: the readers give their default and the text never
// reaches a statement without quotes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The value as printf's "%<width>.<decimals>f" gives it in the C locale: rounded to
// `decimals` places, padded with leading blanks to at least `width` characters ("%4.1f" of
// 5.25 is " 5.2", of 100 is "100.0"). A value that is not finite gives "null", the missing
// value of a statement.
std::string FormatFixed(double value, int width, int decimals);

// The three forms the statements use.
inline std::string Format4_1(double value) {
  return FormatFixed(value, 4, 1);
}
inline std::string Format3_3(double value) {
  return FormatFixed(value, 3, 3);
}
inline std::string Format3_15(double value) {
  return FormatFixed(value, 3, 15);
}

// Decimal text of an integer.
std::string FormatInt(int64_t value);
std::string FormatUInt(uint64_t value);

// True when `s` is a number in the strict form (see above).
bool IsStrictNumber(std::string_view s);
// True when `s` is an integer in the strict form (no fraction).
bool IsStrictInteger(std::string_view s);

// A strict integer that fits the type; false (and `out` unchanged) otherwise.
bool StrictToInt64(std::string_view s, int64_t& out);
bool StrictToInt32(std::string_view s, int32_t& out);
// A strict number (with or without fraction) as a finite double; false otherwise.
bool StrictToDouble(std::string_view s, double& out);

// The readers with a default for anything that is no strict number (or does not fit).
int32_t StrictInt32Def(std::string_view s, int32_t def);
int64_t StrictInt64Def(std::string_view s, int64_t def);
double StrictDoubleDef(std::string_view s, double def);

// A received number ready to be written without quotes: a strict integer that fits 64 bits
// as its decimal text, any other strict number as the shortest text that reads back as the
// same double; empty when `s` is no strict number. The result is always this formatter's own
// text, never the received one.
std::string StrictNumberText(std::string_view s);

}  // namespace kv
