// The engine's e-mail sender: its alert settings record TEventsCfg, the queue entry
// TDefVyslZpravaMail, the mail ring that hands entries from the engine thread to the mail
// sender thread, TMailThread, the sender, and the start and stop of both alert threads (the
// SMS sender is engine/delivery/sms_sender.h).
//
// The mail thread takes one entry at a time into its own fields, sends it once through the
// SMTP client with the account that came with the entry, logs a failure in sms_email.log and
// drops it. The header lines name ISO-8859-2, the charset in which the SMTP client puts the
// whole message on the wire.
//
// Exactly-once delivery of the alert rows: an entry made from a row of table `log` carries its
// log_id, and the sender tells the engine thread what became of it through a second ring, the
// report ring (TDeliveryReport, engine/core/message_rings.h): accepted by the server (its reply
// to the data), refused for good (a 5xx reply), or not sent for now (a 4xx reply, a connection
// refused or dropped, the engine stopping). The engine thread marks a row handed over only on
// the first two and offers the row again at a later round on the third
// (engine/delivery/pending_messages.h). Entries without a row (system mails, the MAC-conflict
// notice) report nothing.
//
// Thread rule: the engine thread is the mail ring's one producer (PripravZpravu) and the
// report ring's one consumer, the mail thread the other side of both (ring.h states the
// ordering). The globals are listed in engine/core/globals.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/message_rings.h"
#include "platform/connection_stop.h"
#include "platform/datetime.h"
#include "platform/ring.h"
#include "platform/thread.h"

namespace kv {

// What became of one send: the outcome for the report ring, from the server's last reply
// code (0 when none came: the connection was refused, dropped or stopped).
TDeliveryOutcome MailOutcome(bool accepted, int32_t replyCode);

// The message lines of one mail: Content-Type, From, To, Date (now, RFC 822 with the zone
// offset), Subject, X-mailer, an empty line and the body with its line breaks expanded. CR or
// LF inside a header value becomes a blank, so a value cannot add header lines.
std::vector<std::string> BuildMailLines(const std::string& from, const std::string& to,
                                        const std::string& subject, const std::string& body);

class TMailThread : public TThread {
 public:
  // StavMail 0 and the ring emptied (waiting entries are discarded). Start() runs it.
  TMailThread();
  ~TMailThread() override;

  // Queues one e-mail; engine thread only. Refused without a trace when Obs, Kam or
  // smtp_hostname is empty after trimming blanks or equals "NULL" in any letter case;
  // refused (logged in sms_email.log) when 199 entries wait. `logId` names the row of table
  // `log` it was made from (0: none); its outcome is reported on MailReports.
  static TQueueResult PripravZpravu(const std::string& Obs, const std::string& Kam,
                                    const std::string& smtp_hostname, uint16_t smtp_port,
                                    const std::string& smtp_from, const std::string& smtp_sub,
                                    const std::string& smtp_user, const std::string& smtp_psw,
                                    uint32_t logId = 0);

  // Asks the loop to end and ends a conversation in progress at once (its mail counts as
  // failed, not sent for now); then waits for the thread, which logs and drops every entry
  // still queued.
  void Stop();

  // Mails taken from the ring and finished (sent or failed), for tests and diagnosis.
  uint32_t Handled() const { return handled_.load(std::memory_order_acquire); }

  // The thread's own state; touched only by the thread once it runs.
  int32_t StavMail = 0;  // 0 idle, 1 sending
  uint32_t MailLogId = 0;
  std::string MailKam, MailObsah, Mail_smtp_hostname;
  uint16_t Mail_smtp_port = 0;
  std::string Mail_smtp_from, Mail_smtp_sub, Mail_smtp_user, Mail_smtp_psw;

 protected:
  void Execute() override;

 private:
  // Sends the mail in hand once; true when the server accepted it. `replyCode` gets the
  // server's last reply code (0 when none came).
  bool SendMailInHand(int32_t& replyCode);

  TConnectionStop stop_;
  std::atomic<uint32_t> handled_{0};
};

class TSmsMailThread;

// MailThread, SmsMailThread: created and started by StartSmsMailThreads, stopped and freed by
// StopSmsMailThreads (SMS sender first), both called on the thread that starts and stops the
// engine; nothing else touches the objects.
extern std::unique_ptr<TMailThread> MailThread;
extern std::unique_ptr<TSmsMailThread> SmsMailThread;

// Creates and starts the SMS sender, then the mail sender (each empties its ring). Called by
// the engine start.
void StartSmsMailThreads();
// Stops the SMS sender, waits for it and frees it, then the same for the mail sender; a
// connection in progress is ended at once. Messages still queued are lost. Called by the
// engine stop.
void StopSmsMailThreads();

}  // namespace kv
