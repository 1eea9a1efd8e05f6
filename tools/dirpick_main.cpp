// Dirpick: records the folder of the MySQL command-line client for the installation.
#include "platform/crash.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tools/uDirpick.h"

int main() {
  kv::InstallCrashReporter("Dirpick");
  kv::InitLocale();
  kv::Application().Initialize();
  kv::dirpick::TForm1 form;
  return kv::Application().Run(form);
}
