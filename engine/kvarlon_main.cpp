// KVarlon, the monitoring engine: a small status window (headless without a display) that
// holds the control port and runs the engine thread until "set shutdown 1", SIGTERM or SIGINT.
//
// Any command-line parameter means the watchdog service started it (it passes "service"):
// then a port held by another engine ends this one at once instead of stopping the other.
#include "db/mysqlclient.h"
#include "engine/form1.h"
#include "platform/crash.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
  (void)argv;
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
