/*
 * Drives the control through typed characters, leaving the focus and direct setter calls, and
 * compares the resulting text and value. Two parameterised suites run tables of cases, one for
 * single keys and one for exits, while two plain tests walk one control through a chain of
 * changes. The fixture resets the application around each test and supplies the form that the
 * controls are built on.
 */
#include "setup/cNumEdit.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

class NumEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application().ForceHeadless();
    Application().Reset();
  }
  void TearDown() override { Application().Reset(); }
  TForm form;
};

// One key typed into a prepared control: `accepted` is the expected result of TypeChar and `after`
// the expected text. `what` also becomes part of the test's name, so it must be unique within the
// table and hold only letters, digits and underscores.
struct KeyCase {
  const char* what;
  bool hex;
  int32_t minValue, maxValue;
  std::string text;
  size_t selStart, selLength;
  char32_t key;
  bool accepted;
  std::string after;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter by
// its name.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.what;
}

class NumEditKeys : public NumEditTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(NumEditKeys, TypesOrRefuses) {
  const KeyCase& c = GetParam();
  TNumEdit e(form);
  e.SetMinValue(c.minValue);
  e.SetMaxValue(c.maxValue);
  // Set before the text, since SetHex rewrites a non-empty text: "A" put in first would read as 0
  // in decimal and become "0".
  e.SetHex(c.hex);
  e.SetText(c.text);
  e.SetSelection(c.selStart, c.selLength);
  int events = 0;
  char32_t seen = 0;
  e.OnKeyPress = [&](char32_t& k) {
    ++events;
    seen = k;
  };
  EXPECT_EQ(e.TypeChar(c.key), c.accepted);
  EXPECT_EQ(e.Text(), c.after);
  // Only accepted keys reach the key event, and small letters arrive as capitals.
  EXPECT_EQ(events, c.accepted ? 1 : 0);
  // In ASCII a small letter lies 32 above its capital, so U'b' (98) must arrive as U'B' (66).
  if (c.accepted && c.key >= U'a' && c.key <= U'z') {
    EXPECT_EQ(seen, c.key - 32);
  }
}

// The sign cases depend on range, position and selection. With 0 to 100 a minus is refused because
// the minimum is not below 0; with "-3" it is refused while the old sign stays, but a plus is
// accepted once that sign is selected, giving "+3".
INSTANTIATE_TEST_SUITE_P(
    Prepwiz, NumEditKeys,
    ::testing::Values(
        KeyCase{"digit", false, 0, 0, "1", 1, 0, U'7', true, "17"},
        KeyCase{"point", false, 0, 0, "1", 1, 0, U'.', true, "1."},
        KeyCase{"backspace", false, 0, 0, "12", 2, 0, 8, true, "1"},
        KeyCase{"ctrl_c", false, 0, 0, "12", 0, 2, 3, true, "12"},
        KeyCase{"ctrl_v", false, 0, 0, "12", 2, 0, 22, true, "12"},
        KeyCase{"ctrl_x", false, 0, 0, "12", 0, 1, 24, true, "12"},
        KeyCase{"enter", false, 0, 0, "12", 2, 0, 13, true, "12"},
        KeyCase{"blank_refused", false, 0, 0, "1", 1, 0, U' ', false, "1"},
        KeyCase{"tab_refused", false, 0, 0, "1", 1, 0, 9, false, "1"},
        KeyCase{"minus_no_range", false, 0, 0, "", 0, 0, U'-', true, "-"},
        KeyCase{"plus_no_range", false, 0, 0, "5", 0, 0, U'+', true, "+5"},
        KeyCase{"minus_range_0_100", false, 0, 100, "", 0, 0, U'-', false, ""},
        KeyCase{"minus_min_below_0", false, -5, 10, "3", 0, 0, U'-', true, "-3"},
        KeyCase{"minus_twice", false, -5, 10, "-3", 0, 0, U'-', false, "-3"},
        KeyCase{"minus_over_selected_sign", false, -5, 10, "-3", 0, 1, U'+', true, "+3"},
        KeyCase{"minus_not_first", false, -5, 10, "3", 1, 0, U'-', false, "3"},
        KeyCase{"hex_small_b", true, 0, 0, "A", 1, 0, U'b', true, "AB"},
        KeyCase{"hex_capital_f", true, 0, 0, "", 0, 0, U'F', true, "F"},
        KeyCase{"hex_g_refused", true, 0, 0, "", 0, 0, U'g', false, ""},
        KeyCase{"decimal_b_refused", false, 0, 0, "", 0, 0, U'b', false, ""},
        KeyCase{"diacritic_refused", true, 0, 0, "", 0, 0, U'\u00E1', false, ""},
        KeyCase{"fullwidth_digit_refused", false, 0, 0, "", 0, 0, U'\uFF11', false, ""}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.what); });

// `after` and `value` are separate because they can differ: an allowed empty text stays empty
// while the value reads as the minimum.
struct ExitCase {
  const char* what;
  int32_t minValue, maxValue;
  bool allowEmpty;
  std::string text;
  std::string after;
  int32_t value;
};
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.what;
}

class NumEditExit : public NumEditTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(NumEditExit, ClampsWhenLeaving) {
  const ExitCase& c = GetParam();
  TNumEdit e(form);
  e.SetMinValue(c.minValue);
  e.SetMaxValue(c.maxValue);
  e.SetAllowEmpty(c.allowEmpty);
  e.SetText(c.text);
  int exits = 0;
  e.OnExit = [&] { ++exits; };
  e.Exit();
  EXPECT_EQ(e.Text(), c.after);
  EXPECT_EQ(e.Value(), c.value);
  EXPECT_EQ(exits, 1);
}

// Unreadable text counts as 0, so "abc" with the range 1 to 100 becomes "1". Without a range 0
// needs no clamping, which is why "1.5" and "99999999999" keep their text although their value is
// 0.
INSTANTIATE_TEST_SUITE_P(
    Prepwiz, NumEditExit,
    ::testing::Values(ExitCase{"zero_to_min", 1, 100, false, "0", "1", 1},
                      ExitCase{"empty_not_allowed", 1, 100, false, "", "1", 1},
                      ExitCase{"empty_allowed", 1, 100, true, "", "", 1},
                      ExitCase{"above_max", 1, 100, true, "250", "100", 100},
                      ExitCase{"below_min_negative", -5, 5, true, "-9", "-5", -5},
                      ExitCase{"inside", 1, 100, true, "50", "50", 50},
                      ExitCase{"not_a_number", 1, 100, true, "abc", "1", 1},
                      ExitCase{"fraction_no_range", 0, 0, true, "1.5", "1.5", 0},
                      ExitCase{"negative_no_range", 0, 0, false, "-7", "-7", -7},
                      ExitCase{"empty_no_range", 0, 0, false, "", "", 0},
                      ExitCase{"overflow_reads_zero", 0, 0, true, "99999999999", "99999999999", 0}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.what); });

// The steps share one control and build on each other: the base, the digit count and the text left
// by one step are the starting point of the next.
TEST_F(NumEditTest, HexAndDigitsRewriteTheText) {
  TNumEdit e(form);
  EXPECT_TRUE(e.AllowEmpty());
  EXPECT_FALSE(e.Hex());
  EXPECT_EQ(e.Digits(), 0);
  e.SetText("255");
  e.SetDigits(4);
  EXPECT_EQ(e.Text(), "255");  // decimal ignores the digits
  e.SetHex(true);
  EXPECT_EQ(e.Text(), "00FF");
  EXPECT_EQ(e.Value(), 255);
  e.SetDigits(1);
  EXPECT_EQ(e.Text(), "FF");
  // Hexadecimal output uses the unsigned 32-bit pattern, so -1 is written as eight F digits and
  // reads back as -1.
  e.SetValue(-1);
  EXPECT_EQ(e.Text(), "FFFFFFFF");
  EXPECT_EQ(e.Value(), -1);
  e.SetText("ff");
  EXPECT_EQ(e.Value(), 255);
  e.SetText("123456789");  // more than 32 bits
  EXPECT_EQ(e.Value(), 0);
  // More digits than eight: the leading zeros are read back as the same value.
  e.SetDigits(10);
  e.SetValue(255);
  EXPECT_EQ(e.Text(), "00000000FF");
  EXPECT_EQ(e.Value(), 255);
  // Rewriting has to read the ten-character text first; its eight leading zeros are skipped and FF
  // remains.
  e.SetDigits(1);
  EXPECT_EQ(e.Text(), "FF");
  // Skipping the seven leading zeros leaves nine digits, one more than 32 bits can hold, so the
  // text reads 0.
  e.SetText("0000000100000000");  // leading zeros do not hide a value above 32 bits
  EXPECT_EQ(e.Value(), 0);
  e.SetText("0A");
  e.SetHex(false);
  EXPECT_EQ(e.Text(), "10");
  e.SetText("");
  e.SetHex(true);
  EXPECT_EQ(e.Text(), "");  // an empty text stays empty
}

TEST_F(NumEditTest, SetValueClampsToTheRange) {
  TNumEdit e(form);
  e.SetMinValue(1);
  e.SetMaxValue(100);
  e.SetValue(500);
  EXPECT_EQ(e.Text(), "100");
  e.SetValue(-3);
  EXPECT_EQ(e.Text(), "1");
  // From here the bounds apply to the number and not to its digits: 500 is clamped to 100, which
  // is 64 in hexadecimal.
  e.SetHex(true);
  e.SetValue(500);
  EXPECT_EQ(e.Text(), "64");
  EXPECT_EQ(e.ClampValue(0), 1);
  // Starts at 7 so that the final 0 shows that TryGetNumber overwrote it. That 0 also lies below
  // the minimum of 1, so the number comes back unclamped.
  int32_t n = 7;
  e.SetText("zz");
  EXPECT_TRUE(e.TryGetNumber(n));
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace kv
