#include "engine/main_thread.h"

#include <algorithm>

#include "engine/commands.h"
#include "engine/globals.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"

namespace kv {

std::unique_ptr<TMainThread> MainThread;
std::atomic<bool> StopRequested{false};
std::atomic<int32_t> PollThreadCount{0};
std::atomic<bool> PollThreadsExist{false};
std::atomic<bool> TrapListenerRuns{false};
std::atomic<int32_t> TrapHeartbeat{0};
std::atomic<int32_t> TrapRestartCountdown{0};
std::atomic<int32_t> TrapRestartPeriod{3600};
std::atomic<uint32_t> PollsHandled{0};
std::atomic<uint32_t> TrapsHandled{0};
std::atomic<int32_t> Citac61s{60};

namespace {

constexpr uint32_t kTurnMs = 5;
constexpr uint32_t kTimedJobsMs = 1000;
constexpr uint32_t kRetryMs = 10000;

// Decreases a counter shared with another thread when it is above 0.
void CountDown(std::atomic<int32_t>& c) {
  int32_t v = c.load(std::memory_order_acquire);
  while (v > 0 && !c.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
  }
}

}  // namespace

TMainThread::TMainThread() : TThread("TMainThread") {
  OldNowAccount = static_cast<int32_t>(Date());
}

TMainThread::~TMainThread() {
  // The owner stops the thread first (StopMainThread); this is the last resort.
  Terminate();
  WaitFor();
}

void TMainThread::Execute() {
  while (!Terminated()) {
    Sleep(kTurnMs);
    Turn();
  }
}

void TMainThread::Turn() {
  std::string command;
  if (CommandSlot.Take(command)) HandleCommand(*this, command);

  switch (Stav.load(std::memory_order_relaxed)) {
    case 0:
      Stav0Start();
      break;
    case 1:
      Stav1WaitStartDelay();
      break;
    case 2:
      // Reading the tables and starting to scan are added here by the scheduler.
      break;
    case 3:
      if (StopRequested.load(std::memory_order_acquire)) Stav.store(202, std::memory_order_release);
      break;
    case 100:
      if (TicksBetween(TmereniMainThread, GetTickCount()) > kRetryMs)
        Stav.store(2, std::memory_order_release);
      break;
    case 101:
      if (TicksBetween(TmereniMainThread, GetTickCount()) > kRetryMs)
        Stav.store(1, std::memory_order_release);
      break;
    case 202:
      // The poll workers are freed here before the final state.
      Stav.store(203, std::memory_order_release);
      break;
    default:  // 203: final
      break;
  }

  if (TicksBetween(TLastTick, GetTickCount()) >= kTimedJobsMs) TimedJobs();
}

void TMainThread::Stav0Start() {
  PrvniCteniDevices = true;
  DBThreadPripojena = false;
  LogTrap.store(false, std::memory_order_release);
  LogThread.store(false, std::memory_order_release);
  LogEmailSms.store(false, std::memory_order_release);
  TrapRestartPeriod.store(3600, std::memory_order_release);
  WriteLog("");
  WriteLog("Start pelrix 002");
  WriteLog("Start status (0)");
  // The device-state table is emptied here.
  Stav.store(1, std::memory_order_release);
  TmereniMainThread = GetTickCount();
  TLastTick = TmereniMainThread;
  // A negative delay in the settings file means no delay.
  DelayMainThread = static_cast<uint32_t>(std::max<int32_t>(0, ReadStartDelay()));
  DoMonitoringuZbyva.store(DelayMainThread / 1000, std::memory_order_release);
  WriteLog("End status=0 (Next=1)");
}

void TMainThread::Stav1WaitStartDelay() {
  uint32_t elapsed = TicksBetween(TmereniMainThread, GetTickCount());
  if (elapsed >= DelayMainThread || StartMonRucne.load(std::memory_order_acquire)) {
    EndStartDelay();
    return;
  }
  DoMonitoringuZbyva.store((DelayMainThread - elapsed) / 1000, std::memory_order_release);
}

void TMainThread::EndStartDelay() {
  // The demo data, the rebuild of today's day sums and the start of the trap listener come
  // first here; their failure leads to state 101.
  DoMonitoringuZbyva.store(0, std::memory_order_release);
  Stav.store(2, std::memory_order_release);
  WriteLog("End status=1 (Next=2)");
  WriteLog(DBThreadPripojena ? "DB1 connect ------- yes" : "DB1 connect --------- NO");
}

void TMainThread::TimedJobs() {
  // The 301-second job (state 3 only) and the device schedule run first.
  CountDown(TrapRestartCountdown);
  // The group summaries.
  CountDown(TrapHeartbeat);
  if (Citac61s.load(std::memory_order_acquire) > 0) {
    CountDown(Citac61s);
  } else {
    Citac61s.store(60, std::memory_order_release);
    // The MAC-conflict notice, the availability conversion and the heartbeat row.
  }
  TLastTick = GetTickCount();
  if (CitacCteniIni > 0) {
    --CitacCteniIni;
  } else {
    CitacCteniIni = 10;
    // The delivery of pending messages.
  }
}

void StartMainThread() {
  if (MainThread) return;
  CommandSlot.Clear();
  StopRequested.store(false, std::memory_order_release);
  Citac61s.store(60, std::memory_order_release);
  TrapHeartbeat.store(10, std::memory_order_release);
  PollsHandled.store(0, std::memory_order_release);
  TrapsHandled.store(0, std::memory_order_release);
  PollThreadsExist.store(false, std::memory_order_release);
  TrapListenerRuns.store(false, std::memory_order_release);
  PollThreadCount.store(0, std::memory_order_release);
  // The device table is emptied and the SMS and e-mail senders are started here.
  MainThread = std::make_unique<TMainThread>();
  MainThread->Start();
}

void StopMainThread() {
  if (!MainThread) return;
  StopRequested.store(true, std::memory_order_release);
  if (PollThreadsExist.load(std::memory_order_acquire)) {
    // The engine thread frees its poll workers itself (states 202, 203); a thread that has left
    // its loop counts as done.
    while (MainThread->Stav.load(std::memory_order_acquire) != 203 && !MainThread->Finished())
      Sleep(kTurnMs);
  }
  MainThread->Terminate();
  MainThread->WaitFor();
  if (MainThread->DBThreadPripojena) MainThread->CloseDatabase();
  MainThread->FrontaProVyslane.clear();
  MainThread->FrontaTimeoutu.clear();
  MainThread.reset();
  // The trap listener and its records are freed here (when it runs), then the SMS and e-mail
  // senders are stopped; messages still queued are dropped.
  TrapListenerRuns.store(false, std::memory_order_release);
}

}  // namespace kv
