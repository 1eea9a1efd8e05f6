// Swaptext's search, replacement and form.
#include "tools/uSwaptext.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/text.h"

namespace kv::swaptext {

void FindFilesRecursive(std::vector<std::string>& list, std::string folder,
                        const std::string& mask) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::vector<DirEntry> entries;
  if (!ListDirectory(folder, entries)) return;
  // One listing serves both passes, so both see the file system's order.
  for (const auto& e : entries)
    if (e.isFile && MatchesMask(e.name, mask)) list.push_back(folder + e.name);
  std::vector<std::string> subfolders;
  for (const auto& e : entries)
    if (e.isDir && !e.name.empty() && e.name[0] != '.') subfolders.push_back(folder + e.name);
  for (const auto& sub : subfolders) FindFilesRecursive(list, sub, mask);
}

void ReplaceInLines(std::vector<std::string>& lines, const std::string& oldText,
                    const std::string& newText) {
  std::string repl = newText;
  for (size_t p; (p = repl.find("&&&")) != std::string::npos;) repl.replace(p, 3, " ");
  if (oldText.empty()) return;
  for (std::string& line : lines) {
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

int ReplaceInFiles(const std::vector<std::string>& files, const std::string& oldText,
                   const std::string& newText) {
  int written = 0;
  for (const auto& f : files) {
    std::string raw;
    if (!ReadFileBytes(f, raw)) {
      std::fprintf(stderr, "%s: cannot be read, left unchanged\n", f.c_str());
      continue;
    }
    std::string text = AnsiToUtf8(raw);
    if (Utf8ToAnsi(text) != raw) {
      std::fprintf(stderr, "%s: not in the code page %s, left unchanged\n", f.c_str(),
                   AnsiCodeset().c_str());
      continue;
    }
    std::vector<std::string> lines = SplitLines(text);
    ReplaceInLines(lines, oldText, newText);
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    std::string outAnsi = Utf8ToAnsi(out);
    if (AnsiToUtf8(outAnsi) != out) {
      std::fprintf(stderr, "%s: the new text does not fit the code page %s, left unchanged\n",
                   f.c_str(), AnsiCodeset().c_str());
      continue;
    }
    if (!WriteFileBytes(f, outAnsi)) {
      std::fprintf(stderr, "%s: cannot be written\n", f.c_str());
      continue;
    }
    ++written;
  }
  return written;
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
  ReplaceInFiles(found, eTextOld.Text(), eTextNew.Text());
}

}  // namespace kv::swaptext
