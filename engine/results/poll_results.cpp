#include "engine/results/poll_results.h"

#include <cmath>
#include <limits>

#include "engine/alerts/limits.h"
#include "engine/alerts/mac_conflicts.h"
#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/core/sql_values.h"
#include "engine/results/day_sums.h"
#include "engine/results/group_summaries.h"
#include "engine/results/no_answer.h"
#include "platform/logfiles.h"
#include "platform/numtext.h"

namespace kv {

void CounterDifferences(TMainDbRec& dev, int32_t sim, const TReading& a, uint32_t& rxDiff,
                        uint32_t& txDiff) {
  const std::string& lastConnect = sim == 0   ? dev.last_connect
                                   : sim == 1 ? dev.last_connect2
                                              : dev.last_connect3;
  const uint32_t lastRx = sim == 0 ? dev.last_rx : sim == 1 ? dev.last_rx2 : dev.last_rx3;
  const uint32_t lastTx = sim == 0 ? dev.last_tx : sim == 1 ? dev.last_tx2 : dev.last_tx3;
  if (lastConnect.empty() || lastConnect != a.connectText) {
    // A new connection: the router's interface counters started again.
    rxDiff = a.rx;
    txDiff = a.tx;
  } else {
    // Modulo 2^32, so a counter that wrapped gives the right difference; one that went back
    // gives a "difference" above 2^31 and counts as 0.
    rxDiff = a.rx - lastRx;
    txDiff = a.tx - lastTx;
    if (rxDiff > 0x7FFFFFFFu) rxDiff = 0;
    if (txDiff > 0x7FFFFFFFu) txDiff = 0;
  }
  if (dev.last_rx2_NULL && sim == 1) {
    rxDiff = txDiff = 0;
    dev.last_rx2_NULL = false;
  }
}

namespace {

// What the steps of one answered result share: the record, the device and its state, the
// reading, and what the earlier steps found for the later ones.
struct TAnswerStep {
  TAnswerStep(TEngineContext& t_, TSnmpThread& r_, THist& h_, TMainDbRec& dev_, int32_t b_,
              const TReading& a_, TMyDB* db_, TDateTime now_)
      : t(t_), r(r_), h(h_), dev(dev_), b(b_), a(a_), db(db_), now(now_), time(SqlDateTime(now_)) {}

  TEngineContext& t;
  TSnmpThread& r;
  THist& h;
  TMainDbRec& dev;
  const int32_t b;  // the state index
  const TReading& a;
  TMyDB* const db;
  const TDateTime now;
  const std::string time;    // the quoted literal of `now`
  int32_t sim = 0;           // the SIM of the answer
  int32_t pref = 0;          // the address index of its counters (the reported SIM's, if any)
  int32_t answeredFrom = 0;  // the address index the answer really came from
  uint32_t rxDiff = 0, txDiff = 0;
  int32_t slot = -1;  // the group summary entry
  double loss = 0, availability = 0;
  std::string cellValue = "null";
  TDayOptional opt;
  uint32_t targetId = 0;  // the device the rows are written for (another one on a MAC match)
  const THist* target = nullptr;  // that device's own state record (health, accounts, counts)
  bool writeAllowed = true;       // false: the answer came from an unknown router
};

// The active SIM: the router's own report, else the address the answer came from. A reported
// number outside 0 .. 2 sends the next request to the first address.
int32_t TakeSim(TSnmpThread& r, THist& h, const TReading& a) {
  int32_t sim = r.Pref1;
  if (a.simReported) {
    sim = a.simNumber;
    r.Pref1 = (sim >= 0 && sim <= 2) ? sim : 0;
  }
  h.aktivni_sim = static_cast<uint8_t>(sim);
  return sim;
}

// Counting and the day sums: the answer counts, the group summary, latency and level, loss and
// availability, uptime and connections, traffic, the end of the poll, cells, switches and
// technology, and the optional groups.
void CountAnswer(TAnswerStep& x) {
  THist& h = x.h;
  const TReading& a = x.a;
  x.slot = GroupParIndex(x.t.Tables.ParGroups, x.dev.group);
  SummaryAddAnswer(x.t.Tables.ParGroups, x.slot, x.b);

  ++h.Prijate;
  if (x.r.Trap) ++h.Vyslane;  // a trap is a request and an answer
  ++h.VyslaneAvail;
  h.PocVypadku = 0;

  SummaryAddLevelLatency(x.t.Tables.ParGroups, x.slot, a.level, x.r.Odezva);
  AddDayLatency(h, x.r.Odezva);
  AddDayLevel(h, a.level);

  x.loss = DayLoss(h);
  if (x.loss < 0 || x.loss > 100)
    WriteLog("ERR LOSS : " + FormatUInt(x.dev.id) + " Prij:" + FormatInt(h.Prijate) +
             " Vys:" + FormatInt(h.Vyslane));
  if (h.VyslaneAvail < h.Prijate) h.VyslaneAvail = h.Prijate;
  x.availability = DayAvailability(h);
  h.CasPoslPrijem = x.now;
  SummaryAddLoss(x.t.Tables.ParGroups, x.slot, x.b, x.loss);

  h.uptime = a.uptimeSeconds;
  if (a.connect != h.connect) {
    ++DayConnections(h, x.pref);
    h.connect = a.connect;
  }
  h.Pripojeno = true;

  AddDayTraffic(h, x.pref, x.rxDiff, x.txDiff);

  x.dev.Hotovo = true;
  if ((!x.dev.trap || !x.r.Trap) && h.MonitorActiv) {
    h.MonitorActiv = false;
    if (x.t.NumMonitorActiv > 0) --x.t.NumMonitorActiv;
  }
  // The answer ends the poll: what a failed earlier attempt held back is not written.
  h.SqlTimeout.clear();
  h.SqlLossUp.clear();
  h.SqlLossIns.clear();

  if (a.hasCell) {
    x.cellValue = FormatInt(a.cell);
    if (x.r.DotazSwitch1 && a.hasSwitch1) CountRouterSwitches(h, x.pref, a.switch1);
    if (a.cell != h.MinBunka) {
      if (!x.r.DotazSwitch1 && h.MinBunka != -1) ++DaySwitches(h, x.pref);
      CountDayCell(h, a.cell);
      h.MinBunka = a.cell;
    }
  }
  if (a.tech != h.MinTech) {
    if (h.MinTech != -1) ++DayTechChanges(h, x.pref);
    h.MinTech = a.tech;
  }
  h.avail = x.availability;

  if (a.quality) {
    AddDayQuality(h, a.q);
    PrepareDayQuality(h, x.opt);
  }
  if (a.temp) {
    AddDayTempVolt(h, a.t, a.volts);
    PrepareDayTempVolt(h, x.opt);
  }
}

// Limits and events: the answer after an outage, the traffic of the address, the level and
// the temperature group, in this order.
void SuperviseAnswer(TAnswerStep& x) {
  SuperviseAnswerAgain(x.t, x.h, x.sim, x.time);
  SuperviseTraffic(x.t, x.h, x.pref, x.sim, x.time);
  SuperviseLevelAndSensors(x.t, x.h, x.sim, x.a.level, x.a.supervised, x.time);
}

// The state record of device-table entry `o`, or nullptr when it has none.
const THist* OwnRecord(const TEngineTables& tb, const TMainDbRec& o) {
  if (o.IdxHist < 0 || static_cast<size_t>(o.IdxHist) >= tb.Hist.size()) return nullptr;
  const THist& h = tb.Hist[static_cast<size_t>(o.IdxHist)];
  return h.id == o.id ? &h : nullptr;
}

// The MAC check, for the address the answer really came from (a router's SIM report does not
// change that): an answer from an alternative address with another router's MAC is written
// for that router when it is known, with that router's own state, and not at all when it is
// not; either way it is listed.
void CheckMac(TAnswerStep& x) {
  const std::string& macText = x.a.macText;
  if (!x.r.data_rec.rx || x.dev.mac.empty() || macText.empty() || macText == x.dev.mac ||
      x.answeredFrom == 0)
    return;
  const std::string& address = x.answeredFrom == 1 ? x.dev.ip2 : x.dev.ip3;
  const int32_t other = DeviceIndexOfMac(x.t, macText);
  if (other >= 0 && static_cast<size_t>(other) < x.t.Tables.MainDb.size()) {
    const TMainDbRec& o = x.t.Tables.MainDb[static_cast<size_t>(other)];
    x.targetId = o.id;
    x.target = OwnRecord(x.t.Tables, o);
    // Without a state record of its own nothing of the answer is written for it.
    if (x.target == nullptr) x.writeAllowed = false;
    AppendMacConflict(address, x.dev.mac, o.ip1, macText);
  } else {
    x.writeAllowed = false;
    AppendMacConflict(address, x.dev.mac, "-", macText);
  }
}

// "last_connect=..,last_rx=..,last_tx=.." of the SIM.
std::string LastCounters(int32_t sim, const TReading& a) {
  const char* names[3][3] = {{"last_connect=", "last_rx=", "last_tx="},
                             {"last_connect2=", "last_rx2=", "last_tx2="},
                             {"last_connect3=", "last_rx3=", "last_tx3="}};
  const int k = sim == 0 ? 0 : sim == 1 ? 1 : 2;
  return std::string(names[k][0]) + a.connectPlain + "," + names[k][1] + FormatUInt(a.rx) + "," +
         names[k][2] + FormatUInt(a.tx);
}

// ",last_status=.. ... ,uptime=..," shared by both forms of the devices update. Numeric
// columns get a number or null, never a received text.
std::string StateAndAccounts(const THist& h, const TReading& a) {
  return ",last_status=" + a.statusForm + ",last_level=" + a.levelForm +
         ",health=" + FormatUInt(h.StavOdpovedi1) + ",health_alt=" + FormatUInt(h.StavOdpovedi2) +
         ",health_alt2=" + FormatUInt(h.StavOdpovedi3) + ",rx_account=" + FormatInt(h.RxAccount) +
         ",tx_account=" + FormatInt(h.TxAccount) + ",rx_account_alt=" + FormatInt(h.RxAccount_alt) +
         ",tx_account_alt=" + FormatInt(h.TxAccount_alt) +
         ",rx_account_alt2=" + FormatInt(h.RxAccount_alt2) +
         ",tx_account_alt2=" + FormatInt(h.TxAccount_alt2) + ",uptime=" + FormatInt(a.uptimeWhole) +
         ",";
}

std::string LastTimeAct(int32_t sim, TDateTime now) {
  const char* name = sim == 0   ? "last_time_act="
                     : sim == 1 ? "last_time_act_alt="
                                : "last_time_act_alt2=";
  return name + SqlDateTime(now);
}

std::string SensorUpdate(const TReading& a) {
  std::string out;
  if (a.quality) out += ",last_quality=" + FormatInt(a.q);
  if (a.temp) out += ",last_temp=" + FormatInt(a.t) + ",last_volt=" + Format3_3(a.volts);
  return out;
}

// The row of `stats`.
std::string StatsStatement(const TAnswerStep& x) {
  const TReading& a = x.a;
  std::string cols =
      "INSERT INTO stats (device_id,time,latency,rx,tx,rx_diff,tx_diff,availability,plmn,"
      "cell,channel,level,channel_n1,level_n1,channel_n2,level_n2,channel_n3,level_n3,"
      "channel_n4,level_n4,channel_n5,level_n5,uptime,connect,disconnect,status,alt";
  std::string vals = FormatUInt(x.targetId) + "," + x.time + "," + LevelForm(x.r.Odezva) + "," +
                     FormatUInt(a.rx) + "," + FormatUInt(a.tx) + "," + FormatUInt(x.rxDiff) + "," +
                     FormatUInt(x.txDiff) + "," +
                     Format4_1(x.target == &x.h ? x.availability : DayAvailability(*x.target)) +
                     "," + a.plmnForm + "," + x.cellValue + "," + a.channelForm + "," + a.levelForm;
  for (const auto& n : a.neighbourForms) vals += "," + n[0] + "," + n[1];
  vals += "," + FormatUInt(a.uptimeSeconds) + "," + a.connectForm + "," + a.disconnectForm + "," +
          a.statusLevelForm + "," + FormatInt(x.sim);
  if (a.quality) {
    cols += ",signal_quality";
    vals += "," + FormatInt(a.q);
  }
  if (a.temp) {
    cols += ",temp,voltage";
    vals += "," + FormatInt(a.t) + "," + Format3_3(a.volts);
  }
  return cols + ") VALUES (" + vals + ")";
}

// The trap form of the devices update: always for the device itself.
std::string TrapDevicesStatement(const TAnswerStep& x) {
  const Toid& data = x.r.data;
  const ToidRec& came = x.r.data_rec;
  TMyDB* db = x.db;
  std::string s;
  if (came.description) {
    std::string product, firmware;
    SplitDescription(data.description, product, firmware);
    s = "UPDATE devices SET product=" +
        QuotedForm(db, data.uni_name.empty() ? product : data.uni_name) +
        ",firmware=" + QuotedForm(db, firmware) + ",name=" + QuotedForm(db, product);
    if (x.dev.read_location) s += ",location=" + QuotedForm(db, data.location);
    if (came.sn) s += ",sn=" + NaForm(db, data.sn);
    if (came.imei) s += ",imei=" + NaForm(db, data.imei);
    if (came.esn) s += ",esn=" + NaForm(db, data.esn);
  } else if (!data.uni_name.empty()) {
    s = "UPDATE devices SET product=" + QuotedForm(db, data.uni_name);
  }
  s += s.empty() ? "UPDATE devices SET " : ",";
  s += LastCounters(x.sim, x.a);
  s += StateAndAccounts(x.h, x.a);
  s += LastTimeAct(x.sim, x.now);
  // The period only as a number of minutes; a text that is none leaves it as it is.
  if (x.a.period == TPeriodChange::Null)
    s += ",period=null";
  else if (x.a.period == TPeriodChange::Minutes)
    s += ",period=" + FormatInt(x.a.periodMinutes);
  const std::string host = x.r.GetRemoteSinIP != x.r.OldTrapHost
                               ? std::string("\"0.0.0.0\"")
                               : SqlRouterText(db, x.r.OldTrapHost);
  s += (x.pref == 0 ? ",hostname=" : x.pref == 1 ? ", hostname_alt =" : ", hostname_alt2 =") + host;
  s += SensorUpdate(x.a);
  s += ",num_send_avail=" + FormatInt(x.h.VyslaneAvail) +
       ",num_fails_msg=" + FormatInt(x.h.PocVypadkuMsg) + " WHERE device_id=" + FormatUInt(x.h.id);
  return s;
}

// The poll form of the devices update, for the device the answer is written for; empty when
// the answer came from an unknown router. The third request's values end its being due.
std::string PollDevicesStatement(TAnswerStep& x) {
  const Toid& data = x.r.data;
  const ToidRec& came = x.r.data_rec;
  TMyDB* db = x.db;
  std::string identity;
  if (x.dev.ReadMsg3 && x.r.Msg3Ok) {
    x.dev.ReadMsg3 = false;
    // Each only when its value arrived, so a missing answer keeps what is stored.
    auto add = [&](const char* name, bool arrived, const std::string& v) {
      if (!arrived) return;
      if (!identity.empty()) identity += ',';
      identity += name + NaForm(db, v);
    };
    add("sn=", came.sn, data.sn);
    add("imei=", came.imei, data.imei);
    add("esn=", came.esn, data.esn);
  }
  if (!x.writeAllowed) return std::string();
  const THist& own = *x.target;
  std::string s = "UPDATE devices SET " + LastCounters(x.sim, x.a) + StateAndAccounts(own, x.a);
  // No MAC received is no MAC information: the stored one stays.
  if (!x.a.macText.empty()) s += "mac=" + SqlQuote(db, x.a.macText) + ",";
  if (x.r.DotazGps && came.latitude && came.longitude)
    s += "coordinates=" + QuotedForm(db, data.latitude + "," + data.longitude) + ",";
  s += LastTimeAct(x.sim, x.now);
  if (x.r.ReadDecr && came.description) {
    std::string product, firmware;
    SplitDescription(data.description, product, firmware);
    std::string model = ModelFromObjectId(data.uni_oid);
    if (model.empty()) model = product;
    s += ",product=" + QuotedForm(db, model) + ",firmware=" + QuotedForm(db, firmware) +
         ",name=" + QuotedForm(db, product);
    if (x.dev.read_location) s += ",location=" + QuotedForm(db, data.location);
  }
  if (!identity.empty()) s += "," + identity;
  s += SensorUpdate(x.a);
  s += ",num_send_avail=" + FormatInt(own.VyslaneAvail) +
       ",num_fails_msg=" + FormatInt(own.PocVypadkuMsg);
  return s + " WHERE device_id=" + FormatUInt(x.targetId);
}

// The device's last counters of the SIM, for the next difference.
void KeepLastCounters(TMainDbRec& dev, int32_t sim, const TReading& a) {
  if (sim == 0) {
    dev.last_connect = a.connectText;
    dev.last_rx = a.rx;
    dev.last_tx = a.tx;
  } else if (sim == 1) {
    dev.last_connect2 = a.connectText;
    dev.last_rx2 = a.rx;
    dev.last_tx2 = a.tx;
  } else if (sim == 2) {
    dev.last_connect3 = a.connectText;
    dev.last_rx3 = a.rx;
    dev.last_tx3 = a.tx;
  }
}

// A clock that went back since the latest result is logged, and the latest time seen before
// it is kept: the days up to that time may have day rows written already.
void NoteClock(TEngineContext& t, TDateTime now) {
  if (now < t.LatestResultTime) {
    WriteLog("Clock went back from " + FormatSqlDateTime(t.LatestResultTime) + " to " +
             FormatSqlDateTime(now));
    if (t.LatestResultTime > t.ClockBackFrom) t.ClockBackFrom = t.LatestResultTime;
  }
  t.LatestResultTime = now;
}

// The unanswered path: ProcessNoAnswer's statements, in their order, each a write of the turn
// (TEngineDatabase::Write), kept in the spool while the database is away.
void RunNoAnswer(TEngineContext& t, THist& h, const TNoAnswerStatements& na) {
  if (!na.fails.empty()) t.Db.Write(na.fails, true);
  if (!na.devices.empty()) t.Db.Write(na.devices, true);
  if (!na.dayInsert.empty() || !na.dayUpdate.empty())
    if (RunDayStatements(t, na.dayInsert, na.dayUpdate, h.id)) h.ProvestInsert = false;
}

}  // namespace

void ProcessResult(TEngineContext& t, TSnmpThread& r, uint16_t year, uint16_t month, uint16_t day,
                   TDateTime now) {
  if (r.Active.load(std::memory_order_acquire) || !r.Valid.load(std::memory_order_acquire)) return;
  NoteClock(t, now);
  TEngineTables& tb = t.Tables;
  const int32_t b = r.IdxHistDb;
  if (b < 0 || static_cast<size_t>(b) >= tb.Hist.size()) {
    r.Valid.store(false, std::memory_order_release);
    return;
  }
  THist& h = tb.Hist[static_cast<size_t>(b)];
  if (h.IdxMain < 0 || static_cast<size_t>(h.IdxMain) >= tb.MainDb.size()) {
    // The device has left the device table: its poll ends here.
    if (h.MonitorActiv) {
      h.MonitorActiv = false;
      if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
    }
    r.Valid.store(false, std::memory_order_release);
    return;
  }
  TMainDbRec& dev = tb.MainDb[static_cast<size_t>(h.IdxMain)];
  if (!r.Trap && dev.trap && h.MonitorActiv) {
    // A poll that was running when the device went over to trap mode ends here whatever its
    // result. Unanswered it counts no outage: a trap-mode device's outage is its silence for
    // a whole period (ScheduleDevices); an answer is booked like any other.
    h.MonitorActiv = false;
    if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
    h.SqlTimeout.clear();
    h.SqlLossUp.clear();
    h.SqlLossIns.clear();
    if (r.TimeOut || r.data.rx.empty()) {
      r.Valid.store(false, std::memory_order_release);
      return;
    }
  }
  h.Pref1 = r.Pref1;
  if (DateOf(h.CasPoslPrijem) != DateOf(now)) {
    // A day the engine may have written before its clock went back goes on from what is
    // stored; any other day starts afresh.
    if (t.ClockBackFrom != 0 && DateOf(now) <= DateOf(t.ClockBackFrom))
      TakeStoredDaySums(t, h, now);
    else
      ResetDaySums(h, now);
  }

  TNoAnswerStatements na;
  if (r.TimeOut) {
    ProcessNoAnswer(t, r, year, month, day, now, na);
    RunNoAnswer(t, h, na);
    r.Valid.store(false, std::memory_order_release);
    return;
  }

  // The boundary: every value of the answer read once.
  TMyDB* db = t.Db.MyDBThread.get();
  const TReading a = ReadAnswer(db, r);
  TAnswerStep x(t, r, h, dev, b, a, db, now);
  x.answeredFrom = r.Pref1;
  x.sim = TakeSim(r, h, a);
  x.pref = r.Pref1;
  x.targetId = dev.id;
  x.target = &h;

  if (!r.Trap) PollsHandled.fetch_add(1, std::memory_order_acq_rel);
  h.ReadDescription = false;
  CounterDifferences(dev, x.sim, a, x.rxDiff, x.txDiff);
  if (!a.hasRx && !r.Trap) {
    // No counters: the router did not really answer.
    ProcessNoAnswer(t, r, year, month, day, now, na);
    RunNoAnswer(t, h, na);
    r.Valid.store(false, std::memory_order_release);
    return;
  }

  CountAnswer(x);
  SuperviseAnswer(x);
  CheckMac(x);

  const std::string statsSql = x.writeAllowed ? StatsStatement(x) : std::string();
  const std::string devicesSql = r.Trap ? TrapDevicesStatement(x) : PollDevicesStatement(x);
  KeepLastCounters(dev, x.sim, a);
  // Only the device's own day row, from its own sums: the day row of a router whose MAC
  // answered on this device's address is written by that router's own results.
  TDayStatements daySql;
  if (r.data_rec.rx && x.writeAllowed && x.target == &h) {
    daySql = BuildDayStatements(h, dev.id, year, month, day, x.availability, x.loss, x.opt);
    if (!h.ProvestInsert) daySql.insert.clear();
  }

  // Each a write of the turn, kept in the spool while the database is away.
  if (!statsSql.empty()) t.Db.Write(statsSql, true);
  if (!devicesSql.empty()) t.Db.Write(devicesSql, true);
  if ((!daySql.insert.empty() || !daySql.update.empty()) &&
      RunDayStatements(t, daySql.insert, daySql.update, dev.id))
    h.ProvestInsert = false;
  r.Valid.store(false, std::memory_order_release);
}

}  // namespace kv
