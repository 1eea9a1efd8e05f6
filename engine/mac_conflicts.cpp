#include "engine/mac_conflicts.h"

#include "engine/main_thread.h"

namespace kv {

void SendMacConflictNotice(TMainThread&) {}

}  // namespace kv
