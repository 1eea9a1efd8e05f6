// Accounts of this machine: the user this process runs as, group membership, and the account
// that holds the other end of a TCP connection from this machine.
//
// The account of a connection's peer is read from the kernel's tables of TCP sockets
// (/proc/self/net/tcp and tcp6, the tables of this process's network namespace): the peer's
// socket is the row whose local address and port are the connection's remote ones and whose
// remote address and port are the connection's local ones; its owner is the account that made
// that socket. A peer on another machine has no row there.
//
// Any thread. Nothing here raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The user this process runs as (its effective uid).
uint32_t ServiceUid();

// True when the account `uid` belongs to the group named `group` (as its primary group or as
// a member); false for an empty name, a group or an account that the system does not know.
bool AccountInGroup(uint32_t uid, const std::string& group);

// The account name of `uid`, or the number as text when the system has no name for it.
std::string AccountName(uint32_t uid);

// True for an address of this machine: the loopback range 127.0.0.0/8 and every address of
// its network interfaces (IPv4 dotted quads).
bool IsAddressOfThisMachine(const std::string& ip);

// The owner of the socket at the other end of a TCP connection of this machine. `localIp` and
// `localPort` are the connection's local end as this process sees it, `remoteIp` and
// `remotePort` its remote end (IPv4 dotted quads). Nothing when no socket of this machine has
// that pair of ends, or when the peer's socket is no longer held by any process (it was closed:
// the kernel keeps such rows without an owner).
std::optional<uint32_t> TcpPeerUid(const std::string& localIp, int localPort,
                                   const std::string& remoteIp, int remotePort);

// TcpPeerUid for the connected IPv4 socket `fd`, its ends read from the socket itself. Reading
// the kernel's tables takes a few milliseconds (the kernel walks its whole hash of sockets),
// so a caller holding a lock others wait for asks before taking it.
std::optional<uint32_t> TcpPeerUidOf(int fd);

// The same search in the text of one such table (its heading line and one row per socket);
// TcpPeerUid reads the tables and asks this. Rows of IPv6 sockets match an IPv4 end in its
// mapped form (::ffff:a.b.c.d).
std::optional<uint32_t> FindTcpPeerUid(std::string_view table, const std::string& localIp,
                                       int localPort, const std::string& remoteIp, int remotePort);

}  // namespace kv
