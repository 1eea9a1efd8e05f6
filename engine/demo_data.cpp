#include "engine/demo_data.h"

#include "engine/main_thread.h"

namespace kv {

void LoadDemoData(TMainThread&) {}

}  // namespace kv
