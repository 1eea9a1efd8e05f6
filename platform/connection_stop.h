// TConnectionStop: lets another thread end, at once, the blocking calls (connect, waits for a
// reply) of the one connection a sender thread has open, so that stopping the sender never
// waits for a peer's time-out.
//
// The sender attaches each socket after it is opened and before it connects, and detaches it
// before it closes or frees it. Stop shuts the attached socket down (both directions), which
// ends a blocking connect, send or wait on it with an error; the descriptor itself stays the
// owner's, so it can never be closed under the owner or reused while the owner still uses it.
// Once stopped, Attach refuses, so a connection opened after the stop is never begun.
//
// Thread rule: the owner thread calls Attach and Detach; any thread may call Stop and
// Stopped. Reset (for a new start) only while the owner does not run.
#pragma once

#include <mutex>

namespace kv {

class TBlockSocket;

class TConnectionStop {
 public:
  // Records the socket's descriptor; false (nothing recorded) once Stop has been called or
  // when the socket is not open.
  bool Attach(const TBlockSocket& sock);
  // Forgets the recorded descriptor.
  void Detach();
  // Marks the stop and shuts down the recorded socket, if any.
  void Stop();
  bool Stopped() const;
  void Reset();

 private:
  mutable std::mutex lock_;
  int fd_ = -1;
  bool stopped_ = false;
};

}  // namespace kv
