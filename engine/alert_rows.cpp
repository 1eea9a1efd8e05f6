#include "engine/alert_rows.h"

#include "engine/main_thread.h"

namespace kv {

void AddEventRows(TMainThread&, int32_t, const std::string&, int32_t, int32_t, const std::string&) {
}

}  // namespace kv
