// The engine's e-mail sender: its alert settings record TEventsCfg, the queue entry
// TDefVyslZpravaMail, the mail ring that hands entries from the engine thread to the mail
// sender thread, TMailThread, the sender, and the start and stop of both alert threads (the
// SMS sender is engine/delivery/sms_sender.h).
//
// The mail thread takes one entry at a time into its own fields, sends it once through the
// SMTP client with the account that came with the entry, logs the outcome in sms_email.log
// and drops it: a failed mail is logged and not tried again. The header lines name
// ISO-8859-2, the charset in which the SMTP client puts the whole message on the wire.
//
// Thread rule: the engine thread is the ring's one producer (PripravZpravu), the mail thread
// its one consumer (ring.h states the ordering). The globals are listed in engine/core/globals.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/connection_stop.h"
#include "platform/ring.h"
#include "platform/thread.h"

namespace kv {

// The engine's system-alert settings, from section WarningCfg of pelrix.ini.
struct TEventsCfg {
  bool GlobalLog = false;      // enabled: system alert mails on
  std::string EmailIp;         // SmtpHostname
  std::string EmailPort;       // SmtpPort (decimal text)
  std::string EmailKam;        // SmtpDest: recipient(s)
  std::string Emailod;         // SmtpFrom: sender address
  std::string EmailSub;        // SmtpSub: subject
  std::string EmailUzivJmeno;  // SmptUser: SMTP user name
  std::string EmailHeslo;      // SmtpPsw: SMTP password
};

// One queued e-mail, with the SMTP account it is to be sent through.
struct TDefVyslZpravaMail {
  std::string Obsah;  // body
  std::string Kam;    // recipients, comma-separated
  std::string smtp_hostname;
  uint16_t smtp_port = 0;
  std::string smtp_from;
  std::string smtp_sub;
  std::string smtp_user;
  std::string smtp_psw;
};

// What became of a message handed to a sender's queue.
enum class TQueueResult {
  Queued,   // in the ring
  Refused,  // not usable (empty, "NULL", a bad number): it will never be sent
  Full,     // the ring holds 199 entries; nothing was queued, a later call may succeed
};

constexpr int32_t kMailRingSize = 200;
using TMailRing = TSpscRing<TDefVyslZpravaMail, kMailRingSize>;

// The X-mailer header line of every mail.
inline constexpr const char* kEngineXMailerLine = "X-mailer: KVarlon smtpsend";

// The consumer's side of the mail ring, for the mail thread and tests. MailRingPeek copies
// the oldest waiting entry (false when the ring is empty) and leaves it in place;
// MailRingDrop releases it to the producer.
bool MailRingPeek(TDefVyslZpravaMail& out);
void MailRingDrop();
// Entries waiting (0 .. 199).
int32_t MailRingWaiting();
// Empties the ring (both indices 0). Only while neither side runs.
void MailRingReset();

// The text with every two-character sequence backslash-n replaced by CR LF.
std::string ExpandLineBreaks(const std::string& text);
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
  // refused (logged in sms_email.log) when 199 entries wait.
  static TQueueResult PripravZpravu(const std::string& Obs, const std::string& Kam,
                                    const std::string& smtp_hostname, uint16_t smtp_port,
                                    const std::string& smtp_from, const std::string& smtp_sub,
                                    const std::string& smtp_user, const std::string& smtp_psw);

  // Asks the loop to end and ends a conversation in progress at once (its mail counts as
  // failed); then waits for the thread.
  void Stop();

  // Mails taken from the ring and finished (sent or failed), for tests and diagnosis.
  uint32_t Handled() const { return handled_.load(std::memory_order_acquire); }

  // The thread's own state; touched only by the thread once it runs.
  int32_t StavMail = 0;  // 0 idle, 1 sending
  std::string MailKam, MailObsah, Mail_smtp_hostname;
  uint16_t Mail_smtp_port = 0;
  std::string Mail_smtp_from, Mail_smtp_sub, Mail_smtp_user, Mail_smtp_psw;

 protected:
  void Execute() override;

 private:
  // Sends the mail in hand once; true when the server accepted it.
  bool SendMailInHand();

  TConnectionStop stop_;
  std::atomic<uint32_t> handled_{0};
};

class TSmsMailThread;

// Creates and starts the SMS sender, then the mail sender (each empties its ring). Called by
// the engine start.
void StartSmsMailThreads();
// Stops the SMS sender, waits for it and frees it, then the same for the mail sender; a
// connection in progress is ended at once. Messages still queued are lost. Called by the
// engine stop.
void StopSmsMailThreads();

}  // namespace kv
