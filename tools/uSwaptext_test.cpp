// Swaptext: the tree search, the replacement rules, files written back and both run modes.
#include "tools/uSwaptext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/small_filesystem.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace kv::swaptext {
namespace {

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/swaptext_test_XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~TempTree() { fs::remove_all(root); }
  std::string Put(const std::string& rel, const std::string& content = "x") {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    EXPECT_TRUE(WriteFileBytes(p.string(), content));
    return p.string();
  }
  std::string Read(const std::string& rel) const {
    std::string s;
    EXPECT_TRUE(ReadFileBytes((fs::path(root) / rel).string(), s));
    return s;
  }
  std::string root;
};

std::set<std::string> AsSet(const std::vector<std::string>& v) {
  return {v.begin(), v.end()};
}

size_t IndexOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

TEST(FindFilesRecursive, FolderBeforeSubfoldersDepthFirstDotFoldersSkipped) {
  TempTree t;
  const std::string r = t.root + "/";
  t.Put("a.txt");
  t.Put("B.TXT");
  t.Put("c.dat");
  t.Put(".hidden.txt");
  t.Put("sub1/x.txt");
  t.Put("sub1/deep/y.Txt");
  t.Put("sub1/deep/deeper/z.txt");
  t.Put("sub2.dat/w.txt");  // a folder whose name does not match the mask is still entered
  t.Put(".svn/entries.txt");
  t.Put("sub1/.git/head.txt");
  fs::create_directories(r + "empty");
  fs::create_directories(r + "folder.txt");  // a folder matching the mask is not a match
  std::string ro = t.Put("readonly.txt");
  fs::permissions(ro, fs::perms::owner_read);

  std::vector<std::string> found;
  FindFilesRecursive(found, t.root, "*.TXT");
  EXPECT_EQ(AsSet(found),
            (std::set<std::string>{r + "a.txt", r + "B.TXT", r + ".hidden.txt", r + "readonly.txt",
                                   r + "sub1/x.txt", r + "sub1/deep/y.Txt",
                                   r + "sub1/deep/deeper/z.txt", r + "sub2.dat/w.txt"}));
  ASSERT_EQ(found.size(), 8u);
  // The folder's own matches first, in any order the file system gives.
  EXPECT_EQ(
      AsSet({found.begin(), found.begin() + 4}),
      (std::set<std::string>{r + "a.txt", r + "B.TXT", r + ".hidden.txt", r + "readonly.txt"}));
  // Depth first: each subtree is one block, a folder's own files before its subfolders'.
  size_t x = IndexOf(found, r + "sub1/x.txt"), y = IndexOf(found, r + "sub1/deep/y.Txt"),
         z = IndexOf(found, r + "sub1/deep/deeper/z.txt"), w = IndexOf(found, r + "sub2.dat/w.txt");
  EXPECT_EQ(y, x + 1);
  EXPECT_EQ(z, y + 1);
  EXPECT_TRUE(w == 4 || w == 7) << w;
  EXPECT_EQ(x, w == 4 ? 5u : 4u);
}

TEST(FindFilesRecursive, MaskFolderFormsAndAppending) {
  TempTree t;
  t.Put(".htaccess");
  t.Put("Readme");
  t.Put("sub/.htaccess");
  std::vector<std::string> found{"kept"};
  FindFilesRecursive(found, t.root + "/", ".htaccess");  // a trailing "/" is not doubled
  EXPECT_EQ(found,
            (std::vector<std::string>{"kept", t.root + "/.htaccess", t.root + "/sub/.htaccess"}));
  found.clear();
  FindFilesRecursive(found, t.root, "*.*");  // every name, also without a dot
  EXPECT_EQ(AsSet(found), (std::set<std::string>{t.root + "/.htaccess", t.root + "/Readme",
                                                 t.root + "/sub/.htaccess"}));
  found.clear();
  FindFilesRecursive(found, t.root + "/missing", "*.*");
  EXPECT_TRUE(found.empty());
  // An empty folder is the current one: names come without a folder part.
  std::string cwd = fs::current_path().string();
  fs::current_path(t.root);
  found.clear();
  FindFilesRecursive(found, "", "readme");
  fs::current_path(cwd);
  EXPECT_EQ(found, (std::vector<std::string>{"Readme"}));
}

struct ReplaceCase {
  const char* line;
  const char* oldText;
  const char* newText;
  const char* expected;
};

TEST(ReplaceInLines, Table) {
  const ReplaceCase cases[] = {
      {"abc ABC Abc aBC", "abc", "x", "x x x x"},  // a to z without case
      {"ABC", "aBc", "abc", "abc"},
      {"\xC4\x8D"
       "abc \xC4\x8C"
       "abc",
       "\xC4\x8D"
       "abc",
       "X",
       "X \xC4\x8C"
       "abc"},  // č only č
      {"\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "-", "- \xC3\x89T\xC3\x89"},
      {"one two", " ", "a&&&b", "onea btwo"},  // &&& gives one blank
      {"x", "x", "&&&&&&", "  "},              // two of them, two blanks
      {"x", "x", "&&&&", " &"},
      {"x", "x", "&&", "&&"},
      {"aaa", "aa", "b", "ba"},  // the first occurrence only
      {"AAAA", "aa", "a", "aa"},
      {"abcabc", "abc", "abcabc", "abcabcabcabc"},  // inserted text not searched
      {"abc", "b", "bb", "abbc"},
      {"abc", "", "Z", "abc"},  // empty old text: no change
      {"", "a", "b", ""},
      {"no match here", "xyz", "q", "no match here"},
      {"tail abc", "abc", "", "tail "},
      {"[x] [X]", "[X]", "()", "() ()"},  // non-letters exactly
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines{c.line};
    ReplaceInLines(lines, c.oldText, c.newText);
    EXPECT_EQ(lines[0], c.expected) << c.line << " / " << c.oldText << " / " << c.newText;
  }
  std::vector<std::string> many{"Text one", "", "text TEXT", "none"};
  ReplaceInLines(many, "text", "T");
  EXPECT_EQ(many, (std::vector<std::string>{"T one", "", "T T", "none"}));
}

TEST(ReplaceInFiles, KeepsLineEndsWritesOnlyChangesAndGoesOnAfterAFailure) {
  TempTree t;
  std::string a = t.Put("a.txt", "Text one\nsecond text");
  std::string b = t.Put("b.txt", "Text\rhere\n\rnext text\r\n");
  std::string c = t.Put("c.txt", "");
  std::string d = t.Put("d.txt", "nothing to do\n");
  std::string e = t.Put("e.txt", "text\r\nTEXT\r\n");
  ASSERT_EQ(chmod(d.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(d.c_str(), &before), 0);
  TReplaceCounts n = ReplaceInFiles({a, t.root + "/missing.txt", b, c, d, e}, "TEXT", "Word&&&x");
  EXPECT_EQ(n.written, 3);
  EXPECT_EQ(n.unchanged, 2);
  EXPECT_EQ(n.failed, 1);
  // Each line keeps its own end; a last line without one stays so.
  EXPECT_EQ(t.Read("a.txt"), "Word x one\nsecond Word x");
  // A lone CR ends a line; LF followed by CR is two line ends, as a string list loads it.
  EXPECT_EQ(t.Read("b.txt"), "Word x\rhere\n\rnext Word x\r\n");
  EXPECT_EQ(t.Read("c.txt"), "");
  EXPECT_EQ(t.Read("e.txt"), "Word x\r\nWord x\r\n");
  // A file without a match is not written at all: same inode, same mode.
  struct stat after {};
  ASSERT_EQ(stat(d.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
}

// The texts and the files are bytes: whatever the locale, a UTF-8 text is found and written as
// given, and bytes of another encoding around it stay as they were.
TEST(ReplaceInFiles, BytesPassUnconvertedWhateverTheLocale) {
  TempTree t;
  std::string a = t.Put("a.txt", "Text \xE8\xE1\n");
  std::string b = t.Put("b.txt", "T\xC3\xABxt\n");
  EXPECT_EQ(ReplaceInFiles({a}, "text", "T\xC3\xABxt").written, 1);
  EXPECT_EQ(t.Read("a.txt"), "T\xC3\xABxt \xE8\xE1\n");
  EXPECT_EQ(ReplaceInFiles({b}, "T\xC3\xABxt", "\xC4\x8D").written, 1);
  EXPECT_EQ(t.Read("b.txt"), "\xC4\x8D\n");
}

// A tree as an installation on Linux has it: links to files and folders, a loop, a link out of
// the tree, programs and pictures next to the text files. Each file is changed once or not at
// all.
TEST(ReplaceInFiles, TreeWithLinksBinariesAndScripts) {
  TempTree outside;
  outside.Put("o.txt", "Text outside\n");
  TempTree t;
  const std::string r = t.root + "/";
  t.Put("lf.txt", "Text\nText\n");
  t.Put("crlf.txt", "Text\r\nText\r\n");
  t.Put("sub/inner.txt", "Text\n");
  const std::string script = "#!/bin/sh\necho Text\n";
  t.Put("run.sh", script);
  ASSERT_EQ(chmod((r + "run.sh").c_str(), 0755), 0);
  const std::string elf = std::string(
      "\x7f"
      "ELF\x02\x01\x01\0\0\0Text\0",
      16);
  t.Put("prog", elf);
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDRText", 20);
  t.Put("pic.png", png);
  ASSERT_EQ(symlink("lf.txt", (r + "link_to_file.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", (r + "link_to_sub").c_str()), 0);
  ASSERT_EQ(symlink(".", (r + "loop").c_str()), 0);
  ASSERT_EQ(symlink((outside.root + "/o.txt").c_str(), (r + "out.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.root.c_str(), (r + "outdir").c_str()), 0);

  std::vector<std::string> found;
  FindFilesRecursive(found, t.root, "*.*");
  // Every file once; nothing from outside; the loop ended.
  std::set<FileId> ids;
  for (const auto& f : found) {
    FileId id;
    ASSERT_TRUE(GetFileId(f, id)) << f;
    EXPECT_TRUE(ids.insert(id).second) << "twice: " << f;
    EXPECT_EQ(f.find(outside.root), std::string::npos) << f;
    EXPECT_EQ(RealPath(f).rfind(RealPath(t.root), 0), 0u) << f;
  }
  EXPECT_EQ(found.size(), 6u);  // lf, crlf, inner, run.sh, prog, pic.png

  TReplaceCounts n = ReplaceInFiles(found, "Text", "Text2");
  EXPECT_EQ(n.failed, 0);
  EXPECT_EQ(n.written, 4);  // lf, crlf, inner, run.sh
  EXPECT_EQ(t.Read("lf.txt"), "Text2\nText2\n");
  EXPECT_EQ(t.Read("crlf.txt"), "Text2\r\nText2\r\n");
  EXPECT_EQ(t.Read("sub/inner.txt"), "Text2\n");
  EXPECT_EQ(t.Read("run.sh"), "#!/bin/sh\necho Text2\n");
  EXPECT_EQ(t.Read("prog"), elf);
  EXPECT_EQ(t.Read("pic.png"), png);
  EXPECT_EQ(outside.Read("o.txt"), "Text outside\n");
  // The links are still links, and the script can still run.
  struct stat st {};
  ASSERT_EQ(lstat((r + "link_to_file.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((r + "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string cmd = "sh -c '" + r + "run.sh' > " + r + "out.log";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(t.Read("out.log"), "Text2\n");
}

// On a full disk a file that cannot be written stays whole and counts as failed.
TEST(ReplaceInFiles, FullDiskLeavesEveryFileWhole) {
  ScopedSmallFilesystem small;
  if (!small.Available()) GTEST_SKIP() << small.Why();
  std::string big = "Text\r\n";
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + " Text\r\n";
  ASSERT_TRUE(WriteFileBytes(small / "a.txt", big));
  ASSERT_TRUE(small.Fill());
  TReplaceCounts n = ReplaceInFiles({small / "a.txt"}, "Text", "Longer text");
  EXPECT_EQ(n.failed, 1);
  std::string s;
  ASSERT_TRUE(ReadFileBytes(small / "a.txt", s));
  EXPECT_EQ(s, big);
}

class SwaptextForm : public ::testing::Test {
 protected:
  void SetUp() override {
    Application().ForceHeadless();
    Application().Reset();
  }
  void TearDown() override {
    SetClock(nullptr);
    Application().Reset();
  }
};

TEST_F(SwaptextForm, InitialState) {
  TForm1 f({});
  EXPECT_EQ(f.Caption(), "Replace");
  EXPECT_EQ(f.ClientWidth(), 402);
  EXPECT_EQ(f.ClientHeight(), 301);
  EXPECT_EQ(f.stav, 0);
  EXPECT_EQ(f.EditStartDir.Text(), "DATA");
  EXPECT_EQ(f.EditFileMask.Text(), "*.*");
  EXPECT_EQ(f.eTextOld.Text(), "Text");
  EXPECT_EQ(f.eTextNew.Text(), "Text");
  EXPECT_EQ(f.LabelStartDir.Caption(), "Adres\xC3\xA1\xC5\x99");
  EXPECT_EQ(f.LabelFileMask.Caption(), "Maska");
  EXPECT_EQ(f.LabelTextOld.Caption(), "Text k nahrazen\xC3\xAD");
  EXPECT_EQ(f.LabelTextNew.Caption(), "\xC4\x8C\xC3\xADm nahradit");
  EXPECT_EQ(f.LabelCount.Caption(), "0");
  EXPECT_EQ(f.Button1.Caption(), "Start");
  EXPECT_TRUE(f.Button1.Default());
  EXPECT_TRUE(f.Button1.Visible());
  EXPECT_EQ(f.Timer1.Interval(), 20u);
}

TEST_F(SwaptextForm, BatchRunWithFourArgumentsWorksAndCloses) {
  TempTree t;
  t.Put("a.cfg", "host=OLDHOST\nport=1\n");
  t.Put("sub/b.CFG", "oldhost oldhost");
  t.Put("sub/c.txt", "oldhost");
  t.Put(".svn/d.cfg", "oldhost");
  TForm1 f({"*.cfg", t.root, "oldhost", "new&&&host"});
  EXPECT_EQ(f.stav, 1);
  EXPECT_FALSE(f.Button1.Visible());
  int ticks = 0;
  f.Timer1.OnTimer = [&] {
    ++ticks;
    f.Timer1Timer();
  };
  EXPECT_EQ(Application().Run(f), 0);  // the real loop: work at the first tick, close at the next
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(f.stav, 2);
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(f.EditFileMask.Text(), "*.cfg");
  EXPECT_EQ(f.EditStartDir.Text(), t.root);
  EXPECT_EQ(f.eTextOld.Text(), "oldhost");
  EXPECT_EQ(f.eTextNew.Text(), "new&&&host");
  EXPECT_EQ(t.Read("a.cfg"), "host=new host\nport=1\n");
  EXPECT_EQ(t.Read("sub/b.CFG"), "new host new host");
  EXPECT_EQ(t.Read("sub/c.txt"), "oldhost");
  EXPECT_EQ(t.Read(".svn/d.cfg"), "oldhost");
  EXPECT_EQ(f.ListBox1.Items(),
            (std::vector<std::string>{t.root + "/a.cfg", t.root + "/sub/b.CFG"}));
  EXPECT_EQ(f.LabelCount.Caption(),
            "Nalezen\xC3\xBD"
            "ch soubor\xC5\xAF : 2");
}

// A batch run in which a file cannot be written ends with exit code 1; the other files are
// done all the same.
TEST_F(SwaptextForm, BatchRunWithAFailedFileExitsNonZero) {
  ScopedSmallFilesystem small;
  if (!small.Available()) GTEST_SKIP() << small.Why();
  ASSERT_TRUE(WriteFileBytes(small / "a.cfg", "old\n"));
  ASSERT_TRUE(WriteFileBytes(small / "b.cfg", std::string(8000, 'o') + "\n"));
  ASSERT_TRUE(small.Fill());
  TForm1 f({"*.cfg", small.Path(), "o", "longer"});
  EXPECT_EQ(Application().Run(f), 0);
  EXPECT_EQ(f.exitCode, 1);
  std::string s;
  ASSERT_TRUE(ReadFileBytes(small / "b.cfg", s));
  EXPECT_EQ(s, std::string(8000, 'o') + "\n");
}

TEST_F(SwaptextForm, ThreeOrFiveArgumentsShowTheFormWithItsButton) {
  for (size_t n : {3u, 5u}) {
    TempTree t;
    t.Put("a.txt", "abc");
    std::vector<std::string> args(n, "x");
    args[0] = "*.txt";
    args[1] = t.root;
    args[2] = "abc";
    TForm1 f(args);
    EXPECT_EQ(f.stav, 0) << n;
    EXPECT_TRUE(f.Button1.Visible()) << n;
    ManualClock clock;
    SetClock(&clock);
    f.Timer1.SetEnabled(true);
    for (int i = 0; i < 5; ++i) {
      clock.Advance(20);
      Application().ProcessMessages();
    }
    EXPECT_FALSE(f.Closed()) << n;
    EXPECT_EQ(t.Read("a.txt"), "abc") << n;  // arguments are not used
    EXPECT_EQ(f.EditStartDir.Text(), "DATA") << n;
    // "Start" works with what the edits hold, any number of times.
    f.EditStartDir.SetText(t.root);
    f.EditFileMask.SetText("*.TXT");
    f.eTextOld.SetText("ABC");
    f.eTextNew.SetText("d");
    EXPECT_TRUE(f.Button1.Click());
    EXPECT_EQ(t.Read("a.txt"), "d");
    EXPECT_EQ(f.LabelCount.Caption(),
              "Nalezen\xC3\xBD"
              "ch soubor\xC5\xAF : 1");
    f.EditFileMask.SetText("*.none");
    EXPECT_TRUE(f.HandleKey(13));  // Enter presses the default button
    EXPECT_TRUE(f.ListBox1.Items().empty());
    EXPECT_EQ(f.LabelCount.Caption(),
              "Nalezen\xC3\xBD"
              "ch soubor\xC5\xAF : 0");
    SetClock(nullptr);
  }
}

}  // namespace
}  // namespace kv::swaptext
