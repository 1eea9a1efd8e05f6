// The alert rows of table `log`: one row per subscribed user for an event of a device (kinds 1
// to 10) or of the system (kind 11, disk space), and each company's daily limits of e-mails
// and SMS, with one notice row per user of the company when a limit is passed.
//
// Event kinds, with the company column that gives the message and the user_group columns that
// subscribe a user:
//   1 status off        msg_status_off   status_email / status_sms
//   2 level low         msg_level        level_email / level_sms
//   3 traffic exceeded  msg_traffic      traffic_email / traffic_sms
//   4 status on         msg_status_on    status_email / status_sms
//   5 trap of a polled device  msg_trap_poll  trap_poll_email / trap_poll_sms
//   6 temperature high  msg_temp_hi      temp_email / temp_sms
//   7 temperature low   msg_temp_lo      temp_email / temp_sms
//   8 voltage high      msg_volt_hi      volt_email / volt_sms
//   9 voltage low       msg_volt_lo      volt_email / volt_sms
//  10 quality low       msg_qual_lo      qual_email / qual_sms
//  11 disk space        the caller's text  space_email / space_sms
// A row's posted_email / posted_sms: 0 not to be sent, 1 to be sent, 2 handed to a sender.
//
// Every text of a row (company message, device description, location, addresses, MAC, detail)
// reaches the statement through the client library's escaping inside double quotes; user and
// company ids are written as numbers parsed from the tables, a row whose ids are no numbers is
// skipped. The rows of one event go in as one multi-row INSERT once all of them are built; when
// that fails, each row is tried on its own, so one bad row never loses the others.
//
// Thread rule: engine thread only. The daily counters live in TEngineTables (MailCounters,
// SmsCounters) and are cleared by the day change (ResetMessageCounters).
//
// Failure model: a failed insert is logged by QueryLog ("ERR " and the statement) and the next
// rows follow; missing group, company or user rows only skip rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine_tables.h"

namespace kv {

struct TEngineContext;

// Event `kind` (1 .. 10) of device-table entry `deviceIndex`; `time` is the quoted SQL
// date-time literal; `addressIndex` names the address of the identification (0 hostname, 1
// hostname_alt, any other value hostname_alt2: the SIM number of the result); `detail` is the
// text of kinds 2, 3 and 5 to 10 (kinds 1 and 4 take none). Any other kind, or an index
// outside the device table, writes nothing.
void AddEventRows(TEngineContext& t, int32_t kind, const std::string& time, int32_t deviceIndex,
                  int32_t addressIndex, const std::string& detail);

// The message text that AddEventRows gives event `kind` of device-table entry `deviceIndex`
// with that address and detail, with the row of its company in tbl_companies and the
// company's id. False where AddEventRows writes nothing whatever the subscriptions (no such
// kind or device, no company for the group, the company's alerts off).
bool EventRowText(const TEngineContext& t, int32_t kind, int32_t deviceIndex, int32_t addressIndex,
                  const std::string& detail, std::string& text, int32_t& companyRow,
                  int64_t& companyId);

// Event kind 11 with its message text, to every user subscribed with space_email or space_sms
// through any group, one row per user and channel per call; company switches and limits do
// not apply. Any other kind writes nothing.
void AddSystemEventRows(TEngineContext& t, int32_t kind, const std::string& text);

// The company's daily limits for one alert row of row `companyRow` of tbl_companies. The
// marks are "1" or "0"; a mark "1" may become "0". True when at least one mark is still "1".
// A notice row is written for every user of the company when a limit is first passed today.
bool ApplyMessageLimits(TEngineContext& t, std::string& emailMark, std::string& smsMark,
                        int32_t companyRow);

// The index of the company's entry in MailCounters / SmsCounters, or -1.
int32_t FindMailCounter(const TEngineContext& t, int32_t companyId);
int32_t FindSmsCounter(const TEngineContext& t, int32_t companyId);

// The company_id of the user in tbl_users, empty when there is none.
std::string CompanyOfUser(const TEngineContext& t, const std::string& userId);

// The day change: every counter's Num := 0 and Alarm := false.
void ResetMessageCounters(TEngineContext& t);

// The message text of an event row before escaping: the company's message (its stored "\n"
// sequences read as line feeds and the other backslash sequences as the server reads them
// inside a literal), ":" and the identification, and for kinds other than 1 and 4 " (", the
// detail and ")".
std::string EventMessageText(int32_t kind, const std::string& companyMessage,
                             const std::string& identification, const std::string& detail);

// A stored company message as the server reads it between quotes: "\n" a line feed, "\t" a
// tab, "\\" a backslash, "\%" and "\_" kept, any other "\x" the character x.
std::string UnescapeStoredMessage(const std::string& message);

}  // namespace kv
