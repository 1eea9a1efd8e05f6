// The control port: TCP port 65031 on all addresses, where programs of the same machine (the
// operators' web front end, a second engine) send one-line commands and read one-line answers.
//
// DESIGN. The server is a state machine stepped by TTcpThread every 5 ms (TcpProcess):
//   1  bind; on failure 11, on success 12
//   11 the port is held by someone else: retry the bind at every clock second divisible by 10
//   12 listening: accept one client, greet it when it may talk to us (ControlClientAllowed:
//      an account of this machine that may administer the engine), else drop it
//   2  connected: hand each received piece of data back to TTcpThread as one command; a new
//      client waiting takes the port over; "set shutdown 1" is answered here and closes it all
//   0  nothing (shut-down, or after "set shutdown 1")
// The commands themselves run on the engine thread, which writes its answer with TcpSendLine
// while TTcpThread may wait for the next command on the same connection. The client socket is
// therefore guarded by one lock: TTcpThread holds it while it accepts, replaces, receives
// from or closes the client, and TcpSendLine while it sends; the wait for data runs outside it.
// An answer that the client does not take within a quarter of a second drops the client, so
// the lock is never held longer than that: a client that stops reading stalls neither the
// engine thread nor a new client's take-over, and a line sent in part is never followed by
// another answer. The receive wait watches the listening socket too, so that a new client is
// greeted at once.
// The listening socket is only ever touched by TTcpThread (and freed after it has ended).
//
// The flags and the state shared with the window live in engine/core/globals.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

class TThread;

// The engine's control port.
constexpr int kControlPort = 65031;

// The port that TcpProcess binds and StopOtherInstance connects to: kControlPort unless a test
// chose another. Set it before TTcpThread starts.
int ControlPort();
void SetControlPort(int port);

// Creates both socket objects and sets TcpState := 1. False when either cannot be created.
bool TcpCreate();
// Frees both socket objects. Only once TTcpThread has ended.
void TcpFree();

// One step of the server, on TTcpThread only. Returns the text received in this step
// (converted from the ANSI code page, exactly as it arrived), or an empty text. In state 2 the
// step waits until something arrives; it gives up with an empty text as soon as `owner` has
// been asked to stop or TcpState has left 2 (checked at least every 100 ms).
std::string TcpProcess(const TThread* owner);

// Sends `text` to the connected client in the ANSI code page, followed by CR LF. Any thread;
// nothing happens (and false) when no client is connected. A send that fails or does not end
// within 250 ms drops the client (false).
bool TcpSendLine(const std::string& text);

// The account rule of the control port: root, the engine's own user (the one it runs as), or a
// member of the group named by [Monitoring] ControlGroup (none when empty).
bool MayAdministerEngine(uint32_t uid, const std::string& group);

// The access rule for a new client. `sameAddress`: the client reached us on its own address;
// `remoteAccess`: TcpDebugAccess; `peerOnThisMachine`: its address is one of this machine's
// (IsAddressOfThisMachine); `peerUid`: the owner of the client's socket when a process of this
// machine holds it (TcpPeerUid). A client of this machine is served only when its account may
// administer the engine, and from another address only with remote access on; a client of
// another machine only with remote access on. When refused, `refusedAs` says what the log adds
// to the address (" user <name>", " user unknown" or nothing).
bool ControlClientAllowed(bool sameAddress, bool remoteAccess, bool peerOnThisMachine,
                          std::optional<uint32_t> peerUid, const std::string& group,
                          std::string& refusedAs);

// The address of the last client refused by the access rule, with what ControlClientAllowed
// added to it (empty when none since the bind or the last take-over). For tests and the window.
std::string TcpLastRefusedAddress();

}  // namespace kv
