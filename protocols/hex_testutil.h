// Hex helpers for the protocol unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::testhex {

// Bytes from hex text ("30 03 02 01 05"); blanks are ignored.
inline std::string Hex(std::string_view text) {
  std::string out;
  // -1 means no first digit is waiting. Skipped characters leave it alone, so "3 0" still gives
  // 0x30; an unpaired last digit is dropped.
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

// Upper-case pairs with one blank between them, a form that Hex() reads back to the same bytes.
inline std::string ToHex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    // The cast keeps bytes above 127 from becoming negative indexes.
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

}  // namespace kv::testhex
