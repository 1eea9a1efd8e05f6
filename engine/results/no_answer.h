// The handling of an unanswered poll (or a silent trap-mode device): answer states, failure
// counts, the statements held back while attempts remain, and the time-out queue.
//
// Counting (answer states, outage-message counter, availability unit) happens at the first
// attempt of a poll and for every silence of a trap-mode device; later attempts of the same
// poll count nothing. A polled device that still has attempts left gets its `fails` row and
// day-row writes held back in its state record (SqlTimeout, SqlLossUp, SqlLossIns) while the
// poll is retried; they are written by SaveTimeoutSql when the retries stop for lack of time
// or the next poll starts, and dropped when an attempt is answered or the poll gives up (the
// give-up writes its own).
//
// Thread rule: engine thread only.
//
// Failure model: failed statements are logged by QueryLog / ExecQueryRepair and not
// repeated; the counters in memory keep their new values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace kv {

struct TEngineContext;
class TSnmpThread;

// The statements ProcessNoAnswer leaves for ProcessResult to run (empty = none).
struct TNoAnswerStatements {
  std::string devices;    // the update of the device's row
  std::string fails;      // the insert into fails
  std::string dayInsert;  // the insert of today's day row
  std::string dayUpdate;  // the update of today's day row
};

// Works on the record that ProcessResult is handling, with the result's date and time.
void ProcessNoAnswer(TEngineContext& t, TSnmpThread& record, uint16_t year, uint16_t month,
                     uint16_t day, TDateTime now, TNoAnswerStatements& out);

// The outage settings of a device's group from tbl_groups: max_fails (1 .. 254), max_fails_msg
// and the message delay in seconds; 2, 2 and 0 when the group or a value is missing.
struct TOutageSettings {
  int32_t maxFails = 2;
  int32_t maxFailsMsg = 2;
  int32_t delaySec = 0;
};
TOutageSettings OutageSettingsOf(const TEngineContext& t, int32_t group);

// Runs the statements held back for the state record `idxHist`, then clears them. Nothing
// while the engine's stop is requested.
void SaveTimeoutSql(TEngineContext& t, int32_t idxHist);

// At a stop: the `fails` rows held back for polls that are still retrying, written in one
// statement (so the stop waits for one round trip at most), each with the time of its failed
// attempt; the held-back statements are then cleared. The day rows follow from the sums at
// the next result after the start.
void WriteHeldBackFails(TEngineContext& t);

}  // namespace kv
