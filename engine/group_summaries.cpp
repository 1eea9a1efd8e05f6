#include "engine/group_summaries.h"

#include "engine/main_thread.h"

namespace kv {

void WriteGroupSummaries(TMainThread&) {}

}  // namespace kv
