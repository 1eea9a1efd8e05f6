/*
 * Keeps the number only as the edit's text, so reading the value parses the text again and setting
 * it writes new text. TryGetNumber picks the parser by FHex, GetValue clamps what it reads, and
 * SetValue clamps before it writes. Keys are screened one by one without regard to the range's
 * size, so the text can be out of range until DoExit rewrites it.
 */
#include "setup/cNumEdit.h"

#include <string>

#include "platform/text.h"

namespace kv {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hexadecimal digits whose value fits 32 bits (leading zeros do not count), as the 32-bit
// pattern; false for anything else. Digits above 8 write such leading zeros.
bool ParseHex(const std::string& s, int32_t& out) {
  if (s.empty()) return false;
  // The skip stops before the last character, so "000" still leaves one digit to parse.
  size_t first = 0;
  while (first + 1 < s.size() && s[first] == '0') ++first;
  if (s.size() - first > 8) return false;
  uint32_t v = 0;
  for (char c : s.substr(first)) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = static_cast<int32_t>(v);
  return true;
}

// Decimal digits with an optional sign, within 32 bits; false for anything else.
bool ParseDecimal(const std::string& s, int32_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Tested after each digit, so a long text cannot overflow v. 2147483648 has to pass here,
    // because a minus sign may still turn it into INT32_MIN; without the sign the check after the
    // loop refuses it.
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool TNumEdit::TryGetNumber(int32_t& number) const {
  number = 0;
  int32_t v = 0;
  if (FHex ? ParseHex(Text(), v) : ParseDecimal(Text(), v)) number = v;
  return true;
}

int32_t TNumEdit::ClampValue(int32_t value) const {
  if (FMinValue == FMaxValue) return value;
  if (value < FMinValue) return FMinValue;
  if (value > FMaxValue) return FMaxValue;
  return value;
}

int32_t TNumEdit::GetValue() const {
  int32_t n = 0;
  TryGetNumber(n);
  return ClampValue(n);
}

void TNumEdit::SetValue(int32_t v) {
  v = ClampValue(v);
  if (!FHex) {
    SetText(IntToStr(v));
    return;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  uint32_t u = static_cast<uint32_t>(v);
  // Takes the lowest four bits first and puts each digit in front. The body runs at least once, so
  // 0 gives "0"; 255 gives "FF", padded to "00FF" when FDigits is 4.
  do {
    s.insert(s.begin(), kDigits[u & 15]);
    u >>= 4;
  } while (u != 0);
  if (FDigits > 0 && s.size() < static_cast<size_t>(FDigits))
    s.insert(0, static_cast<size_t>(FDigits) - s.size(), '0');
  SetText(s);
}

void TNumEdit::SetHex(bool v) {
  if (v == FHex) return;
  // Read before FHex changes, because the text is still written in the old base.
  int32_t value = GetValue();
  FHex = v;
  if (!Text().empty()) SetValue(value);
}

void TNumEdit::SetDigits(int32_t v) {
  if (v == FDigits) return;
  int32_t value = GetValue();
  FDigits = v;
  if (!Text().empty()) SetValue(value);
}

bool TNumEdit::IsValidChar(char32_t key) {
  const std::string& text = Text();
  // Only the text behind the selection is searched for a sign: the selected part is about to be
  // replaced, so a sign in it does not block a new one.
  size_t restFrom = SelStart() + SelLength();
  std::string rest = restFrom < text.size() ? text.substr(restFrom) : std::string();
  bool signFree = rest.find_first_of("+-") == std::string::npos;
  switch (key) {
    case 3:
    case 8:
    case 13:
    case 22:
    case 24:
    case U'.':
      return true;
    default:
      break;
  }
  if (key >= U'0' && key <= U'9') return true;
  if (FHex && ((key >= U'A' && key <= U'F') || (key >= U'a' && key <= U'f'))) return true;
  if (key == U'+' || key == U'-')
    return SelStart() == 0 && signFree && (FMinValue == FMaxValue || FMinValue < 0);
  return false;
}

void TNumEdit::KeyPress(char32_t& key) {
  if (IsValidChar(key)) {
    if (key >= U'a' && key <= U'z') key = key - U'a' + U'A';
    TEdit::KeyPress(key);
  } else {
    key = 0;
    Beep();
  }
}

void TNumEdit::DoExit() {
  if (!FAllowEmpty || !Text().empty()) {
    int32_t n = 0;
    TryGetNumber(n);
    // Text that reads as a number inside the range is left as typed, "007" for instance.
    if (ClampValue(n) != n) SetValue(n);
  }
  TEdit::DoExit();
}

}  // namespace kv
