// Prepwiz: run by the installation to fill in its configuration and script files, and with
// the settings file alone to show the settings dialog. It carries the MySQL client binding
// as every program of the system, but never connects.
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "platform/command_line.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "setup/prepwiz_form.h"

namespace {
const kv::TProgramUsage kUsage = {
    "Prepwiz",
    "Prepwiz FILE [VALUES...]\n"
    "Edits one file of the installation and ends: a batch file gets the database password,\n"
    "a configuration file the host name, config.inc.php its settings, httpd.conf its line.\n"
    "  Prepwiz pelrix.ini   shows the settings dialog (needs a display)\n"
    "  --help               this text;  --version  the version"};
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (int rc = kv::AnswerInfoSwitches(kUsage, args); rc >= 0) return rc;
  if (args.empty()) return kv::UsageError(kUsage, "no file named");
  kv::InitLocale();
  kv::InstallCrashReporter("Prepwiz");
  kv::TMySqlLibraryScope mysql;
  kv::Application().Initialize();
  // The settings dialog waits for "Continue": without a display nobody could press it.
  if (args.size() == 1 && kv::ExtractFileName(args[0]) == "pelrix.ini" &&
      !kv::RequireDisplay(kUsage, "the settings dialog"))
    return 1;
  kv::TForm4 form(std::move(args));
  int rc = kv::Application().Run(form);
  return rc != 0 ? rc : form.exitCode;
}
