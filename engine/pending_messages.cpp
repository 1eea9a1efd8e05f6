/*
 * Returns at once, so a call changes nothing in the engine.
 */
#include "engine/pending_messages.h"

#include "engine/main_thread.h"

namespace kv {

void DeliverPendingMessages(TMainThread&) {}

}  // namespace kv
