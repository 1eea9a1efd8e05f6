// The processing of one finished result record (a poll worker's, a trap record, or the spare
// record of a silent trap-mode device) into the database and the device's run-time state.
//
// Thread rule: engine thread only.
#pragma once

#include <cstdint>

#include "platform/datetime.h"

namespace kv {

class TMainThread;
class TSnmpThread;

// Acts only on a record that is Valid and no longer Active; clears Valid when done. The date
// parts and `now` are the caller's local date and time, taken once per turn.
void ProcessResult(TMainThread& t, TSnmpThread& record, uint16_t year, uint16_t month, uint16_t day,
                   TDateTime now);

}  // namespace kv
