/*
 * Defines the day change handler, whose empty body does nothing.
 */
#include "engine/day_change.h"

#include "engine/main_thread.h"

namespace kv {

void HandleDayChange(TMainThread&) {}

}  // namespace kv
