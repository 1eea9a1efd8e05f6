// Swaptext: replaces a text by another in every file of a folder tree whose name matches a
// mask. Started with exactly four arguments (mask, folder, old text, new text) it works at the
// first timer tick and closes at the next; otherwise it shows its form and works whenever the
// user presses "Start". Texts and files are taken as bytes: the arguments as they come, each
// file as it is stored, so that a text in the encoding of the files (UTF-8 on this system)
// is found and written unchanged whatever the process locale.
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
// Each file and each folder is taken once, under the first name that reaches it: a second
// path to it (a link to a file or to a folder) adds nothing, so a link loop ends. A link is
// followed only when it leads to a place inside the start folder.
void FindFilesRecursive(std::vector<std::string>& list, std::string folder,
                        const std::string& mask);

// Replaces in every line each non-overlapping occurrence of `oldText`, left to right, by
// `newText`, in which each "&&&" first became one blank. Letters a to z match without regard
// to case, every other character only itself; inserted text is not searched again. An empty
// `oldText` changes nothing.
void ReplaceInLines(std::vector<std::string>& lines, const std::string& oldText,
                    const std::string& newText);

// What ReplaceInFiles did: files replaced, files left alone (nothing to replace, or not text
// because they hold a NUL byte), files that could not be read or written.
struct TReplaceCounts {
  int written = 0;
  int unchanged = 0;
  int failed = 0;
};

// For each file: loads its lines, ReplaceInLines, and writes the file back only when that
// changed something, each line with its own line end (a CR LF file stays CR LF, an LF file
// LF, a last line without an end stays so). A file holding a NUL byte is not text and is never
// touched. A file that cannot be read or written is left as it was and named on standard
// error; the other files are still done. A write replaces the file (ReplaceFileBytes): a
// failed one leaves the old file whole.
TReplaceCounts ReplaceInFiles(const std::vector<std::string>& files, const std::string& oldText,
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
  // The program's exit code: 1 when a file of the batch run could not be read or written.
  int exitCode = 0;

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
