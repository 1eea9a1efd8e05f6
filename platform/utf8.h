// Texts that come from routers as bytes, made valid UTF-8 for the database.
//
// A router sends its texts (description, location, serial numbers, ...) as plain bytes in an
// unknown character set. Valid UTF-8 is kept as it is; anything else is read as Windows-1250,
// the code page of the installations this system was written for, so that every text reaches
// the UTF-8 connection as valid characters and no statement is refused for its bytes.
//
// No state; any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
// NUL and other control characters are valid characters.
bool IsValidUtf8(std::string_view bytes);

// `bytes` unchanged when it is valid UTF-8; otherwise every byte read as Windows-1250 and
// written as UTF-8 (the five bytes that code page leaves undefined become U+0081 ... as
// Windows reads them). The result is always valid UTF-8.
std::string RouterTextToUtf8(std::string_view bytes);

}  // namespace kv
