// Prepwiz: run by the installation to fill in its configuration and script files, and with
// the settings file alone to show the settings dialog. It carries the MySQL client binding
// as every program of the system, but never connects.
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "platform/crash.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "setup/prepwiz_form.h"

int main(int argc, char** argv) {
  kv::InitLocale();
  kv::InstallCrashReporter("Prepwiz");
  kv::TMySqlLibraryScope mysql;
  std::vector<std::string> args(argv + 1, argv + argc);
  kv::Application().Initialize();
  kv::TForm4 form(std::move(args));
  int rc = kv::Application().Run(form);
  return rc != 0 ? rc : form.exitCode;
}
