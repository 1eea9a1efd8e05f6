// The availability conversion thread (its own database connection).
//
// Ownership: this unit owns the one conversion thread; the engine thread starts it and, once
// AvailConversionBusy is clear, stops and frees it; StopMainThread stops one still running.
#pragma once

#include <atomic>

namespace kv {

// AvailConversionBusy: set by the starter before the thread is created, cleared by the thread
// when its run ends; read by the engine thread.
extern std::atomic<bool> AvailConversionBusy;

void StartAvailThread();
// Signals the thread, waits for it, then frees it and its connection. Nothing without one.
void StopAvailThread();

}  // namespace kv
