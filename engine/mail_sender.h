// The start and stop of the SMS and e-mail sender threads.
//
// Thread rule: window's thread (StartMainThread, StopMainThread).
#pragma once

namespace kv {

// Creates and starts the SMS sender, then the mail sender; their rings start empty.
void StartSmsMailThreads();
// Stops, waits for and frees the SMS sender, then the mail sender; queued messages are dropped.
void StopSmsMailThreads();

}  // namespace kv
