// Dirpick with a scripted folder browser: cancel, wrong then right folder, an existing file.
#include "tools/uDirpick.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/small_filesystem.h"

namespace fs = std::filesystem;

namespace kv::dirpick {
namespace {

// The application object, the program folder and the dialog provider are shared by the tests, so
// SetUp puts them in a known state and TearDown takes this fixture's parts out again.
class DirpickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dirpick_test_XXXXXX";
    // mkdtemp overwrites the six X in place, so the name has to be a writable array and not a
    // string literal.
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/prog");
    fs::create_directories(root_ + "/nothing");
    fs::create_directories(root_ + "/client/bin");
    fs::create_directories(root_ + "/fake/mysql");  // a folder named like the client
    ASSERT_TRUE(WriteFileBytes(root_ + "/client/bin/mysql", "#!/bin/sh\n"));
    SetProgramFolder(root_ + "/prog");
    Application().ForceHeadless();
    Application().Reset();
    SetDialogs(&script_);
  }
  void TearDown() override {
    // The provider was given the address of `script_`, a member of this fixture, so it is taken
    // out before the fixture is destroyed.
    SetDialogs(nullptr);
    SetProgramFolder("");
    Application().Reset();
    fs::remove_all(root_);
  }
  std::string IniPath() const { return root_ + "/prog/MySqlDirDef.ini"; }

  std::string root_;
  TScriptedDialogs script_;
};

TEST_F(DirpickTest, TheForm) {
  TForm1 f;
  EXPECT_EQ(f.Caption(), "Directory selection");
  EXPECT_EQ(f.ClientWidth(), 195);
  EXPECT_EQ(f.ClientHeight(), 89);
  EXPECT_EQ(f.BorderStyle(), TBorderStyle::Dialog);
  EXPECT_EQ(f.Position(), TFormPosition::ScreenCenter);
  EXPECT_EQ(f.Timer1.Interval(), 20u);
  EXPECT_TRUE(f.Timer1.Enabled());
}

TEST_F(DirpickTest, CancelAtOnceEndsAndWritesNothing) {
  // The empty answer is the cancel. The good folder behind it is bait: were the browser shown
  // again, there would be a second title and a settings file.
  script_.folders = {std::nullopt, std::string(root_ + "/client/bin")};
  TForm1 f;
  EXPECT_EQ(Application().Run(f), 0);
  EXPECT_TRUE(f.Closed());
  EXPECT_FALSE(f.Timer1.Enabled());
  EXPECT_EQ(script_.folderTitles,
            (std::vector<std::string>{"Select the directory with \"mysql.exe\":"}));
  EXPECT_FALSE(FileExists(IniPath()));
  EXPECT_EQ(f.exitCode, 1) << "a cancel records nothing: the installation must hear of it";
}

TEST_F(DirpickTest, AskAgainUntilTheFolderHoldsTheClient) {
  // The first folder is empty and the second holds `mysql` only as a directory, so both are
  // refused; the third is accepted. Three titles shown and one answer left prove that the asking
  // stops there.
  script_.folders = {std::string(root_ + "/nothing"), std::string(root_ + "/fake"),
                     std::string(root_ + "/client/bin"), std::string(root_ + "/nothing")};
  TForm1 f;
  f.Timer1Timer();
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(script_.folderTitles.size(), 3u);
  EXPECT_EQ(script_.folders.size(), 1u);
  EXPECT_TRUE(script_.messages.empty());  // asked again without a message
  EXPECT_EQ(TIniFile(IniPath()).ReadString("Main", "Dir", "?"), root_ + "/client/bin");
  std::string text;
  ASSERT_TRUE(ReadFileBytes(IniPath(), text));
  EXPECT_NE(text.find("[Main]"), std::string::npos);
}

TEST_F(DirpickTest, OnlyMainDirChangesInAnExistingFile) {
  // `Dir` stands in two sections and [Main] has a second key, so a write that went by the key name
  // alone or dropped the rest of the section would show.
  const std::string before =
      "; written by the installer\r\n[Paths]\r\nDir=/keep/this\r\n\r\n[Main]\r\nOther=1\r\n"
      "Dir=/old/place\r\n[Last]\r\nx=y\r\n";
  ASSERT_TRUE(WriteFileBytes(IniPath(), before));
  script_.folders = {std::string(root_ + "/client/bin")};
  TForm1 f;
  Application().Run(f);
  TIniFile ini(IniPath());
  EXPECT_EQ(ini.ReadString("Main", "Dir", "?"), root_ + "/client/bin");
  EXPECT_EQ(ini.ReadString("Main", "Other", "?"), "1");
  EXPECT_EQ(ini.ReadString("Paths", "Dir", "?"), "/keep/this");
  EXPECT_EQ(ini.ReadString("Last", "x", "?"), "y");
  std::string after;
  ASSERT_TRUE(ReadFileBytes(IniPath(), after));
  // Everything up to the old value must stay the same byte for byte, comment and CR LF included.
  // The tail is found by its header, because the new value may differ in length and shift it.
  size_t p = before.find("/old/place");
  EXPECT_EQ(after.substr(0, p), before.substr(0, p));
  EXPECT_EQ(after.substr(after.find("[Last]")), "[Last]\r\nx=y\r\n");
}

TEST_F(DirpickTest, TheFolderIsRecordedAsTheBrowserReturnsIt) {
  // A browser answer with a trailing "/" (as for the root) is kept as it is.
  script_.folders = {std::string(root_ + "/client/bin/")};
  TForm1 f;
  f.Timer1Timer();
  EXPECT_EQ(TIniFile(IniPath()).ReadString("Main", "Dir", "?"), root_ + "/client/bin/");
}

TEST_F(DirpickTest, HeadlessBrowserCancels) {
  SetDialogs(nullptr);
  TForm1 f;
  Application().Run(f);
  EXPECT_TRUE(f.Closed());
  EXPECT_FALSE(FileExists(IniPath()));
}

// On a full disk the recorded file stays as it was (its other sections above all) and the
// failure is named on standard error.
TEST_F(DirpickTest, FullDiskKeepsTheOldFile) {
  ScopedSmallFilesystem small;
  if (!small.Available()) GTEST_SKIP() << small.Why();
  // Only the settings file moves to the small file system; the client folder stays under `root_`,
  // so the choice still succeeds and just the write fails.
  SetProgramFolder(small.Path());
  std::string before = "[Paths]\r\nDir=/keep/this\r\n";
  for (int i = 0; i < 200; ++i) before += "; installer note " + std::to_string(i) + "\r\n";
  before += "[Main]\r\nDir=/old\r\n";
  ASSERT_TRUE(WriteFileBytes(small / "MySqlDirDef.ini", before));
  // The old file, over 4000 bytes with its 200 notes, has to be in place before the space is used
  // up.
  ASSERT_TRUE(small.Fill());
  script_.folders = {std::string(root_ + "/client/bin")};
  TForm1 f;
  testing::internal::CaptureStderr();
  f.Timer1Timer();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(f.Closed());
  EXPECT_NE(err.find("MySqlDirDef.ini cannot be written"), std::string::npos) << err;
  std::string after;
  ASSERT_TRUE(ReadFileBytes(small / "MySqlDirDef.ini", after));
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace kv::dirpick
