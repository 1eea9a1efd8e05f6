#include "engine/alerts/alert_rows.h"

#include "engine/core/engine_context.h"
#include "engine/core/sql_values.h"
#include "platform/datetime.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kv {

namespace {

// Columns of the reference tables (their order in the selects of reference_tables.cpp).
constexpr size_t kUsersUserId = 0, kUsersCompanyId = 1;
constexpr size_t kUgGroupId = 0, kUgUserId = 1, kUgSpaceEmail = 16, kUgSpaceSms = 17;
constexpr size_t kGroupsGroupId = 0, kGroupsCompanyId = 1;
constexpr size_t kCoCompanyId = 0, kCoWarningEnabled = 1, kCoIdentDescr = 2, kCoIdentLocation = 3,
                 kCoIdentIp = 4, kCoIdentMac = 5, kCoSmsLimit = 19, kCoEmailLimit = 20;

// Per event kind 1 .. 10: the company's message column and the user_group flag columns.
struct TKindColumns {
  size_t message, email, sms;
};
constexpr TKindColumns kKinds[11] = {
    {0, 0, 0},     // unused
    {14, 2, 3},    // 1 status off: msg_status_off, status_email, status_sms
    {17, 6, 7},    // 2 level: msg_level, level_email, level_sms
    {16, 4, 5},    // 3 traffic: msg_traffic, traffic_email, traffic_sms
    {15, 2, 3},    // 4 status on: msg_status_on, status_email, status_sms
    {18, 8, 9},    // 5 trap of a polled device: msg_trap_poll, trap_poll_email, trap_poll_sms
    {24, 10, 11},  // 6 temperature high: msg_temp_hi, temp_email, temp_sms
    {23, 10, 11},  // 7 temperature low: msg_temp_lo
    {26, 12, 13},  // 8 voltage high: msg_volt_hi, volt_email, volt_sms
    {25, 12, 13},  // 9 voltage low: msg_volt_lo
    {27, 14, 15},  // 10 quality low: msg_qual_lo, qual_email, qual_sms
};

// Item `row` of column `col`, empty when the table has no such item (a table never read).
const std::string& Cell(const TDataDb& table, size_t col, size_t row) {
  static const std::string empty;
  if (col >= table.size() || row >= table[col].size()) return empty;
  return table[col][row];
}

size_t RowCount(const TDataDb& table) {
  return table.empty() ? 0 : table[0].size();
}

// A flag or switch is on when its text is not "0".
bool On(const std::string& v) {
  return v != "0";
}

// A whole decimal number (the ids of the reference tables).
bool ParseInt64(const std::string& s, int64_t& out) {
  return StrictToInt64(s, out);
}

// A daily limit: a number (decimals truncated), anything else counts as 0.
int64_t LimitValue(const std::string& s) {
  double v = 0;
  int64_t i = 0;
  if (StrictToInt64(s, i)) return i;
  if (!StrictToDouble(s, v) || v >= 9e18 || v <= -9e18) return 0;
  return static_cast<int64_t>(v);
}

std::string Escape(TEngineContext& t, const std::string& s) {
  return SqlEscape(t.Db.MyDBThread.get(), s);
}

std::string CurrentTimeLiteral() {
  return "\"" + FormatSqlDateTime(Now()) + "\"";
}

// One row of table log, its values already checked.
struct TLogRow {
  std::string time;   // the quoted literal
  std::string event;  // unescaped message text
  int64_t userId = 0;
  int64_t companyId = 0;
  bool email = false, sms = false;
};

std::string RowValues(TEngineContext& t, const TLogRow& r) {
  return "(" + r.time + ",\"" + Escape(t, r.event) + "\"," + IntToStr(r.userId) + "," +
         IntToStr(r.companyId) + "," + (r.email ? "1" : "0") + "," + (r.sms ? "1" : "0") + ")";
}

const char kLogInsert[] =
    "INSERT INTO log (time,event,user_id,company_id ,posted_email,posted_sms) VALUES ";

// Writes the rows in their order: one statement for all of them; when that fails, each row
// by itself, so that one row that cannot be written does not lose the others.
void WriteRows(TEngineContext& t, const std::vector<TLogRow>& rows) {
  if (rows.empty()) return;
  if (rows.size() == 1) {
    t.Db.Write(kLogInsert + RowValues(t, rows[0]), true);
    return;
  }
  TDbStatement s;
  s.sql = kLogInsert;
  s.keep = true;
  s.singly.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string v = RowValues(t, rows[i]);
    if (i > 0) s.sql += ',';
    s.sql += v;
    s.singly.push_back(kLogInsert + v);
  }
  t.Db.Write(std::move(s));
}

// The row of tbl_companies whose company_id is `id` (text), or -1.
int32_t CompanyRow(const TEngineContext& t, const std::string& id) {
  const TDataDb& co = t.Tables.tbl_companies;
  if (id.empty()) return -1;
  for (size_t r = 0; r < RowCount(co); ++r)
    if (Cell(co, kCoCompanyId, r) == id) return static_cast<int32_t>(r);
  return -1;
}

int32_t FindCounter(const std::vector<TWatchWarning>& list, int32_t companyId) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].companies_id == companyId) return static_cast<int32_t>(i);
  return -1;
}

// One channel of ApplyMessageLimits. `pending` collects the notice rows.
void ApplyLimit(TEngineContext& t, std::string& mark, int64_t limit, int32_t companyId,
                std::vector<TWatchWarning>& counters, const char* notice, bool noticeEmail,
                std::vector<TLogRow>& pending) {
  if (mark != "1" || limit <= 0) return;
  int32_t i = FindCounter(counters, companyId);
  if (i < 0) {
    counters.push_back({companyId, 1, false});
    return;
  }
  TWatchWarning& w = counters[static_cast<size_t>(i)];
  if (w.Alarm) {
    if (limit < w.Num)
      mark = "0";
    else
      w.Alarm = false;  // the limit was raised since
    return;
  }
  ++w.Num;
  if (limit >= w.Num) return;
  mark = "0";
  const TDataDb& users = t.Tables.tbl_users;
  const std::string company = IntToStr(companyId);
  const std::string now = CurrentTimeLiteral();
  for (size_t r = 0; r < RowCount(users); ++r) {
    if (Cell(users, kUsersCompanyId, r) != company) continue;
    int64_t user = 0;
    if (!ParseInt64(Trim(Cell(users, kUsersUserId, r)), user)) continue;
    pending.push_back({now, notice, user, companyId, noticeEmail, !noticeEmail});
  }
  w.Alarm = true;
}

// ApplyMessageLimits with the notice rows left in `pending` (written before the event's row).
bool ApplyLimits(TEngineContext& t, std::string& emailMark, std::string& smsMark,
                 int32_t companyRow, std::vector<TLogRow>& pending) {
  const TDataDb& co = t.Tables.tbl_companies;
  if (companyRow < 0 || static_cast<size_t>(companyRow) >= RowCount(co))
    return emailMark == "1" || smsMark == "1";
  const size_t r = static_cast<size_t>(companyRow);
  int64_t id64 = 0;
  ParseInt64(Trim(Cell(co, kCoCompanyId, r)), id64);
  const int32_t id = static_cast<int32_t>(id64);
  ApplyLimit(t, emailMark, LimitValue(Cell(co, kCoEmailLimit, r)), id, t.Tables.MailCounters,
             "Limit E-mail", true, pending);
  ApplyLimit(t, smsMark, LimitValue(Cell(co, kCoSmsLimit, r)), id, t.Tables.SmsCounters,
             "Limit SMS", false, pending);
  return emailMark == "1" || smsMark == "1";
}

}  // namespace

std::string UnescapeStoredMessage(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c != '\\' || i + 1 == message.size()) {
      out += c;
      continue;
    }
    char n = message[++i];
    switch (n) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case '0':
        out += '\0';
        break;
      case 'Z':
        out += '\x1a';
        break;
      case '%':
      case '_':
        out += '\\';
        out += n;
        break;
      default:
        out += n;
        break;
    }
  }
  return out;
}

std::string EventMessageText(int32_t kind, const std::string& companyMessage,
                             const std::string& identification, const std::string& detail) {
  std::string text = UnescapeStoredMessage(companyMessage) + ":" + identification;
  if (kind != 1 && kind != 4) text += " (" + detail + ")";
  return text;
}

bool EventRowText(const TEngineContext& t, int32_t kind, int32_t deviceIndex, int32_t addressIndex,
                  const std::string& detail, std::string& text, int32_t& companyRow,
                  int64_t& companyId) {
  if (kind < 1 || kind > 10) return false;
  const TEngineTables& tb = t.Tables;
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= tb.MainDb.size()) return false;
  const TMainDbRec& dev = tb.MainDb[static_cast<size_t>(deviceIndex)];
  const TDataDb& groups = tb.tbl_groups;
  const TDataDb& co = tb.tbl_companies;
  const std::string group = IntToStr(dev.group);

  // The group's company: the same for every subscription row of the group.
  companyRow = -1;
  for (size_t r = 0; r < RowCount(groups); ++r) {
    if (Cell(groups, kGroupsGroupId, r) != group) continue;
    companyRow = CompanyRow(t, Cell(groups, kGroupsCompanyId, r));
    break;
  }
  if (companyRow < 0) return false;
  const size_t cr = static_cast<size_t>(companyRow);
  if (Cell(co, kCoWarningEnabled, cr) == "0") return false;
  if (!ParseInt64(Trim(Cell(co, kCoCompanyId, cr)), companyId)) return false;

  std::string ident;
  auto item = [&ident](const std::string& s) {
    if (!ident.empty()) ident += ',';
    ident += s;
  };
  if (On(Cell(co, kCoIdentDescr, cr))) item(dev.description);
  if (On(Cell(co, kCoIdentLocation, cr))) item(dev.location);
  if (On(Cell(co, kCoIdentIp, cr)))
    item(addressIndex == 0 ? dev.ip1 : addressIndex == 1 ? dev.ip2 : dev.ip3);
  if (On(Cell(co, kCoIdentMac, cr))) item(dev.mac);
  text = EventMessageText(kind, Cell(co, kKinds[kind].message, cr), ident, detail);
  return true;
}

void AddEventRows(TEngineContext& t, int32_t kind, const std::string& time, int32_t deviceIndex,
                  int32_t addressIndex, const std::string& detail) {
  std::string text;
  int32_t companyRow = -1;
  int64_t companyId = 0;
  if (!EventRowText(t, kind, deviceIndex, addressIndex, detail, text, companyRow, companyId))
    return;
  const TMainDbRec& dev = t.Tables.MainDb[static_cast<size_t>(deviceIndex)];
  const TKindColumns& cols = kKinds[kind];
  const TDataDb& ug = t.Tables.tbl_user_group;
  const std::string group = IntToStr(dev.group);

  // The subscriptions are ordered by group_id: from the group's first row while it lasts.
  std::vector<TLogRow> rows;
  const size_t n = RowCount(ug);
  size_t r = 0;
  while (r < n && Cell(ug, kUgGroupId, r) != group) ++r;
  for (; r < n && Cell(ug, kUgGroupId, r) == group; ++r) {
    std::string email = On(Cell(ug, cols.email, r)) ? "1" : "0";
    std::string sms = On(Cell(ug, cols.sms, r)) ? "1" : "0";
    if (email == "0" && sms == "0") continue;
    int64_t user = 0;
    if (!ParseInt64(Trim(Cell(ug, kUgUserId, r)), user)) continue;
    if (!ApplyLimits(t, email, sms, companyRow, rows)) continue;
    rows.push_back({time, text, user, companyId, email == "1", sms == "1"});
  }
  WriteRows(t, rows);
}

void AddSystemEventRows(TEngineContext& t, int32_t kind, const std::string& text) {
  if (kind != 11) return;
  const TDataDb& ug = t.Tables.tbl_user_group;
  const std::string now = CurrentTimeLiteral();
  std::vector<TLogRow> rows;
  std::vector<std::string> mailed, texted;  // users with a row of that channel in this call
  auto seen = [](const std::vector<std::string>& list, const std::string& u) {
    for (const std::string& x : list)
      if (x == u) return true;
    return false;
  };
  for (size_t r = 0; r < RowCount(ug); ++r) {
    bool spaceEmail = On(Cell(ug, kUgSpaceEmail, r));
    bool spaceSms = On(Cell(ug, kUgSpaceSms, r));
    if (!spaceEmail && !spaceSms) continue;
    const std::string user = Cell(ug, kUgUserId, r);
    int64_t userId = 0, companyId = 0;
    if (!ParseInt64(Trim(user), userId)) continue;
    std::string company = CompanyOfUser(t, user);
    if (!ParseInt64(Trim(company), companyId)) continue;
    bool email = spaceEmail && !seen(mailed, user);
    bool sms = spaceSms && !seen(texted, user);
    if (!email && !sms) continue;
    if (email) mailed.push_back(user);
    if (sms) texted.push_back(user);
    rows.push_back({now, text, userId, companyId, email, sms});
  }
  WriteRows(t, rows);
}

bool ApplyMessageLimits(TEngineContext& t, std::string& emailMark, std::string& smsMark,
                        int32_t companyRow) {
  std::vector<TLogRow> notices;
  bool pass = ApplyLimits(t, emailMark, smsMark, companyRow, notices);
  WriteRows(t, notices);
  return pass;
}

int32_t FindMailCounter(const TEngineContext& t, int32_t companyId) {
  return FindCounter(t.Tables.MailCounters, companyId);
}

int32_t FindSmsCounter(const TEngineContext& t, int32_t companyId) {
  return FindCounter(t.Tables.SmsCounters, companyId);
}

std::string CompanyOfUser(const TEngineContext& t, const std::string& userId) {
  const TDataDb& users = t.Tables.tbl_users;
  for (size_t r = 0; r < RowCount(users); ++r)
    if (Cell(users, kUsersUserId, r) == userId) return Cell(users, kUsersCompanyId, r);
  return "";
}

void ResetMessageCounters(TEngineContext& t) {
  for (TWatchWarning& w : t.Tables.MailCounters) w.Num = 0, w.Alarm = false;
  for (TWatchWarning& w : t.Tables.SmsCounters) w.Num = 0, w.Alarm = false;
}

}  // namespace kv
