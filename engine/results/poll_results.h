// The processing of one finished result record (a poll worker's, a trap record, or the spare
// record of a silent trap-mode device) into the database and the device's run-time state.
//
// An answered result is read once into a typed reading (engine/results/reading.h) and then
// runs through named steps, in this order: the SIM and the counter differences; counting and
// the day sums (the answer counts, the group summary, latency, level, loss, availability,
// connections, traffic, cells, switches, technology and the optional groups); limits and
// events; the MAC check; the statements: a row of `stats`, an update of the device's row of
// `devices` (the trap form for a trap record, the poll form otherwise) and today's `day` row
// (insert once a day, update afterwards), run in that order. An unanswered one (time-out, or
// a polled answer without rx) goes to ProcessNoAnswer, whose statements are run here. Every
// value reaches a statement through the forms of engine/core/sql_values.h, so a router's text
// never changes a statement.
//
// Thread rule: engine thread only. The record is the engine's while Valid is set and Active
// clear (acquire loads); Valid is cleared (release) after the last read.
//
// Failure model: the statements are the engine's writes (TEngineDatabase::Write): a statement
// the server refuses is logged ("ERR " + statement) and not repeated; one that the lost or
// stalled connection did not take is kept in the writer's spool and written when it is back.
// The state in memory keeps its new values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/results/reading.h"
#include "platform/datetime.h"

namespace kv {

struct TEngineContext;
class TSnmpThread;
struct TMainDbRec;

// Acts only on a record that is Valid and no longer Active; clears Valid when done. The date
// parts and `now` are the caller's local date and time, taken once per turn.
void ProcessResult(TEngineContext& t, TSnmpThread& record, uint16_t year, uint16_t month,
                   uint16_t day, TDateTime now);

// Bytes received and sent since the previous result of the same SIM (`sim` 0, 1, other the
// third): the whole counters after a new connection (or without a previous one), else the
// difference modulo 2^32, 0 when the counter went back. The second SIM's first result
// (last_rx2_NULL) gives 0 and clears the flag.
void CounterDifferences(TMainDbRec& dev, int32_t sim, const TReading& answer, uint32_t& rxDiff,
                        uint32_t& txDiff);

}  // namespace kv
