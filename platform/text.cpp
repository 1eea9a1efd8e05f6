/*
 * Converts text between character sets with iconv and provides the ASCII-level helpers for
 * comparing, trimming, parsing, replacing and splitting strings. Utf8ToAnsi and AnsiToUtf8 ask the
 * process locale for its character set and hand the work to ConvertCharset, so InitLocale has to
 * run before them; until then the C locale's plain ASCII applies. The number functions all rest on
 * TryStrToInt64, and the searches and comparisons without case share Low. Results are new strings,
 * so no caller keeps a view into a temporary.
 */
#include "platform/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace kv {

void InitLocale() {
  std::setlocale(LC_ALL, "");
}

std::string AnsiCodeset() {
  const char* cs = nl_langinfo(CODESET);
  // This is the name glibc itself reports for plain ASCII, so iconv accepts it.
  if (cs == nullptr || *cs == '\0') return "ANSI_X3.4-1968";
  return cs;
}

static bool IsUtf8Name(const std::string& cs) {
  return SameText(cs, "UTF-8") || SameText(cs, "UTF8");
}

// Converts in blocks of up to 1024 output bytes, with iconv advancing `in` and `inLeft` as it
// goes. The text comes back unchanged when both names are the same or iconv does not know the
// pair.
std::string ConvertCharset(std::string_view text, const char* from, const char* to) {
  if (text.empty()) return {};
  if (SameText(from, to)) return std::string(text);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  const bool fromUtf8 = IsUtf8Name(from);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof(buf);
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // Output produced before an error is kept, so this has to come before the error check.
    out.append(buf, o - buf);
    if (r == static_cast<size_t>(-1)) {
      // The block is full, not the input bad: go round again with an empty buffer.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace the offending character and go on.
      size_t skip = 1;
      // In UTF-8 input a character that the target lacks should give one '?', not one per byte. E2
      // 82 AC has lead byte E2, so len is 3, both followers match and skip is 3. FF followed by
      // "b" gives len 4 but no follower, so skip is 1 and "b" survives.
      if (fromUtf8) {
        unsigned char c = static_cast<unsigned char>(*in);
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Skip a whole valid sequence (unrepresentable) or one bad byte.
        size_t i = 1;
        while (i < len && i < inLeft && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80) ++i;
        skip = (i == len) ? len : 1;
      }
      if (skip > inLeft) skip = inLeft;
      in += skip;
      inLeft -= skip;
      out.push_back('?');
      // Puts the converter back into its initial state before it reads on after the skipped bytes.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buf;
  size_t oLeft = sizeof(buf);
  // A target set with shift states may need closing bytes; a null input makes iconv write them.
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(buf, o - buf);
  iconv_close(cd);
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string cs = AnsiCodeset();
  if (IsUtf8Name(cs)) return std::string(text);
  return ConvertCharset(text, "UTF-8", cs.c_str());
}

std::string AnsiToUtf8(std::string_view text) {
  std::string cs = AnsiCodeset();
  if (IsUtf8Name(cs)) return std::string(text);
  return ConvertCharset(text, cs.c_str(), "UTF-8");
}

// Bytes of multi-byte UTF-8 characters lie outside 'a'..'z', so they pass through unharmed.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

static inline char Low(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Low(a[i]) != Low(b[i])) return false;
  return true;
}

// An empty needle matches at `from`, provided that is not past the end of `hay`.
size_t PosText(std::string_view needle, std::string_view hay, size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && Low(hay[i + j]) == Low(needle[j])) ++j;
    if (j == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string Trim(std::string_view s) {
  return TrimLeft(TrimRight(s));
}

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return std::string(s.substr(0, n));
}

bool TryStrToInt64(std::string_view s, int64_t& out) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  if (i >= n) return false;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix without digits, such as "-", "$" or "0x", is not a number.
  if (i >= n) return false;
  // The wider type holds 2^63, the size of the most negative value, before the sign is applied.
  unsigned __int128 v = 0;
  for (; i < n; ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    // Checked after each digit, so long input stops here before `v` itself could overflow. For
    // "$1F" v goes 1, then 1 * 16 + 15 = 31.
    if (v > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
  }
  if (!neg && v > static_cast<unsigned __int128>(INT64_MAX)) return false;
  out = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
  int64_t v;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

std::string IntToStr(int64_t v) {
  return std::to_string(v);
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without moving on.
  if (from.empty()) return std::string(s);
  std::string r;
  size_t pos = 0;
  for (;;) {
    size_t f = s.find(from, pos);
    if (f == std::string_view::npos) break;
    r.append(s.substr(pos, f - pos));
    r.append(to);
    // The search goes on in the source behind the match, so inserted text is not searched again:
    // "aaa" with "aa" to "b" gives "ba".
    pos = f + from.size();
  }
  r.append(s.substr(pos));
  return r;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0, start = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      ++i;
      // Takes CR LF as one line end; after LF a CR is left to end an empty line of its own.
      if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string ExpandLineBreaks(const std::string& text) {
  // One pass gives what repeating the replacement until none is left gives: a CR LF put in
  // place never forms a new backslash-n with its neighbours.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += "\r\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kv
