// The trap records filled by the trap listener, consumed by the engine thread.
//
// Thread rule: engine thread only (the records by the hand-over rule of trap_listener.h).
#pragma once

namespace kv {

class TMainThread;

// Walks the trap records and handles every record with Valid set.
void ProcessTraps(TMainThread& t);

}  // namespace kv
