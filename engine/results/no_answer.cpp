/*
 * Turns a failed attempt into new failure counters and SQL text, and decides whether that text
 * goes to the caller now or waits in the state record. ProcessNoAnswer takes the limits from the
 * device's group, updates the counters, then either fills `out` or holds the fails and day
 * statements back and queues the record. SaveTimeoutSql empties one record's held-back text,
 * WriteHeldBackFails that of all records. The devices update is never held back.
 */
#include "engine/results/no_answer.h"

#include <algorithm>

#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/core/sql_values.h"
#include "engine/results/day_sums.h"
#include "engine/results/group_summaries.h"
#include "platform/crash.h"
#include "platform/logfiles.h"
#include "platform/numtext.h"

namespace kv {

namespace {

// One answer state: counts up to maxFails, then 255 (down).
void CountAnswerState(THist& h, uint8_t& state, const TOutageSettings& s) {
  // With maxFails 2 the state goes from 0 to 1, and the next failure makes it 255. As 255 is above
  // any allowed limit, a state that is down stays as it is here, and TimeDelay is set only on
  // leaving 0.
  if (state >= s.maxFails) return;
  if (state == 0) h.TimeDelay = s.delaySec;
  ++state;
  if (state >= s.maxFails) {
    state = 255;
    h.vypadek = true;
  }
}

uint8_t StateOfAddress(const THist& h, int32_t pref) {
  return pref == 0 ? h.StavOdpovedi1 : pref == 1 ? h.StavOdpovedi2 : h.StavOdpovedi3;
}

}  // namespace

TOutageSettings OutageSettingsOf(const TEngineContext& t, int32_t group) {
  TOutageSettings s;
  const TDataDb& g = t.Tables.tbl_groups;
  // The table is indexed by column, then row; columns up to 14 are read below.
  if (g.size() < 15) return s;
  const std::string id = FormatInt(group);
  for (size_t r = 0; r < g[0].size(); ++r) {
    if (g[0][r] != id) continue;
    // Columns may differ in length, so a missing cell reads as empty text instead of running past
    // the end.
    auto cell = [&](size_t c) { return r < g[c].size() ? g[c][r] : std::string(); };
    // The upper bound of 254 keeps 255 free as the mark for down.
    s.maxFails = std::clamp(StrictInt32Def(cell(12), 2), 1, 254);
    s.maxFailsMsg = StrictInt32Def(cell(13), 2);
    // Multiplied in 64 bits and clamped before narrowing: 40000000 gives 2400000000, which ends as
    // INT32_MAX.
    int64_t delay = StrictInt64Def(cell(14), 0) * 60;
    s.delaySec = static_cast<int32_t>(std::clamp<int64_t>(delay, 0, INT32_MAX));
    break;
  }
  return s;
}

void ProcessNoAnswer(TEngineContext& t, TSnmpThread& record, uint16_t year, uint16_t month,
                     uint16_t day, TDateTime now, TNoAnswerStatements& out) {
  out = TNoAnswerStatements();
  // Neither index is checked here; the caller must have done so, as ProcessResult does.
  const int32_t b = record.IdxHistDb;
  THist& h = t.Tables.Hist[static_cast<size_t>(b)];
  const TMainDbRec& dev = t.Tables.MainDb[static_cast<size_t>(h.IdxMain)];
  const TOutageSettings s = OutageSettingsOf(t, dev.group);
  // A poll that fails on three attempts must count as one failure, so only its first attempt
  // counts.
  const bool counting = dev.trap || h.PocDotazu == 1;

  if (counting) {
    CountAnswerState(h, h.StavOdpovedi1, s);
    CountAnswerState(h, h.StavOdpovedi2, s);
    CountAnswerState(h, h.StavOdpovedi3, s);
    if (h.PocVypadkuMsg < s.maxFailsMsg) {
      ++h.PocVypadkuMsg;
      if (h.PocVypadkuMsg >= s.maxFailsMsg) h.JeVypadekMsg = true;
    }
  }
  const double loss = DayLoss(h);
  const int32_t slot = GroupParIndex(t.Tables.ParGroups, dev.group);
  // Unlike the counters, the loss sample is added at retries too.
  SummaryAddLoss(t.Tables.ParGroups, slot, b, loss);
  if (counting) {
    ++h.PocVypadku;
    // A lost availability unit takes maxFails counted failures: with 2, the second one raises
    // VyslaneAvail and the count starts again from 0.
    if (h.PocVypadku >= s.maxFails) {
      ++h.VyslaneAvail;
      h.PocVypadku = 0;
      if (slot >= 0) h.avail = DayAvailability(h);
    }
  }

  const std::string id = FormatUInt(h.id);
  // The update is built only when a value differs from its Minuly copy. The copies are renewed at
  // once, so the same change is not sent again by the next attempt.
  if (h.StavOdpovedi1 != h.MinulyStavOdpovedi1 || h.StavOdpovedi2 != h.MinulyStavOdpovedi2 ||
      h.StavOdpovedi3 != h.MinulyStavOdpovedi3 || h.PocVypadkuMsg != h.MinulyPocVypadkuMsg ||
      h.VyslaneAvail != h.MinulySendAvail) {
    out.devices = "UPDATE devices SET health=" + FormatInt(h.StavOdpovedi1) +
                  ",health_alt=" + FormatInt(h.StavOdpovedi2) +
                  ",health_alt2=" + FormatInt(h.StavOdpovedi3) +
                  ",num_send_avail=" + FormatInt(h.VyslaneAvail) +
                  ",num_fails_msg=" + FormatInt(h.PocVypadkuMsg) + " WHERE device_id=" + id;
    h.MinulyStavOdpovedi1 = h.StavOdpovedi1;
    h.MinulyStavOdpovedi2 = h.StavOdpovedi2;
    h.MinulyStavOdpovedi3 = h.StavOdpovedi3;
    h.MinulyPocVypadkuMsg = h.PocVypadkuMsg;
    h.MinulySendAvail = h.VyslaneAvail;
  }
  const std::string fails =
      "INSERT INTO fails (device_id,time) VALUES (" + id + "," + SqlDateTime(now) + ")";
  const std::string avail = Format4_1(DayAvailability(h));
  const std::string lossText = Format4_1(loss);
  const std::string date = SqlDate(year, month, day);
  const std::string dayInsert =
      h.ProvestInsert ? "INSERT INTO day (device_id,date,availability,packetloss) VALUES (" + id +
                            "," + date + "," + avail + "," + lossText + ")"
                      : std::string();
  const std::string dayUpdate = "UPDATE day SET availability=" + avail + ",packetloss=" + lossText +
                                " where device_id=" + id + " and date=" + date;

  // A poll ends early from the second attempt on if the address in use already has a state of 2 or
  // more, 255 included; otherwise it runs to MaxPokusuMonitor attempts.
  const bool giveUp = !dev.trap && (h.PocDotazu >= t.Settings.MaxPokusuMonitor ||
                                    (h.PocDotazu >= 2 && StateOfAddress(h, h.Pref1) >= 2));
  if (dev.trap || giveUp) {
    if (giveUp) {
      if (h.MonitorActiv) {
        h.MonitorActiv = false;
        if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
      }
      // This attempt's writes stand for the whole poll; what an earlier attempt held back
      // is dropped.
      h.SqlTimeout.clear();
      h.SqlLossUp.clear();
      h.SqlLossIns.clear();
    }
    out.fails = fails;
    out.dayInsert = dayInsert;
    out.dayUpdate = dayUpdate;
    return;
  }
  // A retry adds no second fails row: the first one held back stays, with its own time.
  if (h.SqlTimeout.empty()) {
    h.SqlTimeout = fails;
    h.SqlLossUp = dayUpdate;
    h.SqlLossIns = dayInsert;
  } else if (h.ProvestInsert) {
    h.SqlLossIns = dayInsert;
  }
  t.FrontaTimeoutu.push_back(b);
}

void SaveTimeoutSql(TEngineContext& t, int32_t idxHist) {
  if (StopRequested.load(std::memory_order_acquire)) return;
  try {
    if (idxHist < 0 || static_cast<size_t>(idxHist) >= t.Tables.Hist.size()) return;
    THist& h = t.Tables.Hist[static_cast<size_t>(idxHist)];
    std::string fails, ins, up;
    // Swapped out before the writes, so the record is already empty if one of them throws.
    fails.swap(h.SqlTimeout);
    ins.swap(h.SqlLossIns);
    up.swap(h.SqlLossUp);
    if (!fails.empty()) t.Db.Write(fails, true);
    if (RunDayStatements(t, ins, up, h.id)) h.ProvestInsert = false;
  } catch (...) {
    ReportCurrentException("SaveTimeoutSql");
    WriteLog("Error by saving of timeout IdxHist=" + FormatInt(idxHist));
  }
}

void WriteHeldBackFails(TEngineContext& t) {
  static const std::string kValues = "VALUES ";
  std::string rows;
  for (THist& h : t.Tables.Hist) {
    // Cuts out the part after "VALUES ", such as (12,time), so that all rows fit into one insert.
    // This depends on the wording of `fails` in ProcessNoAnswer: if the two differ, the row is not
    // found and is cleared unwritten.
    const size_t at = h.SqlTimeout.find(kValues);
    if (at != std::string::npos) {
      if (!rows.empty()) rows += ',';
      rows += h.SqlTimeout.substr(at + kValues.size());
    }
    h.SqlTimeout.clear();
    h.SqlLossUp.clear();
    h.SqlLossIns.clear();
  }
  if (!rows.empty()) t.Db.QueryLog("INSERT INTO fails (device_id,time) VALUES " + rows);
}

}  // namespace kv
