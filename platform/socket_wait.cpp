#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>

#include "platform/datetime.h"

namespace kv {

bool SocketHandleReadable(int handle, int timeoutMs) {
  if (handle < 0) return false;
  pollfd pf{handle, POLLIN, 0};
  uint32_t start = GetTickCount();
  for (;;) {
    int left = timeoutMs - static_cast<int>(TicksBetween(start, GetTickCount()));
    if (left < 0) left = 0;
    int r = poll(&pf, 1, left);
    if (r > 0) return (pf.revents & POLLNVAL) == 0;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace kv
