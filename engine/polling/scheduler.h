// The device scheduler and the poll dispatch. Once a second ScheduleDevices queues the polled
// devices whose slot has come (slots one period apart on the schedule clock) and counts the
// trap-mode devices' silence down; every turn DispatchPolls hands queued
// devices to idle workers with addresses, credentials and the OID kinds to read, and
// CollectPollResults passes every worker's record to the result processing. Unanswered polls
// come back through the time-out queue and are retried or given up. Trap-mode devices are not
// polled: one silent for a whole period is processed as unanswered.
//
// Thread rule: everything here runs on the engine thread. The worker records are written only
// while both their flags are false and published with Publish() (see poll_worker.h).
//
// Failure model: a queue entry whose device has left the device table is dropped and its poll
// counted as ended; nothing here touches the database except through the result processing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct TEngineContext;
class TSnmpThread;
struct TMainDbRec;

// The schedule clock of the engine thread: milliseconds in 64 bits, moving with the tick count
// (never with the wall clock), 0 at its first reading.
int64_t ScheduleNowMs(TEngineContext& t);

// When scanning starts: every polled device falls due at the next run of the schedule.
void ArmPollCountdowns(TEngineContext& t);

// Once a second: the polls that fell due, the delayed outage messages, the silence of
// trap-mode devices. A polled device's slots are one period apart on the schedule clock,
// counted from the slot of its first poll: a run that comes late (busy turns) delays the
// poll that fell due, never the next slot, and a slot missed whole is skipped. The devices
// due in one run are queued in table order.
void ScheduleDevices(TEngineContext& t);

// Every turn: queued devices to idle workers.
void DispatchPolls(TEngineContext& t);

// Every turn: each worker's record to ProcessResult (which acts on finished ones only).
void CollectPollResults(TEngineContext& t);

// Every turn in scanning, after CollectPollResults: retry or give up the unanswered polls.
void ProcessTimeoutQueue(TEngineContext& t);

// The OID kinds of a poll's first request and the query switches, as DispatchPolls sets them
// on `worker` for `device` (with `readDescription` the state record's ReadDescription); also
// sets the device's ReadMsg3 when the description is read. Pure; exposed for its tests.
void FillPollRequest(TMainDbRec& device, bool readDescription, TSnmpThread& worker);

// The number of poll workers the devices need (1 .. 500).
int32_t NeededPollThreads(const TEngineContext& t);

}  // namespace kv
