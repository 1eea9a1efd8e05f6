/*
 * Checks the value forms against a table of received texts, then the number and date helpers with
 * single values. The whole set runs once per available locale, because the results must not depend
 * on the decimal sign in force.
 */
#include "engine/core/sql_values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/datetime.h"

namespace kv {
namespace {

TEST(SqlValues, FormsOfReceivedTexts) {
  struct Case {
    // A std::string keeps the zero byte inside the three-byte "x\0y" row; a plain C string would
    // end after the x.
    std::string in;
    const char *plain, *level, *quoted, *na;
  } cases[] = {
      {"", "null", "null", "null", "null"},
      {"0", "0", "null", "null", "null"},
      {"-120", "-120", "null", "\"-120\"", "\"-120\""},
      {"-119", "-119", "-119", "\"-119\"", "\"-119\""},
      {"-121", "-121", "null", "\"-121\"", "\"-121\""},
      {"+5", "5", "5", "\"+5\"", "\"+5\""},
      {"12.5", "12.5", "12.5", "\"12.5\"", "\"12.5\""},
      {"N/A", "\"N/A\"", "\"N/A\"", "\"N/A\"", "null"},
      {"12,5", "\"12,5\"", "\"12,5\"", "\"12,5\"", "\"12,5\""},
      {"nan", "\"nan\"", "\"nan\"", "\"nan\"", "\"nan\""},
      {"1 WHERE 1=1 -- ", "\"1 WHERE 1=1 -- \"", "\"1 WHERE 1=1 -- \"", "\"1 WHERE 1=1 -- \"",
       "\"1 WHERE 1=1 -- \""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {std::string("x\0y", 3), "\"x\\0y\"", "\"x\\0y\"", "\"x\\0y\"", "\"x\\0y\""},
      {"\xE9t\xE9", "\"\xC3\xA9t\xC3\xA9\"", "\"\xC3\xA9t\xC3\xA9\"", "\"\xC3\xA9t\xC3\xA9\"",
       "\"\xC3\xA9t\xC3\xA9\""},
  };
  // Czech uses a decimal comma, yet "12.5" must still read as a number and "12,5" must still be
  // quoted as text.
  for (const char* locale : {"C", "cs_CZ.UTF-8"}) {
    // A locale that is not installed is skipped, not failed.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    for (const auto& c : cases) {
      // The null connection selects the standard escapes, so no database is needed.
      EXPECT_EQ(PlainForm(nullptr, c.in), c.plain) << c.in;
      EXPECT_EQ(LevelForm(nullptr, c.in), c.level) << c.in;
      EXPECT_EQ(QuotedForm(nullptr, c.in), c.quoted) << c.in;
      EXPECT_EQ(NaForm(nullptr, c.in), c.na) << c.in;
    }
    EXPECT_EQ(LevelForm(0), "null");  // a latency of 0 ms
    EXPECT_EQ(LevelForm(35), "35");
    EXPECT_EQ(SqlNumberOrNull("1 WHERE 1=1 -- "), "null");
    EXPECT_EQ(SqlNumberOrNull("-7"), "-7");
    EXPECT_EQ(SqlDateTime(EncodeDate(2024, 3, 5) + EncodeTime(7, 4, 9, 0)),
              "\"2024-03-05 07:04:09\"");
    EXPECT_EQ(SqlDate(2024, 3, 5), "\"2024-03-05\"");
  }
  // The locale belongs to the whole process, so it is put back for later tests.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kv
