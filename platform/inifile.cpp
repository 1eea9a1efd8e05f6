#include "platform/inifile.h"

#include <cerrno>
#include <optional>

#include "platform/files.h"
#include "platform/text.h"

namespace kv {

namespace {

using Line = TextLine;  // the text without its line end, and the end as found

struct Parsed {
  std::vector<Line> lines;
  std::string eol = "\r\n";  // the file's line end, used for new lines
};

// Reads the file; a missing file is empty. `ok` is false when the file exists but cannot be
// read: readers then take their defaults, writers refuse (writing the few lines they know
// would replace everything else in the file).
Parsed Load(const std::string& path, bool* ok = nullptr) {
  Parsed p;
  std::string data;
  if (ok) *ok = true;
  if (!ReadFileBytes(path, data)) {
    if (ok) *ok = errno == ENOENT || errno == ENOTDIR;
    return p;
  }
  p.lines = SplitTextLines(data);
  if (!p.lines.empty() && !p.lines.front().end.empty()) p.eol = p.lines.front().end;
  return p;
}

bool Save(const std::string& path, const Parsed& p) {
  return ReplaceFileBytes(path, JoinTextLines(p.lines));
}

// The section name of a "[name]" line, or nullopt.
std::optional<std::string> SectionOf(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() < 2 || t[0] != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

bool IsComment(const std::string& text) {
  std::string t = TrimLeft(text);
  return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// Key and raw value of a "key=value" line.
bool KeyOf(const std::string& text, std::string& key, std::string& value) {
  if (IsComment(text)) return false;
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(text.substr(0, eq));
  if (key.empty()) return false;
  value = Trim(text.substr(eq + 1));
  return true;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    return v.substr(1, v.size() - 2);
  return v;
}

// Line range [begin, end) of the first section named `section`: begin is the line after the
// header; end the next header or the end of the file. nullopt when there is no such header.
std::optional<std::pair<size_t, size_t>> FindSection(const Parsed& p, const std::string& section) {
  for (size_t i = 0; i < p.lines.size(); ++i) {
    auto s = SectionOf(p.lines[i].text);
    if (s && SameText(*s, section)) {
      size_t j = i + 1;
      while (j < p.lines.size() && !SectionOf(p.lines[j].text)) ++j;
      return std::make_pair(i + 1, j);
    }
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const Parsed& p, const std::pair<size_t, size_t>& range,
                              const std::string& key, std::string* value = nullptr) {
  for (size_t i = range.first; i < range.second; ++i) {
    std::string k, v;
    if (KeyOf(p.lines[i].text, k, v) && SameText(k, key)) {
      if (value) *value = v;
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  Parsed p = Load(path_);
  auto range = FindSection(p, section);
  if (!range) return def;
  std::string v;
  if (!FindKey(p, *range, key, &v)) return def;
  return Unquote(v);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t def) const {
  return StrToIntDef(ReadString(section, key, ""), def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  if (!ValueExists(section, key)) return def;
  return ReadString(section, key, "0") != "0";
}

bool TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  bool readable = false;
  Parsed p = Load(path_, &readable);
  if (!readable) return false;
  std::string k = Trim(key), v = Trim(value), s = Trim(section);
  auto range = FindSection(p, s);
  if (range) {
    if (auto at = FindKey(p, *range, k)) {
      // Keep the key as written and whatever stood before the "=".
      std::string& text = p.lines[*at].text;
      text = text.substr(0, text.find('=') + 1) + v;
      return Save(path_, p);
    }
    // After the last key line of the section (so blank lines before the next section stay).
    size_t insert = range->first;
    for (size_t i = range->first; i < range->second; ++i) {
      std::string kk, vv;
      if (KeyOf(p.lines[i].text, kk, vv)) insert = i + 1;
    }
    if (insert > 0 && p.lines[insert - 1].end.empty()) p.lines[insert - 1].end = p.eol;
    p.lines.insert(p.lines.begin() + static_cast<long>(insert), Line{k + "=" + v, p.eol});
    return Save(path_, p);
  }
  if (!p.lines.empty() && p.lines.back().end.empty()) p.lines.back().end = p.eol;
  p.lines.push_back(Line{"[" + s + "]", p.eol});
  p.lines.push_back(Line{k + "=" + v, p.eol});
  return Save(path_, p);
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  return WriteString(section, key, IntToStr(value));
}

bool TIniFile::SectionExists(const std::string& section) const {
  return !ReadSection(section).empty();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  Parsed p = Load(path_);
  auto range = FindSection(p, section);
  return range && FindKey(p, *range, key);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  Parsed p = Load(path_);
  std::vector<std::string> keys;
  auto range = FindSection(p, section);
  if (!range) return keys;
  for (size_t i = range->first; i < range->second; ++i) {
    std::string k, v;
    if (!KeyOf(p.lines[i].text, k, v)) continue;
    bool seen = false;
    for (const auto& e : keys) seen = seen || SameText(e, k);
    if (!seen) keys.push_back(k);
  }
  return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
  Parsed p = Load(path_);
  std::vector<std::string> names;
  for (const auto& l : p.lines) {
    auto s = SectionOf(l.text);
    if (!s) continue;
    bool seen = false;
    for (const auto& e : names) seen = seen || SameText(e, *s);
    if (!seen) names.push_back(*s);
  }
  return names;
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  bool readable = false;
  Parsed p = Load(path_, &readable);
  if (!readable) return false;
  auto range = FindSection(p, section);
  if (!range) return true;
  auto at = FindKey(p, *range, key);
  if (!at) return true;
  p.lines.erase(p.lines.begin() + static_cast<long>(*at));
  return Save(path_, p);
}

bool TIniFile::EraseSection(const std::string& section) {
  bool readable = false;
  Parsed p = Load(path_, &readable);
  if (!readable) return false;
  auto range = FindSection(p, section);
  if (!range) return true;
  p.lines.erase(p.lines.begin() + static_cast<long>(range->first - 1),
                p.lines.begin() + static_cast<long>(range->second));
  return Save(path_, p);
}

}  // namespace kv
