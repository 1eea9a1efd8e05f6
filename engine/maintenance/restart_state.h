// What the engine knows only in memory, rebuilt after a start from what it stored.
//
// The watchdog restarts the engine whenever it hangs, and operators restart it after every
// settings change, so a start must change nothing a user sees. The state that the monitoring
// cycle keeps in memory and that decides what users get is rebuilt once after the first
// reading of the devices and reference tables, from the rows the engine itself wrote (no table
// of its own, nothing a front end reads is changed):
//   - today's message counters of each company (MailCounters, SmsCounters) from today's
//     `log` rows, so that the daily limits go on counting;
//   - the limit-event states (StavSledovani...) from the device row's last stored values
//     against the group's limits: a value still outside its limit was raised already, in this
//     run or in an earlier one (the traffic limit lives for a whole accounting period, so
//     today's `log` rows alone could not tell), and raises nothing new; a value back inside
//     raises again when it leaves;
//   - the outage state from the device row and the `fails` and `log` rows since the device's
//     last stored answer: the failures counted towards the next availability unit
//     (PocVypadku), the message delay counted from the outage's first failure (TimeDelay),
//     and whether its status-off went out (JeVypadekMsg): one due and not written goes out
//     once after the start, one written is not repeated, and the status-on follows only a
//     written status-off;
//   - the day reset, decided by the date of the device's last stored result (today's stats
//     rows, today's failures, else its last answer), and the connection mark and today's
//     connection, cell-switch and technology counts from the device row and today's `day`
//     row, so that the first answer after a start counts what one run would; the SIM of the
//     last answer (aktivni_sim, Pref1), which the next poll and a status-off still due name;
//   - the accounting days that passed while the engine was down: each SIM whose accounting
//     day lies after its last stored answer and not after today is reset once.
//
// Selects by day use a range on the indexed time column; the large ones read with UseResult.
//
// Thread rule: engine thread only (state 2, before scanning starts).
//
// Failure model: a select that fails is logged and its part of the state keeps what the
// reading of the devices gave it; the rest is rebuilt all the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine_tables.h"
#include "platform/datetime.h"

namespace kv {

struct TEngineContext;
struct THist;
struct TGroupLimits;

// Rebuilds the state described above for every device of the device table. Call once, after
// the first ReadDevices and the reading of users, subscriptions, groups and companies.
void RebuildStateAtStart(TEngineContext& t);

// --- the pure steps, on what was read ---

// One of today's rows of table `log` as the counters need it.
struct TStoredLogRow {
  std::string event;
  int64_t companyId = 0;
  int32_t postedEmail = 0, postedSms = 0;
};
// The daily counters that the rows give, in the order of their company's first counted row:
// every event row marked for a channel (1 or 2) counts; a notice row of a channel ("Limit
// E-mail", "Limit SMS") means the limit was passed today, which counted the row it stopped
// as well. Rows of system events (disk space), which no limit applies to, do not count.
void CountStoredMessages(const std::vector<TStoredLogRow>& rows, std::vector<TWatchWarning>& mail,
                         std::vector<TWatchWarning>& sms);

// True when a day whose day of the month is `accountingDay` lies after `lastAnswerDate` and
// not after `today` (both midnights): the account was due for its reset while no answer came.
bool AccountingDayPassed(TDateTime lastAnswerDate, TDateTime today, int32_t accountingDay);

// The last values of a device as its row in `devices` holds them.
struct TStoredValues {
  TDateTime lastAnswer[3] = {0, 0, 0};  // last_time_act, _alt, _alt2; 0 for none
  int32_t level = 0;                    // last_level, 0 for none (as a missing level reads)
  bool temp = false;                    // last_temp holds a value
  int32_t tempValue = 0;
  double volts = 0;  // last_volt, 0 for none
  bool quality = false;
  int32_t qualityValue = 0;
};
// The limit-event states the stored values leave after their answer, as the limit rules set
// them (no event is raised). Traffic is judged on the record's account counters.
void TakeLimitStates(THist& h, const TGroupLimits& limits, const TStoredValues& v);

}  // namespace kv
