// The window layer with a real display (run under Xvfb): forms and every kind of control get
// rendered, and the nested loops of modal forms, message boxes and dialogs keep running the
// timers and end on a close signal.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "platform/ui.h"

namespace kv {
namespace {

class AllControls : public TForm {
 public:
  AllControls() {
    SetCaption("All controls");
    SetClientSize(300, 260);
    SetPosition(TFormPosition::ScreenCenter);
    label.SetCaption("Label");
    label.SetBounds(8, 8, 100, 16);
    TFont red = label.Font();
    red.color = clRed;
    red.bold = true;
    red.size = 13;
    label.SetFont(red);
    edit.SetBounds(8, 30, 120, 21);
    edit.SetText("edit");
    list.SetBounds(8, 56, 120, 60);
    list.SetItems({"one", "@two", "th/ree"});
    list.SetItemIndex(1);
    combo.SetBounds(140, 30, 120, 21);
    combo.SetItems({"GMT-01:00", "GMT", "a/b&c"});
    combo.SetItemIndex(2);
    check.SetBounds(140, 56, 120, 21);
    check.SetCaption("Demo data");
    check.SetChecked(true);
    image.SetBounds(140, 80, 20, 20);
    image.SetPicture(20, 20, std::vector<uint8_t>(20 * 20 * 3, 0x80));
    yes.SetBounds(8, 220, 75, 25);
    yes.SetCaption("&Yes");
    yes.SetModalResult(mrYes);
    yes.SetDefault(true);
    panel.SetBounds(100, 120, 150, 40);
    panel.SetCaption("Service is terminated, please wait...");
    panel.Hide();
  }
  TLabel label{*this};
  TEdit edit{*this};
  TListBox list{*this};
  TComboBox combo{*this};
  TCheckBox check{*this};
  TImage image{*this};
  TButton yes{*this};
  TPanel panel{*this};
};

class UiDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    Application().Reset();
    if (Application().Headless()) GTEST_SKIP() << "no display";
  }
  void TearDown() override { Application().Reset(); }
};

TEST_F(UiDisplay, FormsAndControlsAreRendered) {
  AllControls f;
  f.Show();
  EXPECT_NE(f.Peer(), nullptr);
  for (TControl* c : f.Controls()) EXPECT_NE(c->Peer(), nullptr);
  // Changes after showing reach the widgets without trouble.
  f.panel.Show();
  f.edit.SetText("changed");
  f.list.Clear();
  f.combo.SetItemIndex(-1);
  f.edit.SetFocus();
  for (int i = 0; i < 5; ++i) Application().ProcessMessages();
  EXPECT_EQ(f.edit.Text(), "changed");  // the widget did not write anything else back
  f.Hide();
  EXPECT_FALSE(f.Visible());
}

TEST_F(UiDisplay, ModalFormEndsByItsButtonWhileTimersRun) {
  AllControls f;
  TTimer t(30, true);
  int ticks = 0;
  t.OnTimer = [&] {
    if (++ticks == 3) f.yes.Click();
  };
  bool activated = false;
  f.OnActivate = [&] { activated = true; };
  EXPECT_EQ(f.ShowModal(), mrYes);
  EXPECT_TRUE(activated);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(f.Visible());
  // Shown a second time, it ends by Escape when it has no cancel button.
  ticks = 0;
  t.OnTimer = [&] {
    if (++ticks == 2) f.HandleKey(27);
  };
  EXPECT_EQ(f.ShowModal(), mrCancel);
}

TEST_F(UiDisplay, CloseSignalEndsMessageBoxAndDialogs) {
  AllControls main;
  TTimer t(50, true);
  int ticks = 0;
  t.OnTimer = [&] {
    ++ticks;
    raise(SIGTERM);
  };
  main.Show();
  Application().ProcessMessages();
  // Run ends the nested loops: the timer raises the signal while the message box is up.
  TTimer starter(10, true);
  bool browsed = true, opened = true;
  starter.OnTimer = [&] {
    starter.SetEnabled(false);
    ShowMessage("Service can not be ended.");
    std::string folder;
    browsed = BrowseForFolderDialog("Select", folder);
    TOpenDialog od;
    od.title = "Please locate the file my.ini..";
    od.filter = "my.ini|my.ini";
    opened = od.Execute();
  };
  EXPECT_EQ(Application().Run(main), 0);
  EXPECT_TRUE(main.Closed());
  EXPECT_GE(ticks, 1);
  EXPECT_FALSE(browsed);
  EXPECT_FALSE(opened);
}

TEST_F(UiDisplay, FolderBrowserCanBeLeftByTheProgram) {
  TTimer t(100, true);
  t.OnTimer = [] { Application().Terminate(); };
  std::string folder = "kept";
  EXPECT_FALSE(BrowseForFolderDialog("Select the directory", folder));
  EXPECT_EQ(folder, "kept");
}

// The first widget of type W on screen for which `pick` holds, or nullptr.
template <typename W, typename Pick>
W* FindOnScreen(Pick pick) {
  for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
    std::vector<Fl_Group*> groups{w};
    while (!groups.empty()) {
      Fl_Group* g = groups.back();
      groups.pop_back();
      for (int i = 0; i < g->children(); ++i) {
        Fl_Widget* c = g->child(i);
        if (auto* hit = dynamic_cast<W*>(c); hit != nullptr && pick(hit)) return hit;
        if (auto* sub = c->as_group()) groups.push_back(sub);
      }
    }
  }
  return nullptr;
}

// A folder typed into the browser is the answer, with or without a "/" at its end, taken with
// Enter or with the OK button; it comes back without the "/".
TEST_F(UiDisplay, FolderBrowserTakesATypedFolder) {
  const std::string base = std::filesystem::temp_directory_path().string() + "/kv_browse_test";
  std::filesystem::create_directories(base + "/mysql/bin");
  for (bool enter : {true, false}) {
    for (const std::string& typed : {base + "/mysql/bin/", base + "/mysql/bin"}) {
      SCOPED_TRACE(typed + (enter ? " Enter" : " OK"));
      TTimer t(100, true);
      int ticks = 0;
      bool typedIn = false;
      t.OnTimer = [&] {
        if (++ticks > 30) Application().Terminate();  // the browser did not take it
        Fl_File_Input* in = FindOnScreen<Fl_File_Input>([](Fl_File_Input*) { return true; });
        if (in == nullptr || typedIn) return;
        typedIn = true;
        in->value(typed.c_str());
        Fl::e_keysym = FL_Enter;
        if (enter) {
          in->do_callback();
        } else {
          Fl_Button* ok = FindOnScreen<Fl_Button>([](Fl_Button* b) {
            return b->label() != nullptr && std::string(b->label()) == "OK";
          });
          ASSERT_NE(ok, nullptr);
          ok->do_callback();
        }
      };
      std::string folder;
      EXPECT_TRUE(BrowseForFolderDialog("Select the directory", folder));
      EXPECT_EQ(folder, base + "/mysql/bin");
      Application().Reset();
    }
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace kv
