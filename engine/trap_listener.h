// The trap listener: one thread that receives SNMPv1 traps on port 162 into the trap records.
//
// Ownership: this unit owns the trap records and the listener. The engine thread creates the
// records (CreateTrapSlots) and starts the listener in state 1; the window's thread stops the
// listener and then frees the records in StopMainThread, after the engine thread has ended.
// (The spare record for silent trap-mode devices is TEngineTables::SpareSnmpThread.)
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/poll_worker.h"

namespace kv {

constexpr int32_t kMaxTrapSlots = 500;

// TrapSlots: created by CreateTrapSlots (engine thread) before the listener starts, freed by
// FreeTrapSlots (window's thread) after it stopped; each record is shared by the hand-over
// rule of its Valid flag.
extern std::array<std::unique_ptr<TSnmpThread>, kMaxTrapSlots> TrapSlots;
// TrapSlotCount: set by the engine thread (300) before CreateTrapSlots.
extern std::atomic<int32_t> TrapSlotCount;

void CreateTrapSlots();
void FreeTrapSlots();
void StartTrapListener();
void StopTrapListener();

}  // namespace kv
