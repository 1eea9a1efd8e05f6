#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/small_filesystem.h"
#include "platform/temp_folder.h"

namespace kv {
namespace {

TEST(MatchesMask, WindowsRules) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.csv", "*.csv", true},       {"A.CSV", "*.csv", true},   {"a.csv.bak", "*.csv", false},
      {"README", "*.*", true},        {"x.y", "*.*", true},       {"README", "*", true},
      {"dev.txt", "d?v.*", true},     {"dv.txt", "d?v.*", false}, {"noext", "noext.*", true},
      {"abc", "a*c", true},           {"ab", "a*c", false},       {".hidden", "*.*", true},
      {"file.TXT", "FILE.txt", true}, {"x", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(Files, RecursiveListingOwnMatchesFirstDepthFirst) {
  ScopedTempFolder tmp;
  ForceDirectories(tmp / "sub/deeper");
  ForceDirectories(tmp / ".git");
  ForceDirectories(tmp / "zz");
  for (const char* f :
       {"a.TXT", ".dot.txt", "b.bin", "sub/c.txt", "sub/deeper/d.txt", ".git/e.txt", "zz/f.txt"})
    WriteFileBytes(tmp / f, "x");
  auto files = ListFilesRecursive(tmp.Path(), "*.txt");
  std::vector<std::string> rel;
  for (auto& f : files) rel.push_back(f.substr(tmp.Path().size()));
  // The folder's own files come before any file of a subfolder; a subfolder's tree is
  // complete before the next subfolder; dot folders are skipped, dot files listed.
  ASSERT_EQ(rel.size(), 5u);
  std::vector<std::string> own(rel.begin(), rel.begin() + 2);
  std::sort(own.begin(), own.end());
  EXPECT_EQ(own, (std::vector<std::string>{".dot.txt", "a.TXT"}));
  auto posSub = std::find(rel.begin(), rel.end(), "sub/c.txt") - rel.begin();
  auto posDeep = std::find(rel.begin(), rel.end(), "sub/deeper/d.txt") - rel.begin();
  auto posZz = std::find(rel.begin(), rel.end(), "zz/f.txt") - rel.begin();
  EXPECT_EQ(posDeep, posSub + 1);
  EXPECT_TRUE(posZz == 2 || posZz == 4);
  EXPECT_EQ(std::count(rel.begin(), rel.end(), ".git/e.txt"), 0);
}

TEST(Files, ReadOnlyFreeSpaceAndPaths) {
  ScopedTempFolder tmp;
  std::string f = tmp / "ro.bak";
  ASSERT_TRUE(WriteFileBytes(f, "secret"));
  EXPECT_FALSE(FileIsReadOnly(f));
  ASSERT_TRUE(SetFileReadOnly(f, true));
  EXPECT_TRUE(FileIsReadOnly(f));
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);  // not readable by others
  ASSERT_TRUE(SetFileReadOnly(f, false));
  EXPECT_FALSE(FileIsReadOnly(f));

  EXPECT_GT(DiskFree(tmp.Path()), 0);
  // A folder still to be made counts on the file system of its nearest existing parent
  // (other programs write meanwhile, so the two readings need not be equal to the byte).
  int64_t here = DiskFree(tmp.Path());
  int64_t below = DiskFree(tmp / "not/yet/there");
  EXPECT_LT(std::llabs(below - here), int64_t{1} << 30);
  EXPECT_EQ(DiskFree("/proc/none/such"), DiskFree("/proc"));
  EXPECT_GT(DiskFree(""), 0);

  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(ToNativePath("C:\\xampp\\mysql"), "C:/xampp/mysql");
  EXPECT_EQ(ProgramFolder().back(), '/');
  EXPECT_TRUE(FileExists(ProgramPath()));
}

TEST(Files, DeleteAndMissingFiles) {
  ScopedTempFolder tmp;
  EXPECT_EQ(FileSize(tmp / "none"), -1);
  std::string s;
  EXPECT_FALSE(ReadFileBytes(tmp / "none", s));
  EXPECT_FALSE(FileExists(tmp.Path()));
  EXPECT_TRUE(DirectoryExists(tmp.Path()));
  ASSERT_TRUE(WriteFileBytes(tmp / "x", std::string(10000, 'q')));
  EXPECT_EQ(FileSize(tmp / "x"), 10000);
  EXPECT_TRUE(DeleteFile(tmp / "x"));
  EXPECT_FALSE(DeleteFile(tmp / "x"));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Only regular files are listed: a pipe or device that happens to match the mask would block
// or never end when a caller reads it.
TEST(Files, ListingSkipsPipesButFollowsLinksToFiles) {
  ScopedTempFolder tmp;
  WriteFileBytes(tmp / "real.txt", "x");
  ASSERT_EQ(mkfifo((tmp / "pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(symlink((tmp / "real.txt").c_str(), (tmp / "link.txt").c_str()), 0);
  auto files = ListFilesRecursive(tmp.Path(), "*.txt");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{tmp / "link.txt", tmp / "real.txt"}));
}

// Symbolic links are marked, so that a walk can refuse to follow one into another folder; the
// free-space figure can be set by a test.
TEST(Files, LinksAreMarkedAndFreeSpaceHasASeam) {
  ScopedTempFolder tmp;
  ASSERT_TRUE(CreateDir(tmp / "sub"));
  ASSERT_TRUE(WriteFileBytes(tmp / "f", "x"));
  ASSERT_EQ(symlink((tmp / "sub").c_str(), (tmp / "sublink").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "f").c_str(), (tmp / "flink").c_str()), 0);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(tmp.Path(), entries));
  for (const auto& e : entries) {
    EXPECT_EQ(e.isLink, e.name == "sublink" || e.name == "flink") << e.name;
    EXPECT_EQ(e.isDir, e.name == "sub" || e.name == "sublink") << e.name;
  }
  SetDiskFreeHook([](const std::string& p) { return p == "/x/" ? 1234 : 5; });
  EXPECT_EQ(DiskFree("/x/"), 1234);
  EXPECT_EQ(DiskFree(""), 5);
  SetDiskFreeHook(nullptr);
  EXPECT_GT(DiskFree(tmp.Path()), 5);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<DirEntry> entries;
  ListDirectory(folder, entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The replacement keeps what the old file was (mode, the link that led to it) and leaves no
// stray file beside it; what cannot be replaced is refused without a change.
TEST(ReplaceFileBytes, KeepsModeAndLinksAndLeavesNothingBehind) {
  ScopedTempFolder tmp;
  const std::string f = tmp / "pelrix.ini";
  ASSERT_TRUE(ReplaceFileBytes(f, "one"));
  EXPECT_EQ(
      ModeOf(f), 0644u & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFileBytes(f, "two"));
  EXPECT_EQ(ModeOf(f), 0640u);
  std::string s;
  ASSERT_TRUE(ReadFileBytes(f, s));
  EXPECT_EQ(s, "two");

  // Through a relative link: the target changes, the link stays a link.
  ASSERT_EQ(symlink("pelrix.ini", (tmp / "link.ini").c_str()), 0);
  ASSERT_TRUE(ReplaceFileBytes(tmp / "link.ini", "three"));
  struct stat st {};
  ASSERT_EQ(lstat((tmp / "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_TRUE(ReadFileBytes(f, s));
  EXPECT_EQ(s, "three");
  EXPECT_EQ(Names(tmp.Path()), (std::vector<std::string>{"link.ini", "pelrix.ini"}));

  // A folder in the way, a missing folder: refused, nothing made.
  ForceDirectories(tmp / "dir");
  EXPECT_FALSE(ReplaceFileBytes(tmp / "dir", "x"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(ReplaceFileBytes(tmp / "none/x.ini", "x"));
  EXPECT_EQ(Names(tmp.Path()), (std::vector<std::string>{"dir", "link.ini", "pelrix.ini"}));
}

// Written in pieces: nothing of the new content is seen before Commit, and a file given up
// (Abandon or the destructor) leaves the old one and no stray file.
TEST(ReplacementFile, OldContentUntilCommit) {
  ScopedTempFolder tmp;
  const std::string f = tmp / "pelrix.ini";
  ASSERT_TRUE(ReplaceFileBytes(f, "old"));
  std::string s;
  {
    ReplacementFile r;
    ASSERT_TRUE(r.Open(f));
    ASSERT_TRUE(r.Write("ne", 2));
    ASSERT_TRUE(ReadFileBytes(f, s));
    EXPECT_EQ(s, "old");
  }  // given up
  ASSERT_TRUE(ReadFileBytes(f, s));
  EXPECT_EQ(s, "old");
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"pelrix.ini"});
  ReplacementFile r;
  ASSERT_TRUE(r.Open(f));
  ASSERT_TRUE(r.Write("ne", 2));
  ASSERT_TRUE(r.Write("w", 1));
  ASSERT_TRUE(r.Commit());
  ASSERT_TRUE(ReadFileBytes(f, s));
  EXPECT_EQ(s, "new");
  EXPECT_FALSE(r.Commit());  // once only
  EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"pelrix.ini"});
}

// A file that its writers may change in a folder where they may not make files: the write is
// refused with EACCES and the old file stays byte for byte. Writing it in place instead would
// let a reader see a mix of old and new bytes and leave a cut file on a full disk.
TEST(ReplaceFileBytes, ClosedFolderRefusesAndKeepsTheOldFile) {
  ScopedTempFolder tmp;
  const std::string dir = tmp / "closed";
  ASSERT_TRUE(ForceDirectories(dir));
  const std::string f = dir + "/httpd.conf";
  const std::string old = "a longer old content\n";
  ASSERT_TRUE(ReplaceFileBytes(f, old));
  ASSERT_EQ(chmod(f.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
  // Root may make files anywhere: the writer is a child that gives up root. Its exit code:
  // 0 refused with EACCES, 1 written, 3 refused for another reason.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (ReplaceFileBytes(f, "new\n")) _exit(1);
    ReplacementFile r;
    _exit(!r.Open(f) && errno == EACCES ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string s;
  ASSERT_TRUE(ReadFileBytes(f, s));
  EXPECT_EQ(s, old);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"httpd.conf"});
  chmod(dir.c_str(), 0755);
}

// A read-only file stays refused as an in-place write would refuse it (root may write).
TEST(ReplaceFileBytes, ReadOnlyFileIsRefusedUnlessRoot) {
  ScopedTempFolder tmp;
  const std::string f = tmp / "ro.bak";
  ASSERT_TRUE(ReplaceFileBytes(f, "old"));
  ASSERT_TRUE(SetFileReadOnly(f, true));
  const bool root = geteuid() == 0;
  EXPECT_EQ(ReplaceFileBytes(f, "new"), root);
  std::string s;
  ASSERT_TRUE(ReadFileBytes(f, s));
  EXPECT_EQ(s, root ? "new" : "old");
  EXPECT_EQ(ModeOf(f), 0400u);
}

// On a full disk the old file stays byte for byte, the failure is reported, and no half file
// is left beside it.
TEST(ReplaceFileBytes, FullDiskKeepsTheOldFile) {
  ScopedSmallFilesystem fs;
  if (!fs.Available()) GTEST_SKIP() << fs.Why();
  const std::string f = fs / "pelrix.ini";
  const std::string old = "[Database]\r\nServer=db\r\n[Monitoring]\r\nSnmpAttempt=3\r\n";
  ASSERT_TRUE(ReplaceFileBytes(f, old));
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  ASSERT_TRUE(fs.Fill());
  errno = 0;
  EXPECT_FALSE(ReplaceFileBytes(f, old + std::string(20000, 'x')));
  EXPECT_EQ(errno, ENOSPC);
  std::string s;
  ASSERT_TRUE(ReadFileBytes(f, s));
  EXPECT_EQ(s, old);
  EXPECT_EQ(ModeOf(f), 0600u);
  EXPECT_EQ(Names(fs.Path()), (std::vector<std::string>{".filler", "pelrix.ini"}));
  fs.Unfill();
  EXPECT_TRUE(ReplaceFileBytes(f, "fits again"));
}

}  // namespace
}  // namespace kv
