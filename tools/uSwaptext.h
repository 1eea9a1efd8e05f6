// Swaptext: replaces a text by another in every file of a folder tree whose name matches a
// mask. Started with exactly four arguments (mask, folder, old text, new text) it works at the
// first timer tick and closes at the next; otherwise it shows its form and works whenever the
// user presses "Start". Text is UTF-8 inside; files are read and written in the ANSI code page.
// Thread rule: everything runs on the main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"

namespace kv::swaptext {

// Appends to `list` the files of the tree below `folder` whose names match `mask` (without
// regard to case; the mask applies to files only). A folder's own matches come first, in the
// order the file system lists them; then each subfolder whose name does not begin with "."
// is searched the same way, depth first. Every file is listed as folder + "/" + name, where
// an empty folder means the current one (names without a folder part).
void FindFilesRecursive(std::vector<std::string>& list, std::string folder,
                        const std::string& mask);

// Replaces in every line each non-overlapping occurrence of `oldText`, left to right, by
// `newText`, in which each "&&&" first became one blank. Letters a to z match without regard
// to case, every other character only itself; inserted text is not searched again. An empty
// `oldText` changes nothing.
void ReplaceInLines(std::vector<std::string>& lines, const std::string& oldText,
                    const std::string& newText);

// For each file: loads its lines, ReplaceInLines, writes the lines back, each ended by CR LF,
// also when nothing changed. A file that cannot be read or written, or whose text does not
// convert between the code page and UTF-8 without loss, is left as it was and named on
// standard error; the other files are still done. Returns the number of files written.
int ReplaceInFiles(const std::vector<std::string>& files, const std::string& oldText,
                   const std::string& newText);

// The main form.
class TForm1 : public TForm {
 public:
  // `args` are the program's arguments without the program name.
  explicit TForm1(std::vector<std::string> args);

  void FormCreate();
  void Timer1Timer();
  void Button1Click();

  // 0 interactive, 1 batch run pending, 2 batch run done.
  int stav = 0;

  TLabel LabelStartDir{*this};
  TEdit EditStartDir{*this};
  TLabel LabelFileMask{*this};
  TEdit EditFileMask{*this};
  TLabel LabelTextOld{*this};
  TEdit eTextOld{*this};
  TLabel LabelTextNew{*this};
  TEdit eTextNew{*this};
  TListBox ListBox1{*this};
  TLabel LabelCount{*this};
  TButton Button1{*this};
  TTimer Timer1{20, true};

 private:
  std::vector<std::string> args_;
};

}  // namespace kv::swaptext
