/*
 * Loads the devices table into MainDb and ties each row to a longer-lived state record in Hist.
 * ReadDevices rebuilds MainDb from scratch at each reading, while Hist records stay and are linked
 * again through IdxMain and IdxHist, so counters and timeouts outlive a reload. PrvniCteniDevices
 * selects the behaviour of the first reading, which takes stored states from the rows and adds
 * today's failures; later readings only note which accounting start values changed. The helpers at
 * the end cover groups, periods and small text tasks.
 */
#include "engine/core/device_table.h"

#include <algorithm>
#include <limits>

#include "engine/core/engine_context.h"
#include "engine/core/reference_tables.h"
#include "platform/logfiles.h"
#include "platform/text.h"

namespace kv {

namespace {

// ReadDeviceRow takes these columns by position, 0 to 39, so a column added or moved here shifts
// every index after it there.
const char kSelectDevices[] =
    "SELECT device_id,hostname,hostname_alt,hostname_alt2,community,last_connect,last_rx,last_tx,"
    "last_connect2,last_rx2,last_tx2,last_connect3,last_rx3,last_tx3,product,firmware,location,"
    "period,trap,mac,enabled,health,health_alt,health_alt2,description,accounting_start,"
    "accounting_start_alt,accounting_start_alt2,read_location,group_id,read_gps,read_temp_volt,"
    "num_send_avail,num_fails_msg, snmp_prot,v3_username,v3_authentication,v3_authpsw,"
    "v3_privacy,v3_privpsw  FROM devices ORDER BY device_id ";
constexpr int kDeviceColumns = 40;

// The account counters of a new state record: the row of the account table whose first
// column is the device id's text, its second and third columns; 0 without a row.
void AccountOf(const TDataDb& table, const std::unordered_map<std::string, size_t>& rows,
               const std::string& id, int64_t& rx, int64_t& tx) {
  rx = tx = 0;
  if (table.size() < 3) return;
  const auto& ids = table[0];
  size_t r = ids.size();
  // The index is trusted only when it has one entry per row. With a repeated id it has fewer, and
  // the linear search then takes the first matching row. An unknown id leaves both counters at 0.
  if (rows.size() == ids.size()) {
    auto it = rows.find(id);
    if (it != rows.end()) r = it->second;
  } else {
    // A table filled without its index: the first row of the id.
    r = static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
  }
  if (r >= ids.size()) return;
  if (r < table[1].size()) rx = StrToInt64Def(table[1][r], 0);
  if (r < table[2].size()) tx = StrToInt64Def(table[2][r], 0);
}

// The answer states and failure counts a state record takes from its device's row.
void TakeStoredStates(THist& h, const TMainDbRec& d) {
  h.StavOdpovedi1 = h.MinulyStavOdpovedi1 = static_cast<uint8_t>(d.health);
  h.StavOdpovedi2 = h.MinulyStavOdpovedi2 = static_cast<uint8_t>(d.health_alt);
  h.StavOdpovedi3 = h.MinulyStavOdpovedi3 = static_cast<uint8_t>(d.health_alt2);
  h.vypadek = h.StavOdpovedi1 >= 2 && h.StavOdpovedi2 >= 2 && h.StavOdpovedi3 >= 2;
  h.VyslaneAvail = h.MinulySendAvail = d.num_send_avail;
  h.PocVypadkuMsg = h.MinulyPocVypadkuMsg = d.num_fails_msg;
}

// Fills one device record from the current row (columns as in kSelectDevices).
void ReadDeviceRow(TEngineContext& t, PMYSQL_ROW row, TMainDbRec& d, bool& defaultedPeriod) {
  TMyDB& db = *t.Db.MyDBThread;
  auto text = [&](int i) { return db.GetMyRow(i); };
  auto int32 = [&](int i, int32_t def) { return StrToIntDef(text(i), def); };
  // Parsed in 64 bits and cut to the low 32, so 4294967297 becomes 1 instead of failing as out of
  // range and becoming 0.
  auto low32 = [&](int i) { return static_cast<uint32_t>(StrToInt64Def(text(i), 0)); };
  // NULL counts as set, and so does any text other than exactly "0". A device with NULL in enabled
  // is therefore enabled.
  auto notZero = [&](int i) { return row[i] == nullptr || text(i) != "0"; };

  d.id = static_cast<uint32_t>(StrToInt64Def(text(0), 0));
  d.ip1 = text(1);
  d.ip2 = text(2);
  d.ip3 = text(3);
  t.Tables.CelkemIPDb += !d.ip1.empty() + !d.ip2.empty() + !d.ip3.empty();
  d.community = text(4);
  d.last_connect = text(5);
  d.last_rx = low32(6);
  d.last_tx = low32(7);
  d.last_connect2 = text(8);
  d.last_rx2 = low32(9);
  // Kept apart because last_rx2 itself is 0 for NULL as well as for a stored zero.
  d.last_rx2_NULL = row[9] == nullptr || SameText(text(9), "NULL");
  d.last_tx2 = low32(10);
  d.last_connect3 = text(11);
  d.last_rx3 = low32(12);
  d.last_tx3 = low32(13);
  d.product = text(14);
  d.firmware = text(15);
  d.location = text(16);
  // The period in minutes, in 64 bits and clamped; none (0, NULL, negative) takes the default
  // and does not count towards the largest period.
  int64_t period = StrToInt64Def(text(17), 0);
  // Matches the condition of the UPDATE in ReadDevices. A negative period also runs on the default
  // but does not raise the flag, so by itself it causes no write.
  if (row[17] == nullptr || period == 0) defaultedPeriod = true;
  if (period > 0) {
    d.perioda = PeriodSeconds(period);
    t.MaxPerioda = std::max(t.MaxPerioda, d.perioda);
  } else {
    d.perioda = PeriodSeconds(t.Settings.PeriodaMonitor);
  }
  d.trap = notZero(18);
  d.mac = text(19);
  d.enabled = notZero(20);
  d.health = int32(21, 0);
  d.health_alt = int32(22, 0);
  d.health_alt2 = int32(23, 0);
  d.description = text(24);
  d.accounting_start = static_cast<uint8_t>(int32(25, 1));
  d.accounting_start_alt = static_cast<uint8_t>(int32(26, 1));
  d.accounting_start_alt2 = static_cast<uint8_t>(int32(27, 1));
  // The opposite of notZero for odd values: only "1" turns it on, and NULL leaves it off.
  d.read_location = text(28) == "1";
  d.group = int32(29, 0);
  d.read_gps = notZero(30);
  d.read_temp_volt = notZero(31);
  d.num_send_avail = int32(32, 0);
  d.num_fails_msg = int32(33, 0);
  d.snmp_prot = static_cast<uint8_t>(int32(34, 0));
  d.v3_username = text(35);
  d.v3_authentication = static_cast<uint8_t>(int32(36, 0));
  d.v3_authpsw = text(37);
  d.v3_privacy = static_cast<uint8_t>(int32(38, 0));
  d.v3_privpsw = text(39);
}

}  // namespace

int32_t PeriodSeconds(int64_t minutes) {
  if (minutes <= 0) return 0;
  // Compared before multiplying, so a huge value from the database cannot overflow. Below the
  // limit 10 minutes give 600 seconds; zero and negative input give 0.
  if (minutes >= kMaxPeriodSeconds / 60) return kMaxPeriodSeconds;
  return static_cast<int32_t>(minutes * 60);
}

int32_t TrapSilenceSeconds(int32_t perioda) {
  // A negative period is treated as 0, so the result is never shorter than the grace time.
  return std::clamp(perioda, 0, kMaxPeriodSeconds) + kTrapGraceSeconds;
}

bool ReadDevices(TEngineContext& t) {
  TEngineTables& tb = t.Tables;
  tb.CelkemIPDb = 0;
  tb.idx_account_start.clear();
  tb.idx_account_start_alt.clear();
  tb.idx_account_start_alt2.clear();
  const bool first = t.Db.PrvniCteniDevices;
  if (first) WriteLog("Reading start database DEVICE");
  if (!t.Db.DBThreadPripojena && !t.Db.ConnectDatabase()) return false;

  PMYSQL_RES res = nullptr;
  if (t.Db.ExecQueryRepair(kSelectDevices, true)) res = t.Db.MyDBThread->StoreResult();
  // Returns before MainDb is cleared, so after a failed read the previous device list is still
  // there.
  if (res == nullptr) {
    WriteLog("ERR Reading Table DEVICE");
    WriteLog(kSelectDevices);
    return false;
  }

  tb.MainDb.clear();
  ++tb.MainDbVersion;
  // Every link is cut first and set again for each row found. A record whose device has left the
  // table keeps -1, which marks its old index as no longer valid.
  for (THist& h : tb.Hist) h.IdxMain = -1;
  // Starting at 60 gives the largest period a floor of one minute, even with an empty table.
  t.MaxPerioda = 60;
  bool defaultedPeriod = false;
  while (PMYSQL_ROW row = t.Db.MyDBThread->FetchRow(res)) {
    TMainDbRec d;
    ReadDeviceRow(t, row, d, defaultedPeriod);
    AddGroupIfMissing(t, d.group);
    d.Hotovo = false;
    d.Dotazano = false;
    d.IdTimeout = -1;
    // The index the record will get from the push_back below; FindOrAddDeviceState stores it in
    // the state record, so nothing may be added to MainDb in between.
    int32_t index = static_cast<int32_t>(tb.MainDb.size());
    bool found = false;
    d.IdxHist = FindOrAddDeviceState(t, d, index, found);
    d.ReadMsg3 = true;
    tb.MainDb.push_back(std::move(d));
  }
  t.Db.MyDBThread->FreeMyResult(res);
  if (first) WriteLog("Database DEVICE count: " + IntToStr(static_cast<int64_t>(tb.MainDb.size())));

  // Writes the default into the rows themselves, after the result has been freed, so that later
  // readings find a real period there.
  if (defaultedPeriod)
    t.Db.QueryLog("update devices set period=" + IntToStr(t.Settings.PeriodaMonitor) +
                  " where (period=0) or (period is NULL)");

  if (first) {
    // Today's failed polls: a range on the indexed time column, the same rows as by date.
    TDateTime today = Date();
    int y, m, dd;
    DecodeDate(today, y, m, dd);
    int y2, m2, d2;
    // Taking the date of today + 1 carries over month and year ends: on the last day of a month
    // the upper bound is the first of the next.
    DecodeDate(today + 1, y2, m2, d2);
    auto day = [](int yy, int mm, int ddd) {
      return IntToStr(yy) + "-" + TwoDigit(static_cast<uint16_t>(mm)) + "-" +
             TwoDigit(static_cast<uint16_t>(ddd));
    };
    TDataDb fails;
    std::string error;
    if (SelectColumns(t,
                      "fails where time>=\"" + day(y, m, dd) + "\" and time<\"" + day(y2, m2, d2) +
                          "\" group by device_id order by device_id",
                      {"device_id", "count(*)"}, error, fails)) {
      WriteLog("Reading Fails OK (" + IntToStr(static_cast<int64_t>(fails[0].size())) + ")");
      for (size_t r = 0; r < fails[0].size(); ++r) {
        // Failures of a device that has no state record are skipped. The count is added to
        // Vyslane, not assigned, so a sum already in the record is kept.
        int32_t h = tb.HistIndexOf(static_cast<uint32_t>(StrToInt64Def(fails[0][r], 0)));
        if (h >= 0) tb.Hist[static_cast<size_t>(h)].Vyslane += StrToIntDef(fails[1][r], 0);
      }
    } else {
      WriteLog("EER by reading fails :");
    }
  }
  return true;
}

// Returns the index in Hist of the device's record, adding one if there is none. `index` is the
// place the device will have in MainDb.
int32_t FindOrAddDeviceState(TEngineContext& t, const TMainDbRec& device, int32_t index,
                             bool& found) {
  TEngineTables& tb = t.Tables;
  int32_t h = tb.HistIndexOf(device.id);
  found = h >= 0;
  if (found) {
    THist& s = tb.Hist[static_cast<size_t>(h)];
    s.IdxMain = index;
    // A record can exist before the first reading; it then takes the row's stored states and keeps
    // its own counters.
    if (t.Db.PrvniCteniDevices) {
      TakeStoredStates(s, device);
      if (device.trap) s.Timeout = TrapSilenceSeconds(device.perioda);
    } else {
      // The new value is stored at once, so a change is listed by one reading only. If the record
      // holds 1 and the row 5, the index is listed and 5 kept; the next reading with 5 lists
      // nothing. The listed indexes refer to the current MainDb, and ReadDevices empties the lists
      // before it rebuilds that table.
      if (s.accounting_start != device.accounting_start) {
        tb.idx_account_start.push_back(index);
        s.accounting_start = device.accounting_start;
      }
      if (s.accounting_start_alt != device.accounting_start_alt) {
        tb.idx_account_start_alt.push_back(index);
        s.accounting_start_alt = device.accounting_start_alt;
      }
      if (s.accounting_start_alt2 != device.accounting_start_alt2) {
        tb.idx_account_start_alt2.push_back(index);
        s.accounting_start_alt2 = device.accounting_start_alt2;
      }
    }
    return h;
  }
  THist s;
  s.id = device.id;
  s.IdxMain = index;
  TakeStoredStates(s, device);
  s.MinTech = -1;
  s.MinBunka = -1;
  const std::string id = IntToStr(device.id);
  // The account tables are searched by the id's text, because their cells hold text.
  AccountOf(tb.tbl_dev_account, tb.DevAccountRow[0], id, s.RxAccount, s.TxAccount);
  AccountOf(tb.tbl_dev_account_alt, tb.DevAccountRow[1], id, s.RxAccount_alt, s.TxAccount_alt);
  AccountOf(tb.tbl_dev_account_alt2, tb.DevAccountRow[2], id, s.RxAccount_alt2, s.TxAccount_alt2);
  // The connection mark of the device's last answer as its row holds it, so that an unchanged
  // connection is not counted again as new (at the start, restart_state.cpp takes it from the
  // SIM that answered last).
  s.connect = static_cast<uint32_t>(static_cast<uint64_t>(StrToInt64Def(device.last_connect, 0)));
  s.accounting_start = device.accounting_start;
  s.accounting_start_alt = device.accounting_start_alt;
  s.accounting_start_alt2 = device.accounting_start_alt2;
  s.ReadDescription = true;
  s.ProvestInsert = true;
  s.KontrolovatUptime = true;
  s.NastavCasovac = true;
  s.Timeout = device.trap ? TrapSilenceSeconds(device.perioda) : 0;
  // A record made at the first reading counts as seen now, so that the failures of today read
  // at the start are kept by today's sums.
  if (t.Db.PrvniCteniDevices) s.CasPoslPrijem = Now();
  return tb.AddHist(std::move(s));
}

// Gives each group number used by a device an entry in ParGroups, with default values apart from
// the number. Repeated calls add nothing.
void AddGroupIfMissing(TEngineContext& t, int32_t group) {
  if (FindGroupIndex(t, group) >= 0) return;
  TGroupsPar g;
  g.IdGroup = group;
  t.Tables.ParGroups.push_back(std::move(g));
}

// 7 gives "07", 12 stays "12", and longer numbers are not cut.
std::string TwoDigit(uint16_t value) {
  std::string s = IntToStr(value);
  return s.size() < 2 ? "0" + s : s;
}

// Empty fields inside the line are kept, but a closing semicolon adds none: "a;;b;" gives "a", ""
// and "b". Only the ends of the whole line are trimmed, and an empty line gives an empty list.
void SplitCsvLine(const std::string& line, std::vector<std::string>& list) {
  std::string s = Trim(line);
  list.clear();
  size_t start = 0;
  for (size_t semi; (semi = s.find(';', start)) != std::string::npos; start = semi + 1)
    list.push_back(s.substr(start, semi - start));
  if (start < s.size()) list.push_back(s.substr(start));
}

}  // namespace kv
