#include "setup/fOdpoved.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

class AskYesNoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application().ForceHeadless();
    Application().Reset();
    SetDialogs(&dialogs);
  }
  void TearDown() override {
    SetDialogs(nullptr);
    Application().Reset();
  }
  TScriptedDialogs dialogs;
};

struct AskCase {
  const char* what;
  std::string question;
  const char* action;  // caption of the button pressed, or "Escape", or "" (closed otherwise)
  bool answer;
  int width, height, labelWidth, labelHeight;
};
void PrintTo(const AskCase& c, std::ostream* os) {
  *os << c.what;
}

class AskYesNoTable : public AskYesNoTest, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AskYesNoTable, SizesAndAnswers) {
  const AskCase& c = GetParam();
  dialogs.onModal = [&](TForm& f) {
    auto* q = dynamic_cast<TfOdp*>(&f);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Caption(), "K-Varlon");
    EXPECT_TRUE(q->KeyPreview());
    EXPECT_EQ(q->Label1.Caption(), c.question);
    EXPECT_TRUE(q->Label1.WordWrap());
    EXPECT_EQ(q->ClientWidth(), c.width);
    EXPECT_EQ(q->ClientHeight(), c.height);
    EXPECT_EQ(q->Label1.Width(), c.labelWidth);
    EXPECT_EQ(q->Label1.Height(), c.labelHeight);
    // The buttons stay at the bottom right of the form, within it.
    EXPECT_EQ(q->Button2.Left() + q->Button2.Width() + 9, c.width);
    EXPECT_EQ(q->Button2.Top() + q->Button2.Height() + 11, c.height);
    EXPECT_LT(q->Button1.Left() + q->Button1.Width(), q->Button2.Left());
    EXPECT_EQ(q->Image1.PictureWidth(), 41);
    EXPECT_EQ(q->Image1.PictureHeight(), 41);
    const std::string action = c.action;
    if (action == "Escape") {
      EXPECT_TRUE(q->HandleKey(27));
      EXPECT_TRUE(q->Closed());
    } else if (!action.empty()) {
      ASSERT_NE(q->FindButton(action), nullptr);
      EXPECT_TRUE(q->FindButton(action)->Click());
    }
  };
  EXPECT_EQ(AskYesNo(c.question), c.answer);
  EXPECT_EQ(dialogs.modalCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Prepwiz, AskYesNoTable,
    ::testing::Values(
        AskCase{"yes", "New search?", "Yes", true, 308, 120, 241, 57},
        AskCase{"no", "New search?", "No", false, 308, 120, 241, 57},
        AskCase{"escape", "a\nb\nc", "Escape", false, 308, 120, 241, 57},
        AskCase{"closed", "a\nb\nc", "", false, 308, 120, 241, 57},
        AskCase{"three_line_feeds_yes", "a\nb\nc\nd", "Yes", true, 600, 260, 400, 150},
        AskCase{"three_line_feeds_escape", "\n\n\n", "Escape", false, 600, 260, 400, 150}),
    [](const ::testing::TestParamInfo<AskCase>& i) { return std::string(i.param.what); });

TEST_F(AskYesNoTest, HeadlessWithoutScriptAnswersNo) {
  SetDialogs(nullptr);
  EXPECT_FALSE(AskYesNo("Continue?"));
}

}  // namespace
}  // namespace kv
