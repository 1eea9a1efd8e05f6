#include "watchdog/pelrixsvs.h"

#include <errno.h>
#include <string.h>

#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "watchdog/globals.h"
#include "watchdog/heartbeat_check.h"
#include "watchdog/supervision.h"

namespace kv::watchdog {

namespace {
constexpr uint32_t kFirstTickMs = 100;
constexpr uint32_t kRunningTickMs = 5000;
constexpr uint32_t kRecoveryTickMs = 15000;

// ProgramEnded on the tracked engine, under the process lock.
bool EngineEnded() {
  uint32_t code = 0;
  std::lock_guard<std::mutex> lock(EngineProcessLock);
  return ProgramEnded(EngineProcess, code);
}

// RunProgram with the engine's command line, under the process lock.
bool RunEngine() {
  std::lock_guard<std::mutex> lock(EngineProcessLock);
  return RunProgram(EngineCommandLine(), EngineProcess);
}
}  // namespace

TPelRixSvs::TPelRixSvs() : TService("PelRixSvs", "PelRixSvc"), Timer1(*this) {
  Timer1.OnTimer = [this] { Timer1Timer(); };
  ServiceCreate();
}

TPelRixSvs::~TPelRixSvs() {
  ServiceDestroy();
}

void TPelRixSvs::ServiceCreate() {
  StavKontr = 0;
  Timer1.SetEnabled(false);
}

void TPelRixSvs::ServiceDestroy() {}

void TPelRixSvs::ServiceStart(bool& Started) {
  StavKontr = 0;
  StartWatchdog();
  WatchLog("K_Varlon start services");
  Started = true;
}

void TPelRixSvs::ServiceExecute() {
  Timer1.SetInterval(kFirstTickMs);
  Timer1.SetEnabled(true);
  ProcessRequests(true);
}

void TPelRixSvs::ServiceStop(bool& Stopped) {
  {
    // Waits for a step in progress; no step runs after this.
    std::lock_guard<std::mutex> lock(stepLock_);
    Timer1.SetEnabled(false);
    stopping_ = true;
  }
  StopWatchdog();
  StopEngine();
  WatchLog("K_Varlon stop services");
  Stopped = true;
}

void TPelRixSvs::Timer1Timer() {
  std::lock_guard<std::mutex> lock(stepLock_);
  if (stopping_) return;
  Step();
  if (!WatchdogOk.load(std::memory_order_acquire)) {
    StopWatchdog();
    StartWatchdog(/*afterFailedCheck=*/true);
  }
  steps_.fetch_add(1, std::memory_order_acq_rel);
}

void TPelRixSvs::EngineHasEnded() {
  if (TicksBetween(engineStartTick_, GetTickCount()) >= kQuickEndMs) {
    quickEnds_ = 0;
    return;
  }
  if (++quickEnds_ == kQuickEndsMailed)
    EngineQuickEnds.store(quickEnds_, std::memory_order_release);
}

void TPelRixSvs::Step() {
  switch (StavKontr.load()) {
    case 0:
      if (ControlPortFree() && StartEngine()) {
        engineStartTick_ = GetTickCount();
        Timer1.SetInterval(kRunningTickMs);
        StavKontr = 1;
      }
      break;
    case 1:
      if (EngineEnded()) {
        EngineHasEnded();
        StavKontr = 2;
        Timer1.SetInterval(kRecoveryTickMs);
        WatchLog("Were registered, an application that ended (GetExitCode)");
      } else if (ControlPortFree()) {
        StavKontr = 3;
        Timer1.SetInterval(kRecoveryTickMs);
        WatchLog("Were registered, an application that ended (TCP socket free)");
      }
      break;
    case 2:
      if (ControlPortFree()) {
        if (RunEngine()) {
          engineStartTick_ = GetTickCount();
          WatchLog("Next application start");
          StavKontr = 1;
        } else {
          WatchLog("Application can not run (" + std::string(strerror(errno)) + ")");
        }
      } else {
        WatchLog("Socket is busy");
      }
      break;
    case 3:
      if (EngineEnded()) {
        EngineHasEnded();
        StavKontr = 2;
        Timer1.SetInterval(kRecoveryTickMs);
        WatchLog("Were registered, an application that ended");
      } else if (ControlPortFree()) {
        StavKontr = 0;
        WatchLog("Were registered, an application that ended (TCP socket free)");
        Timer1.SetInterval(kRecoveryTickMs);
      }
      break;
    default:
      break;
  }
}

}  // namespace kv::watchdog
