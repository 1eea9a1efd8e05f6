// The engine's e-mail queue: its alert settings record TEventsCfg, the queue entry
// TDefVyslZpravaMail, the mail ring that hands entries from the engine thread to the mail
// sender thread, and TMailThread, the sender.
//
// DESIGN: one producer (the engine thread, through TMailThread::PripravZpravu) and one
// consumer (the TMailThread) share MailRing without a lock. The producer fills an entry
// completely and then publishes MailWriteIdx (release); the consumer reads MailWriteIdx
// (acquire) before the entry, copies the entry out, and publishes MailReadIdx (release) only
// when it no longer needs the entry; the producer reads MailReadIdx (acquire) for its full
// test. Equal indices mean empty; at most 199 entries wait. The globals are listed in
// engine/globals.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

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

constexpr int32_t kMailRingSize = 200;

// The consumer's side of the ring, for the mail thread (and tests). Only one thread may
// consume. MailRingPeek copies the oldest waiting entry (false when the ring is empty) and
// leaves it in place; MailRingDrop releases it to the producer.
bool MailRingPeek(TDefVyslZpravaMail& out);
void MailRingDrop();
// Entries waiting (0 .. 199).
int32_t MailRingWaiting();
// Empties the ring (both indices 0). Only while neither side runs.
void MailRingReset();

// The mail sender thread. It takes one entry at a time into its own fields, sends it once
// through the SMTP client with the account of the entry, logs the outcome and drops it.
class TMailThread : public TThread {
 public:
  // StavMail 0 and both ring indices 0 (waiting entries are discarded). Start() runs it.
  TMailThread();

  // Queues one e-mail; engine thread only. Refused (false, without a trace) when Obs, Kam
  // or smtp_hostname is empty after trimming blanks or equals "NULL" in any letter case, and
  // when 199 entries are waiting. True when queued.
  static bool PripravZpravu(const std::string& Obs, const std::string& Kam,
                            const std::string& smtp_hostname, uint16_t smtp_port,
                            const std::string& smtp_from, const std::string& smtp_sub,
                            const std::string& smtp_user, const std::string& smtp_psw);

  // The thread's own state; touched only by the thread once it runs.
  int32_t StavMail = 0;  // 0 idle, 1 sending
  std::string MailKam, MailObsah, Mail_smtp_hostname;
  uint16_t Mail_smtp_port = 0;
  std::string Mail_smtp_from, Mail_smtp_sub, Mail_smtp_user, Mail_smtp_psw;

  // The sending loop (Execute) comes with the alert senders.
};

}  // namespace kv
