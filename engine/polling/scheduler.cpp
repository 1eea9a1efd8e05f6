#include "engine/polling/scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/alerts/alert_rows.h"
#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/results/no_answer.h"
#include "engine/results/poll_results.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace kv {

namespace {

// The caller's local date and time, taken once per call.
struct TNowParts {
  TDateTime now;
  uint16_t year, month, day;
};

TNowParts NowParts() {
  TNowParts p{Now(), 0, 0, 0};
  int y, m, d;
  DecodeDate(p.now, y, m, d);
  p.year = static_cast<uint16_t>(y);
  p.month = static_cast<uint16_t>(m);
  p.day = static_cast<uint16_t>(d);
  return p;
}

bool ValidHist(const TEngineContext& t, int32_t b) {
  return b >= 0 && static_cast<size_t>(b) < t.Tables.Hist.size();
}

// Appends a state index to the poll queue unless it is queued or held by a worker already.
void Enqueue(TEngineContext& t, int32_t b) {
  THist& h = t.Tables.Hist[static_cast<size_t>(b)];
  if (h.Queued) return;
  h.Queued = true;
  t.FrontaProVyslane.push_back(b);
}

// The poll of a device that left the device table, or went over to trap mode, ends without a
// result. A trap-mode device's outage is its silence, so what an earlier attempt of its poll
// held back is not written.
void EndPollWithoutResult(TEngineContext& t, THist& h, bool trapMode) {
  h.Queued = false;
  if (trapMode) {
    h.SqlTimeout.clear();
    h.SqlLossUp.clear();
    h.SqlLossIns.clear();
  }
  if (!h.MonitorActiv) return;
  h.MonitorActiv = false;
  if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
}

// Whole seconds from `now` to `slot` (0 when it has come), for the countdown the time-out
// queue reads.
int32_t SecondsUntil(int64_t slot, int64_t now) {
  if (slot == kDueNow || slot <= now) return 0;
  return static_cast<int32_t>(std::min<int64_t>((slot - now) / 1000, INT32_MAX));
}

// The outage message held back by the group's delay falls due.
void DelayedOutageMessage(TEngineContext& t, int32_t deviceIndex, THist& h, const TNowParts& now) {
  if (h.TimeDelay > 0) {
    --h.TimeDelay;
  } else if (h.JeVypadekMsg) {
    AddEventRows(t, 1, "\"" + FormatSqlDateTime(now.now) + "\"", deviceIndex, h.aktivni_sim, "");
    h.JeVypadekMsg = false;
  }
}

bool IsV2OrV3(const std::string& product) {
  if (product.size() < 3) return false;
  std::string up = UpperCase(product);
  return up.find("V2") != std::string::npos || up.find("V3") != std::string::npos;
}

}  // namespace

int64_t ScheduleNowMs(TEngineContext& t) {
  const uint32_t tick = GetTickCount();
  if (!t.ScheduleClockRuns) {
    t.ScheduleClockRuns = true;
    t.ScheduleTick = tick;
  }
  t.ScheduleMs += TicksBetween(t.ScheduleTick, tick);
  t.ScheduleTick = tick;
  return t.ScheduleMs;
}

void ArmPollCountdowns(TEngineContext& t) {
  ScheduleNowMs(t);
  for (const TMainDbRec& d : t.Tables.MainDb) {
    if (d.trap) continue;
    THist& h = t.Tables.Hist[static_cast<size_t>(d.IdxHist)];
    h.NextPollMs = kDueNow;
    h.Timeout = 0;
    h.SeenTrapMode = false;
    h.MonitorActiv = false;
  }
}

void ScheduleDevices(TEngineContext& t) {
  TEngineTables& tb = t.Tables;
  const TNowParts now = NowParts();
  const int64_t clock = ScheduleNowMs(t);
  bool trapSeen = false;
  int32_t shortestTrapPeriod = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < tb.MainDb.size(); ++i) {
    TMainDbRec& d = tb.MainDb[i];
    const int32_t b = d.IdxHist;
    THist& h = tb.Hist[static_cast<size_t>(b)];
    if (d.trap) {
      // One rule for a device that enters trap mode, at a re-read or when it was made: it may
      // be silent for its period plus 60 s from now on, whatever its polled countdown was (a
      // poll still running ends with its result, see ProcessResult). A lowered period takes
      // effect at once: the countdown is never longer than the period allows.
      const int32_t silence = TrapSilenceSeconds(d.perioda);
      if (!h.SeenTrapMode) {
        h.SeenTrapMode = true;
        h.Timeout = silence;
      }
      h.Timeout = std::min(h.Timeout, silence);
      if (!d.enabled) continue;
      DelayedOutageMessage(t, static_cast<int32_t>(i), h, now);
      trapSeen = true;
      shortestTrapPeriod = std::min(shortestTrapPeriod, d.perioda);
      if (h.Timeout > 0) {
        --h.Timeout;
        continue;
      }
      // Silent for a whole period: processed as unanswered through the spare record, and
      // counted as one request without an answer, so that the day's packet loss of a silent
      // device is the same whenever its state record was made.
      h.Timeout = silence - kTrapGraceSeconds;
      ++h.Vyslane;
      TSnmpThread& spare = tb.SpareSnmpThread;
      spare.data = Toid();
      spare.data_rec = ToidRec();
      spare.IdxHistDb = b;
      spare.Active.store(false, std::memory_order_release);
      spare.Valid.store(true, std::memory_order_release);
      spare.TimeOut = true;
      ProcessResult(t, spare, now.year, now.month, now.day, now.now);
      continue;
    }
    if (h.SeenTrapMode) {
      // Back from trap mode: due at once.
      h.SeenTrapMode = false;
      h.NextPollMs = kDueNow;
    }
    DelayedOutageMessage(t, static_cast<int32_t>(i), h, now);
    const int64_t period = static_cast<int64_t>(std::max(d.perioda, 1)) * 1000;
    // A lowered period takes effect at once: the next slot is at most one period away.
    if (h.NextPollMs != kDueNow && h.NextPollMs - clock > period) h.NextPollMs = clock + period;
    if (h.NextPollMs != kDueNow && h.NextPollMs > clock) {
      h.Timeout = SecondsUntil(h.NextPollMs, clock);
      continue;
    }
    h.Timeout = 0;
    if (!d.enabled) continue;
    // Due: the next slot is one period after this one's, whenever this run came; slots that
    // passed whole while the engine was held up are skipped.
    const int64_t slot = h.NextPollMs == kDueNow ? clock : h.NextPollMs;
    int64_t next = slot + period;
    if (next <= clock) next += ((clock - next) / period + 1) * period;
    h.NextPollMs = next;
    h.Timeout = SecondsUntil(next, clock);
    if (!h.MonitorActiv) {
      h.PocDotazu = 0;
      h.SqlTimeout.clear();
      h.MonitorActiv = true;
      ++t.NumMonitorActiv;
      Enqueue(t, b);
    } else if (h.PocDotazu > 1) {
      // The previous poll is still retrying: its held-back writes go first.
      SaveTimeoutSql(t, b);
      h.PocDotazu = 0;
      h.SqlTimeout.clear();
      h.MonitorActiv = true;
      Enqueue(t, b);
    }
  }
  if (trapSeen) TrapRestartPeriod.store(shortestTrapPeriod, std::memory_order_release);
}

void FillPollRequest(TMainDbRec& d, bool readDescription, TSnmpThread& w) {
  static const char* const kAlways[] = {"3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11",
                                        "12", "13", "14", "15", "16", "17", "19", "20", "22"};
  w.OIDThread.assign(std::begin(kAlways), std::end(kAlways));
  const int32_t firmware = FirmwareVersionNumber(d.firmware);
  const bool v2v3 = IsV2OrV3(d.product);
  w.DotazSwitch1 = v2v3;
  if (w.DotazSwitch1) w.OIDThread.push_back("21");
  w.DotazSignalQ = firmware >= 307;
  if (w.DotazSignalQ) w.OIDThread.push_back("40");
  w.DotazTepNap = d.read_temp_volt && firmware >= 304 && v2v3;
  if (w.DotazTepNap) {
    w.OIDThread.push_back("41");
    w.OIDThread.push_back("42");
  }
  w.DotazCisloSIM = firmware >= 305 && UpperCase(d.product) != UpperCase(FirstModelName());
  w.DotazGps = d.read_gps;
  if (w.DotazGps) {
    w.OIDThread.push_back("32");
    w.OIDThread.push_back("33");
  }
  w.ReadMsg3 = false;
  w.Msg3Ok = false;
  if (d.product.size() < 2 || readDescription) {
    w.ReadDecr = true;
    d.ReadMsg3 = true;
    w.OIDThread.push_back("23");
    w.OIDThread.push_back("43");
    if (d.read_location) w.OIDThread.push_back("24");
  } else {
    w.ReadDecr = false;
  }
  if (d.ReadMsg3) w.ReadMsg3 = true;
}

void DispatchPolls(TEngineContext& t) {
  TEngineTables& tb = t.Tables;
  if (t.FrontaProVyslane.empty()) return;
  const TDateTime now = Now();
  const TDateTime today = DateOf(now);
  for (int32_t w = 0; w < tb.PollThreads.Count && !t.FrontaProVyslane.empty(); ++w) {
    TSnmpThread& r = tb.PollThreads[w];
    if (r.Active.load(std::memory_order_acquire) || r.Valid.load(std::memory_order_acquire))
      continue;
    while (!t.FrontaProVyslane.empty()) {
      const int32_t b = t.FrontaProVyslane.front();
      t.FrontaProVyslane.pop_front();
      if (!ValidHist(t, b)) continue;
      THist& h = tb.Hist[static_cast<size_t>(b)];
      const int32_t c = h.IdxMain;
      if (c < 0 || static_cast<size_t>(c) >= tb.MainDb.size() ||
          tb.MainDb[static_cast<size_t>(c)].trap) {
        EndPollWithoutResult(t, h, c >= 0 && static_cast<size_t>(c) < tb.MainDb.size());
        continue;
      }
      TMainDbRec& d = tb.MainDb[static_cast<size_t>(c)];
      if (h.PocDotazu == 0) {
        ++h.Vyslane;
        d.Dotazano = true;
      }
      if (h.NastavCasovac) {
        // A new state record: the description is read. A device handed out before the
        // schedule gave it a slot takes its slots from this hand-out.
        if (h.NextPollMs == kDueNow) {
          const int64_t clock = ScheduleNowMs(t);
          h.NextPollMs = clock + static_cast<int64_t>(std::max(d.perioda, 1)) * 1000;
          h.Timeout = SecondsUntil(h.NextPollMs, clock);
        }
        h.NastavCasovac = false;
        h.ReadDescription = true;
      }
      if (DateOf(h.CasVysilani) != today) {
        h.ReadDescription = true;
        h.CasVysilani = now;
      }
      ++h.PocDotazu;
      r.IPThread1 = d.ip1;
      r.IPThread2 = d.ip2;
      r.IPThread3 = d.ip3;
      r.Pref1 = h.Pref1;
      r.TimeOut = false;
      r.IdxHistDb = b;
      r.OIDThread.clear();
      r.Community = d.community;
      r.snmp_prot = d.snmp_prot;
      if (d.snmp_prot != 0) {
        r.V3Par.v3_username = d.v3_username;
        r.V3Par.v3_authentication = d.v3_authentication;
        r.V3Par.v3_authpsw = d.v3_authpsw;
        r.V3Par.v3_privacy = d.v3_privacy;
        r.V3Par.v3_privpsw = d.v3_privpsw;
      }
      FillPollRequest(d, h.ReadDescription, r);
      r.Publish();
      break;
    }
  }
}

void CollectPollResults(TEngineContext& t) {
  TEngineTables& tb = t.Tables;
  const TNowParts now = NowParts();
  for (int32_t w = 0; w < tb.PollThreads.Count; ++w) {
    TSnmpThread& r = tb.PollThreads[w];
    if (!r.Valid.load(std::memory_order_acquire) || r.Active.load(std::memory_order_acquire))
      continue;
    // The device may be queued again from now on.
    if (ValidHist(t, r.IdxHistDb)) tb.Hist[static_cast<size_t>(r.IdxHistDb)].Queued = false;
    ProcessResult(t, r, now.year, now.month, now.day, now.now);
  }
}

void ProcessTimeoutQueue(TEngineContext& t) {
  TEngineTables& tb = t.Tables;
  if (t.FrontaTimeoutu.empty()) return;
  const int32_t pool = tb.PollThreads.Count;
  for (int32_t b : t.FrontaTimeoutu) {
    if (!ValidHist(t, b)) continue;
    THist& h = tb.Hist[static_cast<size_t>(b)];
    const bool present = h.IdxMain >= 0 && static_cast<size_t>(h.IdxMain) < tb.MainDb.size();
    if (!present || tb.MainDb[static_cast<size_t>(h.IdxMain)].trap) {
      EndPollWithoutResult(t, h, present);
      continue;
    }
    // No retry when the device's next period comes before a retry could finish (in 64 bits:
    // polls per worker times a long time-out leaves 32 bits).
    const int64_t limit = static_cast<int64_t>(pool > 0 ? t.NumMonitorActiv / pool : 0) *
                          static_cast<int64_t>(t.Settings.TimeOutSnmp / 1000);
    if (h.Timeout < limit) {
      SaveTimeoutSql(t, b);
      h.MonitorActiv = false;
      if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
    } else {
      Enqueue(t, b);
    }
  }
  t.FrontaTimeoutu.clear();
}

int32_t NeededPollThreads(const TEngineContext& t) {
  if (t.MaxPerioda <= 0) return 2;
  // In double: the sum over thousands of devices times the time-out overflows 32 bits.
  double sum = 0;
  for (const TMainDbRec& d : t.Tables.MainDb) {
    int a = 0;
    if (!d.trap) a = !d.ip1.empty() + !d.ip2.empty() + !d.ip3.empty();
    if (a == 0) a = 1;
    // A period that is not positive counts as the default period (it never divides).
    double period = d.perioda > 0 ? d.perioda : std::max(1, t.Settings.PeriodaMonitor) * 60.0;
    sum += static_cast<double>(t.MaxPerioda) * a / period;
  }
  double timeout = std::max(0, t.Settings.TimeOutSnmp);
  double n = std::nearbyint(timeout * sum / (static_cast<double>(t.MaxPerioda) * 1000.0)) + 1;
  return static_cast<int32_t>(std::clamp(n, 1.0, static_cast<double>(kMaxPollThreads)));
}

}  // namespace kv
