#include "engine/mail_sender.h"

namespace kv {

void StartSmsMailThreads() {}

void StopSmsMailThreads() {}

}  // namespace kv
