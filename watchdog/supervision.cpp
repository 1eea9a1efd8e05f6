#include "watchdog/supervision.h"

#include "platform/crash.h"
#include "platform/files.h"
#include "platform/logfiles.h"
#include "platform/socket.h"
#include "watchdog/globals.h"

namespace kv::watchdog {

TEventsCfg EventsCfg;
std::mutex EventsCfgLock;
std::atomic<bool> WatchdogOk{false};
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
  {
    std::lock_guard<std::mutex> lock(EngineProcessLock);
    ok = RunProgram(cmd, EngineProcess);
  }
  WatchLog((ok ? "Start : " : "ERR Start : ") + cmd);
  return ok;
}

void StopEngine() {
  WatchLog("Stop KVarlon.EXE");
  std::lock_guard<std::mutex> lock(EngineProcessLock);
  KillProgram(EngineProcess);
}

}  // namespace kv::watchdog
