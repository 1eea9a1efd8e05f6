/*
 * Hands mails from the engine thread to the mail sender through MailRing, a ring shared by both
 * sides. QueueMail screens the texts and fills an entry; the sender peeks a copy, then drops the
 * entry. Until that drop the mail stays at the front, so a second peek returns the same one.
 */
#include "engine/core/message_rings.h"

#include "engine/core/globals.h"
#include "platform/logfiles.h"
#include "platform/text.h"

namespace kv {

namespace {

// Empty after trimming blanks, or the word NULL in any letter case.
bool Unusable(const std::string& s) {
  std::string t = Trim(s);
  return t.empty() || SameText(t, "NULL");
}

}  // namespace

bool MailRingPeek(TDefVyslZpravaMail& out) {
  const TDefVyslZpravaMail* e = MailRing.Front();
  if (!e) return false;
  out = *e;
  return true;
}

void MailRingDrop() {
  MailRing.Drop();
}
int32_t MailRingWaiting() {
  return MailRing.Waiting();
}
void MailRingReset() {
  MailRing.Reset();
}

TQueueResult QueueMail(const std::string& Obs, const std::string& Kam,
                       const std::string& smtp_hostname, uint16_t smtp_port,
                       const std::string& smtp_from, const std::string& smtp_sub,
                       const std::string& smtp_user, const std::string& smtp_psw, uint32_t logId) {
  if (Unusable(Obs) || Unusable(Kam) || Unusable(smtp_hostname)) return TQueueResult::Refused;
  // The lambda assigns all nine fields of the record, so nothing an entry held before can leak
  // into this mail.
  bool queued = MailRing.PushWith([&](TDefVyslZpravaMail& e) {
    e.LogId = logId;
    e.Obsah = Obs;
    e.Kam = Kam;
    e.smtp_hostname = smtp_hostname;
    e.smtp_port = smtp_port;
    e.smtp_from = smtp_from;
    e.smtp_sub = smtp_sub;
    e.smtp_user = smtp_user;
    e.smtp_psw = smtp_psw;
  });
  if (queued) return TQueueResult::Queued;
  WriteSmsMailLog("E-mail queue full, e-mail not queued " + Kam + ", " + Obs);
  return TQueueResult::Full;
}

}  // namespace kv
