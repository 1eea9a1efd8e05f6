// Delivery of the alert rows of table `log` that are marked for sending: every 11 seconds the
// engine thread hands each row marked for e-mail to the mail ring (with the SMTP account of
// the row's company and the user's address) and each row marked for SMS to the SMS ring (with
// the company's gateway and the user's phone number), then marks exactly the rows it handed
// over with 2, by their log_id.
//
// Marks: 1 to be sent, 2 handed to a sender. A row whose company or user is not in the tables
// in memory keeps its 1 and is taken again at the next run. A row that a ring refused as not
// usable (an empty address, a bad number) is marked 2 like a queued one: it can never be
// sent. When a ring is full, that channel stops for the run and its remaining rows keep their
// 1, so they go, in log_id order, once the sender has made room. Rows inserted while a run is
// under way are not touched by its marking.
//
// Thread rule: the engine thread only (its database connection, its tables, the producer's
// side of both rings).
#pragma once

#include <cstdint>
#include <string>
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

// The log_id values handed to each sender in one run.
struct TPendingMarks {
  std::vector<std::string> email;
  std::vector<std::string> sms;
};

// The port of a company's smtp_port text: 25 when it is not a number from 1 to 65535.
uint16_t SmtpPortOf(const std::string& text);

// Reads the rows marked for sending into tbl_log, in log_id order; false (tbl_log untouched)
// when the select fails (logged by the executor).
bool SelectPendingMessages(TEngineDatabase& db, TDataDb& tbl_log);
// Hands the rows of tbl_log to the rings and adds the log_id of each row handed over to
// `marks`, row by row, so that what was handed over before an exception is known.
void HandOverPendingMessages(const TDataDb& tbl_log, const TDataDb& tbl_companies,
                             const TDataDb& tbl_users, TPendingMarks& marks);
// Sets posted_email / posted_sms to 2 for exactly the rows in `marks`; nothing for a channel
// without rows. A failed update is logged by the executor; its rows go again at the next run.
void MarkHandedMessages(TEngineDatabase& db, const TPendingMarks& marks);

// The 11-second job: connects when there is no connection (and ends when there still is
// none), selects, hands over and marks. A failed select, or an exception while the rows are
// handed over, logs "Error by service of BufSmsMail"; the rows handed over before it are
// marked.
void DeliverPendingMessages(TEngineDatabase& db, const TDataDb& tbl_companies,
                            const TDataDb& tbl_users);

}  // namespace kv
