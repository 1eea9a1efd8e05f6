// The alert rows of table log marked for sending, handed to the SMS and e-mail senders.
//
// Thread rule: engine thread only.
#pragma once

namespace kv {

class TMainThread;

// Every 11 s (the timed jobs).
void DeliverPendingMessages(TMainThread& t);

}  // namespace kv
