// The one definition of every shared item of globals.h, whatever room writes it.
#include "engine/core/globals.h"

namespace kv {

std::atomic<bool> TcpSocketsReady{false};
std::atomic<bool> TcpBindOk{false};
std::atomic<bool> TcpBindFailed{false};
std::atomic<int32_t> TcpState{0};
std::atomic<bool> TcpDebugAccess{false};
TCommandSlot CommandSlot;
TEventsCfg EventsCfg;
std::atomic<bool> LogTrap{false};
std::atomic<bool> LogThread{false};
std::atomic<bool> LogEmailSms{false};
TMailRing MailRing;
TSmsRing SmsRing;
TReportRing MailReports;
TReportRing SmsReports;
std::atomic<int32_t> MainStav{0};
std::atomic<bool> StopRequested{false};
std::atomic<int32_t> PollThreadCount{0};
std::atomic<bool> PollThreadsCreated{false};
std::atomic<bool> TrapListenerRuns{false};
std::atomic<int32_t> TrapHeartbeat{0};
std::atomic<int32_t> TrapRestartCountdown{0};
// One hour, in force until the engine thread stores another period.
std::atomic<int32_t> TrapRestartPeriod{3600};
std::atomic<uint32_t> PollsHandled{0};
std::atomic<uint32_t> TrapsHandled{0};
std::atomic<int32_t> Citac61s{60};

void TCommandSlot::Store(std::string text) {
  // The caller's copy of the text was made before the lock is taken, so only a move happens under
  // it.
  std::lock_guard<std::mutex> g(lock);
  CommandText = std::move(text);
  CommandPending = true;
}

bool TCommandSlot::Take(std::string& text) {
  std::lock_guard<std::mutex> g(lock);
  // The flag decides, not the text: a stored empty command is still taken once. After Store("a")
  // and Store("b"), one Take yields "b" and the next returns false.
  if (!CommandPending) return false;
  text = std::move(CommandText);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  CommandText.clear();
  CommandPending = false;
  return true;
}

// Drops a command still waiting; one already taken is unaffected.
void TCommandSlot::Clear() {
  std::lock_guard<std::mutex> g(lock);
  CommandText.clear();
  CommandPending = false;
}

}  // namespace kv
