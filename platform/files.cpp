#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/text.h"

namespace kv {

namespace {
std::mutex g_folderLock;
std::string g_folderOverride;
}  // namespace

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_folderLock);
    if (!g_folderOverride.empty()) return g_folderOverride;
  }
  static const std::string folder = ExtractFilePath(ProgramPath());
  return folder;
}

void SetProgramFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folderLock);
  g_folderOverride = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0;
}

bool ForceDirectories(const std::string& path) {
  std::string p = ExcludeTrailingPathDelimiter(path);
  if (p.empty()) return false;
  if (DirectoryExists(p)) return true;
  std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(p));
  if (!parent.empty() && parent != p && !DirectoryExists(parent) && !ForceDirectories(parent))
    return false;
  return CreateDir(p) || DirectoryExists(p);
}

bool RemoveDir(const std::string& path) {
  return rmdir(path.c_str()) == 0;
}
bool DeleteFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}
bool RenameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FileIsReadOnly(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool SetFileMode(const std::string& path, unsigned mode) {
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
  return chmod(path.c_str(), readOnly ? 0400 : 0600) == 0;
}

bool ReadFileBytes(const std::string& path, std::string& out) {
  out.clear();
  BinaryFile f;
  if (!f.OpenRead(path)) return false;
  char buf[65536];
  for (;;) {
    int64_t n = f.Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool AppendFileBytes(const std::string& path, std::string_view data) {
  BinaryFile f;
  if (!f.OpenAppend(path)) return false;
  bool ok = f.Write(data.data(), data.size());
  return f.Close() && ok;
}

namespace {

// The file a write to `path` really changes: a symbolic link is followed to its target (also
// a target that does not exist yet), so the link itself stays.
std::string WriteTarget(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return p;
    std::string to(buf, static_cast<size_t>(n));
    p = to[0] == '/' ? to : ExtractFilePath(p) + to;
  }
  return p;
}

}  // namespace

MemoryFile::MemoryFile(const std::string& name, std::string_view content) {
  fd_ = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t w = write(fd_, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    done += static_cast<size_t>(w);
  }
  path_ = "/proc/self/fd/" + IntToStr(fd_);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) close(fd_);
}

ReplacementFile::~ReplacementFile() {
  Abandon();
}

bool ReplacementFile::Fail() {
  int saved = errno;
  Abandon();
  errno = saved;
  return false;
}

void ReplacementFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  if (!tmp_.empty()) unlink(tmp_.c_str());
  fd_ = -1;
  tmp_.clear();
  target_.clear();
}

bool ReplacementFile::Open(const std::string& path) {
  return OpenWithMode(path, -1);
}

bool ReplacementFile::Open(const std::string& path, mode_t mode) {
  return OpenWithMode(path, static_cast<int>(mode & 07777));
}

bool ReplacementFile::OpenWithMode(const std::string& path, int mode) {
  Abandon();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  const std::string target = WriteTarget(path);
  struct stat old;
  const bool hadOld = stat(target.c_str(), &old) == 0;
  if (hadOld) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    // An old file that could not be opened for writing stays refused, as before.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  }
  // A fresh name beside the target; O_EXCL makes it ours alone.
  static std::atomic<unsigned> counter{0};
  const std::string folder = ExtractFilePath(target);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tmp_ = folder + "." + ExtractFileName(target) + ".new" + IntToStr(getpid()) + "_" +
           IntToStr(counter.fetch_add(1));
    fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode >= 0 ? 0600 : 0644);
    if (fd_ < 0 && errno != EEXIST) {
      // A folder where no file may be made (EACCES) refuses the write: rewriting the old file
      // in place instead would show a reader a mix of old and new bytes and, on a full disk or
      // a crash half-way, leave it neither.
      tmp_.clear();
      return false;
    }
  }
  if (fd_ < 0) {
    tmp_.clear();
    return false;
  }
  target_ = target;
  if (hadOld) {
    // Keep the owner where the process may (root does), then the mode, whose set-id bits a
    // change of owner would clear.
    if (old.st_uid != geteuid() || old.st_gid != getegid())
      (void)!fchown(fd_, old.st_uid, old.st_gid);
    if (mode < 0 && fchmod(fd_, old.st_mode & 07777) != 0) return Fail();
  }
  if (mode >= 0 && fchmod(fd_, static_cast<mode_t>(mode)) != 0) return Fail();
  return true;
}

bool ReplacementFile::Write(const void* buf, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (fsync(fd_) != 0) return Fail();
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Fail();
  if (rename(tmp_.c_str(), target_.c_str()) != 0) return Fail();
  tmp_.clear();
  // Make the rename itself durable; the data are safe either way.
  const std::string folder = ExtractFilePath(target_);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  target_.clear();
  return true;
}

bool ReplaceFileBytes(const std::string& path, std::string_view data) {
  ReplacementFile f;
  if (!f.Open(path)) return false;
  if (!f.Write(data.data(), data.size())) {
    int saved = errno;
    f.Abandon();
    errno = saved;
    return false;
  }
  return f.Commit();
}

std::vector<TextLine> SplitTextLines(std::string_view data) {
  std::vector<TextLine> lines;
  size_t i = 0, start = 0;
  while (i < data.size()) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      size_t end = i++;
      if (c == '\r' && i < data.size() && data[i] == '\n') ++i;
      lines.push_back(
          {std::string(data.substr(start, end - start)), std::string(data.substr(end, i - end))});
      start = i;
    } else {
      ++i;
    }
  }
  if (start < data.size()) lines.push_back({std::string(data.substr(start)), std::string()});
  return lines;
}

std::string JoinTextLines(const std::vector<TextLine>& lines) {
  std::string out;
  for (const TextLine& l : lines) {
    out += l.text;
    out += l.end;
  }
  return out;
}

std::string RealPath(const std::string& path) {
  char* r = realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (r == nullptr) return {};
  std::string s = r;
  free(r);
  return s;
}

bool GetFileId(const std::string& path, FileId& id) {
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return false;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

std::string ExtractFilePath(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFileExt(const std::string& path) {
  std::string name = ExtractFileName(path);
  size_t p = name.rfind('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string ToNativePath(const std::string& path) {
  std::string r = path;
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

namespace {
inline char Low(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool Glob(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || Low(p[pi]) == Low(s[si]))) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}
}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*" || mask == "*") return true;
  if (Glob(name, mask)) return true;
  // A name without a dot matches a mask ending in ".*" as if it ended in ".".
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return Glob(name, mask.substr(0, mask.size() - 2));
  return false;
}

bool ListDirectory(const std::string& folder, std::vector<DirEntry>& out) {
  out.clear();
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return false;
  std::string base = IncludeTrailingPathDelimiter(folder);
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    DirEntry de;
    de.name = n;
    if (e->d_type == DT_DIR) {
      de.isDir = true;
    } else if (e->d_type == DT_REG) {
      de.isFile = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      if (e->d_type == DT_LNK) {
        de.isLink = true;
      } else if (lstat((base + n).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        de.isLink = true;
      }
      if (stat((base + n).c_str(), &st) == 0) {
        de.isDir = S_ISDIR(st.st_mode);
        de.isFile = S_ISREG(st.st_mode);
      }
    }
    out.push_back(std::move(de));
  }
  closedir(d);
  return true;
}

static void ListRec(const std::string& folder, std::string_view mask, bool skipDot,
                    std::vector<std::string>& out) {
  std::vector<DirEntry> entries;
  if (!ListDirectory(folder, entries)) return;
  std::string base = IncludeTrailingPathDelimiter(folder);
  for (const auto& e : entries)
    if (e.isFile && MatchesMask(e.name, mask)) out.push_back(base + e.name);
  for (const auto& e : entries)
    if (e.isDir && !(skipDot && !e.name.empty() && e.name[0] == '.'))
      ListRec(base + e.name, mask, skipDot, out);
}

std::vector<std::string> ListFilesRecursive(const std::string& folder, std::string_view mask,
                                            bool skipDotFolders) {
  std::vector<std::string> out;
  ListRec(folder, mask, skipDotFolders, out);
  return out;
}

static std::function<int64_t(const std::string&)> g_diskFreeHook;

void SetDiskFreeHook(std::function<int64_t(const std::string& path)> hook) {
  g_diskFreeHook = std::move(hook);
}

int64_t DiskFree(const std::string& path) {
  if (g_diskFreeHook) return g_diskFreeHook(path);
  std::string p = path.empty() ? std::string(".") : ExcludeTrailingPathDelimiter(path);
  while (!DirectoryExists(p)) {
    std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(p));
    if (parent.empty()) {
      p.assign(1, !path.empty() && path[0] == '/' ? '/' : '.');
      break;
    }
    if (parent == p) break;
    p = parent;
  }
  struct statvfs sv;
  if (statvfs(p.c_str(), &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
}

BinaryFile::~BinaryFile() {
  Close();
}

bool BinaryFile::OpenRead(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool BinaryFile::Create(const std::string& path, int mode) {
  Close();
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
             mode < 0 ? 0644 : static_cast<mode_t>(mode));
  if (fd_ >= 0 && mode >= 0 && fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    Close();
    return false;
  }
  return fd_ >= 0;
}

bool BinaryFile::OpenAppend(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool BinaryFile::OpenReadTrusted(const std::string& path) {
  Close();
  // O_NONBLOCK: a pipe put in the file's place must not block the open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  int why = 0;
  if (fstat(fd, &st) != 0)
    why = errno;
  else if (!S_ISREG(st.st_mode))
    why = EINVAL;
  else if (st.st_uid != geteuid() && st.st_uid != 0)
    why = EPERM;
  if (why != 0) {
    close(fd);
    errno = why;
    return false;
  }
  fd_ = fd;
  return true;
}

PrivateFolder::~PrivateFolder() {
  Close();
}

bool PrivateFolder::Open(const std::string& path, bool madeNow, unsigned mode) {
  Close();
  std::string p = path.size() > 1 ? ExcludeTrailingPathDelimiter(path) : path;
  int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  int why = 0;
  if (fstat(fd, &st) != 0) {
    why = errno;
  } else if (st.st_uid != geteuid()) {
    why = EPERM;
  } else {
    if (madeNow && fchmod(fd, static_cast<mode_t>(mode)) == 0)
      st.st_mode = (st.st_mode & ~07777u) | mode;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) why = EPERM;
  }
  if (why != 0) {
    close(fd);
    errno = why;
    return false;
  }
  fd_ = fd;
  return true;
}

bool PrivateFolder::CreateNew(const std::string& name, unsigned mode, BinaryFile& out) {
  out.Close();
  if (fd_ < 0 || name.empty() || name.find('/') != std::string::npos || name == "." ||
      name == "..") {
    errno = EINVAL;
    return false;
  }
  // Owner-only until the mode is set, so that nobody opens it in between.
  int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int why = errno;
    close(fd);
    unlinkat(fd_, name.c_str(), 0);
    errno = why;
    return false;
  }
  out.fd_ = fd;
  return true;
}

bool PrivateFolder::Remove(const std::string& name) {
  if (fd_ < 0 || name.empty() || name.find('/') != std::string::npos) return false;
  return unlinkat(fd_, name.c_str(), 0) == 0;
}

void PrivateFolder::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int64_t BinaryFile::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t BinaryFile::Read(void* buf, size_t n) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t r = read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool BinaryFile::Write(const void* buf, size_t n) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool BinaryFile::Close() {
  if (fd_ < 0) return true;
  int r = close(fd_);
  fd_ = -1;
  return r == 0;
}

}  // namespace kv
