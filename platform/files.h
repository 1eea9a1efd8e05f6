// Files and folders. Paths are UTF-8 with "/" separators. Nothing here raises: failures are
// results (false, -1, empty).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The folder of the running program (of /proc/self/exe), with a trailing "/". Tests may point
// it elsewhere with SetProgramFolder (a trailing "/" is added when missing; empty restores).
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);
// The full path of the running program.
std::string ProgramPath();

bool FileExists(const std::string& path);       // a file (not a folder)
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);  // creates every missing folder of the path
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);         // an empty folder
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
int64_t FileSize(const std::string& path);       // -1 when missing

// "Read-only" means no write bit. SetFileReadOnly(true) leaves the owner only a read bit
// (mode 0400); false gives the owner read and write (0600) and keeps group/other read bits off.
bool FileIsReadOnly(const std::string& path);
bool SetFileReadOnly(const std::string& path, bool readOnly);

// Whole-file helpers for small files.
bool ReadFileBytes(const std::string& path, std::string& out);
bool WriteFileBytes(const std::string& path, std::string_view data);
bool AppendFileBytes(const std::string& path, std::string_view data);

// Path pieces. ExtractFilePath keeps the trailing "/".
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);  // with the dot, or empty
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);
// To native separators: "\" becomes "/" (Windows paths written by other tools).
std::string ToNativePath(const std::string& path);

// Windows file-mask matching: "*" and "?" without regard to letter case; "*.*" matches every
// name, also one without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

struct DirEntry {
  std::string name;     // file or folder name, no path
  bool isDir = false;   // a folder (or a link to one)
  bool isFile = false;  // a regular file (or a link to one); pipes, sockets and devices are neither
  bool isLink = false;  // the entry itself is a symbolic link
};
// The entries of one folder ("." and ".." left out) in the order the file system gives them.
// False when the folder cannot be read.
bool ListDirectory(const std::string& folder, std::vector<DirEntry>& out);

// Full paths of the regular files below `folder` that match `mask`: a folder's own matches first, then
// its subfolders, depth first. Folders whose names start with "." are skipped when
// `skipDotFolders` is set.
std::vector<std::string> ListFilesRecursive(const std::string& folder, std::string_view mask,
                                            bool skipDotFolders = true);

// Free bytes for an unprivileged user on the file system of the nearest existing folder of
// `path` (the current folder for an empty path); -1 on failure.
int64_t DiskFree(const std::string& path);
// Tests may stand in for the file system's figure: while a hook is set, DiskFree returns what
// it gives for the path (nullptr restores statvfs). Set it before the threads that ask start.
void SetDiskFreeHook(std::function<int64_t(const std::string& path)> hook);

// A file opened for block reads or writes, closed by the destructor.
class BinaryFile {
 public:
  BinaryFile() = default;
  ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  bool OpenRead(const std::string& path);
  bool Create(const std::string& path);  // truncates or creates, mode 0644 before umask
  bool OpenAppend(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const;  // -1 on error
  // Bytes read (0 at the end), -1 on error.
  int64_t Read(void* buf, size_t n);
  // True when all `n` bytes were written.
  bool Write(const void* buf, size_t n);
  bool Close();  // false when closing reported an error

 private:
  int fd_ = -1;
};

}  // namespace kv
