// Settings files in the Windows initialisation-file format, with the behaviour of the Windows
// profile functions that the programs rely on:
//  - section and key names compare without regard to case; names and values are trimmed;
//  - one pair of enclosing double or single quotes is removed when a value is read;
//  - the first matching section and the first matching key win;
//  - writing a key replaces that line's value, or adds the key after the last key of its
//    section, or adds the section at the end of the file; every other line stays byte for byte;
//  - a section "exists" when it holds at least one key;
//  - a missing file reads as empty and is created by the first write;
//  - lines starting with ';' or '#' are comments.
// Every call opens the file, does its work and closes it again; nothing is cached, so several
// programs can share one file. A write replaces the whole file (ReplaceFileBytes), so a reader
// in another program sees the file before or after the write, never a part of it, and a
// failed write (a full disk) leaves the file as it was. Objects are cheap and may be used from one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class TIniFile {
 public:
  explicit TIniFile(std::string path) : path_(std::move(path)) {}

  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  // A missing or non-numeric value gives `def`.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  // True when the value is anything other than "0"; `def` when the key is missing.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  // False when the file cannot be written, or exists and cannot be read; the file then stays
  // as it was.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int32_t value);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Key names of a section in file order (first occurrence of each).
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSections() const;

  bool DeleteKey(const std::string& section, const std::string& key);
  bool EraseSection(const std::string& section);

 private:
  std::string path_;
};

}  // namespace kv
