// The daily lists of MAC-address conflicts and their notice.
//
// Thread rule: engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class TMainThread;

// The index in the device table of the (first) device whose mac equals `mac`, or -1 (also for
// an empty text: a device without MAC is nobody's match). Looked up in a map that is rebuilt
// when the device table has changed.
int32_t DeviceIndexOfMac(TMainThread& t, const std::string& mac);

// The raw MAC value of a router as two upper-case hexadecimal digits per byte joined by ":"
// ("02:00:5E:10:00:01"); empty for an empty value.
std::string MacBytesToText(std::string_view raw);

// Every 61 s (the timed jobs), in every state.
void SendMacConflictNotice(TMainThread& t);

}  // namespace kv
