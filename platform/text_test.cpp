#include "platform/text.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Text, NumbersAsTheWindowsConversion) {
  struct Case {
    const char* s;
    int32_t v;
  } cases[] = {{"42", 42},         {" -7 ", -7},
               {"+3", 3},          {"$1F", 31},
               {"0x10", 16},       {"", -1},
               {"12a", -1},        {"2147483647", 2147483647},
               {"2147483648", -1}, {"-2147483648", INT32_MIN},
               {"1.5", -1},        {"-", -1}};
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.s, -1), c.v) << c.s;
}

TEST(Text, CaseTrimAndLines) {
  EXPECT_TRUE(SameText("Monitoring", "MONITORING"));
  EXPECT_FALSE(SameText("Monitoring", "Monitorin"));
  EXPECT_EQ(UpperCase("insert into \xc3\xa1"), "INSERT INTO \xc3\xa1");  // ASCII only
  EXPECT_EQ(PosText("FROM", "select * from t"), 9u);
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  // LF CR is two line ends, as a string list reads it; only CR LF is one.
  EXPECT_EQ(SplitLines("a\r\nb\n\rc\rd\ne\r\n"),
            (std::vector<std::string>{"a", "b", "", "c", "d", "e"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(StringReplaceAll("aaa", "aa", "b"), "ba");
}

TEST(Text, CodePageConversion) {
  // "Příliš" in UTF-8 and in ISO-8859-2.
  const std::string utf8 = "P\xc5\x99\xc3\xadli\xc5\xa1";
  const std::string latin2 = "P\xf8\xedli\xb9";
  EXPECT_EQ(ConvertCharset(utf8, "UTF-8", "ISO-8859-2"), latin2);
  EXPECT_EQ(ConvertCharset(latin2, "ISO-8859-2", "UTF-8"), utf8);
  // Unrepresentable and invalid input become '?', the rest survives.
  EXPECT_EQ(ConvertCharset("a\xe2\x82\xac"
                           "b",
                           "UTF-8", "ISO-8859-2"),
            "a?b");
  EXPECT_EQ(ConvertCharset("a\xff"
                           "b",
                           "UTF-8", "ISO-8859-2"),
            "a?b");
}

}  // namespace
}  // namespace kv
