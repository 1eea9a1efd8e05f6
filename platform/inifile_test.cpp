/*
 * Checks TIniFile against real files: a test puts exact bytes on disk, opens them by path, and
 * compares the values read or the whole file read back. Comparing whole files is what pins the
 * rule that a write changes its own line and leaves the others alone. The later tests turn to
 * writes that must fail (no folder, full disk, a folder in place of the file) and to a reader
 * running beside a writer thread.
 */
#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/files.h"
#include "platform/small_filesystem.h"
#include "platform/temp_folder.h"

namespace kv {
namespace {

// The result of the read is dropped, so a caller learns of a failed read only through its
// comparison with the expected text.
std::string Slurp(const std::string& path) {
  std::string s;
  ReadFileBytes(path, s);
  return s;
}

struct ReadCase {
  const char* name;
  const char* file;
  const char* section;
  const char* key;
  const char* expected;  // "<def>" = the default came back
};

TEST(TIniFile, ReadsLikeTheProfileFunctions) {
  // The default "<def>" keeps a missing key apart from an empty value: "k=" must give an empty
  // text, a commented key the default. In "first section wins" the key j stands only in the second
  // [D], so it is not found.
  const ReadCase cases[] = {
      {"letter case", "[DataBase]\r\nSERVER=db1\r\n", "database", "Server", "db1"},
      {"trimmed", "  [ Database ]  \r\n  Server   =   db1   \r\n", "Database", "Server", "db1"},
      {"double quotes", "[D]\r\nk=\"  a b \"\r\n", "D", "k", "  a b "},
      {"single quotes", "[D]\r\nk='x'\r\n", "D", "k", "x"},
      {"one pair only", "[D]\r\nk=\"\"x\"\"\r\n", "D", "k", "\"x\""},
      {"unbalanced quote kept", "[D]\r\nk=\"x\r\n", "D", "k", "\"x"},
      {"first key wins", "[D]\r\nk=1\r\nk=2\r\n", "D", "k", "1"},
      {"first section wins", "[D]\r\nk=1\r\n[D]\r\nk=2\r\nj=3\r\n", "D", "j", "<def>"},
      {"comment ;", "[D]\r\n;k=1\r\n", "D", "k", "<def>"},
      {"comment #", "[D]\r\n#k=1\r\nk=2\r\n", "D", "k", "2"},
      {"LF only", "[D]\nk=v\n", "D", "k", "v"},
      {"no final line end", "[D]\r\nk=v", "D", "k", "v"},
      {"empty value", "[D]\r\nk=\r\n", "D", "k", ""},
      {"equals in value", "[D]\r\nk=a=b\r\n", "D", "k", "a=b"},
      {"other section", "[E]\r\nk=v\r\n", "D", "k", "<def>"},
  };
  ScopedTempFolder tmp;
  for (const auto& c : cases) {
    WriteFileBytes(tmp / "t.ini", c.file);
    // A new object for each row, so that nothing an earlier row loaded can answer for this one.
    TIniFile ini(tmp / "t.ini");
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.name;
  }
}

TEST(TIniFile, IntegersAndBooleans) {
  ScopedTempFolder tmp;
  WriteFileBytes(tmp / "t.ini", "[M]\r\na=42\r\nb=x\r\nc= -7 \r\nd=0\r\ne=no\r\n");
  TIniFile ini(tmp / "t.ini");
  EXPECT_EQ(ini.ReadInteger("M", "a", 1), 42);
  // "x" is no integer, so the default comes back.
  EXPECT_EQ(ini.ReadInteger("M", "b", 1), 1);
  EXPECT_EQ(ini.ReadInteger("M", "c", 1), -7);
  EXPECT_EQ(ini.ReadInteger("M", "missing", 9), 9);
  // The default is the opposite of the expected value here and in the next check, so a pass cannot
  // come from the default.
  EXPECT_FALSE(ini.ReadBool("M", "d", true));
  // The word "no" gives true: it is neither understood as a negative answer nor replaced by the
  // default, unlike "x" in ReadInteger.
  EXPECT_TRUE(ini.ReadBool("M", "e", false));
  EXPECT_TRUE(ini.ReadBool("M", "missing", true));
}

TEST(TIniFile, WriteKeepsEveryOtherLineByteForByte) {
  ScopedTempFolder tmp;
  const std::string before =
      "; settings\r\n[Database]\r\n  Server = old \r\nUser=linux\r\n\r\n[Monitoring]\r\n"
      "SnmpAttempt=3\r\n";
  WriteFileBytes(tmp / "t.ini", before);
  TIniFile ini(tmp / "t.ini");
  ASSERT_TRUE(ini.WriteString("DATABASE", "server", "new"));
  // The key's line keeps its indentation, its own letter case and the blank before "="; what
  // follows "=" is replaced together with its blanks, so " old " becomes "new".
  EXPECT_EQ(Slurp(tmp / "t.ini"),
            "; settings\r\n[Database]\r\n  Server =new\r\nUser=linux\r\n\r\n[Monitoring]\r\n"
            "SnmpAttempt=3\r\n");
}

TEST(TIniFile, NewKeyGoesAfterTheLastKeyOfItsSection) {
  ScopedTempFolder tmp;
  WriteFileBytes(tmp / "t.ini", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  TIniFile ini(tmp / "t.ini");
  ASSERT_TRUE(ini.WriteInteger("a", "z", 5));
  // The new line stands before the blank line that separates the sections, not directly above [B].
  EXPECT_EQ(Slurp(tmp / "t.ini"), "[A]\r\nx=1\r\nz=5\r\n\r\n[B]\r\ny=2\r\n");
}

TEST(TIniFile, NewSectionAtTheEndAndLineEndsOfTheFile) {
  ScopedTempFolder tmp;
  WriteFileBytes(tmp / "t.ini", "[A]\nx=1");  // LF file without a final line end
  TIniFile ini(tmp / "t.ini");
  ASSERT_TRUE(ini.WriteString("B", "k", "v"));
  // The unfinished last line is ended first, otherwise the header would be glued to it as
  // "x=1[B]". The added lines take the LF of the file, not CR LF.
  EXPECT_EQ(Slurp(tmp / "t.ini"), "[A]\nx=1\n[B]\nk=v\n");
}

TEST(TIniFile, MissingFileReadsEmptyAndIsCreatedByTheFirstWrite) {
  ScopedTempFolder tmp;
  TIniFile ini(tmp / "none.ini");
  EXPECT_EQ(ini.ReadString("A", "k", "d"), "d");
  EXPECT_FALSE(ini.SectionExists("A"));
  // Checked before the first write: neither the constructor nor a read may create the file.
  EXPECT_FALSE(FileExists(tmp / "none.ini"));
  ASSERT_TRUE(ini.WriteString("A", "k", "v"));
  EXPECT_EQ(Slurp(tmp / "none.ini"), "[A]\r\nk=v\r\n");
}

TEST(TIniFile, SectionExistsOnlyWithAKey) {
  ScopedTempFolder tmp;
  WriteFileBytes(tmp / "t.ini", "[Empty]\r\n; only a comment\r\n\r\n[Full]\r\nk=\r\n");
  TIniFile ini(tmp / "t.ini");
  // A header alone does not make a section exist, yet ReadSections below still lists it. An empty
  // value as in "k=" does count as a key.
  EXPECT_FALSE(ini.SectionExists("Empty"));
  EXPECT_TRUE(ini.SectionExists("full"));
  EXPECT_TRUE(ini.ValueExists("Full", "K"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Empty", "Full"}));
  // A key written into the empty section goes below its header.
  ASSERT_TRUE(ini.WriteString("Empty", "a", "1"));
  EXPECT_EQ(Slurp(tmp / "t.ini"), "[Empty]\r\na=1\r\n; only a comment\r\n\r\n[Full]\r\nk=\r\n");
}

TEST(TIniFile, UnwritableFileReportsFailure) {
  TIniFile ini("/nonexistent-folder/x.ini");
  EXPECT_FALSE(ini.WriteString("A", "k", "v"));
}

// What a full disk did to an in-place write: the settings file cut to what fitted, with
// [Database] and [Monitoring] gone. Now every kind of write fails as a whole and the file
// stays as it was.
TEST(TIniFile, FullDiskLeavesTheFileAsItWas) {
  ScopedSmallFilesystem fs;
  if (!fs.Available()) GTEST_SKIP() << fs.Why();
  const std::string f = fs / "pelrix.ini";
  std::string before = "[Database]\r\nServer=db\r\nPassword=secret\r\n";
  // The filler is about 7.9 KB and keeps the two sections far apart, so a file cut short would
  // lose [Monitoring] visibly.
  for (int i = 0; i < 400; ++i) before += "; comment line " + std::to_string(i) + "\r\n";
  before += "[Monitoring]\r\nSnmpAttempt=3\r\n";
  ASSERT_TRUE(WriteFileBytes(f, before));
  // Filled only after the settings file is written, since that file has to fit first.
  ASSERT_TRUE(fs.Fill());
  TIniFile ini(f);
  EXPECT_FALSE(ini.WriteString("Database", "Server", "other"));
  EXPECT_FALSE(ini.WriteString("New", "k", "v"));
  // The two deletions would make the file shorter, but they too must report failure on a full
  // disk.
  EXPECT_FALSE(ini.DeleteKey("Monitoring", "SnmpAttempt"));
  EXPECT_FALSE(ini.EraseSection("Database"));
  EXPECT_EQ(Slurp(f), before);
  // After the failed writes the same object must still answer with the old value, not with
  // "other".
  EXPECT_EQ(ini.ReadString("Database", "Server", ""), "db");
}

// A file that is there but cannot be read is not replaced by the few lines a write knows.
TEST(TIniFile, UnreadableFileIsNotOverwritten) {
  ScopedTempFolder tmp;
  ForceDirectories(tmp / "pelrix.ini");  // a folder where the file should be
  TIniFile ini(tmp / "pelrix.ini");
  EXPECT_FALSE(ini.WriteString("A", "k", "v"));
  EXPECT_TRUE(DirectoryExists(tmp / "pelrix.ini"));
}

// Another program (the watchdog, Prepwiz) reading while the engine writes sees a whole file
// every time: both sections, the last line complete.
TEST(TIniFile, ReaderBesideAWriterNeverSeesAPartialFile) {
  ScopedTempFolder tmp;
  const std::string f = tmp / "pelrix.ini";
  // With 2000 keys the file is about 95 KB, which gives a read and a write time to overlap.
  std::string base = "[Database]\r\nServer=db\r\n";
  for (int i = 0; i < 2000; ++i)
    base += "k" + std::to_string(i) + "=" + std::string(40, 'v') + "\r\n";
  base += "[Monitoring]\r\nLast=end\r\n";
  ASSERT_TRUE(WriteFileBytes(f, base));
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    TIniFile ini(f);
    for (int i = 0; i < 300 && !stop.load(); ++i) {
      // Values of 3000 and 2 characters alternate, so the length of the file changes by 2998 bytes
      // between writes and a mix of two states would spoil the tail. A failed write leaves the
      // loop early and shows in the count of 300.
      if (!ini.WriteString("Database", "Server", i % 2 ? std::string(3000, 's') : "db")) break;
      writes.fetch_add(1);
    }
    // Set after an early break too; without it the reading loop below would not end.
    stop.store(true);
  });
  int reads = 0, partial = 0;
  while (!stop.load()) {
    std::string s;
    // A failed read counts as partial: the path has to name a readable file at every moment, also
    // while it is being replaced.
    if (!ReadFileBytes(f, s)) {
      ++partial;
      continue;
    }
    ++reads;
    const std::string tail = "[Monitoring]\r\nLast=end\r\n";
    // The size is compared first because the subtraction after it would wrap around for a shorter
    // text. The rfind with position 0 tests only the beginning of the text.
    if (s.size() < tail.size() || s.compare(s.size() - tail.size(), tail.size(), tail) != 0 ||
        s.rfind("[Database]\r\nServer=", 0) != 0)
      ++partial;
  }
  // The thread uses local variables by reference, so it must end before they go; after the join
  // the count is final.
  writer.join();
  EXPECT_EQ(writes.load(), 300);
  // Without at least one good read the check for partial files would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(partial, 0);
}

}  // namespace
}  // namespace kv
