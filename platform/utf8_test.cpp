#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(Utf8, ValidTextStaysInvalidIsReadAsWindows1250) {
  struct Case {
    std::string in;
    bool valid;
    std::string out;
  } cases[] = {
      {"Router ER75i", true, "Router ER75i"},
      {"P\xC5\x99\xC3\xAD"
       "bram",
       true,
       "P\xC5\x99\xC3\xAD"
       "bram"},  // "Příbram" in UTF-8
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\xF0\x9F\x93\xB6", true, "\xF0\x9F\x93\xB6"},  // U+1F4F6
      {"P\xF8\xED"
       "bram",
       false,
       "P\xC5\x99\xC3\xAD"
       "bram"},                                                 // "Příbram" in Windows-1250
      {"\x8A\x9A\x80", false, "\xC5\xA0\xC5\xA1\xE2\x82\xAC"},  // Š š €
      {"\x81", false, "\xC2\x81"},                              // undefined: U+0081
      {"\xC0\xAF", false, "\xC5\x94\xC5\xBB"},                  // overlong "/" is no UTF-8
      {"\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a surrogate
      {"\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // > U+10FFFF
      {"ab\xC5", false, "ab\xC4\xB9"},                                          // cut sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
    std::string out = RouterTextToUtf8(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_TRUE(IsValidUtf8(out)) << c.in;
  }
  // Every byte value converts to valid UTF-8.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_FALSE(IsValidUtf8(all));
  EXPECT_TRUE(IsValidUtf8(RouterTextToUtf8(all)));
}

}  // namespace
}  // namespace kv
