#include "engine/trap_processing.h"

#include "engine/main_thread.h"

namespace kv {

void ProcessTraps(TMainThread&) {}

}  // namespace kv
