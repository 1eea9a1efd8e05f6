// The processing of one finished result record (a poll worker's, a trap record, or the spare
// record of a silent trap-mode device) into the database and the device's run-time state.
//
// An answered result becomes, in this order, a row of `stats`, an update of the device's row
// of `devices` (the trap form for a trap record, the poll form otherwise) and today's `day`
// row (insert once a day, update afterwards); along the way the day sums, the group summary,
// the limits and the MAC check are fed. An unanswered one (time-out, or a polled answer
// without rx) goes to ProcessNoAnswer, whose statements are run here. Every value comes from
// the record through the forms of engine/core/sql_values.h, so a router's text never changes a
// statement.
//
// Thread rule: engine thread only. The record is the engine's while Valid is set and Active
// clear (acquire loads); Valid is cleared (release) after the last read.
//
// Failure model: a failed statement is logged ("ERR " + statement by QueryLog) and not
// repeated; the state in memory keeps its new values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace kv {

struct TEngineContext;
class TSnmpThread;
struct TMainDbRec;
struct Toid;

// Acts only on a record that is Valid and no longer Active; clears Valid when done. The date
// parts and `now` are the caller's local date and time, taken once per turn.
void ProcessResult(TEngineContext& t, TSnmpThread& record, uint16_t year, uint16_t month,
                   uint16_t day, TDateTime now);

// A counter received as decimal text (signed or unsigned) as its low 32 bits; 0 when it is no
// number.
uint32_t Low32(std::string_view text);

// Bytes received and sent since the previous result of the same SIM (`sim` 0, 1, other the
// third): the whole counters after a new connection (or without a previous one), else the
// difference modulo 2^32, 0 when the counter went back. The second SIM's first result
// (last_rx2_NULL) gives 0 and clears the flag.
void CounterDifferences(TMainDbRec& dev, int32_t sim, const Toid& data, uint32_t& rxDiff,
                        uint32_t& txDiff);

// A cell text read as hexadecimal (up to 8 digits) as signed 32-bit; 0 when it is none.
int32_t CellFromHex(std::string_view text);

}  // namespace kv
