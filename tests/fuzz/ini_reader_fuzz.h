// The body of the settings-file fuzz target, shared by the libFuzzer program and by the corpus
// replay test. The input is the whole file. Every section and key the file lists must read
// back (it exists, it has a value); then one key is written, and read back, and every other
// value of the file must read as before (a write touches only its own line); then the key is
// deleted again, with the same rule for the others. A NUL byte in the input separates the file
// from the value that is written (default "v1").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_check.h"

namespace kv {

namespace fuzz_ini {

struct Value {
  std::string section, key, value;
};

// Every (section, key) the listings give, with its value; at most a few dozen.
inline std::vector<Value> ReadAll(const TIniFile& ini) {
  std::vector<Value> all;
  std::vector<std::string> sections = ini.ReadSections();
  for (size_t s = 0; s < sections.size() && s < 16; ++s) {
    KV_FUZZ_CHECK(ini.ReadSection(sections[s]).empty() != ini.SectionExists(sections[s]),
                  "SectionExists disagrees with ReadSection");
    std::vector<std::string> keys = ini.ReadSection(sections[s]);
    for (size_t k = 0; k < keys.size() && k < 16; ++k) {
      KV_FUZZ_CHECK(ini.ValueExists(sections[s], keys[k]), "a listed key does not exist");
      std::string v = ini.ReadString(sections[s], keys[k], "\x01missing");
      KV_FUZZ_CHECK(v != "\x01missing", "a listed key reads as missing");
      (void)ini.ReadInteger(sections[s], keys[k], 0);
      (void)ini.ReadBool(sections[s], keys[k], false);
      all.push_back({sections[s], keys[k], std::move(v)});
    }
  }
  return all;
}

// The values of `before` other than section/key read as they did.
inline void CheckOthers(const TIniFile& ini, const std::vector<Value>& before,
                        const std::string& section, const std::string& key, const char* what) {
  for (const Value& v : before) {
    if (SameText(v.section, section) && SameText(v.key, key)) continue;
    KV_FUZZ_CHECK(ini.ReadString(v.section, v.key, "\x01missing") == v.value, what);
  }
}

}  // namespace fuzz_ini

inline void FuzzIniReaderOne(const uint8_t* data, size_t size) {
  static ScopedTempFolder dir;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string written = "v1";
  if (size_t nul = in.find('\0'); nul != std::string_view::npos) {
    std::string v(in.substr(nul + 1));
    // A value is one line: the writer is given what a caller could store.
    if (v.find_first_of("\r\n") == std::string::npos && v.find('\0') == std::string::npos &&
        !Trim(v).empty())
      written = v;
    in = in.substr(0, nul);
  }
  const std::string path = dir / "fuzz.ini";
  if (!WriteFileBytes(path, in)) return;
  TIniFile ini(path);
  std::vector<fuzz_ini::Value> before = fuzz_ini::ReadAll(ini);
  (void)ini.ReadString("Database", "Server", "");

  std::vector<std::string> sections = ini.ReadSections();
  std::string section = "FuzzSection";
  if (!sections.empty()) section = sections[size % sections.size()];
  const std::string key = "FuzzKey";
  // A section name is written as it is listed: a name whose header could not be written back
  // as such (brackets, line breaks) is one the callers never use.
  if (section.find_first_of("[]\r\n") != std::string::npos) section = "FuzzSection";

  KV_FUZZ_CHECK(ini.WriteString(section, key, written), "write refused");
  std::string back = ini.ReadString(section, key, "\x01missing");
  std::string expect = Trim(written);
  if (expect.size() >= 2 && (expect[0] == '"' || expect[0] == '\'') && expect.back() == expect[0])
    expect = expect.substr(1, expect.size() - 2);
  KV_FUZZ_CHECK(back == expect, "written key does not read back");
  KV_FUZZ_CHECK(ini.SectionExists(section), "written section does not exist");
  fuzz_ini::CheckOthers(ini, before, section, key, "a write changed another key");

  KV_FUZZ_CHECK(ini.DeleteKey(section, key), "delete refused");
  fuzz_ini::CheckOthers(ini, before, section, key, "a delete changed another key");
  if (size & 1) {
    // Erasing the section leaves every other section as it was.
    KV_FUZZ_CHECK(ini.EraseSection(section), "erase refused");
    for (const fuzz_ini::Value& v : before)
      if (!SameText(v.section, section))
        KV_FUZZ_CHECK(ini.ReadString(v.section, v.key, "\x01missing") == v.value,
                      "an erase changed another section");
  }
}

}  // namespace kv
