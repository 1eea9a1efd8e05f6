// Text helpers and the code-page boundary.
//
// Text inside the programs is std::string holding UTF-8. Byte strings (datagrams, keys,
// digests) are std::string too. "ANSI" is the character set of the process locale; the
// database, the control port, SNMP, SMTP, the SMS gateway and files written in ANSI are
// converted with Utf8ToAnsi / AnsiToUtf8 at that boundary and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Sets the process locale from the environment (LC_ALL, LANG ...). Call once at program start.
void InitLocale();

// Name of the ANSI code page, e.g. "UTF-8" or "ISO-8859-2".
std::string AnsiCodeset();

// Converts between UTF-8 and the ANSI code page. Characters that cannot be represented become
// '?'; invalid input bytes are replaced, never dropped silently. Identity in a UTF-8 locale.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);

// Converts between any two character sets known to iconv (e.g. "UTF-8" to "ISO-8859-2").
// Unrepresentable characters become '?'.
std::string ConvertCharset(std::string_view text, const char* from, const char* to);

// ASCII-only letter case, as the Windows helpers for identifiers and keys.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// Position of `needle` in `hay` without regard to ASCII case, or npos.
size_t PosText(std::string_view needle, std::string_view hay, size_t from = 0);

// Removes blanks and control characters (<= ' ') at both ends, or at one end.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Decimal text with an optional sign (leading and trailing blanks allowed, also "$hex" and
// "0x hex" as the Windows conversion accepts); `def` when the text is not such a number or
// does not fit 32 bits.
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);
// True and the value when `s` is such a number.
bool TryStrToInt(std::string_view s, int32_t& out);
bool TryStrToInt64(std::string_view s, int64_t& out);

std::string IntToStr(int64_t v);

// Replaces every occurrence of `from` (not empty) by `to`.
// The text with every two-character sequence backslash-n replaced by CR LF (the line breaks
// that mail texts stored in the database carry).
std::string ExpandLineBreaks(const std::string& text);
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Splits text into lines at CR LF, CR or LF, as a string list reads a text file (LF CR is two
// line ends). A final line end gives no empty last line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace kv
