/*
 * Checks the number formatter and the strict readers with tables of texts and values, repeated
 * under a locale with a decimal comma where one is installed. FormatFixed is compared twice, with
 * a literal and with what printf gives in the C locale. The strict tables mix valid forms with
 * near misses, and the reader tests look at the limits of the integer types.
 */
#include "platform/numtext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace kv {
namespace {

// Runs the body under each locale that is installed; the decimal comma of cs_CZ must never
// show.
template <typename F>
void UnderLocales(F body) {
  for (const char* name : {"C", "cs_CZ.UTF-8", "cs_CZ.utf8"}) {
    // A locale that is not installed is skipped, so a machine without cs_CZ runs the body under
    // "C" alone.
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    SCOPED_TRACE(name);
    body();
  }
  // Set back so that later tests do not run under the last locale tried.
  std::setlocale(LC_ALL, "C");
}

TEST(NumText, FixedFormsAsPrintfInTheCLocale) {
  // -3.25 lies exactly between two results and goes to the even digit, "-3.2"; 99.95 carries into
  // a new digit and fills the width by itself.
  struct Case {
    double v;
    int w, d;
    const char* text;
  } cases[] = {
      {5.3, 4, 1, " 5.3"},
      {100, 4, 1, "100.0"},
      {0, 4, 1, " 0.0"},
      {50, 4, 1, "50.0"},
      {-3.25, 4, 1, "-3.2"},
      {99.95, 4, 1, "100.0"},
      {12.345, 3, 3, "12.345"},
      {0.0005, 3, 3, "0.001"},
      {4294967.295, 3, 3, "4294967.295"},
      {49.274166666666666, 3, 15, "49.274166666666666"},
      {1e20, 4, 1, "100000000000000000000.0"},
  };
  UnderLocales([&] {
    for (const auto& c : cases) {
      EXPECT_EQ(FormatFixed(c.v, c.w, c.d), c.text) << c.v;
      // The reference is the C library's printf in the C locale.
      char fmt[16], buf[400];
      // Builds the format from the row: width 4 and 1 decimal give "%4.1f".
      std::snprintf(fmt, sizeof fmt, "%%%d.%df", c.w, c.d);
      // Copied into a string because a later setlocale call may overwrite the text it returned.
      std::string saved = std::setlocale(LC_NUMERIC, nullptr);
      std::setlocale(LC_NUMERIC, "C");
      std::snprintf(buf, sizeof buf, fmt, c.v);
      // The tested locale must be back before the next FormatFixed, or the rest of the table would
      // run under "C".
      std::setlocale(LC_NUMERIC, saved.c_str());
      EXPECT_EQ(FormatFixed(c.v, c.w, c.d), buf) << c.v;
    }
    EXPECT_EQ(Format4_1(5.3), " 5.3");
    EXPECT_EQ(Format3_3(12.345), "12.345");
    EXPECT_EQ(FormatFixed(NAN, 4, 1), "null");
    EXPECT_EQ(FormatFixed(INFINITY, 3, 3), "null");
    EXPECT_EQ(FormatInt(-2147483648LL), "-2147483648");
    EXPECT_EQ(FormatUInt(4294967295u), "4294967295");
    EXPECT_EQ(FormatInt(1000000), "1000000");  // no grouping
  });
}

TEST(NumText, StrictNumbers) {
  struct Case {
    const char* s;
    bool number, integer;
    const char* text;  // StrictNumberText
  } cases[] = {
      {"42", true, true, "42"},
      {"-120", true, true, "-120"},
      {"+7", true, true, "7"},
      {"007", true, true, "7"},
      {"-0", true, true, "0"},
      {"12.5", true, false, "12.5"},
      {"-0.25", true, false, "-0.25"},
      {"4294967295", true, true, "4294967295"},
      {"-1294967296", true, true, "-1294967296"},
      {"99999999999999999999", true, true, "1e+20"},
      {"", false, false, ""},
      {"-", false, false, ""},
      {"1.", false, false, ""},
      {".5", false, false, ""},
      {" 1", false, false, ""},
      {"1 ", false, false, ""},
      {"1,5", false, false, ""},
      {"0x10", false, false, ""},
      {"$1F", false, false, ""},
      {"1e5", false, false, ""},
      {"nan", false, false, ""},
      {"inf", false, false, ""},
      {"-inf", false, false, ""},
      {"1 WHERE 1=1 -- ", false, false, ""},
      {"12\0", false, false, ""},
  };
  UnderLocales([&] {
    for (const auto& c : cases) {
      std::string_view s = c.s;
      // Through a plain char pointer the row with the NUL looks like "12". It is rebuilt with
      // length 3 so that the NUL is part of the text; no other row reads "12", so only this one is
      // changed.
      if (s == "12") s = std::string_view("12\0", 3);
      EXPECT_EQ(IsStrictNumber(s), c.number) << c.s;
      EXPECT_EQ(IsStrictInteger(s), c.integer) << c.s;
      EXPECT_EQ(StrictNumberText(s), c.text) << c.s;
    }
  });
  EXPECT_EQ(StrictNumberText(std::string_view("12\0", 3)), "");
  // The form is strict, but the value exceeds the largest double, about 1.8e308, so the result is
  // empty.
  EXPECT_EQ(StrictNumberText(std::string(400, '9')), "");  // beyond any double
}

TEST(NumText, StrictReaders) {
  UnderLocales([] {
    EXPECT_EQ(StrictInt32Def("-2147483648", 0), INT32_MIN);
    // One above the 32-bit maximum gives the default, not a wrapped negative number.
    EXPECT_EQ(StrictInt32Def("2147483648", -1), -1);
    EXPECT_EQ(StrictInt32Def("1.5", -1), -1);
    EXPECT_EQ(StrictInt32Def("$10", -1), -1);
    EXPECT_EQ(StrictInt64Def("-1294967296", 0), -1294967296LL);
    EXPECT_EQ(StrictInt64Def("9223372036854775808", 7), 7);
    EXPECT_DOUBLE_EQ(StrictDoubleDef("12345", 0), 12345.0);
    // The comma is refused even under cs_CZ, where it is the decimal separator.
    EXPECT_DOUBLE_EQ(StrictDoubleDef("12,5", -1), -1.0);
    EXPECT_DOUBLE_EQ(StrictDoubleDef("12.5", -1), 12.5);
    EXPECT_DOUBLE_EQ(StrictDoubleDef("nan", -1), -1.0);
  });
}

}  // namespace
}  // namespace kv
