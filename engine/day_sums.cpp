#include "engine/day_sums.h"

#include "engine/main_thread.h"

namespace kv {

// Until the rebuild is built: only the connection is ensured, as the rebuild does first.
bool RebuildDaySums(TMainThread& t) {
  return t.DBThreadPripojena || t.ConnectDatabase();
}

}  // namespace kv
