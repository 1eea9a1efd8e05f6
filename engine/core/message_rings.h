// The message records and rings between the engine thread and its two alert senders: the
// system-alert settings TEventsCfg, the queued e-mail TDefVyslZpravaMail with the mail ring,
// the queued SMS TDefVyslZprava with the SMS ring, and the producer's side of the mail ring,
// which the database executor uses for its table-failure mails; and the report rings by which
// each sender tells the engine thread what became of an entry made from a row of table `log`
// (engine/delivery/pending_messages.h). The senders themselves are
// engine/delivery/mailthread.h and engine/delivery/sms_sender.h.
//
// Thread rule: the engine thread is each queue ring's one producer and each report ring's one
// consumer, the sender thread the other side (platform/ring.h states the ordering). The rings
// are listed in globals.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"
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
  uint32_t LogId = 0;  // the row of table `log` it was made from; 0: none (nothing reported)
  std::string Obsah;   // body
  std::string Kam;     // recipients, comma-separated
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
  uint32_t LogId = 0;   // the row of table `log` it was made from; 0: none (nothing reported)
  std::string Obsah;    // text (backslashes already turned into "/")
  std::string Cislo;    // destination number
  std::string SmsIp;    // gateway address
  std::string SmsPort;  // gateway TCP port
};

constexpr int32_t kSmsRingSize = 200;
using TSmsRing = TSpscRing<TDefVyslZprava, kSmsRingSize>;

// What a sender tells the engine thread about an entry made from a row of table `log`.
enum class TDeliveryOutcome : uint8_t {
  Accepted,  // the server or the modem accepted it (the reply to the data, the OK to the text)
  Refused,   // refused for good (a 5xx reply): never to be sent
  Taken,     // the gateway took the whole text but the connection ended before its OK: it may
             // have gone out, so it is not sent again
  Retry,     // not sent for now (4xx, a connection refused or dropped, AT-NAK, NOT-OK, a stop)
};
struct TDeliveryReport {
  uint32_t LogId = 0;
  TDeliveryOutcome Outcome = TDeliveryOutcome::Retry;
};
// A sender's reports, one per entry with a row. The engine thread keeps at most
// kReportRingSize - 1 rows of a channel in flight (queued and not yet reported back), so the
// sender never finds its report ring full.
constexpr int32_t kReportRingSize = 200;
using TReportRing = TSpscRing<TDeliveryReport, kReportRingSize>;
// Pushes `r` onto `ring`; should the ring be full after all, waits in 5-ms steps while `wait`
// says so. False when the report could not be given (the row is then offered again at the
// next start, as one that was never sent).
template <class Wait>
bool PushReport(TReportRing& ring, const TDeliveryReport& r, Wait&& wait) {
  while (!ring.Push(r)) {
    if (!wait()) return false;
    Sleep(5);
  }
  return true;
}

// Queues one e-mail; engine thread only (TMailThread::PripravZpravu is this). Refused without
// a trace when Obs, Kam or smtp_hostname is empty after trimming blanks or equals "NULL" in
// any letter case; refused (logged in sms_email.log) when 199 entries wait. `logId` names the
// row of table `log` it was made from (0: none); its outcome is reported on MailReports.
TQueueResult QueueMail(const std::string& Obs, const std::string& Kam,
                       const std::string& smtp_hostname, uint16_t smtp_port,
                       const std::string& smtp_from, const std::string& smtp_sub,
                       const std::string& smtp_user, const std::string& smtp_psw,
                       uint32_t logId = 0);

}  // namespace kv
