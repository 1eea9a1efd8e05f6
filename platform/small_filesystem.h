// Test helper: a tiny file system of its own, to show what writers do when the disk is full.
//
// The calling process moves into a mount namespace of its own (needs root, as CI has) and
// mounts a tmpfs of a few pages on a fresh temporary folder; nothing outside the process sees
// it, and it goes away with the process. Fill() then takes all space that is left, so the
// next write that needs a block fails with ENOSPC while the files already there stay
// readable. Tests call Available() and skip when the machine does not allow the namespace.
//
// Thread rule: make it on the test's main thread before any other thread starts (a mount
// namespace is per thread until then shared with the threads started later).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/temp_folder.h"

namespace kv {

class ScopedSmallFilesystem {
 public:
  explicit ScopedSmallFilesystem(size_t bytes = 256 * 1024) {
    if (folder_.Path().empty()) return;
    static bool ownNamespace = [] {
      if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
      // Mounts made here must not reach the machine's namespace.
      return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    if (!ownNamespace) {
      why_ = "needs root and a mount namespace of its own";
      return;
    }
    mountPoint_ = folder_.Path() + "fs";
    std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mkdir(mountPoint_.c_str(), 0777) != 0 ||
        mount("kvtest", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("tmpfs mount failed: ") + strerror(errno);
      mountPoint_.clear();
      return;
    }
    mountPoint_ += "/";
  }
  ~ScopedSmallFilesystem() {
    if (!mountPoint_.empty()) umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  ScopedSmallFilesystem(const ScopedSmallFilesystem&) = delete;
  ScopedSmallFilesystem& operator=(const ScopedSmallFilesystem&) = delete;

  bool Available() const { return !mountPoint_.empty(); }
  // Why Available() is false.
  const std::string& Why() const { return why_; }
  // The mounted folder, with a trailing "/".
  const std::string& Path() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + name; }

  // Takes every free block (into a hidden filler file). True when the file system is full.
  bool Fill() {
    int fd = open((mountPoint_ + ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    char block[4096];
    memset(block, 'f', sizeof block);
    bool full = false;
    for (;;) {
      ssize_t w = write(fd, block, sizeof block);
      if (w < 0 && errno == ENOSPC) {
        full = true;
        break;
      }
      if (w < 0) break;
      if (w < static_cast<ssize_t>(sizeof block)) continue;  // the last bytes of the space
    }
    // Bytes smaller than a block may still fit.
    while (full && write(fd, block, 1) == 1) {
    }
    close(fd);
    return full;
  }
  // Gives the space back.
  void Unfill() { unlink((mountPoint_ + ".filler").c_str()); }

 private:
  ScopedTempFolder folder_;
  std::string mountPoint_;
  std::string why_;
};

}  // namespace kv
