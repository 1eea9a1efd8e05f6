/*
 * Answers SNMP GET requests over UDP for a whole range of simulated devices through one socket
 * bound to every local address. Receiving threads read the address each datagram was sent to, turn
 * it into a device index and decode the request as version 3 or as a community version. The values
 * come from a fixed table or, in moving mode, partly from formulas over the index and the time
 * since construction. Open must succeed before Start; Stop joins the threads, which share the
 * socket, the configuration and atomic counters. An empty reply string means silence all the way
 * through, and the request is then counted as dropped.
 */
#include "bench/sim/device_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocols/asn1util.h"
#include "tests/snmpv3/snmpd_v3users.h"

namespace kv::bench {

namespace {

constexpr const char* kUnknownEngineIds = "1.3.6.1.6.3.15.1.1.4.0";
constexpr int32_t kErrNoSuchName = 2;
// Context tag that replaces the value's type for an unknown OID in a version 2c or 3 reply; it
// goes with an empty value.
constexpr int32_t kNoSuchObject = 0x80;

// The steady clock keeps engine time, counters and uptime from jumping when the system's wall
// clock is set.
double MonotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The readings of tests/support/snmpd_v1.conf: OID, tag, value.
struct TFixedReading {
  const char* oid;
  int32_t type;
  const char* value;
};

// The values are text, whatever the tag, except the MAC in ...2.2.1.6.1, which is six raw bytes
// with a zero among them. The table is also the list of known OIDs in moving mode, so a computed
// reading needs a row here too.
const TFixedReading kFixed[] = {
    {"1.3.6.1.2.1.1.1.0", kBerOctetString, "KV-Router LTE 3.0.5 build 1207"},
    {"1.3.6.1.2.1.1.2.0", kBerObjectId, "1.3.6.1.4.1.32473.1.2"},
    {"1.3.6.1.2.1.1.6.0", kBerOctetString, "Test rack 7"},
    {"1.3.6.1.2.1.2.2.1.10.2", kBerCounter32, "4000000000"},
    {"1.3.6.1.2.1.2.2.1.16.2", kBerCounter32, "123456789"},
    {"1.3.6.1.2.1.2.2.1.6.1", kBerOctetString, "\x02\x00\x5E\x10\x00\x01"},
    {"1.3.6.1.4.1.32473.4.1.0", kBerInteger, "1"},
    {"1.3.6.1.4.1.32473.4.2.0", kBerOctetString, "23003"},
    {"1.3.6.1.4.1.32473.4.3.0", kBerOctetString, "1A2B"},
    {"1.3.6.1.4.1.32473.4.4.0", kBerInteger, "6300"},
    {"1.3.6.1.4.1.32473.4.5.0", kBerInteger, "-71"},
    {"1.3.6.1.4.1.32473.4.6.0", kBerInteger, "6301"},
    {"1.3.6.1.4.1.32473.4.7.0", kBerInteger, "-80"},
    {"1.3.6.1.4.1.32473.4.8.0", kBerInteger, "6302"},
    {"1.3.6.1.4.1.32473.4.9.0", kBerInteger, "-85"},
    {"1.3.6.1.4.1.32473.4.10.0", kBerInteger, "6303"},
    {"1.3.6.1.4.1.32473.4.11.0", kBerInteger, "-90"},
    {"1.3.6.1.4.1.32473.4.12.0", kBerInteger, "6304"},
    {"1.3.6.1.4.1.32473.4.13.0", kBerInteger, "-95"},
    {"1.3.6.1.4.1.32473.4.14.0", kBerInteger, "6305"},
    {"1.3.6.1.4.1.32473.4.15.0", kBerInteger, "-100"},
    {"1.3.6.1.4.1.32473.4.16.0", kBerTimeTicks, "8640000"},
    {"1.3.6.1.4.1.32473.4.17.0", kBerCounter32, "12"},
    {"1.3.6.1.4.1.32473.4.18.0", kBerCounter32, "11"},
    {"1.3.6.1.4.1.32473.4.19.0", kBerInteger, "2"},
    {"1.3.6.1.4.1.32473.4.21.0", kBerInteger, "35"},
    {"1.3.6.1.4.1.32473.4.22.0", kBerInteger, "300"},
    {"1.3.6.1.4.1.32473.4.26.0", kBerInteger, "-9"},
    {"1.3.6.1.4.1.32473.5.1.10.0", kBerInteger, "0"},
    {"1.3.6.1.4.1.32473.6.3.0", kBerOctetString, "SN-000123"},
    {"1.3.6.1.4.1.32473.6.4.0", kBerOctetString, "356938035643809"},
    {"1.3.6.1.4.1.32473.6.5.0", kBerOctetString, "ESN-80A1B2C3"},
    {"1.3.6.1.4.1.32473.3.3.0", kBerInteger, "41"},
    {"1.3.6.1.4.1.32473.3.4.0", kBerGauge32, "12100"},
    {"1.3.6.1.4.1.32473.7.1.0", kBerInteger, "1"},
    {"1.3.6.1.4.1.32473.7.2.0", kBerOctetString, "4916.4500N"},
    {"1.3.6.1.4.1.32473.7.3.0", kBerOctetString, "01636.2200E"},
    {"1.3.6.1.4.1.32473.7.4.0", kBerOctetString, "312.5"},
    {"1.3.6.1.4.1.32473.7.5.0", kBerInteger, "9"},
    {"1.3.6.1.4.1.32473.7.6.0", kBerOctetString, "0.9"},
    {"1.3.6.1.4.1.32473.7.7.0", kBerOctetString, "12.3"},
    {"1.3.6.1.4.1.32473.7.8.0", kBerOctetString, "251.0"},
    {"1.3.6.1.4.1.32473.7.9.0", kBerOctetString, "2024-05-06 07:08:09"},
};

// Compares the OID as exact text, so a prefix or a form with a leading dot finds nothing.
const TFixedReading* FindFixed(std::string_view oid) {
  for (const TFixedReading& r : kFixed)
    if (oid == r.oid) return &r;
  return nullptr;
}

std::string Number(int64_t v) {
  return std::to_string(v);
}

// The version field of a message: the INTEGER that opens its SEQUENCE; -1 when the message
// does not start so.
int MessageVersion(std::string_view m) {
  size_t pos = 1;
  if (m.size() < 2 || static_cast<uint8_t>(m[0]) != kBerSequence) return -1;
  const uint8_t len = static_cast<uint8_t>(m[1]);
  // Skips the tag and the length field. A short length takes one byte, so the content starts at 2;
  // in the long form the low seven bits count the length bytes that follow, so 0x82 moves the
  // start to 4. The size check below covers a count that points past the datagram.
  pos = 2 + ((len & 0x80) != 0 ? (len & 0x7F) : 0);
  if (m.size() < pos + 3 || static_cast<uint8_t>(m[pos]) != kBerInteger || m[pos + 1] != 1)
    return -1;
  return static_cast<uint8_t>(m[pos + 2]);
}

}  // namespace

// Gives each block of 256 addresses 254 devices, leaving out offsets 0 and 255. Index 253 lands at
// base + 254, and index 254 skips to base + 257. DeviceIndex is the inverse, and both must change
// together.
uint32_t DeviceAddress(uint32_t base, uint32_t index) {
  return base + (index / 254) * 256 + index % 254 + 1;
}

int64_t DeviceIndex(uint32_t base, uint32_t address) {
  if (address <= base) return -1;
  const uint32_t off = address - base;
  const uint32_t lo = off % 256;
  // Offsets 0 and 255 of a block belong to no device. Offset 257 has block 1 and low part 1, which
  // gives 254 + 1 - 1 = 254.
  if (lo == 0 || lo == 255) return -1;
  return static_cast<int64_t>(off / 256) * 254 + lo - 1;
}

std::string AddressText(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                (address >> 8) & 255, address & 255);
  return buf;
}

// Returns the address in host byte order, as DeviceAddress and DeviceIndex count with it. Text
// that is no IPv4 address gives 0, and so does 0.0.0.0.
uint32_t ParseAddress(std::string_view text) {
  in_addr a{};
  // inet_pton needs a terminating zero, which a string_view does not promise.
  std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return 0;
  return ntohl(a.s_addr);
}

// The order of the table matters a little: AnswerV3 tries the first user before it knows the name
// in the message.
std::vector<TSimUser> DefaultSimUsers() {
  std::vector<TSimUser> users;
  for (const TSnmpdUser& u : kSnmpdV3Users)
    users.push_back({u.name, u.level, u.auth, u.password, u.priv, u.privPassword});
  return users;
}

// Returns false for an OID outside kFixed and leaves type and value untouched. The type comes from
// the table in both modes, so a computed value must suit the tag of its row.
bool DeviceReading(std::string_view oid, uint32_t index, bool moving, double seconds, int32_t& type,
                   std::string& value) {
  const TFixedReading* f = FindFixed(oid);
  if (f == nullptr) return false;
  type = f->type;
  if (!moving) {
    // The MAC has a zero as its second byte, so building the string from the pointer alone would
    // stop after one byte; the length 6 keeps it whole.
    value = type == kBerOctetString && oid == "1.3.6.1.2.1.2.2.1.6.1" ? std::string(f->value, 6)
                                                                      : std::string(f->value);
    return true;
  }
  // Moving readings: every device its own level, rates and MAC; counters and uptime from the
  // simulator's start, the level swinging by 2 dB over ten minutes.
  const double swing = 2.0 * std::sin(seconds / 600.0 * 2 * M_PI + index);
  // The index also shifts the phase of the sine, so devices don't swing together. The level stays
  // between -91 and -58: index 31 swings around -61.
  const int64_t level = -60 - static_cast<int64_t>(index % 30) + std::lround(swing);
  if (oid == "1.3.6.1.4.1.32473.4.5.0") {
    value = Number(level);
  } else if (oid == "1.3.6.1.2.1.2.2.1.10.2") {
    // Each device counts at its own rate, 1000 to 1999 per second: index 5 shows 10050 after ten
    // seconds.
    value = Number(static_cast<uint32_t>(seconds * (1000 + index % 1000)));
  } else if (oid == "1.3.6.1.2.1.2.2.1.16.2") {
    value = Number(static_cast<uint32_t>(seconds * (300 + index % 300)));
  } else if (oid == "1.3.6.1.4.1.32473.4.16.0") {
    // TimeTicks are hundredths of a second, so 90 seconds read as 9000.
    value = Number(static_cast<int64_t>(seconds * 100));
  } else if (oid == "1.3.6.1.2.1.2.2.1.6.1") {
    // Two fixed bytes, then the index with its high byte first, which makes the MAC unique per
    // device: index 258 ends in 00 00 01 02. The initializer list keeps zero bytes.
    value = std::string{'\x02',
                        '\x5E',
                        static_cast<char>(index >> 24),
                        static_cast<char>(index >> 16),
                        static_cast<char>(index >> 8),
                        static_cast<char>(index)};
  } else if (oid == "1.3.6.1.4.1.32473.6.3.0") {
    value = "SN-" + Number(100000 + index);
  } else if (oid == "1.3.6.1.4.1.32473.3.3.0") {
    value = Number(38 + std::lround(swing));
  } else {
    value = f->value;
  }
  return true;
}

TDeviceSimulator::TDeviceSimulator(TSimConfig config)
    : config_(std::move(config)), started_(MonotonicSeconds()) {}

// The threads must be joined before the socket is closed, or they would go on polling a descriptor
// that may already belong to something else.
TDeviceSimulator::~TDeviceSimulator() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

bool TDeviceSimulator::Open() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  int on = 1;
  // Makes the kernel hand over the destination address of every datagram. Run has no other way to
  // tell which device was asked and drops a request without it.
  setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Room for a burst of a few thousand requests while the thread is busy with v3 keys.
  int buf = 8 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf);
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(config_.port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The error text is taken before close, which may overwrite errno.
    error_ = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  socklen_t len = sizeof a;
  // Reads the port back, since a configured port of 0 lets the system choose one.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  return true;
}

// Body of each receiving thread. Every datagram counted as received ends up as either answered or
// dropped.
void TDeviceSimulator::Run() {
  char data[4096];
  char control[256];
  while (!stop_.load(std::memory_order_acquire)) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms limit bounds how long an idle thread takes to notice the stop flag.
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    iovec iov{data, sizeof data};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // Several threads may wake for the same datagram. Those that come too late must not block
    // here, where they would no longer see the stop flag.
    const ssize_t n = ::recvmsg(fd_, &m, MSG_DONTWAIT);
    if (n <= 0) continue;
    received.fetch_add(1, std::memory_order_relaxed);
    in_addr to{};
    bool haveTo = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // Copied out rather than read in place, so the alignment of the control buffer does not
        // matter.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        to = info.ipi_addr;
        haveTo = true;
      }
    }
    std::string reply;
    if (haveTo) reply = Answer(std::string_view(data, static_cast<size_t>(n)), ntohl(to.s_addr));
    if (reply.empty()) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // The reply leaves from the address that was asked.
    iovec out{reply.data(), reply.size()};
    msghdr r{};
    r.msg_name = &from;
    r.msg_namelen = sizeof from;
    r.msg_iov = &out;
    r.msg_iovlen = 1;
    alignas(cmsghdr) char oc[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    r.msg_control = oc;
    r.msg_controllen = sizeof oc;
    cmsghdr* c = CMSG_FIRSTHDR(&r);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // When sending, ipi_spec_dst sets the source address. The interface index stays 0, which
    // leaves the choice of interface to routing.
    info.ipi_spec_dst = to;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    if (::sendmsg(fd_, &r, 0) == static_cast<ssize_t>(reply.size()))
      answered.fetch_add(1, std::memory_order_relaxed);
    else
      dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

// Clears the stop flag first, so the simulator can be started again after Stop. All threads work
// on the one socket from Open.
void TDeviceSimulator::Start(int threads) {
  stop_.store(false, std::memory_order_release);
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "TDeviceSim");
      Run();
    });
}

// May be called repeatedly: the list is empty after the first call, so the destructor's call does
// no harm.
void TDeviceSimulator::Stop() {
  stop_.store(true, std::memory_order_release);
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

// Whole seconds since construction, starting at 1: after 2.7 seconds it returns 3.
int32_t TDeviceSimulator::EngineTime() const {
  return 1 + static_cast<int32_t>(MonotonicSeconds() - started_);
}

std::string TDeviceSimulator::Answer(std::string_view request, uint32_t to) {
  const int64_t index = DeviceIndex(config_.base, to);
  // The negative index of a foreign address must be ruled out before the cast to unsigned.
  if (index < 0 || index >= config_.count || Silent(static_cast<uint32_t>(index))) return {};
  if (MessageVersion(request) == 3) return AnswerV3(request, static_cast<uint32_t>(index));
  TSNMPRec q;
  if (!q.DecodeBuf(request)) return {};
  return AnswerV1(q, static_cast<uint32_t>(index));
}

// Answers the bindings in request order. With v1 set, one unknown OID turns the whole reply into
// an error; otherwise just that binding is marked and the rest keep their values.
void TDeviceSimulator::FillBindings(const TSNMPRec& q, uint32_t index, TSNMPRec& r, bool v1) {
  const double seconds = MonotonicSeconds() - started_;
  int i = 0;
  for (const TSNMPMib& b : q.SNMPMibList()) {
    ++i;
    int32_t type = 0;
    std::string value;
    if (DeviceReading(std::string_view(b.OID), index, config_.moving, seconds, type, value)) {
      r.MIBAdd(std::string_view(b.OID), value, type);
    } else if (v1) {
      // Version 1 has no exception values: the request comes back with noSuchName.
      r.ErrorStatus = kErrNoSuchName;
      // Counts from 1. If the third of five OIDs is unknown, the index is 3, the two values
      // already added are removed, and all five OIDs go back with null values.
      r.ErrorIndex = i;
      while (r.MIBCount() > 0) r.MIBDelete(0);
      for (const TSNMPMib& e : q.SNMPMibList()) r.MIBAdd(std::string_view(e.OID), "", kBerNull);
      return;
    } else {
      r.MIBAdd(std::string_view(b.OID), "", kNoSuchObject);
    }
  }
}

std::string TDeviceSimulator::AnswerV1(TSNMPRec& q, uint32_t index) {
  // A wrong community or any request other than GET gets no reply, so the manager sees a timeout.
  if (q.Community != config_.community || q.PDUType != kPduGetRequest) return {};
  TSNMPRec r;
  r.Version = q.Version;
  r.Community = q.Community;
  r.PDUType = kPduResponse;
  r.ID = q.ID;
  // On the wire version 1 is 0 and version 2c is 1, so 2c takes the per-binding marks.
  FillBindings(q, index, r, q.Version == 0);
  return r.EncodeBuf();
}

std::string TDeviceSimulator::AnswerV3(std::string_view datagram, uint32_t index) {
  // The user's passwords must be in the record before it decodes an authenticated message:
  // the first decode reads the user name, a second one uses that user's passwords.
  TSNMPRec q;
  const TSimUser* user = config_.users.empty() ? nullptr : &config_.users.front();
  auto use = [&q](const TSimUser& u) {
    q.AuthMode = u.auth;
    q.Password = u.authPassword;
    q.PrivMode = u.priv;
    q.PrivPassword = u.privPassword;
  };
  // Starting with the first user saves the second decode whenever the message comes from that
  // user.
  if (user != nullptr) use(*user);
  bool ok = q.DecodeBuf(datagram);
  if (!q.UserName.empty() && (user == nullptr || q.UserName != user->name)) {
    user = nullptr;
    for (const TSimUser& u : config_.users)
      if (u.name == q.UserName) user = &u;
    if (user == nullptr) return {};
    use(*user);
    ok = q.DecodeBuf(datagram);
  }
  TSNMPRec r;
  r.Version = 3;
  // The reply carries the request's msgID and its request-id, each as received: a manager
  // matches its replies by msgID (RFC 3412, 7.2.10).
  r.ID = q.ID;
  r.MsgID = q.MsgID;
  r.MaxSize = q.MaxSize;
  r.AuthEngineID = config_.engineId;
  r.AuthEngineBoots = 1;
  r.AuthEngineTime = EngineTime();
  r.ContextEngineID = config_.engineId;
  r.ContextName = q.ContextName;
  r.UserName = q.UserName;
  // Comes before the check of ok, because a manager that does not know the engine ID yet cannot
  // have made valid keys from it.
  if (q.AuthEngineID != config_.engineId) {
    // Discovery: a Report with our engine ID, boots and time, without security.
    r.Flags = NoAuthNoPriv;
    r.PDUType = kPduReport;
    // fetch_add returns the old count, so the 1 added makes the Report include this request; the
    // first one carries 1.
    r.MIBAdd(kUnknownEngineIds, Number(unknownEngineIds_.fetch_add(1) + 1), kBerCounter32);
    return r.EncodeBuf();
  }
  if (!ok || user == nullptr || q.PDUType != kPduGetRequest) return {};
  // The security level the user is registered for, no lower.
  if (q.Flags < user->level) return {};
  // The reply uses the security level of the request, with the passwords of the user found above.
  r.Flags = q.Flags;
  r.AuthMode = user->auth;
  r.Password = user->authPassword;
  r.PrivMode = user->priv;
  r.PrivPassword = user->privPassword;
  r.PDUType = kPduResponse;
  FillBindings(q, index, r, false);
  return r.EncodeBuf();
}

}  // namespace kv::bench
