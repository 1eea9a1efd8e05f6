// The demo-data script run once at the start of monitoring when the settings ask for it.
//
// Thread rule: engine thread only.
#pragma once

namespace kv {

class TMainThread;

// Returns in every case; the start of monitoring goes on after it.
void LoadDemoData(TMainThread& t);

}  // namespace kv
