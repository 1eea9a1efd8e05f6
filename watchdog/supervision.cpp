#include "watchdog/supervision.h"

#include <errno.h>
#include <string.h>

#include "platform/crash.h"
#include "platform/files.h"
#include "platform/logfiles.h"
#include "platform/socket.h"
#include "watchdog/globals.h"

namespace kv::watchdog {

TEventsCfg EventsCfg;
std::mutex EventsCfgLock;
std::atomic<bool> WatchdogOk{false};
std::atomic<int32_t> EngineQuickEnds{0};
TProcessInformation EngineProcess;
std::mutex EngineProcessLock;

bool ControlPortFree() {
  try {
    TTCPBlockSocket probe;
    probe.SetLinger(true, 10000);
    bool ok = probe.Bind("0.0.0.0", kControlPort) && probe.LastError() == 0;
    probe.CloseSocket();
    return ok;
  } catch (...) {
    ReportCurrentException("ControlPortFree");
    return false;
  }
}

std::string EngineCommandLine() {
  return "\"" + IncludeTrailingPathDelimiter(ProgramFolder()) + "KVarlon\" service";
}

bool StartEngine() {
  const std::string cmd = EngineCommandLine();
  bool ok;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(EngineProcessLock);
    ok = RunProgram(cmd, EngineProcess);
    error = errno;
  }
  if (ok)
    WatchLog("Start : " + cmd);
  else
    WatchLog("ERR Start : " + cmd + " (" + strerror(error) + ")");
  return ok;
}

void StopEngine() {
  WatchLog("Stop KVarlon.EXE");
  std::lock_guard<std::mutex> lock(EngineProcessLock);
  KillProgram(EngineProcess);
}

}  // namespace kv::watchdog
