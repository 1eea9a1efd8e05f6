// Delivery of the alert rows of table `log` that are marked for sending: every 11 seconds the
// engine thread hands each row marked for e-mail to the mail ring (with the SMTP account of
// the row's company and the user's address) and each row marked for SMS to the SMS ring (with
// the company's gateway and the user's phone number), each entry carrying its log_id.
//
// Marks: 1 to be sent, 2 handed over. A row is marked 2 only once its message was accepted
// (the SMTP server's reply to the data, the modem's OK to the text), taken by a gateway that
// then closed, or refused for good (a 5xx reply, an address or number refused as unusable when
// it was queued): the senders report each outcome back (mailthread.h), and the next round
// reads the reports before it selects. A message not sent for now (4xx, a connection refused
// or dropped, AT-NAK, NOT-OK, the engine stopped with it still queued) leaves its row at 1 and
// is offered again at a later round, at most kMaxSendAttempts times per run; each attempt is
// logged by its sender, and the last one by "given up". A row whose company or user is not in
// the tables in memory keeps its 1 and is taken again at the next run.
//
// Exactly once: a row in flight (queued, not yet reported) is never queued again; a row that
// was accepted stays in the book until its marking UPDATE succeeded, and every round retries
// that UPDATE instead of sending the message again. When a ring is full, that channel stops
// for the run and its remaining rows keep their 1, so they go, in log_id order, once the
// sender has made room. Rows inserted while a run is under way are not touched by its marking.
//
// Thread rule: the engine thread only (its database connection, its tables, its book, the
// producer's side of both rings and the consumer's side of both report rings).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/data_db.h"

namespace kv {

class TEngineDatabase;

// The columns of the tables in memory that the delivery reads (the companies and users tables
// as the engine reads them with the devices).
namespace companies_col {
constexpr size_t company_id = 0, sms_hostname = 6, sms_port = 7, smtp_hostname = 8, smtp_port = 9,
                 smtp_from = 10, smtp_sub = 11, smtp_user = 12, smtp_psw = 13;
}
namespace users_col {
constexpr size_t user_id = 0, company_id = 1, email = 2, phone = 3;
}
// tbl_log, as SelectPendingMessages fills it.
namespace log_col {
constexpr size_t log_id = 0, event = 1, company_id = 2, user_id = 3, posted_email = 4,
                 posted_sms = 5;
}

// Attempts per row and channel in one run of the engine before it is given up (marked 2).
constexpr int32_t kMaxSendAttempts = 5;
// Rows of one channel in flight at most: the report ring can always take their reports.
constexpr size_t kMaxInFlight = 199;

// What the engine thread knows of the rows of one channel in this run.
struct TChannelBook {
  std::unordered_set<uint32_t> inFlight;          // queued, their outcome not yet read
  std::unordered_map<uint32_t, int32_t> retried;  // temporary failures so far
  std::set<uint32_t> toMark;                      // done with: to be marked 2
};
// Both channels; one per engine run (TMainThread owns it).
struct TDeliveryBook {
  TChannelBook email, sms;
};

// The port of a company's smtp_port text: 25 when it is not a number from 1 to 65535.
uint16_t SmtpPortOf(const std::string& text);

// Reads the rows marked for sending into tbl_log, in log_id order; false (tbl_log untouched)
// when the select fails (logged by the executor).
bool SelectPendingMessages(TEngineDatabase& db, TDataDb& tbl_log);
// Hands the rows of tbl_log to the rings, row by row into the book, so that what was handed
// over before an exception is known: each queued row enters its channel's inFlight, each row
// refused as unusable its toMark. Rows in flight or done with are passed over.
void HandOverPendingMessages(const TDataDb& tbl_log, const TDataDb& tbl_companies,
                             const TDataDb& tbl_users, TDeliveryBook& book);
// Reads the senders' reports into the book: accepted, taken and refused rows go to toMark; a
// row not sent for now leaves inFlight and is offered again, unless this was its
// kMaxSendAttempts-th attempt (then logged as given up and marked).
void ReadDeliveryReports(TDeliveryBook& book);
// Sets posted_email / posted_sms to 2 for exactly the rows of the book's toMark lists (by
// log_id; nothing for a channel without rows). The rows of a successful UPDATE leave the
// list; a failed one is logged by the executor and its rows stay for the next round.
void MarkDoneRows(TEngineDatabase& db, TDeliveryBook& book);

// The 11-second job: connects when there is no connection (and ends when there still is
// none), reads the reports, selects, hands over and marks. A failed select, or an exception
// while the rows are handed over, logs "Error by service of BufSmsMail"; the rows done with
// before it are marked.
void DeliverPendingMessages(TEngineDatabase& db, const TDataDb& tbl_companies,
                            const TDataDb& tbl_users, TDeliveryBook& book);
// The engine stop, once both senders have ended: the last reports are read and their rows
// marked (when the connection is open). Rows still queued keep their 1 for the next start.
void FinishDelivery(TEngineDatabase& db, TDeliveryBook& book);

}  // namespace kv
