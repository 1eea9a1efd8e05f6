// The message records and rings between the engine thread and its two alert senders: the
// system-alert settings TEventsCfg, the queued e-mail TDefVyslZpravaMail with the mail ring,
// the queued SMS TDefVyslZprava with the SMS ring, and the producer's side of the mail ring,
// which the database executor uses for its table-failure mails. The senders themselves are
// engine/delivery/mailthread.h and engine/delivery/sms_sender.h.
//
// Thread rule: the engine thread is each ring's one producer, the sender thread its one
// consumer (platform/ring.h states the ordering). The rings are listed in globals.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ring.h"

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

// One queued SMS.
struct TDefVyslZprava {
  std::string Obsah;    // text (backslashes already turned into "/")
  std::string Cislo;    // destination number
  std::string SmsIp;    // gateway address
  std::string SmsPort;  // gateway TCP port
};

constexpr int32_t kSmsRingSize = 200;
using TSmsRing = TSpscRing<TDefVyslZprava, kSmsRingSize>;

// Queues one e-mail; engine thread only (TMailThread::PripravZpravu is this). Refused without
// a trace when Obs, Kam or smtp_hostname is empty after trimming blanks or equals "NULL" in
// any letter case; refused (logged in sms_email.log) when 199 entries wait.
TQueueResult QueueMail(const std::string& Obs, const std::string& Kam,
                       const std::string& smtp_hostname, uint16_t smtp_port,
                       const std::string& smtp_from, const std::string& smtp_sub,
                       const std::string& smtp_user, const std::string& smtp_psw);

}  // namespace kv
