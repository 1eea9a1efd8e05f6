// K_Varlon: the watchdog service that keeps the engine KVarlon running. Without arguments it
// runs as the service (in the foreground, as systemd starts it); INSTALL or UNINSTALL
// (optionally with SILENT) register or remove it.
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "platform/command_line.h"
#include "platform/crash.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "watchdog/pelrixsvs.h"

namespace {
const kv::TProgramUsage kUsage = {
    "K_Varlon",
    "K_Varlon [INSTALL [--user=NAME] | UNINSTALL] [SILENT]\n"
    "Without arguments runs the watchdog service (as systemd starts it), which starts the\n"
    "engine KVarlon beside it and keeps it alive.\n"
    "  INSTALL        writes and enables the unit PelRixSvs.service and the logrotate file;\n"
    "                 the service runs as the user kvarlon (created when missing)\n"
    "  --user=NAME    with INSTALL: run the service as the existing user NAME instead\n"
    "  UNINSTALL      disables and removes them\n"
    "  SILENT         no report of success\n"
    "  (INSTALL, UNINSTALL and SILENT may be written with /, - or nothing in front, in any\n"
    "  letter case)\n"
    "  --help         this text;  --version  the version"};
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (int rc = kv::AnswerInfoSwitches(kUsage, args); rc >= 0) return rc;
  std::string wrong;
  if (!kv::ServiceArgumentsValid(args, wrong)) return kv::UsageError(kUsage, wrong);
  kv::InitLocale();
  kv::InstallCrashReporter("K_Varlon");
  kv::InitSockets();
  kv::TMySqlLibraryScope mysql;
  kv::watchdog::TPelRixSvs service;
  // INSTALL: the service runs as its own account, after the local database server, and its
  // logs are rotated.
  kv::TInstallOptions install;
  install.user = "kvarlon";
  install.createUser = true;
  install.databaseUnits = {"mariadb.service", "mysql.service", "mysqld.service"};
  install.logrotateName = "kvarlon";
  return kv::RunServiceApplication(service, argc, argv, install);
}
