/*
 * Sleeps before each look at the ready flag, so TcpProcess is not called while the flag reads
 * false and the loop does not spin without a pause.
 */
#include "engine/control/tcp_thread.h"

#include <string>

#include "engine/control/tcp_server.h"
#include "engine/core/globals.h"
#include "platform/datetime.h"

namespace kv {

void TTcpThread::Execute() {
  while (!Terminated()) {
    Sleep(5);
    if (!TcpSocketsReady.load(std::memory_order_acquire)) continue;
    std::string text = TcpProcess(this);
    if (text == "set shutdown 1")
      MainStav.store(2, std::memory_order_release);
    else if (!text.empty())
      CommandSlot.Store(std::move(text));
  }
}

}  // namespace kv
