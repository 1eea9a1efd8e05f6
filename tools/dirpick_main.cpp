// Dirpick: records the folder of the MySQL command-line client for the installation.
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/crash.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tools/uDirpick.h"

namespace {
const kv::TProgramUsage kUsage = {
    "Dirpick",
    "Dirpick\n"
    "Asks for the folder that holds the MySQL client \"mysql\" (needs a display) and records\n"
    "it as [Main] Dir in MySqlDirDef.ini beside the program; exit code 1 when no folder was\n"
    "recorded.\n"
    "  --help     this text;  --version  the version"};
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A result of 0 or more is the exit code of an answered switch; a negative one lets the start go
  // on. Asked before the next check, which refuses every argument, --help included.
  if (int rc = kv::AnswerInfoSwitches(kUsage, args); rc >= 0) return rc;
  if (!args.empty()) return kv::UsageError(kUsage, "no arguments expected");
  kv::InstallCrashReporter("Dirpick");
  kv::InitLocale();
  kv::Application().Initialize();
  if (!kv::RequireDisplay(kUsage, "the folder browser")) return 1;
  kv::dirpick::TForm1 form;
  int rc = kv::Application().Run(form);
  // A non-zero result of Run wins. Otherwise the form's exitCode decides: its timer handler sets 1
  // when the choice is cancelled or the ini file cannot be written.
  return rc != 0 ? rc : form.exitCode;
}
