#include "engine/delivery/pending_messages.h"

#include <exception>
#include <set>
#include <unordered_map>

#include "engine/core/engine_db.h"
#include "engine/core/globals.h"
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

// Marks the rows of `ids` in statements of up to kIdsPerUpdate ids; those of a statement
// that succeeded leave `ids`.
void MarkChannel(TEngineDatabase& db, const char* column, std::set<uint32_t>& ids) {
  while (!ids.empty()) {
    std::string list;
    std::vector<uint32_t> chunk;
    for (auto it = ids.begin(); it != ids.end() && chunk.size() < kIdsPerUpdate; ++it) {
      if (!list.empty()) list += ",";
      list += IntToStr(static_cast<int64_t>(*it));
      chunk.push_back(*it);
    }
    if (!db.QueryLog(std::string("update log set ") + column + "=2 where log_id in (" + list + ")"))
      return;  // the rest waits for the next round as well
    for (uint32_t id : chunk) ids.erase(id);
  }
}

// A report of one channel into its book.
void TakeReport(TChannelBook& ch, const TDeliveryReport& r, const char* channel) {
  ch.inFlight.erase(r.LogId);
  if (r.Outcome != TDeliveryOutcome::Retry) {
    ch.retried.erase(r.LogId);
    ch.toMark.insert(r.LogId);
    return;
  }
  if (++ch.retried[r.LogId] < kMaxSendAttempts) return;
  WriteSmsMailLog(std::string("Error by sending ") + channel + ", given up after " +
                  IntToStr(kMaxSendAttempts) +
                  " attempts : log_id=" + IntToStr(static_cast<int64_t>(r.LogId)));
  ch.retried.erase(r.LogId);
  ch.toMark.insert(r.LogId);
}

// A log_id as the marking statement writes it: digits only, 1 .. 2^32-1.
bool ParseLogId(const std::string& s, uint32_t& id) {
  if (!AllDigits(s)) return false;
  uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return false;
  }
  if (v == 0) return false;
  id = static_cast<uint32_t>(v);
  return true;
}

// Whether the row may be queued on this channel now.
bool Offerable(const TChannelBook& ch, uint32_t id) {
  return ch.inFlight.count(id) == 0 && ch.toMark.count(id) == 0;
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
                             const TDataDb& tbl_users, TDeliveryBook& book) {
  const auto companies = IndexBy(tbl_companies, companies_col::company_id);
  const auto users = IndexBy(tbl_users, users_col::user_id);
  bool mailFull = false, smsFull = false;
  for (size_t r = 0; r < DataDbRows(tbl_log); ++r) {
    auto co = companies.find(DataDbCell(tbl_log, log_col::company_id, r));
    auto us = users.find(DataDbCell(tbl_log, log_col::user_id, r));
    if (co == companies.end() || us == users.end()) continue;
    // Only our own digits are written into the marking statement.
    uint32_t logId = 0;
    if (!ParseLogId(DataDbCell(tbl_log, log_col::log_id, r), logId)) continue;
    const size_t c = co->second, u = us->second;
    const std::string& event = DataDbCell(tbl_log, log_col::event, r);
    auto company = [&](size_t col) -> const std::string& {
      return DataDbCell(tbl_companies, col, c);
    };
    if (!mailFull && DataDbCell(tbl_log, log_col::posted_email, r) == "1" &&
        Offerable(book.email, logId)) {
      // At the bound of rows in flight the channel waits for reports; a full ring is still
      // refused by the ring itself, with its log line.
      TQueueResult q =
          book.email.inFlight.size() >= kMaxInFlight && !MailRing.Full()
              ? TQueueResult::Full
              : TMailThread::PripravZpravu(
                    event, DataDbCell(tbl_users, users_col::email, u),
                    company(companies_col::smtp_hostname),
                    SmtpPortOf(company(companies_col::smtp_port)),
                    company(companies_col::smtp_from), company(companies_col::smtp_sub),
                    company(companies_col::smtp_user), company(companies_col::smtp_psw), logId);
      if (q == TQueueResult::Full)
        mailFull = true;
      else if (q == TQueueResult::Queued)
        book.email.inFlight.insert(logId);
      else
        book.email.toMark.insert(logId);
    }
    if (!smsFull && DataDbCell(tbl_log, log_col::posted_sms, r) == "1" &&
        Offerable(book.sms, logId)) {
      TQueueResult q =
          book.sms.inFlight.size() >= kMaxInFlight && !SmsRing.Full()
              ? TQueueResult::Full
              : TSmsMailThread::PripravZpravu(event, DataDbCell(tbl_users, users_col::phone, u),
                                              company(companies_col::sms_hostname),
                                              company(companies_col::sms_port), logId);
      if (q == TQueueResult::Full)
        smsFull = true;
      else if (q == TQueueResult::Queued)
        book.sms.inFlight.insert(logId);
      else
        book.sms.toMark.insert(logId);
    }
    if (mailFull && smsFull) break;
  }
}

void ReadDeliveryReports(TDeliveryBook& book) {
  while (const TDeliveryReport* r = MailReports.Front()) {
    TakeReport(book.email, *r, "e-mail");
    MailReports.Drop();
  }
  while (const TDeliveryReport* r = SmsReports.Front()) {
    TakeReport(book.sms, *r, "SMS");
    SmsReports.Drop();
  }
}

void MarkDoneRows(TEngineDatabase& db, TDeliveryBook& book) {
  MarkChannel(db, "posted_email", book.email.toMark);
  MarkChannel(db, "posted_sms", book.sms.toMark);
}

void DeliverPendingMessages(TEngineDatabase& db, const TDataDb& tbl_companies,
                            const TDataDb& tbl_users, TDeliveryBook& book) {
  ReadDeliveryReports(book);
  if (!db.DBThreadPripojena) db.ConnectDatabase();
  if (!db.DBThreadPripojena) return;
  // What was done with is marked first, so that the select no longer finds it.
  MarkDoneRows(db, book);
  TDataDb tbl_log;
  try {
    if (!SelectPendingMessages(db, tbl_log)) {
      WriteLog("Error by service of BufSmsMail");
      return;
    }
    HandOverPendingMessages(tbl_log, tbl_companies, tbl_users, book);
  } catch (const std::exception&) {
    WriteLog("Error by service of BufSmsMail");
  }
  // The rows refused as unusable in this round.
  MarkDoneRows(db, book);
}

void FinishDelivery(TEngineDatabase& db, TDeliveryBook& book) {
  ReadDeliveryReports(book);
  if (db.DBThreadPripojena) MarkDoneRows(db, book);
}

}  // namespace kv
