#include "engine/mailthread.h"

#include "engine/globals.h"
#include "platform/text.h"

namespace kv {

std::array<TDefVyslZpravaMail, kMailRingSize> MailRing;
std::atomic<int32_t> MailWriteIdx{0};
std::atomic<int32_t> MailReadIdx{0};

namespace {

int32_t NextIdx(int32_t i) { return i + 1 >= kMailRingSize ? 0 : i + 1; }

// Empty after trimming blanks, or the word NULL in any letter case.
bool Unusable(const std::string& s) {
  std::string t = Trim(s);
  return t.empty() || SameText(t, "NULL");
}

}  // namespace

bool MailRingPeek(TDefVyslZpravaMail& out) {
  int32_t r = MailReadIdx.load(std::memory_order_relaxed);
  if (MailWriteIdx.load(std::memory_order_acquire) == r) return false;
  out = MailRing[r];
  return true;
}

void MailRingDrop() {
  int32_t r = MailReadIdx.load(std::memory_order_relaxed);
  if (MailWriteIdx.load(std::memory_order_acquire) == r) return;
  MailReadIdx.store(NextIdx(r), std::memory_order_release);
}

int32_t MailRingWaiting() {
  int32_t w = MailWriteIdx.load(std::memory_order_acquire);
  int32_t r = MailReadIdx.load(std::memory_order_acquire);
  return (w - r + kMailRingSize) % kMailRingSize;
}

void MailRingReset() {
  MailWriteIdx.store(0, std::memory_order_release);
  MailReadIdx.store(0, std::memory_order_release);
}

TMailThread::TMailThread() : TThread("TMailThread") { MailRingReset(); }

bool TMailThread::PripravZpravu(const std::string& Obs, const std::string& Kam,
                                const std::string& smtp_hostname, uint16_t smtp_port,
                                const std::string& smtp_from, const std::string& smtp_sub,
                                const std::string& smtp_user, const std::string& smtp_psw) {
  if (Unusable(Obs) || Unusable(Kam) || Unusable(smtp_hostname)) return false;
  int32_t w = MailWriteIdx.load(std::memory_order_relaxed);
  int32_t next = NextIdx(w);
  // Full with 199 waiting: the slot after the write index is still the reader's.
  if (next == MailReadIdx.load(std::memory_order_acquire)) return false;
  TDefVyslZpravaMail& e = MailRing[w];
  e.Obsah = Obs;
  e.Kam = Kam;
  e.smtp_hostname = smtp_hostname;
  e.smtp_port = smtp_port;
  e.smtp_from = smtp_from;
  e.smtp_sub = smtp_sub;
  e.smtp_user = smtp_user;
  e.smtp_psw = smtp_psw;
  MailWriteIdx.store(next, std::memory_order_release);
  return true;
}

}  // namespace kv
