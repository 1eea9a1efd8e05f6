// Swaptext: the text-replace tool of the installation.
#include <string>
#include <vector>

#include "platform/crash.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tools/uSwaptext.h"

int main(int argc, char** argv) {
  kv::InstallCrashReporter("Swaptext");
  kv::InitLocale();
  std::vector<std::string> args;
  // The arguments as they come: bytes in the files' encoding, not converted by the locale.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  kv::Application().Initialize();
  kv::swaptext::TForm1 form(std::move(args));
  int rc = kv::Application().Run(form);
  return rc != 0 ? rc : form.exitCode;
}
