/*
 * Sends queued e-mails one at a time on a thread of their own. Execute copies the front entry of
 * MailRing into the thread's fields, sends it, pushes the outcome to MailReports and only then
 * releases the entry. StartSmsMailThreads and StopSmsMailThreads control the life of this thread
 * and of the SMS sender.
 */
#include "engine/delivery/mailthread.h"

#include "engine/core/globals.h"
#include "engine/delivery/sms_sender.h"
#include "platform/crash.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/text.h"
#include "protocols/smtpsend.h"

namespace kv {

std::unique_ptr<TMailThread> MailThread;
std::unique_ptr<TSmsMailThread> SmsMailThread;

namespace {

// Each CR and each LF is replaced on its own, so a CR LF pair leaves two blanks and the length
// stays the same.
std::string OneHeaderLine(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

}  // namespace

// For a mail not accepted, 550 gives Refused, while 451 or 0 (no reply) gives Retry.
TDeliveryOutcome MailOutcome(bool accepted, int32_t replyCode) {
  if (accepted) return TDeliveryOutcome::Accepted;
  return replyCode >= 500 && replyCode <= 599 ? TDeliveryOutcome::Refused : TDeliveryOutcome::Retry;
}

std::vector<std::string> BuildMailLines(const std::string& from, const std::string& to,
                                        const std::string& subject, const std::string& body) {
  return {"Content-Type: text/plain;charset=\"ISO-8859-2\"",
          "From: " + OneHeaderLine(from),
          "To: " + OneHeaderLine(to),
          "Date: " + FormatRfc822(Now()),
          "Subject: " + OneHeaderLine(subject),
          kEngineXMailerLine,
          "",
          ExpandLineBreaks(body)};
}

// The rings are reset before Start, while this thread is not yet using them.
TMailThread::TMailThread() : TThread("TMailThread") {
  MailRingReset();
  MailReports.Reset();
}

TMailThread::~TMailThread() {
  // The running thread uses the members, so it must have ended before they are destroyed. After
  // StopSmsMailThreads this is a second Stop on the same object.
  Stop();
}

TQueueResult TMailThread::PripravZpravu(const std::string& Obs, const std::string& Kam,
                                        const std::string& smtp_hostname, uint16_t smtp_port,
                                        const std::string& smtp_from, const std::string& smtp_sub,
                                        const std::string& smtp_user, const std::string& smtp_psw,
                                        uint32_t logId) {
  return QueueMail(Obs, Kam, smtp_hostname, smtp_port, smtp_from, smtp_sub, smtp_user, smtp_psw,
                   logId);
}

void TMailThread::Stop() {
  // The flag is set before the connection is broken, so the loop finds it set when the send
  // returns and takes no further mail.
  Terminate();
  stop_.Stop();
  WaitFor();
}

bool TMailThread::SendMailInHand(int32_t& replyCode) {
  std::string server = Mail_smtp_hostname + ":" + IntToStr(Mail_smtp_port);
  return SendRawMail(Mail_smtp_from, MailKam, server,
                     BuildMailLines(Mail_smtp_from, MailKam, Mail_smtp_sub, MailObsah),
                     Mail_smtp_user, Mail_smtp_psw, &stop_, &replyCode);
}

void TMailThread::Execute() {
  while (!Terminated()) {
    // An idle thread looks at the ring about every 5 ms.
    Sleep(5);
    if (StavMail == 0) {
      const TDefVyslZpravaMail* e = MailRing.Front();
      if (!e) continue;
      // The fields are copies because the log lines below still need the texts after Drop has
      // released the entry.
      MailLogId = e->LogId;
      MailKam = e->Kam;
      MailObsah = e->Obsah;
      Mail_smtp_hostname = e->smtp_hostname;
      Mail_smtp_port = e->smtp_port;
      Mail_smtp_from = e->smtp_from;
      Mail_smtp_sub = e->smtp_sub;
      Mail_smtp_user = e->smtp_user;
      Mail_smtp_psw = e->smtp_psw;
      StavMail = 1;
    }
    bool sent = false;
    int32_t replyCode = 0;
    // An exception leaves sent false, so the mail is still reported, dropped and logged, and the
    // loop goes on.
    try {
      sent = SendMailInHand(replyCode);
    } catch (const std::exception& ex) {
      ReportException("TMailThread.SendMailInHand", ex.what());
    }
    // The outcome before the drop: once the entry is released the engine thread may queue
    // its row again, and it must know first that the row is no longer in flight.
    if (MailLogId != 0)
      PushReport(MailReports, {MailLogId, MailOutcome(sent, replyCode)},
                 [this] { return !Terminated(); });
    MailRing.Drop();
    if (!sent)
      WriteSmsMailLog("Error by sending e-mail " + MailKam + ", " + MailObsah);
    else if (LogEmailSms.load(std::memory_order_acquire))
      WriteSmsMailLog("Sending e-mail " + MailKam + ", " + MailObsah);
    StavMail = 0;
    // Counted last, so whoever sees the new count knows the report, the drop and any log line are
    // done.
    handled_.fetch_add(1, std::memory_order_acq_rel);
  }
  // What is still queued is not sent in this run: the row of each such mail keeps its 1 for
  // the next start.
  while (const TDefVyslZpravaMail* e = MailRing.Front()) {
    // The texts are read through e, so the line is written before Drop.
    WriteSmsMailLog(std::string(e->LogId != 0 ? "E-mail kept for the next start "
                                              : "E-mail dropped at the stop ") +
                    e->Kam + ", " + e->Obsah);
    MailRing.Drop();
  }
}

void StartSmsMailThreads() {
  // An existing thread is left alone, so a repeated start does not empty its ring.
  if (!SmsMailThread) {
    SmsMailThread = std::make_unique<TSmsMailThread>();
    SmsMailThread->Start();
  }
  if (!MailThread) {
    MailThread = std::make_unique<TMailThread>();
    MailThread->Start();
  }
}

void StopSmsMailThreads() {
  if (SmsMailThread) {
    // Stop returns after the thread has ended; only then is the object freed.
    SmsMailThread->Stop();
    SmsMailThread.reset();
  }
  if (MailThread) {
    MailThread->Stop();
    MailThread.reset();
  }
}

}  // namespace kv
