/*
 * Answers questions about local accounts from the system's user, group and interface lists, and
 * finds who owns the far end of a local TCP connection. For the latter, a descriptor becomes two
 * address and port pairs, each kernel table is read whole as text, and that text is searched for
 * the row with the ends swapped. Addresses are compared in the kernel's own printed form, so the
 * helpers build that form instead of parsing the rows. Nothing is kept between calls.
 */
#include "platform/accounts.h"

#include <arpa/inet.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace kv {

namespace {

// One address as the socket tables print it: each 32-bit word of the address in network
// byte order, printed as the host reads that word ("%08X"), then ":" and the port ("%04X").
std::string TableWords(const unsigned char* bytes, size_t n) {
  std::string out;
  char buf[9];
  for (size_t i = 0; i < n; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    std::snprintf(buf, sizeof buf, "%08X", word);
    out += buf;
  }
  return out;
}

// Takes the port in host order: 40000 gives ":9C40". The mask keeps the text at four digits, which
// the buffer relies on.
std::string PortText(int port) {
  char buf[8];
  std::snprintf(buf, sizeof buf, ":%04X", static_cast<unsigned>(port) & 0xFFFFu);
  return buf;
}

// The two forms of an IPv4 end: in the IPv4 table and, mapped, in the IPv6 one. False for a
// text that is no IPv4 address.
bool EndForms(const std::string& ip, int port, std::string& v4, std::string& v6) {
  unsigned char b4[4];
  if (inet_pton(AF_INET, ip.c_str(), b4) != 1) return false;
  unsigned char b6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, b4[0], b4[1], b4[2], b4[3]};
  v4 = TableWords(b4, 4) + PortText(port);
  v6 = TableWords(b6, 16) + PortText(port);
  return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // A run of blanks separates fields only once and yields no empty field. The views point into the
  // caller's text, which must outlive them.
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool IsAddressOfThisMachine(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  // The whole 127 range counts without a look at the interfaces, which normally list only
  // 127.0.0.1.
  if ((ntohl(a.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  // An interface without an address has a null ifa_addr. The loop ends at the first match but
  // still reaches the freeifaddrs below.
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
  freeifaddrs(list);
  return found;
}

uint32_t ServiceUid() {
  return static_cast<uint32_t>(geteuid());
}

bool AccountInGroup(uint32_t uid, const std::string& group) {
  if (group.empty()) return false;
  std::vector<char> buf(16384);
  struct group gr {};
  struct group* grp = nullptr;
  // An unknown group is no error to getgrnam_r: it returns 0 and leaves the result null, so both
  // are tested.
  if (getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &grp) != 0 || grp == nullptr)
    return false;
  const gid_t wanted = grp->gr_gid;
  std::vector<char> pbuf(16384);
  struct passwd pw {};
  struct passwd* pwp = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, pbuf.data(), pbuf.size(), &pwp) != 0 ||
      pwp == nullptr)
    return false;
  // The group database usually does not list an account among the members of its primary group, so
  // that one is compared directly.
  if (pwp->pw_gid == wanted) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // With too little room getgrouplist fails and sets count to the number needed, so the second try
  // has the right size.
  if (getgrouplist(pwp->pw_name, pwp->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(pwp->pw_name, pwp->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == wanted) return true;
  return false;
}

std::string AccountName(uint32_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* pwp = nullptr;
  if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &pwp) == 0 &&
      pwp != nullptr && pwp->pw_name != nullptr)
    return pwp->pw_name;
  return IntToStr(static_cast<int64_t>(uid));
}

std::optional<uint32_t> FindTcpPeerUid(std::string_view table, const std::string& localIp,
                                       int localPort, const std::string& remoteIp, int remotePort) {
  // The peer's socket has our remote end as its local one and our local end as its remote.
  std::string peerLocal4, peerLocal6, peerRemote4, peerRemote6;
  if (!EndForms(remoteIp, remotePort, peerLocal4, peerLocal6) ||
      !EndForms(localIp, localPort, peerRemote4, peerRemote6))
    return std::nullopt;
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    pos = end + 1;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::vector<std::string_view> f = Fields(line);
    // Drops the heading, whose first field "sl" has no colon, and rows too short for the indexes
    // below: 1 and 2 are the ends, 7 the uid, 9 the inode.
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    // Both ends must match in the same form. The row of our own socket has them the other way
    // round and is passed over.
    const bool v4 = SameText(f[1], peerLocal4) && SameText(f[2], peerRemote4);
    const bool v6 = SameText(f[1], peerLocal6) && SameText(f[2], peerRemote6);
    if (!v4 && !v6) continue;
    int64_t uid = -1, inode = -1;
    // The range is checked before the cast, which would otherwise cut a larger number down to some
    // other account's uid.
    if (!TryStrToInt64(f[7], uid) || !TryStrToInt64(f[9], inode) || uid < 0 || uid > UINT32_MAX)
      return std::nullopt;
    // A socket that no process holds any more (closed, waiting out its end) has inode 0 and
    // tells no owner.
    if (inode == 0) return std::nullopt;
    return static_cast<uint32_t>(uid);
  }
  return std::nullopt;
}

std::optional<uint32_t> TcpPeerUidOf(int fd) {
  sockaddr_in local{}, remote{};
  socklen_t ll = sizeof local, rl = sizeof remote;
  // An IPv6 socket gives nothing here, even when its peer has a mapped IPv4 address.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl) != 0 ||
      local.sin_family != AF_INET || remote.sin_family != AF_INET)
    return std::nullopt;
  char l[INET_ADDRSTRLEN], r[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &local.sin_addr, l, sizeof l) == nullptr ||
      inet_ntop(AF_INET, &remote.sin_addr, r, sizeof r) == nullptr)
    return std::nullopt;
  return TcpPeerUid(l, ntohs(local.sin_port), r, ntohs(remote.sin_port));
}

std::optional<uint32_t> TcpPeerUid(const std::string& localIp, int localPort,
                                   const std::string& remoteIp, int remotePort) {
  // The peer may have reached an IPv4 address through an IPv6 socket, whose row is only in the
  // second table. A table that cannot be read is skipped.
  for (const char* path : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::string table;
    if (!ReadFileBytes(path, table)) continue;
    if (auto uid = FindTcpPeerUid(table, localIp, localPort, remoteIp, remotePort)) return uid;
  }
  return std::nullopt;
}

}  // namespace kv
