// K_Varlon: the watchdog service that keeps the engine KVarlon running. Without arguments it
// runs as the service (in the foreground, as systemd starts it); INSTALL or UNINSTALL
// (optionally with SILENT) register or remove it.
#include "db/mysqlclient.h"
#include "platform/crash.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "watchdog/pelrixsvs.h"

int main(int argc, char** argv) {
  kv::InitLocale();
  kv::InstallCrashReporter("K_Varlon");
  kv::InitSockets();
  kv::TMySqlLibraryScope mysql;
  kv::watchdog::TPelRixSvs service;
  return kv::RunServiceApplication(service, argc, argv);
}
