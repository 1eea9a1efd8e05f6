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
  for (int i = 1; i < argc; ++i) args.push_back(kv::AnsiToUtf8(argv[i]));
  kv::Application().Initialize();
  kv::swaptext::TForm1 form(std::move(args));
  return kv::Application().Run(form);
}
