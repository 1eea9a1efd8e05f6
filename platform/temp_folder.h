// A fresh folder under the system's temporary folder that is removed with everything in it
// when the object goes away. Used by tests and by code that needs scratch space.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kv {

class ScopedTempFolder {
 public:
  ScopedTempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvtest.XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    path_ = p ? std::string(p) + "/" : std::string();
  }
  ~ScopedTempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // Restore write bits so that read-only files inside can be removed.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  // The folder with a trailing "/".
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace kv
