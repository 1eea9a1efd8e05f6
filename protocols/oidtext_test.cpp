/*
 * Checks that TOidText holds, copies, moves, compares and prints text as std::string does, whether
 * the text fits the inline buffer or not. The first two tests draw their texts from SampleTexts,
 * the second pairing each text with each other as source and target. The third works on one OID
 * and compares most results with the same call on a std::string.
 */
#include "protocols/oidtext.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv {
namespace {

// Texts on both sides of the inline limit, with a NUL byte inside one of them.
std::vector<std::string> SampleTexts() {
  // The explicit length 6 keeps the bytes after the NUL; built from the literal alone, the string
  // would end after "1.3".
  return {"",
          "1.3.6",
          "1.3.6.1.4.1.32473.4.10.0",
          std::string(TOidText::kInline, '7'),
          std::string(TOidText::kInline + 1, '8'),
          std::string(300, '9'),
          std::string("1.3\0.6", 6)};
}

TEST(OidText, HoldsEveryTextByteForByte) {
  for (const std::string& s : SampleTexts()) {
    TOidText t(s);
    EXPECT_EQ(t.size(), s.size());
    EXPECT_EQ(std::string(t.data(), t.size()), s);
    EXPECT_EQ(t.c_str()[t.size()], '\0');
    EXPECT_EQ(t.empty(), s.empty());
    EXPECT_EQ(t.str(), s);
    std::string viaConversion = t;
    EXPECT_EQ(viaConversion, s);
    EXPECT_EQ(std::string_view(t), s);
  }
}

TEST(OidText, CopyMoveAndAssignAcrossTheInlineLimit) {
  const std::vector<std::string> texts = SampleTexts();
  for (const std::string& from : texts) {
    // Seven sources by seven targets give 49 pairs, so a target's old content is replaced by
    // shorter, equal and longer text in both storage forms.
    for (const std::string& to : texts) {
      TOidText a(from), b(to);
      b = a;  // copy
      EXPECT_EQ(b, from);
      EXPECT_EQ(a, from);
      TOidText c(to);
      c = std::move(a);  // move
      EXPECT_EQ(c, from);
      // Stricter than std::string, whose moved-from state is valid but unspecified.
      EXPECT_TRUE(a.empty());
      a = to;  // a moved-from text is usable again
      EXPECT_EQ(a, to);
      TOidText d(std::move(c));
      EXPECT_EQ(d, from);
      EXPECT_TRUE(c.empty());
      d.assign(to);
      EXPECT_EQ(d, to);
      EXPECT_EQ(d.c_str()[d.size()], '\0');
    }
  }
  TOidText self("1.3.6.1.2.1.1.1.0");
  const TOidText& alias = self;
  self = alias;
  EXPECT_EQ(self, "1.3.6.1.2.1.1.1.0");
  TOidText& same = self;
  // A self-move must keep the text, although a move between two objects empties the source.
  self = std::move(same);
  EXPECT_EQ(self, "1.3.6.1.2.1.1.1.0");
  // The view points into the storage being overwritten, so assign has to cope with overlap;
  // dropping four characters removes "1.3.".
  self.assign(self.view().substr(4));  // a part of itself
  EXPECT_EQ(self, "6.1.2.1.1.1.0");
  self.clear();
  EXPECT_TRUE(self.empty());
  EXPECT_STREQ(self.c_str(), "");
}

TEST(OidText, ReadsLikeAString) {
  TOidText t("1.3.6.1.4.1.32473.4.2.0");
  std::string s = "1.3.6.1.4.1.32473.4.2.0";
  EXPECT_TRUE(t == s);
  EXPECT_TRUE(s == t);
  EXPECT_TRUE(t == "1.3.6.1.4.1.32473.4.2.0");
  EXPECT_TRUE("1.3.6.1.4.1.32473.4.2.0" == t);
  EXPECT_FALSE(t == "1.3.6.1.4.1.32473.4.2");
  EXPECT_TRUE(t != std::string_view("1.3.6"));
  EXPECT_TRUE(TOidText("1.3.6.1.2") < TOidText("1.3.6.1.4"));
  EXPECT_EQ("value of " + t, "value of " + s);
  EXPECT_EQ(t + ".1", s + ".1");
  EXPECT_EQ(std::string("x") + t, "x" + s);
  EXPECT_EQ(t.find('.'), 1u);
  EXPECT_EQ(t.rfind('.'), s.rfind('.'));
  EXPECT_EQ(t.find("32473"), s.find("32473"));
  EXPECT_TRUE(t.starts_with("1.3.6.1.4.1.32473."));
  EXPECT_TRUE(t.ends_with(".0"));
  EXPECT_EQ(t.substr(12), "32473.4.2.0");
  EXPECT_THROW(t.substr(100), std::out_of_range);
  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), s);

  // Listed in descending order, so begin() yields 1 only if operator< sorts the keys.
  std::map<TOidText, int> ordered{{"1.3.6.1.4", 2}, {"1.3.6.1.2", 1}};
  EXPECT_EQ(ordered.begin()->second, 1);
  std::unordered_set<TOidText> set{t};
  EXPECT_EQ(set.count(TOidText(s)), 1u);
  std::map<std::string, int> byString;
  byString[t] = 5;
  EXPECT_EQ(byString[s], 5);
}

}  // namespace
}  // namespace kv
