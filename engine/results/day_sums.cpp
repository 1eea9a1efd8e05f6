/*
 * Collects a device's day totals in its THist record and turns them into SQL for its row of table
 * `day`. The Add and Count functions change the record; the Prepare functions and
 * BuildDayStatements then read it, so they must run after the values of an answer are in.
 * RunDayStatements sends the result, through the writer if there is one. The counters LevPocet,
 * QualityNum and TempNum serve both as divisors and as the sign that no value has come yet. After
 * a start or a clock change the same record is refilled from `stats`: ReadStatsRow parses a row,
 * DaySumsFromFirstRow opens the record and AddRowToDaySums continues it.
 */
#include "engine/results/day_sums.h"

#include <cmath>
#include <cstdint>

#include "db/mydb.h"
#include "engine/core/device_table.h"
#include "engine/core/engine_context.h"
#include "engine/core/sql_values.h"
#include "platform/logfiles.h"
#include "platform/numtext.h"

namespace kv {

namespace {

// The server's error for a row whose key exists already.
constexpr int32_t kDuplicateKey = 1062;

// Nearest integer, halves to the even neighbour (the default rounding mode).
int64_t RoundEven(double v) {
  // Converting NaN or an infinity to an integer is undefined in C++, so both give 0 here.
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::nearbyint(v));
}

// Returns a reference, so callers can assign through it as well as add. Any k other than 0 and 1
// selects the third address; DayTx and DayAnswers follow the same rule.
int64_t& DayRx(THist& h, int32_t k) {
  return k == 0 ? h.SumaRx : k == 1 ? h.SumaRx2 : h.SumaRx3;
}
int64_t& DayTx(THist& h, int32_t k) {
  return k == 0 ? h.SumaTx : k == 1 ? h.SumaTx2 : h.SumaTx3;
}
int32_t& DayAnswers(THist& h, int32_t k) {
  return k == 0 ? h.PocSim1 : k == 1 ? h.PocSim2 : h.PocSim3;
}

}  // namespace

// The accounts (RxAccount and its alternatives) and the router's last switch counter are not
// touched: they run on across days.
void ResetDaySums(THist& h, TDateTime now) {
  h.Vyslane = 1;
  h.Prijate = h.VyslaneAvail = h.LevPocet = h.LevelSum = h.LatencySum = 0;
  h.PocetSpojeni = h.PocPrepnuti = h.PocPrepTech = 0;
  h.PocetSpojeni2 = h.PocPrepnuti2 = h.PocPrepTech2 = 0;
  h.PocetSpojeni3 = h.PocPrepnuti3 = h.PocPrepTech3 = 0;
  h.SumaRx = h.SumaTx = h.SumaRx2 = h.SumaTx2 = h.SumaRx3 = h.SumaTx3 = 0;
  h.PocSim1 = h.PocSim2 = h.PocSim3 = 0;
  h.TempSum = h.TempNum = h.QualitySum = h.QualityNum = 0;
  h.VoltSum = 0;
  // Only the counts are cleared; old cell numbers stay in the entries. PocBunek = 0 puts them out
  // of use, and CountDayCell overwrites an entry whole when it takes it again.
  for (TBunka& b : h.Bunky) b.count = 0;
  h.PocBunek = 0;
  // Without this a router that stays in one cell all day would never enter today's cell
  // table, and its day row would show no cell.
  h.MinBunka = -1;
  h.MinTech = -1;
  h.ProvestInsert = true;
  h.CasPoslPrijem = now;
}

// Keeps no count of its own: BuildDayStatements divides this sum by Prijate, so each latency added
// needs its answer counted there.
void AddDayLatency(THist& h, int32_t ms) {
  h.LatencySum += ms;
}

void AddDayLevel(THist& h, int32_t level) {
  if (level == 0) return;
  // The count, not the old extremes, decides whether this is the day's first level, because
  // ResetDaySums leaves yesterday's minimum and maximum in place. So the count may only grow after
  // this test.
  if (h.LevPocet == 0) {
    h.LevelMin = h.LevelMax = level;
  } else {
    if (level > h.LevelMax) h.LevelMax = level;
    if (level < h.LevelMin) h.LevelMin = level;
  }
  h.LevelSum += level;
  ++h.LevPocet;
}

// With 3 requests and 2 answers this is 100 - 200 / 3 = 33.3. The product is formed in double, so
// a large count cannot overflow it.
double DayLoss(const THist& h) {
  if (h.Vyslane == 0) return 0;
  return 100.0 - static_cast<double>(h.Prijate) * 100.0 / static_cast<double>(h.Vyslane);
}

double DayAvailability(const THist& h) {
  if (h.VyslaneAvail < 1) return 0;
  return static_cast<double>(h.Prijate) * 100.0 / static_cast<double>(h.VyslaneAvail);
}

// The differences are unsigned 32-bit values added to 64-bit sums, so one answer may carry up to
// 4294967295 bytes: 1000 and then 4294967295 give 4294968295.
void AddDayTraffic(THist& h, int32_t pref, uint32_t rxDiff, uint32_t txDiff) {
  int32_t k = pref == 0 ? 0 : pref == 1 ? 1 : 2;
  DayRx(h, k) += rxDiff;
  DayTx(h, k) += txDiff;
  if (k == 0) {
    h.RxAccount += rxDiff;
    h.TxAccount += txDiff;
  } else if (k == 1) {
    h.RxAccount_alt += rxDiff;
    h.TxAccount_alt += txDiff;
  } else {
    h.RxAccount_alt2 += rxDiff;
    h.TxAccount_alt2 += txDiff;
  }
  ++DayAnswers(h, k);
}

int32_t& DayConnections(THist& h, int32_t pref) {
  return pref == 0 ? h.PocetSpojeni : pref == 1 ? h.PocetSpojeni2 : h.PocetSpojeni3;
}
int32_t& DaySwitches(THist& h, int32_t pref) {
  return pref == 0 ? h.PocPrepnuti : pref == 1 ? h.PocPrepnuti2 : h.PocPrepnuti3;
}
int32_t& DayTechChanges(THist& h, int32_t pref) {
  return pref == 0 ? h.PocPrepTech : pref == 1 ? h.PocPrepTech2 : h.PocPrepTech3;
}

// The increase goes to the address of this answer, but LastSwitch1 and Switch1Seen are one pair
// for the whole record. As the day reset leaves that pair alone, a new day counts only what the
// router adds after its last report.
void CountRouterSwitches(THist& h, int32_t pref, uint32_t counter) {
  int32_t& count = DaySwitches(h, pref);
  if (!h.Switch1Seen) {
    count = static_cast<int32_t>(counter);
  } else {
    // Unsigned subtraction handles a wrap: from 4294967290 to 4 gives 10. A restart from 100 to 3
    // gives 4294967199, which is above 0x7FFFFFFF, so the whole 3 is added instead.
    const uint32_t grown = counter - h.LastSwitch1;
    // The sum is formed unsigned because overflow of a signed addition would be undefined.
    count = static_cast<int32_t>(static_cast<uint32_t>(count) +
                                 (grown > 0x7FFFFFFFu ? counter : grown));
  }
  h.LastSwitch1 = counter;
  h.Switch1Seen = true;
}

void CountDayCell(THist& h, int32_t cell) {
  // Limits the stored count to the table size, so that neither the search nor the insertion below
  // can index past the array.
  const size_t used = h.PocBunek <= h.Bunky.size() ? h.PocBunek : h.Bunky.size();
  for (size_t i = 0; i < used; ++i) {
    if (h.Bunky[i].cell == cell) {
      ++h.Bunky[i].count;
      return;
    }
  }
  if (used < h.Bunky.size()) {
    h.Bunky[used] = TBunka{cell, 1};
    h.PocBunek = static_cast<uint8_t>(used + 1);
  }
}

std::string MostFrequentCell(const THist& h) {
  const size_t used = h.PocBunek <= h.Bunky.size() ? h.PocBunek : h.Bunky.size();
  // The text goes unquoted into the day statements, where it is SQL NULL.
  if (used == 0) return "null";
  // Entry 0 is the first candidate and only a strictly higher count replaces it, so among equal
  // counts the earliest entry wins.
  size_t best = 0;
  for (size_t i = 1; i < used; ++i)
    if (h.Bunky[i].count > h.Bunky[best].count) best = i;
  return FormatInt(h.Bunky[best].cell);
}

void AddDayQuality(THist& h, int32_t q) {
  h.QualitySum += q;
  if (h.QualityNum == 0) {
    h.QualityMin = h.QualityMax = q;
  } else {
    if (q > h.QualityMax) h.QualityMax = q;
    if (q < h.QualityMin) h.QualityMin = q;
  }
  ++h.QualityNum;
}

// Temperature and voltage share the one counter TempNum, as divisor and as first-value test, so
// they must always be added together.
void AddDayTempVolt(THist& h, int32_t t, double v) {
  h.TempSum += t;
  if (h.TempNum == 0) {
    h.TempMin = h.TempMax = t;
    h.VoltMin = h.VoltMax = v;
  } else {
    if (t > h.TempMax) h.TempMax = t;
    if (t < h.TempMin) h.TempMin = t;
    if (v > h.VoltMax) h.VoltMax = v;
    if (v < h.VoltMin) h.VoltMin = v;
  }
  h.VoltSum += v;
  ++h.TempNum;
}

// Each part starts with a comma, because BuildDayStatements appends it directly to its own lists.
// Columns and values must keep the same order here.
void PrepareDayQuality(const THist& h, TDayOptional& o) {
  std::string avg =
      FormatInt(h.QualityNum ? RoundEven(static_cast<double>(h.QualitySum) / h.QualityNum) : 0);
  std::string mn = FormatInt(h.QualityMin), mx = FormatInt(h.QualityMax);
  o.qualColumns = ",sig_qual_aver,sig_qual_min,sig_qual_max";
  o.qualValues = "," + avg + "," + mn + "," + mx;
  o.qualUpdate = ",sig_qual_aver=" + avg + ",sig_qual_min=" + mn + ",sig_qual_max=" + mx;
}

void PrepareDayTempVolt(const THist& h, TDayOptional& o) {
  // The divisor becomes 1 when nothing was counted; the averages below test TempNum again and then
  // give 0.
  const double n = h.TempNum ? h.TempNum : 1;
  std::string tavg = FormatInt(h.TempNum ? RoundEven(static_cast<double>(h.TempSum) / n) : 0);
  std::string tmin = FormatInt(h.TempMin), tmax = FormatInt(h.TempMax);
  std::string vavg = Format3_3(h.TempNum ? h.VoltSum / n : 0);
  std::string vmin = Format3_3(h.VoltMin), vmax = Format3_3(h.VoltMax);
  o.tempColumns = ",temp_aver,temp_min,temp_max,volt_aver,volt_min,volt_max";
  o.tempValues = "," + tavg + "," + tmin + "," + tmax + "," + vavg + "," + vmin + "," + vmax;
  o.tempUpdate = ",temp_aver=" + tavg + ",temp_min=" + tmin + ",temp_max=" + tmax +
                 ",volt_aver=" + vavg + ",volt_min=" + vmin + ",volt_max=" + vmax;
}

// The averages are worked out here from sums and counts, each with 0 for an empty count;
// availability and loss come ready from the caller. Levels -70 and -71 give -70.5, which rounds to
// the even -70.
TDayStatements BuildDayStatements(const THist& h, uint32_t targetId, uint16_t year, uint16_t month,
                                  uint16_t day, double availability, double loss,
                                  const TDayOptional& o) {
  const int64_t levelAvg = h.LevPocet ? RoundEven(static_cast<double>(h.LevelSum) / h.LevPocet) : 0;
  const int64_t latency = h.Prijate ? RoundEven(static_cast<double>(h.LatencySum) / h.Prijate) : 0;
  // Widened before adding, so two large counters cannot overflow. The share is that of the second
  // address among the first two: 3 and 1 answers give 25 per cent. Answers of the third address
  // are left out.
  const int64_t simSum = static_cast<int64_t>(h.PocSim1) + h.PocSim2;
  const double altShare = simSum ? static_cast<double>(h.PocSim2) * 100.0 / simSum : 0;
  const std::string date = SqlDate(year, month, day);

  // Column names and values in the order of the insert; the update writes the same pairs.
  const std::pair<const char*, std::string> cols[] = {
      {"availability", Format4_1(availability)},
      {"packetloss", Format4_1(loss)},
      {"level_aver", FormatInt(levelAvg)},
      {"level_min", FormatInt(h.LevelMin)},
      {"level_max", FormatInt(h.LevelMax)},
      {"latency", FormatInt(latency)},
      {"numconn", FormatInt(h.PocetSpojeni)},
      {"numswitch", FormatInt(h.PocPrepnuti)},
      {"numtech", FormatInt(h.PocPrepTech)},
      {"rx", FormatInt(h.SumaRx)},
      {"tx", FormatInt(h.SumaTx)},
      {"cell", MostFrequentCell(h)},
      {"rx2", FormatInt(h.SumaRx2)},
      {"tx2", FormatInt(h.SumaTx2)},
      {"rx3", FormatInt(h.SumaRx3)},
      {"tx3", FormatInt(h.SumaTx3)},
      {"alt_used", Format4_1(altShare)},
      {"numconn2", FormatInt(h.PocetSpojeni2)},
      {"numswitch2", FormatInt(h.PocPrepnuti2)},
      {"numtech2", FormatInt(h.PocPrepTech2)},
      {"numconn3", FormatInt(h.PocetSpojeni3)},
      {"numswitch3", FormatInt(h.PocPrepnuti3)},
      {"numtech3", FormatInt(h.PocPrepTech3)},
  };
  TDayStatements s;
  // SqlDate returns the date already in quotes, so it is inserted as it is, here and in the where
  // clause.
  std::string names = "device_id,date", values = FormatUInt(targetId) + "," + date;
  std::string sets;
  // One list feeds both statements, so a column added to it appears in the insert and the update
  // alike, with its name and value still in step.
  for (const auto& [name, value] : cols) {
    names += ',';
    names += name;
    values += ',';
    values += value;
    if (!sets.empty()) sets += ',';
    sets += name;
    sets += '=';
    sets += value;
  }
  // The optional parts must come in the same order on both sides, temperature before quality, or
  // values would land in the wrong columns.
  s.insert = "INSERT INTO day (" + names + o.tempColumns + o.qualColumns + ") VALUES (" + values +
             o.tempValues + o.qualValues + ")";
  s.update = "UPDATE day SET " + sets + o.tempUpdate + o.qualUpdate +
             " where device_id=" + FormatUInt(targetId) + " and date=" + date;
  return s;
}

bool RunDayStatements(TEngineContext& t, const std::string& insert, const std::string& update,
                      uint32_t deviceId) {
  // With a writer the outcome is not known yet, so the result only tells that an insert was handed
  // over. The update travels along in `otherwise`; without an insert it becomes the main
  // statement, and with both empty nothing is sent.
  if (t.Db.Writer != nullptr) {
    TDbStatement s;
    s.keep = true;
    s.dayDevice = deviceId;
    if (insert.empty()) {
      s.sql = update;
      s.errLine = false;
    } else {
      s.sql = insert;
      s.otherwise = update;
    }
    if (!s.sql.empty()) t.Db.Write(std::move(s));
    return !insert.empty();
  }
  bool rowThere = false;
  bool needUpdate = true;
  if (!insert.empty()) {
    if (t.Db.ExecQueryRepair(insert, false)) {
      rowThere = true;
      // A fresh insert already holds the current sums, so the update is skipped. After a duplicate
      // key needUpdate stays true, since the existing row still has older values.
      needUpdate = false;
    } else if (t.Db.MyDBThread && t.Db.MyDBThread->GetErrorNo() == kDuplicateKey) {
      rowThere = true;
    }
  }
  // Also tried after an insert that failed for another reason, but rowThere then stays false. The
  // outcome of the update does not change the result.
  if (needUpdate && !update.empty()) t.Db.ExecQueryRepair(update, true);
  return rowThere;
}

// Sets the starting values that AddRowToDaySums relies on. The first cell is entered in the cell
// table without counting a switch, and MinBunka stays -1 if the row has no cell.
THist DaySumsFromFirstRow(const TStatsRow& r) {
  THist h;
  const int32_t k = r.alt == 0 ? 0 : r.alt == 1 ? 1 : 2;
  h.id = r.device_id;
  h.IdxMain = -1;
  h.LatencySum = r.latency;
  DayRx(h, k) = r.rx_diff;
  DayTx(h, k) = r.tx_diff;
  DayAnswers(h, k) = 1;
  h.MinBunka = -1;
  if (!r.cellNull) {
    h.MinBunka = r.cell;
    CountDayCell(h, r.cell);
  }
  h.LevelSum = h.LevPocet = 0;
  AddDayLevel(h, r.level);
  if (!r.tempNull) AddDayTempVolt(h, r.temp, r.voltage);
  // Values outside -31 to -1 are not measurements for this sum and are skipped, as in
  // AddRowToDaySums.
  if (!r.qualityNull && r.quality >= -31 && r.quality <= -1) AddDayQuality(h, r.quality);
  // A stored row stands for one answered request, so requests and answers start equal and grow
  // together.
  h.Vyslane = h.Prijate = 1;
  h.ProvestInsert = h.KontrolovatUptime = h.NastavCasovac = true;
  h.connect = r.connect;
  h.disconnect = r.disconnect;
  h.uptime = r.uptime;
  h.CasPoslPrijem = r.time;
  h.CasVysilani = 0;
  const uint32_t secs = r.secs > 0 ? static_cast<uint32_t>(r.secs) : 0;
  // An uptime shorter than the time since midnight means the connection began today; the part
  // before it counts as disconnected. At 10:00 (36000 s) with uptime 3600 this gives 32400. A
  // longer uptime gives 0, which also keeps the unsigned difference from wrapping.
  h.DobaRozpojeni = r.uptime < secs ? secs - r.uptime : 0;
  h.StavOdpovedi1 = h.StavOdpovedi2 = h.StavOdpovedi3 = 255;
  // The first row's technology is the day's first, as the first answer of a day sets it.
  h.MinTech = r.status;
  h.Pripojeno = r.connect > r.disconnect;
  return h;
}

void AddRowToDaySums(THist& h, const TStatsRow& r) {
  const int32_t k = r.alt == 0 ? 0 : r.alt == 1 ? 1 : 2;
  AddDayLatency(h, r.latency);
  DayRx(h, k) += r.rx_diff;
  DayTx(h, k) += r.tx_diff;
  ++DayAnswers(h, k);
  if (!r.tempNull) AddDayTempVolt(h, r.temp, r.voltage);
  if (!r.qualityNull && r.quality >= -31 && r.quality <= -1) AddDayQuality(h, r.quality);
  // A row without a cell leaves MinBunka alone, so the same cell before and after such a gap is no
  // switch. The step from -1 to the first known cell enters the table but is not counted as a
  // switch either.
  if (!r.cellNull && r.cell != h.MinBunka) {
    if (h.MinBunka != -1) ++DaySwitches(h, k);
    CountDayCell(h, r.cell);
    h.MinBunka = r.cell;
  }
  if (r.status != h.MinTech) {
    if (h.MinTech != -1) ++DayTechChanges(h, k);
    h.MinTech = r.status;
  }
  h.CasPoslPrijem = r.time;
  h.CasVysilani = 0;
  AddDayLevel(h, r.level);
  ++h.Vyslane;
  ++h.Prijate;
  // Rows of the third address do not touch the connection times, Pripojeno or the connection
  // counter.
  if (r.alt == 0 || r.alt == 1) {
    if (r.connect > r.disconnect) {
      const uint32_t secs = r.secs > 0 ? static_cast<uint32_t>(r.secs) : 0;
      // A changed connect time marks a new connection. The gap since the disconnect is added; it
      // cannot wrap, because connect is greater than disconnect in this branch.
      if (r.connect != h.connect) {
        if (r.disconnect > 0) h.DobaRozpojeni += r.connect - r.disconnect;
        h.connect = r.connect;
        ++DayConnections(h, k);
        h.KontrolovatUptime = false;
      } else if (r.uptime < secs) {
        // Assigned, not added: for the same connection every row describes the same stretch again.
        // 36000 - 3600 and, five minutes later, 36300 - 3900 both give 32400.
        h.DobaRozpojeni = secs - r.uptime;
      }
      h.Pripojeno = true;
    } else {
      h.Pripojeno = false;
    }
  }
}

namespace {

// Parsed with 64 bits because values above 2147483647 do not fit a signed 32-bit number; then the
// low 32 bits are kept.
uint32_t Low32(const std::string& s) {
  return static_cast<uint32_t>(static_cast<uint64_t>(StrictInt64Def(s, 0)));
}

// The row in TMyDB's current fields (the select's column order).
TStatsRow ReadStatsRow(TMyDB& db) {
  // The column indexes below must match the select lists in both RebuildDaySums and
  // TakeStoredDaySums; a change to one needs the others changed too.
  TStatsRow r;
  auto col = [&](int i) { return db.GetMyRow(i); };
  // SQL NULL arrives as a null field pointer. It is checked apart from the parsed number, whose
  // default 0 would look like a real reading.
  auto isNull = [&](int i) { return db.Fields == nullptr || db.Fields[i] == nullptr; };
  r.device_id = static_cast<uint32_t>(StrictInt64Def(col(0), 0));
  r.latency = StrictInt32Def(col(1), 0);
  r.rx_diff = Low32(col(2));
  r.tx_diff = Low32(col(3));
  r.cellNull = isNull(4);
  r.cell = StrictInt32Def(col(4), 0);
  r.level = StrictInt32Def(col(5), 0);
  r.connect = Low32(col(6));
  r.disconnect = Low32(col(7));
  std::string time = col(8);
  r.uptime = Low32(col(9));
  r.alt = StrictInt32Def(col(10), 0);
  r.status = StrictInt32Def(col(11), 0);
  r.tempNull = isNull(12);
  r.temp = StrictInt32Def(col(12), 0);
  r.voltage = StrToFloatDefault(col(13), 0);
  // A single NaN or infinity would stay in VoltSum and spoil the average for the rest of the day.
  if (!std::isfinite(r.voltage)) r.voltage = 0;
  r.qualityNull = isNull(14);
  r.quality = StrictInt32Def(col(14), 0);
  r.time = MySqlStrToDateTime(time, 0);
  // The offsets assume "YYYY-MM-DD hh:mm:ss": "2026-03-05 10:15:30" gives 36000 + 900 + 30 =
  // 36930. A shorter text leaves secs at 0.
  if (time.size() >= 19) {
    r.secs = StrictInt32Def(time.substr(11, 2), 0) * 3600 +
             StrictInt32Def(time.substr(14, 2), 0) * 60 + StrictInt32Def(time.substr(17, 2), 0);
  }
  return r;
}

}  // namespace

bool RebuildDaySums(TEngineContext& t) {
  const TDateTime today = DateOf(Now());
  t.Tables.MainDb.clear();
  t.Tables.ClearHist();
  WriteLog("Reading start tabel  STATS");
  if (!t.Db.DBThreadPripojena || !t.Db.MyDBThread) {
    if (!t.Db.ConnectDatabase()) {
      WriteLog("ERR connection to MySql server");
      return false;
    }
  }
  // A range on the indexed time column gives the same rows as date(time)=today.
  const std::string sql =
      "SELECT device_id,latency,rx_diff,tx_diff,cell,level,connect,disconnect,time,uptime,alt,"
      "status,temp,voltage,signal_quality FROM stats where time>=\"" +
      FormatSqlDate(today) + "\" and time<\"" + FormatSqlDate(today + 1) +
      "\" ORDER BY device_id,time";
  if (!t.Db.ExecQueryRepair(sql, true)) {
    WriteLog("ERR Reading Table stats");
    return true;
  }
  TMyDB& db = *t.Db.MyDBThread;
  PMYSQL_RES res = db.UseResult();
  if (res == nullptr) {
    WriteLog("ERR Reading Table stats");
    return true;
  }
  // Index in Hist of the device being read, -1 before the first row. Comparing with this one
  // record is enough only because the select sorts by device_id, which keeps a device's rows
  // together; sorting by time gives the changes in their true order.
  int32_t current = -1;
  while (db.FetchRow(res) != nullptr) {
    TStatsRow r = ReadStatsRow(db);
    if (current < 0 || t.Tables.Hist[static_cast<size_t>(current)].id != r.device_id) {
      current = t.Tables.AddHist(DaySumsFromFirstRow(r));
    } else {
      AddRowToDaySums(t.Tables.Hist[static_cast<size_t>(current)], r);
    }
  }
  db.FreeMyResult(res);
  WriteLog("Database stats count: " + FormatInt(static_cast<int64_t>(t.Tables.Hist.size())));
  return true;
}

namespace {

// The day's sums of `from` (counts, sums, extremes, cells, the last cell and technology) into
// `h`; the run-time fields of `h` stay.
void TakeSums(THist& h, const THist& from) {
  // A day sum added to THist must be copied here too, or it restarts at 0 after a clock change.
  // Vyslane and VyslaneAvail are left out because TakeStoredDaySums works them out itself.
  h.Prijate = from.Prijate;
  h.LevPocet = from.LevPocet;
  h.LevelSum = from.LevelSum;
  h.LevelMin = from.LevelMin;
  h.LevelMax = from.LevelMax;
  h.LatencySum = from.LatencySum;
  h.TempSum = from.TempSum;
  h.TempMin = from.TempMin;
  h.TempMax = from.TempMax;
  h.TempNum = from.TempNum;
  h.VoltSum = from.VoltSum;
  h.VoltMin = from.VoltMin;
  h.VoltMax = from.VoltMax;
  h.QualitySum = from.QualitySum;
  h.QualityMin = from.QualityMin;
  h.QualityMax = from.QualityMax;
  h.QualityNum = from.QualityNum;
  h.PocetSpojeni = from.PocetSpojeni;
  h.PocetSpojeni2 = from.PocetSpojeni2;
  h.PocetSpojeni3 = from.PocetSpojeni3;
  h.PocPrepnuti = from.PocPrepnuti;
  h.PocPrepnuti2 = from.PocPrepnuti2;
  h.PocPrepnuti3 = from.PocPrepnuti3;
  h.PocPrepTech = from.PocPrepTech;
  h.PocPrepTech2 = from.PocPrepTech2;
  h.PocPrepTech3 = from.PocPrepTech3;
  h.SumaRx = from.SumaRx;
  h.SumaTx = from.SumaTx;
  h.SumaRx2 = from.SumaRx2;
  h.SumaTx2 = from.SumaTx2;
  h.SumaRx3 = from.SumaRx3;
  h.SumaTx3 = from.SumaTx3;
  h.PocSim1 = from.PocSim1;
  h.PocSim2 = from.PocSim2;
  h.PocSim3 = from.PocSim3;
  h.Bunky = from.Bunky;
  h.PocBunek = from.PocBunek;
  h.MinBunka = from.MinBunka;
  h.MinTech = from.MinTech;
}

// The number of requests behind `answers` answers at `percent` per cent of them answered;
// `answers` when the percentage tells nothing (none, or no answer at all).
int32_t RequestsBehind(int32_t answers, double percent) {
  // Written as a negated comparison so that NaN is caught as well.
  if (!(percent > 0) || percent > 100) return answers;
  // Two answers at 66.7 per cent give 200 / 66.7 = 2.9985, so 3 requests. The stored percentage
  // has one decimal, so for large counts the result is close rather than exact.
  const double n = std::nearbyint(static_cast<double>(answers) * 100.0 / percent);
  return n > answers && n < INT32_MAX ? static_cast<int32_t>(n) : answers;
}

}  // namespace

bool TakeStoredDaySums(TEngineContext& t, THist& h, TDateTime now) {
  ResetDaySums(h, now);
  const TDateTime day = DateOf(now);
  const std::string id = FormatUInt(h.id);
  const std::string stats =
      "SELECT device_id,latency,rx_diff,tx_diff,cell,level,connect,disconnect,time,uptime,alt,"
      "status,temp,voltage,signal_quality FROM stats where device_id=" +
      id + " and time>=\"" + FormatSqlDate(day) + "\" and time<\"" + FormatSqlDate(day + 1) +
      "\" ORDER BY time";
  if (!t.Db.ExecQueryRepair(stats, true) || !t.Db.MyDBThread) {
    WriteLog("ERR Reading Table stats");
    return false;
  }
  TMyDB& db = *t.Db.MyDBThread;
  PMYSQL_RES res = db.StoreResult();
  if (res == nullptr) {
    WriteLog("ERR Reading Table stats");
    return false;
  }
  THist stored;
  bool any = false;
  while (db.FetchRow(res) != nullptr) {
    const TStatsRow r = ReadStatsRow(db);
    if (!any)
      stored = DaySumsFromFirstRow(r);
    else
      AddRowToDaySums(stored, r);
    any = true;
  }
  db.FreeMyResult(res);
  // Without rows the zeros of the reset stay.
  if (any) TakeSums(h, stored);

  const std::string dayRow =
      "SELECT availability,packetloss,numswitch,numswitch2,numswitch3 FROM day where device_id=" +
      id + " and date=\"" + FormatSqlDate(day) + "\"";
  if (!t.Db.ExecQueryRepair(dayRow, true) || (res = db.StoreResult()) == nullptr) {
    WriteLog("ERR Reading Table day");
    return false;
  }
  if (db.FetchRow(res) != nullptr) {
    // The reset asked for an insert; the row exists, so only updates are due.
    h.ProvestInsert = false;
    const double availability = StrictDoubleDef(db.GetMyRow(0), 0);
    // An unreadable loss becomes 100, thus 0 per cent answered, for which RequestsBehind returns
    // the number of answers. The default 0 for availability works the same way.
    const double loss = StrictDoubleDef(db.GetMyRow(1), 100);
    h.VyslaneAvail = RequestsBehind(h.Prijate, availability);
    // With 2 answers and a loss of 33.3 this is 3 + 1 = 4, the last being the request now in
    // progress.
    h.Vyslane = RequestsBehind(h.Prijate, 100.0 - loss) + 1;
    h.PocPrepnuti = StrictInt32Def(db.GetMyRow(2), h.PocPrepnuti);
    h.PocPrepnuti2 = StrictInt32Def(db.GetMyRow(3), h.PocPrepnuti2);
    h.PocPrepnuti3 = StrictInt32Def(db.GetMyRow(4), h.PocPrepnuti3);
  } else {
    // With no day row there is no record of unanswered requests, so each earlier request counts as
    // answered.
    h.VyslaneAvail = h.Prijate;
    h.Vyslane = h.Prijate + 1;
  }
  db.FreeMyResult(res);
  return true;
}

}  // namespace kv
