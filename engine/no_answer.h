// The handling of an unanswered poll (or a silent trap-mode device): answer states, failure
// counts, the statements held back while attempts remain, and the time-out queue.
//
// Thread rule: engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace kv {

class TMainThread;
class TSnmpThread;

// The statements ProcessNoAnswer leaves for ProcessResult to run (empty = none).
struct TNoAnswerStatements {
  std::string devices;    // the update of the device's row
  std::string fails;      // the insert into fails
  std::string dayInsert;  // the insert of today's day row
  std::string dayUpdate;  // the update of today's day row
};

// Works on the record that ProcessResult is handling, with the result's date and time.
void ProcessNoAnswer(TMainThread& t, TSnmpThread& record, uint16_t year, uint16_t month,
                     uint16_t day, TDateTime now, TNoAnswerStatements& out);

// Runs the statements held back for the state record `idxHist`, then clears them.
void SaveTimeoutSql(TMainThread& t, int32_t idxHist);

}  // namespace kv
