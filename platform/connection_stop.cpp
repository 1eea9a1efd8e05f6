/*
 * Keeps one descriptor and a stop flag under one mutex, so a stop either finds the attached socket
 * or makes the next Attach fail.
 */
#include "platform/connection_stop.h"

#include <sys/socket.h>

#include "platform/socket.h"

namespace kv {

bool TConnectionStop::Attach(const TBlockSocket& sock) {
  std::lock_guard<std::mutex> l(lock_);
  if (stopped_ || !sock.IsOpen()) return false;
  fd_ = sock.Handle();
  return true;
}

void TConnectionStop::Detach() {
  std::lock_guard<std::mutex> l(lock_);
  fd_ = -1;
}

void TConnectionStop::Stop() {
  std::lock_guard<std::mutex> l(lock_);
  stopped_ = true;
  // Done under the lock, so the owner's Detach waits until the shutdown is over.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool TConnectionStop::Stopped() const {
  std::lock_guard<std::mutex> l(lock_);
  return stopped_;
}

void TConnectionStop::Reset() {
  std::lock_guard<std::mutex> l(lock_);
  stopped_ = false;
  fd_ = -1;
}

}  // namespace kv
