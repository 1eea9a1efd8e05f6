/*
 * Loads the configuration tables over the engine's MySQL connection and turns their texts into
 * numbers the engine can use directly. The selects all end in RunSelect, which collects rows in
 * fresh column lists and swaps them in only at the end. The plain readers reach it through
 * ReadTable, which also connects and logs, while ReadAccountCounters calls SelectColumns itself
 * because three selects must succeed before any state record changes. ReadGroups additionally
 * rebuilds GroupLimits and the group periods, so ParGroups and MainDb must already be filled for
 * those periods to come out right. GroupLimitsOf then looks up the parsed limits without reading
 * text again.
 */
#include "engine/core/reference_tables.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "engine/core/engine_context.h"
#include "platform/logfiles.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kv {

namespace {

// A column's position here is its list index in tbl_users. The trailing blank in some names is
// harmless, since SQL ignores it before the comma.
const std::vector<std::string> kUserColumns = {"user_id ", "company_id", "email", "phone"};
const std::vector<std::string> kUserGroupColumns = {
    "group_id",    "user_id",   "status_email",    "status_sms",    "traffic_email", "traffic_sms",
    "level_email", "level_sms", "trap_poll_email", "trap_poll_sms", "temp_email",    "temp_sms",
    "volt_email",  "volt_sms",  "qual_email",      "qual_sms ",     "space_email",   "space_sms"};
// Order matters: ParseGroupLimits uses the index constants further down, and ReadGroups takes
// report_period as index 6. Inserting or moving a name means changing those too.
const std::vector<std::string> kGroupColumns = {
    "group_id",           "company_id",    "level_limit",   "traffic_limit", "traffic_limit_alt",
    "traffic_limit_alt2", "report_period", "temp_limit_lo", "temp_limit_hi", "volt_limit_lo",
    "volt_limit_hi",      "qual_limit_lo", "max_fails",     "max_fails_msg", "delay_msg"};
const std::vector<std::string> kCompanyColumns = {
    "company_id ",   "warning_enabled", "ident_descr", "ident_location ", "ident_ip",
    "ident_mac",     "sms_hostname",    "sms_port",    "smtp_hostname",   "smtp_port",
    "smtp_from",     "smtp_sub",        "smtp_user",   "smtp_psw",        "msg_status_off",
    "msg_status_on", "msg_traffic",     "msg_level",   "msg_trap_poll",   "sms_limit",
    "email_limit",   "default_group",   "addtrap_en",  "msg_temp_lo",     "msg_temp_hi",
    "msg_volt_lo",   "msg_volt_hi",     "msg_qual_lo", "time_send"};

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s;
}

// The error text of the last statement of the engine's connection.
std::string LastError(TEngineContext& t) {
  // Without a connection object there is nothing to ask, so the MySQL client's usual text for a
  // lost connection stands in.
  return t.Db.MyDBThread ? t.Db.MyDBThread->GetErrorText()
                         : std::string("MySQL server has gone away");
}

// Runs `statement` and reads its rows into the first `columns` lists of `table`; on any failure
// the lists keep their contents.
bool RunSelect(TEngineContext& t, const std::string& statement, size_t columns, std::string& error,
               TDataDb& table) {
  error.clear();
  // Growing comes before the query, so even after a failed select the caller can index the first
  // `columns` lists, which may be empty. ReadGroups relies on this.
  if (table.size() < columns) table.resize(columns);
  if (!t.Db.QueryLog(statement) || !t.Db.MyDBThread) {
    error = LastError(t);
    return false;
  }
  PMYSQL_RES res = t.Db.MyDBThread->StoreResult();
  if (res == nullptr) {
    error = LastError(t);
    WriteLog("ERR " + statement);
    return false;
  }
  // Every row adds one text to each list, so the lists stay equally long. A select without rows is
  // a success and empties the table; lists beyond `columns` are not touched.
  TDataDb rows(columns);
  while (t.Db.MyDBThread->FetchRow(res) != nullptr)
    for (size_t c = 0; c < columns; ++c)
      rows[c].push_back(t.Db.MyDBThread->GetMyRow(static_cast<int32_t>(c)));
  t.Db.MyDBThread->FreeMyResult(res);
  for (size_t c = 0; c < columns; ++c) table[c].swap(rows[c]);
  return true;
}

bool Connected(TEngineContext& t) {
  return t.Db.DBThreadPripojena || t.Db.ConnectDatabase();
}

bool ReadTable(TEngineContext& t, const std::string& rest, const std::vector<std::string>& columns,
               TDataDb& table) {
  if (!Connected(t)) return false;
  std::string error;
  if (SelectColumns(t, rest, columns, error, table)) return true;
  WriteLog(error);
  return false;
}

}  // namespace

bool SelectColumns(TEngineContext& t, const std::string& rest,
                   const std::vector<std::string>& columns, std::string& error, TDataDb& table) {
  return RunSelect(t, "select " + Join(columns) + " from " + rest, columns.size(), error, table);
}

bool SelectStatement(TEngineContext& t, const std::string& statement, int32_t columnCount,
                     std::string& error, TDataDb& table) {
  // A negative count becomes 0; cast directly to size_t it would turn into a huge list count.
  return RunSelect(t, statement, static_cast<size_t>(std::max(0, columnCount)), error, table);
}

bool ReadUsers(TEngineContext& t) {
  return ReadTable(t, "users", kUserColumns, t.Tables.tbl_users);
}

bool ReadUserGroups(TEngineContext& t) {
  return ReadTable(t, "user_group order by group_id", kUserGroupColumns, t.Tables.tbl_user_group);
}

// After a failed select on a live connection the limits are not parsed again, but the periods are
// still recomputed from the rows of the last good read; the result is false all the same.
bool ReadGroups(TEngineContext& t) {
  // `groups` is a reserved word of newer servers; the backticks change nothing elsewhere.
  bool ok = ReadTable(t, "`groups`", kGroupColumns, t.Tables.tbl_groups);
  if (ok) ParseGroupLimits(t.Tables);
  if (!t.Db.DBThreadPripojena) return ok;
  TEngineTables& tb = t.Tables;
  const auto& ids = tb.tbl_groups[0];
  for (TGroupsPar& g : tb.ParGroups) {
    const std::string id = IntToStr(g.IdGroup);
    // The first row with the group's id decides. A group without a row keeps its previous Perioda,
    // and a period that is no number becomes 0 until the device loop below raises it.
    for (size_t r = 0; r < ids.size(); ++r) {
      if (ids[r] != id) continue;
      g.Perioda = r < tb.tbl_groups[6].size() ? StrToIntDef(tb.tbl_groups[6][r], 0) : 0;
      break;
    }
  }
  // A summary period is never shorter than a device's period plus all attempts of its poll.
  const int64_t attempts = static_cast<int64_t>(t.Settings.TimeOutSnmp / 1000) *
                           (static_cast<int64_t>(t.Settings.MaxPokusuMonitor) + 1);
  // With a TimeOutSnmp of 2000 and MaxPokusuMonitor 3, attempts is 2 * 4 = 8; a device with
  // perioda 60 then needs 68, so a group period of 30 becomes 68 and one of 300 stays. The sum is
  // 64-bit and capped before it is stored in 32 bits.
  for (const TMainDbRec& d : tb.MainDb) {
    int32_t gi = FindGroupIndex(t, d.group);
    if (gi < 0) continue;
    TGroupsPar& g = tb.ParGroups[static_cast<size_t>(gi)];
    int64_t need = attempts + d.perioda;
    if (g.Perioda < need) g.Perioda = static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX));
  }
  return ok;
}

bool ReadCompanies(TEngineContext& t) {
  // The flag follows the latest attempt: after a failed read it is false although the older rows
  // are still held.
  t.Tables.CompaniesRead = ReadTable(t, "companies", kCompanyColumns, t.Tables.tbl_companies);
  return t.Tables.CompaniesRead;
}

bool ReadAccountCounters(TEngineContext& t) {
  if (!Connected(t)) return false;
  TEngineTables& tb = t.Tables;
  TDataDb* tables[3] = {&tb.tbl_dev_account, &tb.tbl_dev_account_alt, &tb.tbl_dev_account_alt2};
  const char* sims[3] = {"", "_alt", "_alt2"};
  // The maps hold row numbers of the account tables. They are emptied before the first select
  // because a later failure can leave some tables already replaced, and old row numbers would then
  // point at wrong rows.
  for (auto& rows : tb.DevAccountRow) rows.clear();
  for (int k = 0; k < 3; ++k) {
    std::string error;
    if (!SelectColumns(
            t, "devices order by device_id",
            {"device_id", std::string("rx_account") + sims[k], std::string("tx_account") + sims[k]},
            error, *tables[k])) {
      WriteLog(error);
      return false;
    }
  }
  // Only now, with all three read, are the counters of the state records replaced.
  for (int k = 0; k < 3; ++k) {
    const TDataDb& a = *tables[k];
    std::unordered_map<std::string, size_t>& row = tb.DevAccountRow[static_cast<size_t>(k)];
    row.clear();
    row.reserve(a[0].size());
    // emplace keeps the first row if a device_id occurs twice.
    for (size_t r = 0; r < a[0].size(); ++r) row.emplace(a[0][r], r);
    for (THist& h : tb.Hist) {
      // The lookup compares decimal texts, so id 7 finds "7". A state record without a row, or
      // with a counter that is no number, gets 0 rather than its former value.
      auto it = row.find(IntToStr(h.id));
      int64_t rx = it == row.end() ? 0 : StrToInt64Def(a[1][it->second], 0);
      int64_t tx = it == row.end() ? 0 : StrToInt64Def(a[2][it->second], 0);
      if (k == 0) h.RxAccount = rx, h.TxAccount = tx;
      if (k == 1) h.RxAccount_alt = rx, h.TxAccount_alt = tx;
      if (k == 2) h.RxAccount_alt2 = rx, h.TxAccount_alt2 = tx;
    }
  }
  return true;
}

int32_t FindGroupIndex(const TEngineContext& t, int32_t group) {
  const auto& g = t.Tables.ParGroups;
  for (size_t i = 0; i < g.size(); ++i)
    if (g[i].IdGroup == group) return static_cast<int32_t>(i);
  return -1;
}

namespace {

// Columns of tbl_groups (the order of kGroupColumns).
constexpr size_t kGroupId = 0, kLevelLimit = 2, kTrafficLimit = 3, kTempLo = 7, kTempHi = 8,
                 kVoltLo = 9, kVoltHi = 10, kQualLo = 11, kMaxFailsMsg = 13;

std::optional<double> ReadDouble(const std::string& s) {
  double v = 0;
  if (!StrictToDouble(s, v)) return std::nullopt;
  return v;
}

// A whole number, a stored decimal truncated; none when the text is no number or the value
// does not fit.
template <typename T>
std::optional<T> ReadWhole(const std::string& s) {
  // The range test on doubles uses -lo, because hi of int64_t has no exact double while -lo is a
  // power of two and does. For int32_t, "2147483647.5" truncates to 2147483647 and passes, while
  // "2147483648.0" is refused. "-3.9" gives -3.
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  int64_t i = 0;
  if (StrictToInt64(s, i)) {
    if (i < lo || i > hi) return std::nullopt;
    return static_cast<T>(i);
  }
  double d = 0;
  if (!StrictToDouble(s, d)) return std::nullopt;
  d = std::trunc(d);
  if (d < static_cast<double>(lo) || d >= -static_cast<double>(lo)) return std::nullopt;
  return static_cast<T>(d);
}

}  // namespace

void ParseGroupLimits(TEngineTables& tables) {
  tables.GroupLimits.clear();
  const TDataDb& g = tables.tbl_groups;
  // kMaxFailsMsg is the highest index used below. A table with fewer lists leaves GroupLimits
  // empty, so each group then counts as not found.
  if (g.size() <= kMaxFailsMsg) return;
  for (size_t r = 0; r < g[kGroupId].size(); ++r) {
    auto cell = [&](size_t c) -> const std::string& { return DataDbCell(g, c, r); };
    if (tables.GroupLimits.count(cell(kGroupId)) != 0) continue;
    TGroupLimits l;
    l.found = true;
    l.max_fails_msg = ReadWhole<int64_t>(cell(kMaxFailsMsg)).value_or(2);
    l.level_limit = ReadWhole<int32_t>(cell(kLevelLimit)).value_or(0);
    // The three traffic limits are adjacent columns, 3 to 5, and k is the address index.
    for (int k = 0; k < 3; ++k)
      l.traffic_limit[k] = ReadWhole<int64_t>(cell(kTrafficLimit + k)).value_or(0);
    // Temperature and quality limits stay optional because 0 is a real limit there; for voltage, 0
    // already means no limit.
    l.temp_lo = ReadWhole<int32_t>(cell(kTempLo));
    l.temp_hi = ReadWhole<int32_t>(cell(kTempHi));
    l.volt_lo = ReadDouble(cell(kVoltLo)).value_or(0);
    l.volt_hi = ReadDouble(cell(kVoltHi)).value_or(0);
    l.qual_lo = ReadWhole<int32_t>(cell(kQualLo));
    tables.GroupLimits.emplace(cell(kGroupId), l);
  }
}

// The reference points into GroupLimits, or to the shared empty record when the group is unknown.
// ParseGroupLimits clears the map, so a caller must not keep the reference across a new read of
// the groups.
const TGroupLimits& GroupLimitsOf(const TEngineTables& tables, int32_t group) {
  static const TGroupLimits kNone;
  auto it = tables.GroupLimits.find(IntToStr(group));
  return it == tables.GroupLimits.end() ? kNone : it->second;
}

}  // namespace kv
