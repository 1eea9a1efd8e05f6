/*
 * Passes mails from the check thread to an SMTP server through a ring with one writer and one
 * reader. PripravZpravu fills an entry; the mail thread's Execute copies the head entry in state
 * 0, tries to deliver it in state 1 and drops it only after success, with MailRetryPause holding
 * back the next try after a failure. Construction empties the ring before the thread starts.
 */
#include "watchdog/mail_sender.h"

#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/text.h"
#include "protocols/smtpsend.h"
#include "watchdog/globals.h"

namespace kv::watchdog {

TMailQueue MailQueue;
std::unique_ptr<TMailThread> MailThread;

int32_t MailQueueWaiting() {
  return MailQueue.Waiting();
}

void ResetMailQueue() {
  MailQueue.Reset();
}

// Doubles from 10000 and cuts at 600000: four failures give 80000, seven reach 640000 and so give
// 600000. The loop ends at the limit, so a huge count neither overflows nor runs long.
uint32_t MailRetryPause(uint32_t failures) {
  uint64_t pause = kMailFirstRetryMs;
  for (uint32_t i = 1; i < failures && pause < kMailMaxRetryMs; ++i) pause *= 2;
  return pause > kMailMaxRetryMs ? kMailMaxRetryMs : static_cast<uint32_t>(pause);
}

std::vector<std::string> BuildMailLines(const std::string& from, const std::string& to,
                                        const std::string& subject, const std::string& body) {
  return {"Content-Type: text/plain;charset=\"ISO-8859-2\"",
          "From: " + from,
          "To: " + to,
          "Date: " + FormatRfc822(Now()),
          "Subject: " + subject,
          kXMailerLine,
          "",
          ExpandLineBreaks(body)};
}

bool TMailThread::PripravZpravu(const std::string& Obs, const std::string& Kam) {
  if (Kam.empty()) return false;
  bool queued = MailQueue.PushWith([&](TDefVyslZpravaMail& e) {
    e.Obsah = Obs;
    e.Kam = Kam;
  });
  if (!queued) WatchLog("Mail queue full, mail not queued: " + Obs);
  return queued;
}

TMailThread::TMailThread() : TThread("TMailThread") {
  ResetMailQueue();
  Start();
}

TMailThread::~TMailThread() {
  Stop();
}

// Terminate comes first: when stop_ breaks off a conversation, the loop must already see the
// request to end instead of going on.
void TMailThread::Stop() {
  Terminate();
  stop_.Stop();
  WaitFor();
}

bool TMailThread::SendMailInHand() {
  std::string from, subject, server, user, password;
  {
    std::lock_guard<std::mutex> lock(EventsCfgLock);
    from = EventsCfg.Emailod;
    subject = EventsCfg.EmailSub;
    server = EventsCfg.EmailIp + ":" + EventsCfg.EmailPort;
    user = EventsCfg.EmailUzivJmeno;
    password = EventsCfg.EmailHeslo;
  }
  attempts_.fetch_add(1, std::memory_order_acq_rel);
  // Works from the copies, so EventsCfgLock is not held while the server answers.
  return SendRawMail(from, MailKam, server, BuildMailLines(from, MailKam, subject, MailObsah), user,
                     password, &stop_);
}

void TMailThread::Execute() {
  while (!Terminated()) {
    if (StavMail_.load(std::memory_order_relaxed) == 0) {
      const TDefVyslZpravaMail* e = MailQueue.Front();
      bool paused =
          failures_ > 0 && TicksBetween(lastFailTick_, GetTickCount()) < MailRetryPause(failures_);
      if (e && !paused) {
        MailKam = e->Kam;
        MailObsah = e->Obsah;
        StavMail_.store(1, std::memory_order_release);
      }
    } else {
      if (SendMailInHand()) {
        failures_ = 0;
        MailQueue.Drop();
        delivered_.fetch_add(1, std::memory_order_acq_rel);
      } else {
        ++failures_;
        lastFailTick_ = GetTickCount();
      }
      StavMail_.store(0, std::memory_order_release);
    }
    Sleep(5);
  }
}

void StartAlertThreads() {
  MailThread = std::make_unique<TMailThread>();
}

void StopAlertThreads() {
  if (!MailThread) return;
  MailThread->Stop();
  MailThread.reset();
}

}  // namespace kv::watchdog
