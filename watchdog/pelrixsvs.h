// TPelRixSvs, the watchdog service "PelRixSvs" (shown as "PelRixSvc"): it keeps the engine
// KVarlon running. A timer step on the service's main loop watches the engine process and the
// engine's control port and moves through four states:
//   0 start    the port is free: start the engine, then test every 5000 ms (state 1);
//   1 running  the process ended: state 2; the port is free while it lives: state 3;
//   2 ended    restart the engine when the port is free ("Socket is busy" otherwise);
//   3 port free while the process lives: back to 2 when it ends, or to 0 (a new engine is
//              started, the old one left running untracked) when the port stays free.
// After every step a check thread that reported a failed select is restarted. The heartbeat
// check and the mail thread run beside it (heartbeat_check.h, mail_sender.h).
//
// Thread rule: the handlers and the timer step may run on different threads; the step and
// ServiceStop are serialised by a lock, and once the stop has begun no step starts an engine
// or restarts the threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/service.h"

namespace kv::watchdog {

class TPelRixSvs : public TService {
 public:
  // ServiceCreate.
  TPelRixSvs();
  // ServiceDestroy.
  ~TPelRixSvs() override;

  void ServiceCreate();
  void ServiceStart(bool& Started);
  void ServiceExecute();
  void ServiceStop(bool& Stopped);
  void ServiceDestroy();
  // One supervision step.
  void Timer1Timer();

  std::atomic<int32_t> StavKontr{0};
  // Ends in a row within kQuickEndMs of their start that make the mail.
  static constexpr int32_t kQuickEndsMailed = 3;
  static constexpr uint32_t kQuickEndMs = 60000;
  TServiceTimer Timer1;

  // The number of supervision steps run so far (for diagnosis and tests).
  uint32_t Steps() const { return steps_.load(std::memory_order_acquire); }

 protected:
  void DoStart(bool& started) override { ServiceStart(started); }
  void DoExecute() override { ServiceExecute(); }
  void DoStop(bool& stopped) override { ServiceStop(stopped); }

 private:
  void Step();
  // An engine that ended: counts the ends within a minute of the start, in a row, and leaves
  // the count for the check thread's mail when it reaches kQuickEndsMailed (once per run of
  // such ends).
  void EngineHasEnded();

  std::mutex stepLock_;
  uint32_t engineStartTick_ = 0;  // main thread: the tick count of the last start
  int32_t quickEnds_ = 0;         // main thread: ends within a minute of the start, in a row
  bool stopping_ = false;         // under stepLock_
  std::atomic<uint32_t> steps_{0};
};

}  // namespace kv::watchdog
