// The daily lists of MAC-address conflicts and their notice.
//
// Thread rule: engine thread only.
#pragma once

namespace kv {

class TMainThread;

// Every 61 s (the timed jobs), in every state.
void SendMacConflictNotice(TMainThread& t);

}  // namespace kv
