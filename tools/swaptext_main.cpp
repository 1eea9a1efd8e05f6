// Swaptext: the text-replace tool of the installation.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tools/uSwaptext.h"

namespace {
const kv::TProgramUsage kUsage = {
    "Swaptext",
    "Swaptext MASK FOLDER OLDTEXT NEWTEXT\n"
    "Replaces OLDTEXT by NEWTEXT (each \"&&&\" in it a blank) in every file below FOLDER\n"
    "whose name matches MASK, then ends; exit code 1 when a file could not be read or\n"
    "written or the folder does not exist.\n"
    "  Swaptext             shows the form to fill in (needs a display)\n"
    "  --help               this text;  --version  the version"};
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  // The arguments as they come: bytes in the files' encoding, not converted by the locale.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Must come before the count check: --help alone is one argument and would end there as a usage
  // error.
  if (int rc = kv::AnswerInfoSwitches(kUsage, args); rc >= 0) return rc;
  // A mask the shell expands is caught here too: an unquoted *.ini that matches two files makes
  // five arguments out of four.
  if (!args.empty() && args.size() != 4)
    return kv::UsageError(kUsage, "four arguments or none, not " + std::to_string(args.size()));
  // (An empty folder is the current one.)
  if (args.size() == 4 && !args[1].empty() && !kv::DirectoryExists(args[1])) {
    std::fprintf(stderr, "Swaptext: the folder %s does not exist; nothing was done\n",
                 args[1].c_str());
    return 1;
  }
  kv::InstallCrashReporter("Swaptext");
  kv::InitLocale();
  kv::Application().Initialize();
  // Only the run without arguments insists on a display; with four arguments this check is
  // skipped.
  if (args.empty() && !kv::RequireDisplay(kUsage, "the form")) return 1;
  // The list is handed over to the form, so args must not be read below this line; the tests of
  // its size stand above.
  kv::swaptext::TForm1 form(std::move(args));
  int rc = kv::Application().Run(form);
  // The form's exitCode counts only when Run returns 0: 0 and 1 give 1, while 2 and 1 give 2.
  return rc != 0 ? rc : form.exitCode;
}
