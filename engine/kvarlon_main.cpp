// KVarlon, the monitoring engine: a small status window (headless without a display) that
// holds the control port and runs the engine thread until "set shutdown 1", SIGTERM or SIGINT.
//
// Any command-line parameter means the watchdog service started it (it passes "service"):
// then a port held by another engine ends this one at once instead of stopping the other.
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/form1.h"
#include "platform/command_line.h"
#include "platform/crash.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {
const kv::TProgramUsage kUsage = {
    "KVarlon",
    "KVarlon [service]\n"
    "Runs the monitoring engine in the folder of the program (pelrix.ini, the logs) until\n"
    "\"set shutdown 1\" on its control port, SIGTERM or SIGINT.\n"
    "  service    as the watchdog K_Varlon starts it: a control port held by another\n"
    "             engine ends this one at once\n"
    "  --help     this text;  --version  the version"};
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (int rc = kv::AnswerInfoSwitches(kUsage, args); rc >= 0) return rc;
  if (!args.empty() && args[0].starts_with("-"))
    return kv::UsageError(kUsage, "unknown option " + args[0]);
  // A few malloc arenas for all threads: glibc would give each of the up to 500 poll workers
  // an arena of its own (up to eight per core), each keeping its touched pages, a fixed cost
  // of tens of MB that the workers' few small allocations never need. MALLOC_ARENA_MAX in the
  // environment still decides when set.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
  kv::InitLocale();
  kv::InstallCrashReporter("KVarlon");
  kv::InitSockets();
  // Released only after the window, and with it every thread, has gone.
  kv::TMySqlLibraryScope mysqlLibrary;
  int rc;
  {
    kv::TForm1 form(argc > 1);
    rc = kv::Application().Run(form);
  }
  return rc;
}
