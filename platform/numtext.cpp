/*
 * Converts between numbers and text with std::to_chars and std::from_chars, which ignore the
 * locale. Reading has two stages: ScanStrict decides on the form of the whole text, then
 * from_chars decides whether the value fits. The 32-bit reader goes through the 64-bit one, and
 * the readers with a default wrap these.
 */
#include "platform/numtext.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kv {

std::string FormatFixed(double value, int width, int decimals) {
  if (!std::isfinite(value)) return "null";
  if (decimals < 0) decimals = 0;
  // The largest double has 309 integer digits; the fraction adds at most `decimals` + 1.
  char buf[330 + 64];
  // With at most 60 decimals the longest text is a sign, 309 digits, a point and 60 digits, 371
  // characters, which fits the 394 of the buffer.
  if (decimals > 60) decimals = 60;
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out(buf, r.ptr);
  // Width is a minimum and cuts nothing: "5.2" at width 4 gets one blank, "100.0" none. Testing
  // for a positive width first keeps a negative one from becoming huge in the cast.
  if (width > 0 && out.size() < static_cast<size_t>(width))
    out.insert(0, static_cast<size_t>(width) - out.size(), ' ');
  return out;
}

std::string FormatInt(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatUInt(uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the strict form at the start of `s` when it is all of `s`, else 0; `fraction`
// tells whether a "." part was there.
bool ScanStrict(std::string_view s, bool& fraction) {
  size_t i = 0;
  fraction = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == start) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t f = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == f) return false;
    fraction = true;
  }
  // Anything left over refuses the text: "1e5" stops at index 1 of 3.
  return i == s.size();
}

}  // namespace

bool IsStrictNumber(std::string_view s) {
  bool fraction;
  return ScanStrict(s, fraction);
}

bool IsStrictInteger(std::string_view s) {
  bool fraction;
  // The result is tested first, because `fraction` can be set for a text that is then refused,
  // such as "1.5x".
  return ScanStrict(s, fraction) && !fraction;
}

bool StrictToInt64(std::string_view s, int64_t& out) {
  if (!IsStrictInteger(s)) return false;
  // from_chars takes no "+".
  if (s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value beyond 64 bits gives an error code here, and `out` keeps its old value.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

bool StrictToInt32(std::string_view s, int32_t& out) {
  int64_t v = 0;
  if (!StrictToInt64(s, v)) return false;
  // The range is compared in 64 bits, before the cast could change the value.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool StrictToDouble(std::string_view s, double& out) {
  if (!IsStrictNumber(s)) return false;
  if (s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

int32_t StrictInt32Def(std::string_view s, int32_t def) {
  int32_t v = def;
  return StrictToInt32(s, v) ? v : def;
}

int64_t StrictInt64Def(std::string_view s, int64_t def) {
  int64_t v = def;
  return StrictToInt64(s, v) ? v : def;
}

double StrictDoubleDef(std::string_view s, double def) {
  double v = def;
  return StrictToDouble(s, v) ? v : def;
}

std::string StrictNumberText(std::string_view s) {
  int64_t i = 0;
  // Integers go first because a double would lose digits: 9007199254740993 has no exact double.
  // Twenty nines do not fit 64 bits and go on to the double, giving "1e+20".
  if (StrictToInt64(s, i)) return FormatInt(i);
  double d = 0;
  if (!StrictToDouble(s, d)) return {};
  char buf[64];
  // Shortest round-trip text; general form keeps it short (an exponent is valid SQL).
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace kv
