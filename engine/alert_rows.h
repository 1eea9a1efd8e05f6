// The alert rows of table log: one row per subscribed user for an event of a device.
//
// Thread rule: engine thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

class TMainThread;

// Event `kind` (1 .. 10) of device-table entry `deviceIndex`, identified by its address
// `addressIndex` (0, 1, 2); `time` is the quoted SQL date-time literal; `detail` the text of
// kinds 2, 3 and 5 to 10.
void AddEventRows(TMainThread& t, int32_t kind, const std::string& time, int32_t deviceIndex,
                  int32_t addressIndex, const std::string& detail);

}  // namespace kv
