// Files and folders. Paths are UTF-8 with "/" separators. Nothing here raises: failures are
// results (false, -1, empty).
#pragma once

#include <sys/types.h>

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

bool FileExists(const std::string& path);  // a file (not a folder)
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);  // creates every missing folder of the path
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);  // an empty folder
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
int64_t FileSize(const std::string& path);  // -1 when missing

// The canonical absolute path (links and "." / ".." resolved) of an existing file or folder;
// empty when it cannot be resolved.
std::string RealPath(const std::string& path);
// What tells two names of one file apart from two files: device and inode.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
// The identity of the file or folder at `path` (a link followed); false when it cannot be read.
bool GetFileId(const std::string& path, FileId& id);

// "Read-only" means no write bit. SetFileReadOnly(true) leaves the owner only a read bit
// (mode 0400); false gives the owner read and write (0600) and keeps group/other read bits off.
bool FileIsReadOnly(const std::string& path);
// Sets the permission bits of a file or folder (chmod); false on failure.
bool SetFileMode(const std::string& path, unsigned mode);
bool SetFileReadOnly(const std::string& path, bool readOnly);

// Whole-file helpers for small files.
bool ReadFileBytes(const std::string& path, std::string& out);
bool AppendFileBytes(const std::string& path, std::string_view data);

// Replaces the whole file at `path` by `data` without ever rewriting it in place: the data go
// to a new file beside the old one (same folder, so the same file system), which gets the old
// file's mode (and, where allowed, its owner), is flushed to disk and is then renamed over the
// old one. A reader therefore sees either the old content or the new one, never a part, and
// any failure (a full disk, a folder without write access, an old file without write
// access) leaves the old file byte for byte as it was; the new file is removed, the result is
// false and errno tells why. A path that is a symbolic link replaces the file it leads to and
// keeps the link. A new file gets mode 0644 less the umask. Other names linked hard to the old
// file keep the old content.
bool ReplaceFileBytes(const std::string& path, std::string_view data);
// The same for a file written in pieces: Open makes the new file beside the old one (with its
// mode), Write adds to it, Commit flushes it and renames it over the old one. Until Commit
// succeeds the old file is untouched; a failed Commit, Abandon or the destructor removes the
// new file. Failures are false with errno set. One object, one thread.
// A folder in which the process may not make a file refuses the replacement (EACCES from
// Open), also when the old file itself is writable: the file is never rewritten in place, so
// the program that writes it needs write access to its folder.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool Open(const std::string& path);
  // The same, but the new file gets `mode` from the start (never the old file's mode), so that
  // a file holding secrets is never readable by others, not even while it is being written.
  bool Open(const std::string& path, mode_t mode);
  bool Write(const void* buf, size_t n);  // true when all `n` bytes were written
  bool Commit();
  void Abandon();

 private:
  bool Fail();                                           // Abandon, keeping errno; false
  bool OpenWithMode(const std::string& path, int mode);  // mode < 0: the old file's

  int fd_ = -1;
  std::string tmp_;     // the new file while it is being written
  std::string target_;  // the file it replaces
};

// A file that lives only in memory while the object lives (memfd), for a library that reads
// its settings from a file by name: Path() names it ("/proc/self/fd/N"). Empty Path() when it
// could not be made.
class MemoryFile {
 public:
  MemoryFile(const std::string& name, std::string_view content);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The whole-file writer of the programs: ReplaceFileBytes.
inline bool WriteFileBytes(const std::string& path, std::string_view data) {
  return ReplaceFileBytes(path, data);
}

// A text file as lines, each with the line end it had: "\r\n", "\r" or "\n" ("\n\r" is two
// line ends, as a string list reads a file), or "" for a last line without one. Joining the
// lines again gives the bytes back unchanged, so an edit keeps the file's own line ends.
struct TextLine {
  std::string text;
  std::string end;
};
std::vector<TextLine> SplitTextLines(std::string_view data);
std::string JoinTextLines(const std::vector<TextLine>& lines);
// A file holding a NUL byte is not text: the text editors leave it alone.
inline bool LooksBinary(std::string_view data) {
  return data.find('\0') != std::string_view::npos;
}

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
  bool isLink = false;  // the entry itself is a symbolic link (isDir / isFile tell its target)
};
// The entries of one folder ("." and ".." left out) in the order the file system gives them.
// False when the folder cannot be read.
bool ListDirectory(const std::string& folder, std::vector<DirEntry>& out);

// Full paths of the regular files below `folder` that match `mask`: a folder's own matches first,
// then its subfolders, depth first. Folders whose names start with "." are skipped when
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
  // Truncates or creates the file: mode 0644 before the umask, or, when `mode` is given, that
  // mode exactly (also for a file that existed).
  bool Create(const std::string& path, int mode = -1);
  bool OpenAppend(const std::string& path);
  // Opens the file for reading only when it is a regular file reached without a symbolic
  // link at its last name and owned by this process's user or by root (files that another
  // account may have put there are not read). False otherwise, with errno set: ELOOP for a
  // link, EPERM for another owner, EINVAL for anything that is no regular file.
  bool OpenReadTrusted(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Size() const;  // -1 on error
  // Bytes read (0 at the end), -1 on error.
  int64_t Read(void* buf, size_t n);
  // True when all `n` bytes were written.
  bool Write(const void* buf, size_t n);
  bool Close();  // false when closing reported an error

 private:
  friend class PrivateFolder;
  int fd_ = -1;
};

// A folder into which this process writes files that others must neither read through a link
// nor have prepared: it is opened without following a symbolic link at its last name, taken
// only when it belongs to this process's user and nobody else may write in it, and every file
// made in it is new (an existing name, a planted link included, is refused) and is made
// relative to the opened folder, so a folder swapped for another after the check is not
// written into. One object, one thread.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // Opens `path`. When `madeNow` is set (this process has just created the folder), its mode
  // is first set to `mode`. False, with errno set, when the folder cannot be opened, is a link
  // (ELOOP), or belongs to another account or is writable by its group or by others (EPERM).
  bool Open(const std::string& path, bool madeNow, unsigned mode);
  bool IsOpen() const { return fd_ >= 0; }
  // Makes the new file `name` (no "/" in it) in the folder and opens `out` on it for writing;
  // the file is given `mode` before anything is written. False, with errno set, when the name
  // exists (EEXIST), also as a link, or the file cannot be made.
  bool CreateNew(const std::string& name, unsigned mode, BinaryFile& out);
  // Removes the file `name` from the folder (a link as a link); false when it cannot.
  bool Remove(const std::string& name);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace kv
