// Reading back the statements that the fuzz targets have built, to see that outside input
// stayed inside its quotes: a double-quoted literal as the server reads it (backslash escapes
// and doubled quotes inside), and plain numbers.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv {

// At `pos` a double-quoted literal: moves `pos` past it and returns true; false (pos as it
// was) when there is none or it does not end.
inline bool SkipSqlLiteral(std::string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return false;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      if (i + 1 < s.size() && s[i + 1] == '"') {
        ++i;
        continue;
      }
      pos = i + 1;
      return true;
    }
  }
  return false;
}

// At `pos` an optional sign, digits and an optional "." with digits: moves past it.
inline bool SkipSqlNumber(std::string_view s, size_t& pos) {
  size_t i = pos;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (digits == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fraction = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++fraction;
    if (fraction == 0) return false;
  }
  pos = i;
  return true;
}

// At `pos` the text `word`: moves past it.
inline bool SkipSqlWord(std::string_view s, size_t& pos, std::string_view word) {
  if (s.substr(pos, word.size()) != word) return false;
  pos += word.size();
  return true;
}

}  // namespace kv
