#include "engine/delivery/pending_messages.h"

#include <exception>
#include <unordered_map>

#include "engine/core/engine_db.h"
#include "engine/delivery/mailthread.h"
#include "engine/delivery/sms_sender.h"
#include "platform/logfiles.h"
#include "platform/text.h"

namespace kv {

namespace {

constexpr size_t kLogColumns = 6;
// log_id values per marking statement.
constexpr size_t kIdsPerUpdate = 500;

// The first row of each id in column `col` (what a scan from the top would find).
std::unordered_map<std::string, size_t> IndexBy(const TDataDb& t, size_t col) {
  std::unordered_map<std::string, size_t> idx;
  if (col >= t.size()) return idx;
  for (size_t r = 0; r < t[col].size(); ++r) idx.emplace(t[col][r], r);
  return idx;
}

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void MarkChannel(TEngineDatabase& db, const char* column, const std::vector<std::string>& ids) {
  for (size_t from = 0; from < ids.size(); from += kIdsPerUpdate) {
    std::string list;
    for (size_t i = from; i < ids.size() && i < from + kIdsPerUpdate; ++i) {
      if (!list.empty()) list += ",";
      list += ids[i];
    }
    db.QueryLog(std::string("update log set ") + column + "=2 where log_id in (" + list + ")");
  }
}

}  // namespace

uint16_t SmtpPortOf(const std::string& text) {
  int32_t port = 0;
  if (!TryStrToInt(text, port) || port < 1 || port > 65535) return 25;
  return static_cast<uint16_t>(port);
}

bool SelectPendingMessages(TEngineDatabase& db, TDataDb& tbl_log) {
  const std::string sql =
      "select log_id,event,company_id,user_id,posted_email,posted_sms from log where "
      "posted_email=1 or posted_sms=1 order by log_id";
  if (!db.QueryLog(sql) || !db.MyDBThread) return false;
  TMyDB& my = *db.MyDBThread;
  PMYSQL_RES res = my.StoreResult();
  if (res == nullptr) return false;
  TDataDb rows(kLogColumns);
  while (my.FetchRow(res) != nullptr)
    for (size_t c = 0; c < kLogColumns; ++c)
      rows[c].push_back(my.GetMyRow(static_cast<int32_t>(c)));
  my.FreeMyResult(res);
  tbl_log = std::move(rows);
  return true;
}

void HandOverPendingMessages(const TDataDb& tbl_log, const TDataDb& tbl_companies,
                             const TDataDb& tbl_users, TPendingMarks& marks) {
  const auto companies = IndexBy(tbl_companies, companies_col::company_id);
  const auto users = IndexBy(tbl_users, users_col::user_id);
  bool mailFull = false, smsFull = false;
  for (size_t r = 0; r < DataDbRows(tbl_log); ++r) {
    const std::string& logId = DataDbCell(tbl_log, log_col::log_id, r);
    auto co = companies.find(DataDbCell(tbl_log, log_col::company_id, r));
    auto us = users.find(DataDbCell(tbl_log, log_col::user_id, r));
    if (co == companies.end() || us == users.end()) continue;
    // Only our own digits are written into the marking statement.
    if (!AllDigits(logId)) continue;
    const size_t c = co->second, u = us->second;
    const std::string& event = DataDbCell(tbl_log, log_col::event, r);
    auto company = [&](size_t col) -> const std::string& {
      return DataDbCell(tbl_companies, col, c);
    };
    if (!mailFull && DataDbCell(tbl_log, log_col::posted_email, r) == "1") {
      TQueueResult q = TMailThread::PripravZpravu(
          event, DataDbCell(tbl_users, users_col::email, u), company(companies_col::smtp_hostname),
          SmtpPortOf(company(companies_col::smtp_port)), company(companies_col::smtp_from),
          company(companies_col::smtp_sub), company(companies_col::smtp_user),
          company(companies_col::smtp_psw));
      if (q == TQueueResult::Full)
        mailFull = true;
      else
        marks.email.push_back(logId);
    }
    if (!smsFull && DataDbCell(tbl_log, log_col::posted_sms, r) == "1") {
      TQueueResult q = TSmsMailThread::PripravZpravu(
          event, DataDbCell(tbl_users, users_col::phone, u), company(companies_col::sms_hostname),
          company(companies_col::sms_port));
      if (q == TQueueResult::Full)
        smsFull = true;
      else
        marks.sms.push_back(logId);
    }
    if (mailFull && smsFull) break;
  }
}

void MarkHandedMessages(TEngineDatabase& db, const TPendingMarks& marks) {
  MarkChannel(db, "posted_email", marks.email);
  MarkChannel(db, "posted_sms", marks.sms);
}

void DeliverPendingMessages(TEngineDatabase& db, const TDataDb& tbl_companies,
                            const TDataDb& tbl_users) {
  if (!db.DBThreadPripojena) db.ConnectDatabase();
  if (!db.DBThreadPripojena) return;
  TDataDb tbl_log;
  TPendingMarks marks;
  try {
    if (!SelectPendingMessages(db, tbl_log)) {
      WriteLog("Error by service of BufSmsMail");
      return;
    }
    HandOverPendingMessages(tbl_log, tbl_companies, tbl_users, marks);
  } catch (const std::exception&) {
    WriteLog("Error by service of BufSmsMail");
  }
  MarkHandedMessages(db, marks);
}

}  // namespace kv
