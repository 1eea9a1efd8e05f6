// The watchdog's mail sender: a ring of queued mails and the thread that sends them, one at a
// time, through SendRawMail with the SMTP settings of EventsCfg as they are at the moment of
// sending (so a change of the settings file reaches the next mail).
//
// A mail that is not delivered stays at the head of the ring and is tried again; the mails
// behind it wait. Retries are paced so that a refusing server is not flooded: the first retry
// comes 10 s after the failure, every further one waits twice as long as the one before, up to
// 10 minutes between attempts; a delivery resets the pace. A mail is never given up.
//
// The ring holds 200 entries, so at most 199 mails wait. A mail queued into a full ring is
// refused (and the refusal logged); the mails already waiting are kept.
//
// Stopping the thread ends a conversation in progress at once (its socket is shut down), so a
// stop never waits for a silent server's reply time-out; that mail stays queued.
//
// Thread rule: one writer (the check thread, through PripravZpravu) and one reader (the mail
// thread) share the ring (platform/ring.h states its ordering). The SMTP settings are copied
// under EventsCfgLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/connection_stop.h"
#include "platform/ring.h"
#include "platform/thread.h"

namespace kv::watchdog {

struct TDefVyslZpravaMail {
  std::string Obsah;  // the body
  std::string Kam;    // recipients, comma-separated
};

inline constexpr int kMailQueueSize = 200;
// The pause before the first retry of a mail that failed, and the longest pause.
inline constexpr uint32_t kMailFirstRetryMs = 10000;
inline constexpr uint32_t kMailMaxRetryMs = 600000;
// The X-mailer header of every mail.
inline constexpr const char* kXMailerLine = "X-mailer: KVarlon smtpsend";

using TMailQueue = TSpscRing<TDefVyslZpravaMail, kMailQueueSize>;
extern TMailQueue MailQueue;

// The number of mails waiting in the ring.
int32_t MailQueueWaiting();
// Empties the ring (both indices 0). Only while no mail thread runs and nobody queues.
void ResetMailQueue();

// The pause after `failures` (>= 1) failed attempts in a row.
uint32_t MailRetryPause(uint32_t failures);

// The lines of one mail: the header lines, an empty line and the body (escapes expanded).
std::vector<std::string> BuildMailLines(const std::string& from, const std::string& to,
                                        const std::string& subject, const std::string& body);

class TMailThread : public TThread {
 public:
  // StavMail 0, the ring emptied, the thread started.
  TMailThread();
  ~TMailThread() override;

  // Queues a mail for `Kam`. An empty `Kam` queues nothing; a full ring refuses the mail.
  // True when it was queued. Called by the check thread (the ring's one writer).
  static bool PripravZpravu(const std::string& Obs, const std::string& Kam);

  // Asks the loop to end, ends a conversation in progress at once, and waits for the thread.
  void Stop();

  int32_t StavMail() const { return StavMail_.load(std::memory_order_acquire); }
  // Delivery attempts made and mails delivered by this thread (for tests and diagnosis).
  uint32_t Attempts() const { return attempts_.load(std::memory_order_acquire); }
  uint32_t Delivered() const { return delivered_.load(std::memory_order_acquire); }

 protected:
  void Execute() override;

 private:
  // One attempt at the mail in hand; true when the server accepted it.
  bool SendMailInHand();

  TConnectionStop stop_;
  std::atomic<int32_t> StavMail_{0};
  std::string MailKam;
  std::string MailObsah;
  uint32_t failures_ = 0;      // failed attempts in a row of the mail at the head
  uint32_t lastFailTick_ = 0;  // tick count of the last failure
  std::atomic<uint32_t> attempts_{0};
  std::atomic<uint32_t> delivered_{0};
};

extern std::unique_ptr<TMailThread> MailThread;

// Creates and starts the mail thread.
void StartAlertThreads();
// Ends the mail thread, waits for it and frees it.
void StopAlertThreads();

}  // namespace kv::watchdog
