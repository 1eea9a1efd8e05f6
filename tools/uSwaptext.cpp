// Swaptext's search, replacement and form.
#include "tools/uSwaptext.h"

#include <cstdio>
#include <set>

#include "platform/files.h"
#include "platform/text.h"

namespace kv::swaptext {

namespace {

// What one search has seen: its tree (the start folder's real path) and the files and folders
// already taken, by identity, so that a second name of one file or folder (a link) adds
// nothing and a link loop ends.
struct TWalk {
  std::string root;
  std::set<FileId> files;
  std::set<FileId> folders;

  // The separator check keeps out neighbours that only share the prefix: with root "/a/b",
  // "/a/b/c" is inside, while "/a/bc" has 'c' where the '/' must be. The root "/" is handled
  // apart, since it already ends in the separator.
  bool Inside(const std::string& path) const {
    if (path.empty()) return false;
    if (root == "/" || path == root) return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
  }
  // A link is followed only to a place inside the tree.
  bool MayEnter(const std::string& path, const DirEntry& e) const {
    return !e.isLink || Inside(RealPath(path));
  }
};

// `folder` must be empty or end in "/", because names are appended to it directly. A folder that
// cannot be listed is passed over and the search goes on.
void Walk(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
          TWalk& w) {
  std::vector<DirEntry> entries;
  if (!ListDirectory(folder, entries)) return;
  // One listing serves both passes, so both see the file system's order.
  for (const auto& e : entries) {
    if (!e.isFile || !MatchesMask(e.name, mask)) continue;
    const std::string path = folder + e.name;
    FileId id;
    // The insert comes last because it marks the file as taken: a link out of the tree or a file
    // without an identity must not get that far.
    if (!w.MayEnter(path, e) || !GetFileId(path, id) || !w.files.insert(id).second) continue;
    list.push_back(path);
  }
  std::vector<std::string> subfolders;
  for (const auto& e : entries) {
    if (!e.isDir || e.name.empty() || e.name[0] == '.') continue;
    const std::string path = folder + e.name;
    FileId id;
    // The subfolders found here are all claimed before the first is entered. With `sub` and a link
    // `l` to `sub/deep` side by side, `deep` is therefore listed under `l/`, and the later walk of
    // `sub` skips it.
    if (!w.MayEnter(path, e) || !GetFileId(path, id) || !w.folders.insert(id).second) continue;
    subfolders.push_back(path + "/");
  }
  for (const auto& sub : subfolders) Walk(list, sub, mask, w);
}

}  // namespace

void FindFilesRecursive(std::vector<std::string>& list, std::string folder,
                        const std::string& mask) {
  // An empty folder stays empty, since adding "/" would turn the current folder into the root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  TWalk w;
  w.root = RealPath(folder.empty() ? std::string(".") : folder);
  FileId id;
  if (w.root.empty() || !GetFileId(w.root, id)) return;
  // The start folder counts as taken from the outset, so a link back to it is not entered.
  w.folders.insert(id);
  Walk(list, folder, mask, w);
}

void ReplaceInLines(std::vector<std::string>& lines, const std::string& oldText,
                    const std::string& newText) {
  std::string repl = newText;
  // Each round makes the text two characters shorter and puts in no "&", so the loop ends: "&&&&"
  // becomes " &".
  for (size_t p; (p = repl.find("&&&")) != std::string::npos;) repl.replace(p, 3, " ");
  if (oldText.empty()) return;
  for (std::string& line : lines) {
    // The search runs on the untouched line while the outcome grows apart from it. For "aaa" with
    // "aa" replaced by "b", the match at 0 adds "b", `from` becomes 2, and the remaining "a" gives
    // "ba".
    std::string result;
    size_t from = 0;
    for (;;) {
      size_t p = PosText(oldText, line, from);
      if (p == std::string::npos) break;
      result.append(line, from, p - from);
      result += repl;
      from = p + oldText.size();
    }
    result.append(line, from, std::string::npos);
    line = std::move(result);
  }
}

TReplaceCounts ReplaceInFiles(const std::vector<std::string>& files, const std::string& oldText,
                              const std::string& newText) {
  TReplaceCounts counts;
  for (const auto& f : files) {
    std::string data;
    if (!ReadFileBytes(f, data)) {
      std::fprintf(stderr, "%s: cannot be read, left unchanged\n", f.c_str());
      ++counts.failed;
      continue;
    }
    if (LooksBinary(data)) {
      ++counts.unchanged;
      continue;
    }
    std::vector<TextLine> lines = SplitTextLines(data);
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& l : lines) texts.push_back(l.text);
    ReplaceInLines(texts, oldText, newText);
    // ReplaceInLines keeps the number and order of the lines, so index i still pairs each text
    // with its own line end.
    for (size_t i = 0; i < lines.size(); ++i) lines[i].text = std::move(texts[i]);
    std::string out = JoinTextLines(lines);
    // The bytes decide, not the matches: "Text" replaced by "Text" leaves the file unchanged and
    // unwritten.
    if (out == data) {
      ++counts.unchanged;
      continue;
    }
    if (!ReplaceFileBytes(f, out)) {
      std::fprintf(stderr, "%s: cannot be written\n", f.c_str());
      ++counts.failed;
      continue;
    }
    ++counts.written;
  }
  return counts;
}

TForm1::TForm1(std::vector<std::string> args) : args_(std::move(args)) {
  TFont font;
  font.name = "Tahoma";
  font.size = 8;
  SetFont(font);
  SetCaption("Replace");
  SetClientSize(402, 301);
  struct Row {
    TLabel& label;
    TEdit& edit;
    const char* caption;
    const char* text;
  };
  Row rows[] = {{LabelStartDir, EditStartDir, "Adresář", "DATA"},
                {LabelFileMask, EditFileMask, "Maska", "*.*"},
                {LabelTextOld, eTextOld, "Text k nahrazení", "Text"},
                {LabelTextNew, eTextNew, "Čím nahradit", "Text"}};
  int y = 8;
  for (Row& r : rows) {
    r.label.SetFont(font);
    r.label.SetCaption(r.caption);
    r.label.SetBounds(8, y + 3, 110, 16);
    r.edit.SetFont(font);
    r.edit.SetText(r.text);
    r.edit.SetBounds(120, y, 274, 21);
    y += 28;
  }
  // After four rows y is 120, so the list spans 122 to 259 and ends above the button at 270.
  ListBox1.SetBounds(8, y + 2, 386, 301 - y - 44);
  LabelCount.SetCaption("0");
  LabelCount.SetBounds(8, 276, 280, 16);
  Button1.SetCaption("Start");
  Button1.SetDefault(true);
  Button1.SetBounds(319, 270, 75, 25);
  Button1.OnClick = [this] { Button1Click(); };
  Timer1.OnTimer = [this] { Timer1Timer(); };
  FormCreate();
}

void TForm1::FormCreate() {
  stav = 0;
  if (args_.size() == 4) {
    Button1.Hide();
    stav = 1;
  }
}

void TForm1::Timer1Timer() {
  if (stav == 1) {
    EditFileMask.SetText(args_[0]);
    EditStartDir.SetText(args_[1]);
    eTextOld.SetText(args_[2]);
    eTextNew.SetText(args_[3]);
    // The state moves on before the work, since Button1Click records failures in `exitCode` only
    // when it sees 2. The next tick then closes the form.
    stav = 2;
    Button1Click();
  } else if (stav == 2) {
    Close();
  }
}

void TForm1::Button1Click() {
  std::vector<std::string> found;
  FindFilesRecursive(found, EditStartDir.Text(), EditFileMask.Text());
  ListBox1.SetItems(found);
  LabelCount.SetCaption("Nalezených souborů : " + IntToStr(static_cast<int64_t>(found.size())));
  TReplaceCounts counts = ReplaceInFiles(found, eTextOld.Text(), eTextNew.Text());
  if (stav == 2 && counts.failed > 0) exitCode = 1;
}

}  // namespace kv::swaptext
