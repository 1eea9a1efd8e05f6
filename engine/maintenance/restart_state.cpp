#include "engine/maintenance/restart_state.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "db/mydb.h"
#include "engine/alerts/alert_rows.h"
#include "engine/alerts/limits.h"
#include "engine/core/device_table.h"
#include "engine/core/engine_context.h"
#include "engine/core/reference_tables.h"
#include "engine/maintenance/day_change.h"
#include "engine/results/no_answer.h"
#include "platform/logfiles.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kv {

namespace {

// The texts of rows that no daily limit applies to: the notices of a passed limit and the
// disk-space alert of the backup.
constexpr char kMailNotice[] = "Limit E-mail";
constexpr char kSmsNotice[] = "Limit SMS";
constexpr char kDiskSpaceHead[] = "There is not enough disk space for ";

uint32_t Low32(const std::string& s) {
  return static_cast<uint32_t>(static_cast<uint64_t>(StrictInt64Def(s, 0)));
}

bool IsNull(const TMyDB& db, int i) {
  return db.Fields == nullptr || db.Fields[i] == nullptr;
}

TDateTime DateTimeOrZero(TMyDB& db, int i) {
  return IsNull(db, i) ? 0 : MySqlStrToDateTime(db.GetMyRow(i), 0);
}

std::string Quoted(TDateTime t) {
  return "\"" + FormatSqlDateTime(t) + "\"";
}

// The stored values of every device row, by device id.
bool ReadStoredValues(TEngineContext& t, std::unordered_map<uint32_t, TStoredValues>& out) {
  const std::string sql =
      "SELECT device_id,last_time_act,last_time_act_alt,last_time_act_alt2,last_level,"
      "last_temp,last_volt,last_quality FROM devices";
  if (!t.Db.ExecQueryRepair(sql, true)) return false;
  TMyDB& db = *t.Db.MyDBThread;
  PMYSQL_RES res = db.UseResult();
  if (res == nullptr) return false;
  while (db.FetchRow(res) != nullptr) {
    TStoredValues v;
    for (int k = 0; k < 3; ++k) v.lastAnswer[k] = DateTimeOrZero(db, 1 + k);
    v.level = StrictInt32Def(db.GetMyRow(4), 0);
    double temp = 0;
    if (!IsNull(db, 5) && StrictToDouble(db.GetMyRow(5), temp) && std::fabs(temp) < 2e9) {
      v.temp = true;
      v.tempValue = static_cast<int32_t>(std::trunc(temp));
    }
    v.volts = StrictDoubleDef(db.GetMyRow(6), 0);
    if (!std::isfinite(v.volts)) v.volts = 0;
    if (!IsNull(db, 7)) {
      int32_t q = 0;
      if (TryStrToInt(db.GetMyRow(7), q) && q >= -31 && q <= -1) {
        v.quality = true;
        v.qualityValue = q;
      }
    }
    out[static_cast<uint32_t>(StrictInt64Def(db.GetMyRow(0), 0))] = v;
  }
  db.FreeMyResult(res);
  return true;
}

// Today's day row counts of connections, cell switches and technology changes, per address.
struct TDayCounts {
  int32_t conn[3] = {0, 0, 0}, sw[3] = {0, 0, 0}, tech[3] = {0, 0, 0};
};

bool ReadDayCounts(TEngineContext& t, TDateTime today,
                   std::unordered_map<uint32_t, TDayCounts>& out) {
  const std::string sql =
      "SELECT device_id,numconn,numswitch,numtech,numconn2,numswitch2,numtech2,numconn3,"
      "numswitch3,numtech3 FROM day WHERE date=\"" +
      FormatSqlDate(today) + "\"";
  if (!t.Db.ExecQueryRepair(sql, true)) return false;
  TMyDB& db = *t.Db.MyDBThread;
  PMYSQL_RES res = db.UseResult();
  if (res == nullptr) return false;
  while (db.FetchRow(res) != nullptr) {
    TDayCounts c;
    for (int k = 0; k < 3; ++k) {
      c.conn[k] = StrictInt32Def(db.GetMyRow(1 + 3 * k), 0);
      c.sw[k] = StrictInt32Def(db.GetMyRow(2 + 3 * k), 0);
      c.tech[k] = StrictInt32Def(db.GetMyRow(3 + 3 * k), 0);
    }
    out[static_cast<uint32_t>(StrictInt64Def(db.GetMyRow(0), 0))] = c;
  }
  db.FreeMyResult(res);
  return true;
}

// A device in an outage, as far as the rebuild needs it.
struct TOutage {
  size_t deviceIndex = 0;
  THist* hist = nullptr;
  TOutageSettings settings;
  TDateTime lastAnswer = 0;
  TDateTime start = 0;      // its first failure after the last answer; 0 when none is stored
  bool messageDue = false;  // its status-off counter reached the group's number
  bool offWritten = false;  // a status-off row of it is stored since its start
};

// The failures stored since the outage's last answer: their number and the first one's time.
void ReadOutageFails(TEngineContext& t, TOutage& o, int64_t& count) {
  count = 0;
  std::string sql =
      "SELECT count(*),min(time) FROM fails WHERE device_id=" + FormatUInt(o.hist->id);
  if (o.lastAnswer > 0) sql += " AND time>" + Quoted(o.lastAnswer);
  if (!t.Db.ExecQueryRepair(sql, true)) return;
  TMyDB& db = *t.Db.MyDBThread;
  PMYSQL_RES res = db.StoreResult();
  if (res == nullptr) return;
  if (db.FetchRow(res) != nullptr) {
    count = StrictInt64Def(db.GetMyRow(0), 0);
    o.start = DateTimeOrZero(db, 1);
  }
  db.FreeMyResult(res);
}

int32_t SecondsBetween(TDateTime from, TDateTime to) {
  double s = std::floor((to - from) * 86400.0 + 0.5);
  return static_cast<int32_t>(std::clamp(s, 0.0, 2e9));
}

}  // namespace

void CountStoredMessages(const std::vector<TStoredLogRow>& rows, std::vector<TWatchWarning>& mail,
                         std::vector<TWatchWarning>& sms) {
  auto entry = [](std::vector<TWatchWarning>& list, int64_t company) -> TWatchWarning& {
    const auto id = static_cast<int32_t>(company);
    for (TWatchWarning& w : list)
      if (w.companies_id == id) return w;
    list.push_back({id, 0, false});
    return list.back();
  };
  // First the rows that passed, then one for the row each passed limit stopped.
  std::vector<int64_t> mailAlarm, smsAlarm;
  for (const TStoredLogRow& r : rows) {
    if (r.event == kMailNotice) {
      if (std::find(mailAlarm.begin(), mailAlarm.end(), r.companyId) == mailAlarm.end())
        mailAlarm.push_back(r.companyId);
      continue;
    }
    if (r.event == kSmsNotice) {
      if (std::find(smsAlarm.begin(), smsAlarm.end(), r.companyId) == smsAlarm.end())
        smsAlarm.push_back(r.companyId);
      continue;
    }
    if (r.event.compare(0, sizeof kDiskSpaceHead - 1, kDiskSpaceHead) == 0) continue;
    if (r.postedEmail == 1 || r.postedEmail == 2) ++entry(mail, r.companyId).Num;
    if (r.postedSms == 1 || r.postedSms == 2) ++entry(sms, r.companyId).Num;
  }
  for (int64_t c : mailAlarm) {
    TWatchWarning& w = entry(mail, c);
    ++w.Num;
    w.Alarm = true;
  }
  for (int64_t c : smsAlarm) {
    TWatchWarning& w = entry(sms, c);
    ++w.Num;
    w.Alarm = true;
  }
}

bool AccountingDayPassed(TDateTime lastAnswerDate, TDateTime today, int32_t accountingDay) {
  if (lastAnswerDate <= 0 || lastAnswerDate >= today) return false;
  // Within 62 days every day of the month from 1 to 31 comes round at least once.
  const TDateTime first = std::max(lastAnswerDate + 1, today - 62);
  for (TDateTime d = today; d >= first; d -= 1) {
    int y, m, dom;
    DecodeDate(d, y, m, dom);
    if (dom == accountingDay) return true;
  }
  return false;
}

void TakeLimitStates(THist& h, const TGroupLimits& l, const TStoredValues& v) {
  if (!l.found) return;
  for (int32_t k = 0; k < 3; ++k) TrafficRule(h, k, l.traffic_limit[k]);
  LevelRule(h, v.level, l.level_limit);
  if (!v.temp) return;
  TemperatureRule(h, v.tempValue, l);
  VoltageRule(h, v.volts, l);
  if (v.quality) QualityRule(h, v.qualityValue, l);
}

namespace {

// Step 1, per device, from its row and today's day row: the day reset, the connection mark,
// today's counts, the accounting days passed while down, the limit states. True when the
// device is in an outage (its failures are counted, or it is down).
bool TakeDeviceRow(TEngineContext& t, const TMainDbRec& d, THist& h, const TStoredValues& v,
                   const TDayCounts* counts, TDateTime now, TDateTime& lastAnswer) {
  const TDateTime today = DateOf(now);
  int32_t lastSim = 0;
  for (int32_t k = 1; k < 3; ++k)
    if (v.lastAnswer[k] > v.lastAnswer[lastSim]) lastSim = k;
  lastAnswer = v.lastAnswer[lastSim];

  // The day of the last stored result decides the day reset: a record rebuilt from today's
  // stats rows has it already; today's failures keep today's counts; otherwise the day of
  // the last answer (the reading of the devices took the start for it).
  if (h.Prijate == 0) h.CasPoslPrijem = h.Vyslane > 0 ? now : lastAnswer;
  const std::string& connect = lastSim == 0   ? d.last_connect
                               : lastSim == 1 ? d.last_connect2
                                              : d.last_connect3;
  if (!connect.empty()) h.connect = Low32(connect);
  // The SIM of the last answer: the address the next poll tries first, and the one a
  // status-off still to go out names.
  if (lastAnswer > 0) {
    h.aktivni_sim = static_cast<uint8_t>(lastSim);
    h.Pref1 = lastSim;
  }
  if (counts != nullptr && DateOf(h.CasPoslPrijem) == today) {
    const TDayCounts& c = *counts;
    h.PocetSpojeni = c.conn[0], h.PocetSpojeni2 = c.conn[1], h.PocetSpojeni3 = c.conn[2];
    h.PocPrepnuti = c.sw[0], h.PocPrepnuti2 = c.sw[1], h.PocPrepnuti3 = c.sw[2];
    h.PocPrepTech = c.tech[0], h.PocPrepTech2 = c.tech[1], h.PocPrepTech3 = c.tech[2];
  }

  // Accounting days passed while the engine was down, judged per SIM by its last answer.
  bool reset = false;
  const uint8_t accounting[3] = {d.accounting_start, d.accounting_start_alt,
                                 d.accounting_start_alt2};
  int64_t* rx[3] = {&h.RxAccount, &h.RxAccount_alt, &h.RxAccount_alt2};
  int64_t* tx[3] = {&h.TxAccount, &h.TxAccount_alt, &h.TxAccount_alt2};
  for (int k = 0; k < 3; ++k) {
    if (!AccountingDayPassed(DateOf(v.lastAnswer[k]), today, accounting[k])) continue;
    if (*rx[k] == 0 && *tx[k] == 0) continue;
    *rx[k] = *tx[k] = 0;
    reset = true;
  }
  if (reset) t.Db.QueryLog(AccountsUpdateSql(h));

  TakeLimitStates(h, GroupLimitsOf(t.Tables, d.group), v);

  auto counting = [](uint8_t state) { return state > 0 && state < 255; };
  return h.PocVypadkuMsg > 0 || h.vypadek || counting(h.StavOdpovedi1) ||
         counting(h.StavOdpovedi2) || counting(h.StavOdpovedi3);
}

// Step 2, per outage, from its failures since the last answer: the count towards the next
// availability unit and what is left of the message delay. Adds the texts its status-off
// row would have to `offTexts`, and moves `since` back to its start, when the status-off is
// due.
void TakeOutageFails(TEngineContext& t, std::vector<TOutage>& outages, size_t n, TDateTime now,
                     TDateTime& since,
                     std::unordered_map<std::string, std::vector<size_t>>& offTexts) {
  TOutage& o = outages[n];
  THist& h = *o.hist;
  int64_t count = 0;
  ReadOutageFails(t, o, count);
  h.PocVypadku = static_cast<int32_t>(count % std::max(1, o.settings.maxFails));
  if (o.start > 0) h.TimeDelay = std::max(0, o.settings.delaySec - SecondsBetween(o.start, now));
  o.messageDue = h.PocVypadkuMsg > 0 && h.PocVypadkuMsg >= o.settings.maxFailsMsg;
  if (!o.messageDue) return;
  if (o.start > 0) since = std::min(since, o.start);
  for (int32_t sim = 0; sim < 3; ++sim) {
    std::string text;
    int32_t companyRow = -1;
    int64_t companyId = 0;
    if (!EventRowText(t, 1, static_cast<int32_t>(o.deviceIndex), sim, "", text, companyRow,
                      companyId))
      continue;
    std::vector<size_t>& list = offTexts[text];
    if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
  }
}

// Step 3: the `log` rows from `since` to the end of today, in their order: the status-off
// rows of the due outages mark them written; today's rows are kept for the counters.
bool ReadStoredLog(TEngineContext& t, TDateTime since, TDateTime today,
                   std::vector<TOutage>& outages,
                   const std::unordered_map<std::string, std::vector<size_t>>& offTexts,
                   std::vector<TStoredLogRow>& todays) {
  const std::string sql =
      "SELECT time,event,company_id,posted_email,posted_sms FROM log WHERE time>=" + Quoted(since) +
      " AND time<" + Quoted(today + 1) + " ORDER BY log_id";
  if (!t.Db.ExecQueryRepair(sql, true)) return false;
  TMyDB& db = *t.Db.MyDBThread;
  PMYSQL_RES res = db.UseResult();
  if (res == nullptr) return false;
  while (db.FetchRow(res) != nullptr) {
    const TDateTime time = DateTimeOrZero(db, 0);
    std::string event = db.GetMyRow(1);
    auto off = offTexts.find(event);
    if (off != offTexts.end())
      for (size_t n : off->second)
        if (time >= outages[n].start) outages[n].offWritten = true;
    if (time < today) continue;
    TStoredLogRow r;
    r.event = std::move(event);
    r.companyId = StrictInt64Def(db.GetMyRow(2), 0);
    r.postedEmail = StrictInt32Def(db.GetMyRow(3), 0);
    r.postedSms = StrictInt32Def(db.GetMyRow(4), 0);
    todays.push_back(std::move(r));
  }
  db.FreeMyResult(res);
  return true;
}

}  // namespace

void RebuildStateAtStart(TEngineContext& t) {
  TEngineTables& tb = t.Tables;
  const TDateTime now = Now();
  const TDateTime today = DateOf(now);
  std::unordered_map<uint32_t, TStoredValues> stored;
  std::unordered_map<uint32_t, TDayCounts> dayCounts;
  if (!ReadStoredValues(t, stored)) WriteLog("ERR Reading stored values of DEVICE");
  if (!ReadDayCounts(t, today, dayCounts)) WriteLog("ERR Reading Table day");

  std::vector<TOutage> outages;
  for (size_t i = 0; i < tb.MainDb.size(); ++i) {
    const TMainDbRec& d = tb.MainDb[i];
    THist& h = tb.Hist[static_cast<size_t>(d.IdxHist)];
    auto sv = stored.find(d.id);
    auto dc = dayCounts.find(d.id);
    TDateTime lastAnswer = 0;
    if (!TakeDeviceRow(t, d, h, sv == stored.end() ? TStoredValues() : sv->second,
                       dc == dayCounts.end() ? nullptr : &dc->second, now, lastAnswer))
      continue;
    TOutage o;
    o.deviceIndex = i;
    o.hist = &h;
    o.settings = OutageSettingsOf(t, d.group);
    o.lastAnswer = lastAnswer;
    outages.push_back(o);
  }

  TDateTime since = today;
  std::unordered_map<std::string, std::vector<size_t>> offTexts;  // text -> outages
  for (size_t n = 0; n < outages.size(); ++n) TakeOutageFails(t, outages, n, now, since, offTexts);

  std::vector<TStoredLogRow> todays;
  if (!ReadStoredLog(t, since, today, outages, offTexts, todays)) {
    WriteLog("ERR Reading Table log");
    return;
  }
  tb.MailCounters.clear();
  tb.SmsCounters.clear();
  CountStoredMessages(todays, tb.MailCounters, tb.SmsCounters);
  for (const TOutage& o : outages)
    if (o.messageDue) o.hist->JeVypadekMsg = !o.offWritten;
}

}  // namespace kv
