#include "platform/socket_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace kv {

namespace {

// Socket waits are real time, also when a test drives the program's clock.
int64_t RealMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll on `fds` for at most `timeoutMs`, resumed after an interruption for the rest of it.
int PollFor(pollfd* fds, nfds_t n, int timeoutMs) {
  const int64_t end = RealMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int64_t left = end - RealMs();
    int r = poll(fds, n, static_cast<int>(left < 0 ? 0 : left));
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

bool SocketHandleReadable(int handle, int timeoutMs) {
  if (handle < 0) return false;
  pollfd pf{handle, POLLIN, 0};
  return PollFor(&pf, 1, timeoutMs) > 0 && (pf.revents & POLLNVAL) == 0;
}

int SocketHandlesReadable(int first, int second, int timeoutMs) {
  // poll skips an entry whose descriptor is negative.
  pollfd pf[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  if (PollFor(pf, 2, timeoutMs) <= 0) return 0;
  int result = 0;
  if (first >= 0 && (pf[0].revents & ~POLLNVAL) != 0) result |= 1;
  if (second >= 0 && (pf[1].revents & ~POLLNVAL) != 0) result |= 2;
  return result;
}

}  // namespace kv
