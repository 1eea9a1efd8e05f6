/*
 * Holds the busy flag, initially clear; starting and stopping do nothing.
 */
#include "engine/avail_conversion.h"

namespace kv {

std::atomic<bool> AvailConversionBusy{false};

void StartAvailThread() {}

void StopAvailThread() {}

}  // namespace kv
