// Waiting on a socket by its handle, without touching the socket object.
//
// A connection that one thread receives on while another sends on it (the engine's control
// port) must not have both threads inside the same socket object at once: the object keeps
// its last error and receive buffers unguarded. The receiving thread waits here, outside
// the lock that guards the object, and takes the object's lock only for the receive itself.
#pragma once

namespace kv {

// True when `handle` has data, a closed peer or an error to read within `timeoutMs`
// (0 = just look). False on time-out, for a negative handle and for a handle that is not
// open. Interrupted waits are resumed for the rest of the time.
bool SocketHandleReadable(int handle, int timeoutMs);

// Waits at most `timeoutMs` until `first` or `second` is readable (as above); the result has
// bit 1 set when `first` is, bit 2 when `second` is, and is 0 on time-out. A negative handle
// is not waited for.
int SocketHandlesReadable(int first, int second, int timeoutMs);

}  // namespace kv
