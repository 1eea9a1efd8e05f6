// The window layer without a display: controls, timers, the loop, signals and dialogs.
#include "platform/ui.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/datetime.h"

namespace kv {
namespace {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application().ForceHeadless();
    Application().Reset();
  }
  void TearDown() override {
    SetClock(nullptr);
    SetDialogs(nullptr);
    Application().Reset();
  }
};

class SmallForm : public TForm {
 public:
  SmallForm() {
    SetCaption("Small");
    edit.SetText("abc");
    ok.SetCaption("&OK");
    ok.SetDefault(true);
    cancel.SetCaption("Cancel");
    cancel.SetCancel(true);
    cancel.SetModalResult(mrCancel);
  }
  TEdit edit{*this};
  TButton ok{*this};
  TButton cancel{*this};
  TTimer timer{20, false};
};

TEST_F(UiTest, ControlsKeepTheirStateAndRegisterWithTheForm) {
  SmallForm f;
  EXPECT_EQ(f.Controls().size(), 3u);
  TFont big;
  big.size = 13;
  big.bold = true;
  f.SetFont(big);
  TLabel late(f);
  EXPECT_EQ(late.Font().size, 13);  // the form's font reaches controls created afterwards
  EXPECT_EQ(f.Controls().size(), 4u);
  {
    TListBox lb(f);
    lb.Add("a");
    lb.Add("b");
    lb.SetItemIndex(1);
    EXPECT_EQ(lb.ItemIndex(), 1);
    lb.SetItemIndex(5);
    EXPECT_EQ(lb.ItemIndex(), -1);
    EXPECT_EQ(f.Controls().size(), 5u);
  }
  EXPECT_EQ(f.Controls().size(), 4u);
  TComboBox cb(f);
  cb.SetItems({"x", "y"});
  EXPECT_EQ(cb.Text(), "");
  cb.SetItemIndex(0);
  EXPECT_EQ(cb.Text(), "x");
  cb.SetItemIndex(-3);
  EXPECT_EQ(cb.ItemIndex(), -1);
  TImage img(f);
  EXPECT_FALSE(img.SetPicture(2, 2, std::vector<uint8_t>(11)));
  EXPECT_TRUE(img.SetPicture(2, 2, std::vector<uint8_t>(12)));
  EXPECT_EQ(f.FindButton("OK"), &f.ok);
  EXPECT_EQ(f.FindButton("&Cancel"), &f.cancel);
  EXPECT_EQ(f.FindButton("Nope"), nullptr);
}

TEST_F(UiTest, TypingGoesThroughKeyPressAndReplacesTheSelection) {
  SmallForm f;
  std::vector<char32_t> seen;
  int changes = 0;
  f.edit.OnKeyPress = [&](char32_t& k) {
    seen.push_back(k);
    if (k == 'x') k = 0;                // refused
    if (k >= 'a' && k <= 'z') k -= 32;  // turned into a capital
  };
  f.edit.OnChange = [&] { ++changes; };
  f.edit.SetSelection(0, 1);
  EXPECT_TRUE(f.edit.TypeChar('q'));
  EXPECT_EQ(f.edit.Text(), "Qbc");
  EXPECT_FALSE(f.edit.TypeChar('x'));
  EXPECT_EQ(f.edit.Text(), "Qbc");
  f.edit.SetSelection(3, 0);
  EXPECT_TRUE(f.edit.TypeChar(U'\u010D'));  // a letter with a diacritic, UTF-8 inside
  EXPECT_EQ(f.edit.Text(), "Qbc\xC4\x8D");
  EXPECT_TRUE(f.edit.TypeChar(8));  // backspace removes the whole character
  EXPECT_EQ(f.edit.Text(), "Qbc");
  EXPECT_TRUE(f.edit.TypeChar(3));  // Ctrl+C changes nothing
  EXPECT_EQ(f.edit.Text(), "Qbc");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(seen.size(), 5u);
  f.edit.SetMaxLength(3);
  f.edit.TypeChar('z');
  EXPECT_EQ(f.edit.Text(), "Qbc");
  int exits = 0;
  f.edit.OnExit = [&] { ++exits; };
  f.edit.Exit();
  EXPECT_EQ(exits, 1);
}

TEST_F(UiTest, TimersFireByTheProgramsTickCount) {
  ManualClock clock(45000.0, 1000);
  SetClock(&clock);
  TTimer t(100, true);
  int n = 0;
  t.OnTimer = [&] { ++n; };
  Application().ProcessMessages();
  EXPECT_EQ(n, 0);
  clock.Advance(99);
  Application().ProcessMessages();
  EXPECT_EQ(n, 0);
  clock.Advance(1);
  Application().ProcessMessages();
  EXPECT_EQ(n, 1);
  clock.Advance(100);
  Application().ProcessMessages();
  EXPECT_EQ(n, 2);
  t.SetEnabled(false);
  clock.Advance(500);
  Application().ProcessMessages();
  EXPECT_EQ(n, 2);
  t.SetEnabled(true);  // counts again from now
  clock.Advance(50);
  Application().ProcessMessages();
  EXPECT_EQ(n, 2);
  t.SetInterval(0);  // an interval of 0 never fires
  clock.Advance(1000);
  Application().ProcessMessages();
  EXPECT_EQ(n, 2);
}

TEST_F(UiTest, TimerAcrossTheTickWrapAndNotReentered) {
  ManualClock clock(45000.0, 0xFFFFFFF0u);
  SetClock(&clock);
  TTimer t(32, true);
  int n = 0, depth = 0, maxDepth = 0;
  t.OnTimer = [&] {
    ++n;
    maxDepth = std::max(maxDepth, ++depth);
    clock.Advance(64);
    Application().ProcessMessages();  // a nested loop inside the handler
    --depth;
  };
  clock.Advance(32);  // wraps past zero
  Application().ProcessMessages();
  EXPECT_EQ(n, 1);
  EXPECT_EQ(maxDepth, 1);
}

TEST_F(UiTest, RunEndsWhenTheMainFormCloses) {
  SmallForm f;
  int ticks = 0;
  f.timer.OnTimer = [&] {
    if (++ticks == 3) f.Close();
  };
  f.timer.SetEnabled(true);
  int closes = 0;
  f.OnClose = [&] { ++closes; };
  EXPECT_EQ(Application().Run(f), 0);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(f.Closed());
  EXPECT_FALSE(f.Visible());
}

TEST_F(UiTest, CloseSignalsCloseTheMainForm) {
  for (int sig : {SIGTERM, SIGINT}) {
    Application().Reset();
    SmallForm f;
    int closes = 0;
    f.OnClose = [&] { ++closes; };
    f.timer.OnTimer = [&] { raise(sig); };
    f.timer.SetEnabled(true);
    Application().Run(f);
    EXPECT_EQ(closes, 1) << sig;
    EXPECT_TRUE(f.Closed()) << sig;
  }
}

TEST_F(UiTest, HeadlessDialogsCancelAndMessagesGoToStderr) {
  EXPECT_TRUE(Application().Headless());
  testing::internal::CaptureStderr();
  ShowMessage("Service can not be ended.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Service can not be ended.\n");
  std::string folder = "unchanged";
  EXPECT_FALSE(BrowseForFolderDialog("pick", folder));
  EXPECT_EQ(folder, "unchanged");
  TOpenDialog od;
  od.filter = "my.ini|my.ini";
  EXPECT_FALSE(od.Execute());
  SmallForm f;
  bool activated = false;
  f.OnActivate = [&] { activated = true; };
  EXPECT_EQ(f.ShowModal(), mrCancel);  // nobody answers: a yes/no question is No
  EXPECT_FALSE(activated);
  EXPECT_FALSE(f.Modal());
}

TEST_F(UiTest, ScriptedDialogsAnswerInOrder) {
  TScriptedDialogs s;
  SetDialogs(&s);
  s.folders = {std::nullopt, std::string("/tmp")};
  s.files = {std::string("/etc/my.cnf")};
  std::string folder;
  EXPECT_FALSE(BrowseForFolderDialog("t1", folder));
  EXPECT_TRUE(BrowseForFolderDialog("t2", folder));
  EXPECT_EQ(folder, "/tmp");
  EXPECT_FALSE(BrowseForFolderDialog("t3", folder));  // queue empty: cancel
  EXPECT_EQ(s.folderTitles, (std::vector<std::string>{"t1", "t2", "t3"}));
  TOpenDialog od;
  od.title = "Please locate";
  od.filter = "my.ini|my.ini";
  EXPECT_TRUE(od.Execute());
  EXPECT_EQ(od.fileName, "/etc/my.cnf");
  EXPECT_FALSE(od.Execute());
  EXPECT_EQ(s.fileFilters.size(), 2u);
  ShowMessage("one");
  ShowMessage("two");
  EXPECT_EQ(s.messages, (std::vector<std::string>{"one", "two"}));
}

TEST_F(UiTest, ScriptedModalFormsAndButtons) {
  TScriptedDialogs s;
  SetDialogs(&s);
  SmallForm f;
  bool okClicked = false;
  f.ok.OnClick = [&] {
    okClicked = true;
    f.SetModalResult(mrYes);
  };
  s.onModal = [](TForm& form) { form.FindButton("OK")->Click(); };
  EXPECT_EQ(f.ShowModal(), mrYes);
  EXPECT_TRUE(okClicked);
  // The cancel button carries its modal result; Escape presses it.
  s.onModal = [](TForm& form) { EXPECT_TRUE(form.HandleKey(27)); };
  EXPECT_EQ(f.ShowModal(), mrCancel);
  // A handler that closes the form gives mrCancel; one that does nothing too.
  s.onModal = [](TForm& form) { form.Close(); };
  EXPECT_EQ(f.ShowModal(), mrCancel);
  s.onModal = nullptr;
  EXPECT_EQ(f.ShowModal(), mrCancel);
  EXPECT_EQ(s.modalCount, 4);
  // Enter presses the default button; a hidden button cannot be pressed.
  okClicked = false;
  s.onModal = [](TForm& form) { form.HandleKey(13); };
  EXPECT_EQ(f.ShowModal(), mrYes);
  EXPECT_TRUE(okClicked);
  f.ok.Hide();
  EXPECT_FALSE(f.ok.Click());
  EXPECT_EQ(f.DefaultButton(), nullptr);
}

TEST_F(UiTest, KeyPreviewSeesKeysFirst) {
  TScriptedDialogs s;
  SetDialogs(&s);
  SmallForm f;
  f.cancel.SetCancel(false);
  f.SetKeyPreview(true);
  std::vector<char32_t> keys;
  f.OnKeyPress = [&](char32_t& k) {
    keys.push_back(k);
    if (k == 27) {
      f.Close();
      k = 0;
    }
  };
  s.onModal = [](TForm& form) {
    form.HandleKey('a');
    form.HandleKey(27);
  };
  EXPECT_EQ(f.ShowModal(), mrCancel);
  EXPECT_EQ(keys, (std::vector<char32_t>{'a', 27}));
}

}  // namespace
}  // namespace kv
