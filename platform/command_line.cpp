/*
 * Prints the shared command-line answers and tells the caller by the return value whether to go on
 * or with which code to end.
 */
#include "platform/command_line.h"

#include <cstdio>

#include "platform/ui.h"

namespace kv {

#ifndef KV_VERSION
// Used only when the build does not define the version itself.
#define KV_VERSION "unknown"
#endif

const char* ProgramVersion() {
  return KV_VERSION;
}

int AnswerInfoSwitches(const TProgramUsage& usage, const std::vector<std::string>& args) {
  // Only the first argument is looked at, so "--help" after another argument is left to the
  // program.
  if (args.empty()) return -1;
  if (args[0] == "--help") {
    std::printf("usage: %s\n", usage.usage);
    std::fflush(stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("%s %s\n", usage.name, ProgramVersion());
    std::fflush(stdout);
    return 0;
  }
  return -1;
}

int UsageError(const TProgramUsage& usage, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nusage: %s\n", usage.name, why.c_str(), usage.usage);
  std::fflush(stderr);
  return 2;
}

bool RequireDisplay(const TProgramUsage& usage, const std::string& what) {
  if (!Application().Headless()) return true;
  std::fprintf(stderr,
               "%s: %s needs a display (DISPLAY is not set or cannot be opened); nothing was "
               "done\n",
               usage.name, what.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace kv
