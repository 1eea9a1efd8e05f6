/*
 * Wraps IPv4 TCP and UDP sockets in calls that look blocking but whose waits for data, for room to
 * send and for a connection are bounded by a time-out. Sends and receives try the system call
 * without blocking first and go to WaitEvent when it cannot proceed, with one deadline for the
 * whole operation. The TCP class adds a line reader with its own buffer and routes the same raw
 * calls through OpenSSL once StartTLSClient has succeeded. Each operation clears the last error at
 * its start, so an empty result can be told from a failure. The descriptor is atomic, so that
 * another thread can close the socket and end a wait.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <time.h>

namespace kv {

namespace {
// Socket time-outs are real time, also when a test drives the program's clock.
int64_t RealMs() {
  // The monotonic clock is not moved by changes of the system time. 12 s and 345678901 ns give
  // 12345.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
// The longest single poll, and so about the longest time before a wait notices that another thread
// closed the socket.
constexpr int kWaitSliceMs = 200;
}  // namespace

// Runs its setup once, however many threads call it. SIGPIPE is ignored for the whole process
// because OpenSSL writes to the socket without MSG_NOSIGNAL; a peer that has gone away would
// otherwise end the program.
bool InitSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    signal(SIGPIPE, SIG_IGN);
    OPENSSL_init_ssl(0, nullptr);
  });
  return true;
}

// Takes a dotted address as it stands and asks the resolver only for other text, so a literal
// address needs no name server. The result is in network byte order, and the first address wins
// when a name has several.
bool ResolveIPv4(const std::string& host, uint32_t& addr) {
  in_addr a;
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    addr = a.s_addr;
    return true;
  }
  if (host.empty()) return false;
  addrinfo hints{};
  // Only IPv4 results are asked for, which makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return true;
}

std::string IPv4ToString(uint32_t addrNetworkOrder) {
  char buf[INET_ADDRSTRLEN];
  in_addr a;
  a.s_addr = addrNetworkOrder;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

static bool ParsePort(const std::string& port, uint16_t& out) {
  // strtol would read empty text as a complete number 0, so it is refused first.
  if (port.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(port.c_str(), &end, 10);
  if (*end == '\0' && v >= 0 && v <= 65535) {
    out = static_cast<uint16_t>(v);
    return true;
  }
  // Text that is not a number from 0 to 65535 is looked up as a service name: "http" gives 80,
  // while "70000" is normally no service and fails. The entry holds the port in network order,
  // hence ntohs.
  servent* s = getservbyname(port.c_str(), nullptr);
  if (s == nullptr) return false;
  out = ntohs(static_cast<uint16_t>(s->s_port));
  return true;
}

// The IPv4 socket address of a host and port given as text.
static bool MakeAddress(const std::string& host, const std::string& port, sockaddr_in& sa) {
  uint32_t addr;
  uint16_t p;
  if (!ResolveIPv4(host, addr) || !ParsePort(port, p)) return false;
  sa = sockaddr_in{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons(p);
  return true;
}

TBlockSocket::~TBlockSocket() {
  CloseSocket();
}

// The kSock codes are this unit's own and have fixed texts; other values are read as errno.
std::string TBlockSocket::LastErrorText() const {
  switch (lastError_) {
    case 0:
      return "OK";
    case kSockTimeout:
      return "Connection timed out";
    case kSockClosed:
      return "Connection closed by peer";
    case kSockNotOpen:
      return "Socket not open";
    case kSockBadAddress:
      return "Host not found";
    case kSockLineTooLong:
      return "Line too long";
    default:
      return std::strerror(lastError_);
  }
}

// Creates the descriptor on first use, as a stream for type 1 and as a datagram socket otherwise.
// An open socket is left as it is, so a Bind before a Connect or Listen keeps its effect.
bool TBlockSocket::EnsureOpen() {
  if (fd_.load() >= 0) return true;
  int fd = socket(AF_INET, (type_ == 1 ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(errno);
    return false;
  }
  if (type_ == 1) {
    int one = 1;
    // Lets a listener bind its port again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  // What is left of an earlier connection is dropped before the new descriptor becomes visible.
  ResetConnectionState();
  fd_.store(fd);
  nonBlocking_ = false;
  return true;
}

void TBlockSocket::CloseSocket() {
  // The exchange hands the descriptor to exactly one caller, so two threads closing at once cannot
  // close the same number twice. The shutdown wakes a thread that is waiting on the connection.
  int fd = fd_.exchange(-1);
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

// Breaks the connection but leaves the descriptor open and in fd_, so its number cannot be reused
// while another thread still works with it. CloseSocket is still needed, and that close sends the
// reset.
void TBlockSocket::AbortConnection() {
  int fd = fd_.load();
  if (fd < 0) return;
  linger l{1, 0};  // the close resets the connection instead of waiting for the data to go
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  shutdown(fd, SHUT_RDWR);
}

// A negative time means no limit. Zero gives a deadline that has already come, but WaitEvent still
// polls once, so a socket that is ready is reported as such.
int64_t TBlockSocket::DeadlineAfter(int ms) {
  return ms < 0 ? kNoDeadline : RealMs() + ms;
}

bool TBlockSocket::Bind(const std::string& ip, const std::string& port) {
  SetError(0);
  sockaddr_in sa;
  // An empty address means all local interfaces, and an empty port lets the system choose one,
  // which GetLocalSinPort then tells.
  if (!MakeAddress(ip.empty() ? "0.0.0.0" : ip, port.empty() ? "0" : port, sa)) {
    SetError(kSockBadAddress);
    return false;
  }
  if (!EnsureOpen()) return false;
  if (bind(fd_.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    SetError(errno);
    return false;
  }
  return true;
}

bool TBlockSocket::Connect(const std::string& host, const std::string& port) {
  SetError(0);
  sockaddr_in sa;
  if (!MakeAddress(host, port, sa)) {
    SetError(kSockBadAddress);
    return false;
  }
  if (!EnsureOpen()) return false;
  const int64_t deadline = DeadlineAfter(timeoutMs_);
  int fd = fd_.load();
  // The connect runs in non-blocking mode, so that its wait is ours and bounded.
  int fl = fcntl(fd, F_GETFL, 0);
  // Only a socket that was blocking, and was really switched, is switched back afterwards.
  bool restore = fl >= 0 && (fl & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
  int err = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) err = errno;
  // The connection is still being made. Once the socket is writable the attempt has ended, and
  // SO_ERROR holds its result, with 0 for success.
  if (err == EINPROGRESS || err == EINTR || err == EALREADY) {
    if (WaitEvent(POLLOUT, deadline)) {
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    } else {
      err = lastError_;  // time-out, or closed by another thread
    }
  }
  // If another thread closed the socket meanwhile, the number may belong to another file, whose
  // flags must not be changed.
  if (restore && fd_.load() == fd) fcntl(fd, F_SETFL, fl);
  if (err != 0) {
    SetError(err);
    // A TCP socket whose connect failed cannot be connected again; the next one is new.
    if (type_ == 1) CloseSocket();
    return false;
  }
  // The address is kept in network order and the port in host order, as the getters expect.
  remoteAddr_ = sa.sin_addr.s_addr;
  remotePort_ = ntohs(sa.sin_port);
  return true;
}

// Sends all of the data or fails. The deadline covers the whole transfer and is not renewed by
// progress; after a failure part of the data may already have gone out.
bool TBlockSocket::RawSend(const char* buf, size_t n, int64_t deadline) {
  int fd = fd_.load();
  while (n > 0) {
    ssize_t w = send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitEvent(POLLOUT, deadline)) return false;
      continue;
    }
    if (w < 0) {
      SetError(errno);
      return false;
    }
    // A datagram goes out whole or not at all, so there is no rest to send.
    if (type_ == 2) return true;  // one datagram
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool TBlockSocket::SendString(std::string_view data) {
  SetError(0);
  if (!IsOpen()) {
    SetError(kSockNotOpen);
    return false;
  }
  // RawSend's loop does nothing for zero bytes, but an empty datagram is a real message and has to
  // be sent. On TCP empty data is a success that sends nothing.
  if (type_ == 2 && data.empty()) {
    ssize_t w = send(fd_.load(), "", 0, MSG_NOSIGNAL);
    if (w < 0) SetError(errno);
    return w >= 0;
  }
  return RawSend(data.data(), data.size(), DeadlineAfter(timeoutMs_));
}

// The one place where the timed operations wait. With 450 ms left it polls for 200, 200 and 50 ms.
// A signal that interrupts the poll does not extend the deadline, as the time left is worked out
// anew in each round.
bool TBlockSocket::WaitEvent(short events, int64_t deadline) {
  int fd = fd_.load();
  if (fd < 0) {
    SetError(kSockNotOpen);
    return false;
  }
  pollfd pf{fd, events, 0};
  for (;;) {
    // Waits in slices, so that a CloseSocket from another thread ends the wait even when it
    // came just before the poll began (and the descriptor number may already be reused).
    int64_t left = deadline == kNoDeadline ? kWaitSliceMs : deadline - RealMs();
    if (left < 0) left = 0;
    int r = poll(&pf, 1, static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    // Checked before the poll's result, because that result may concern a descriptor that is no
    // longer this socket's.
    if (fd_.load() != fd) {
      SetError(kSockNotOpen);
      return false;
    }
    if (r > 0) {
      if (pf.revents & POLLNVAL) {
        SetError(kSockNotOpen);
        return false;
      }
      return true;  // ready, or an error that the next call reports
    }
    if (r == 0) {
      if (deadline != kNoDeadline && RealMs() >= deadline) {
        SetError(kSockTimeout);
        return false;
      }
      continue;
    }
    if (errno != EINTR) {
      SetError(errno);
      return false;
    }
  }
}

bool TBlockSocket::WaitReadable(int timeoutMs) {
  return WaitEvent(POLLIN, DeadlineAfter(timeoutMs));
}

bool TBlockSocket::CanRead(int timeoutMs) {
  SetError(0);
  bool ok = WaitReadable(timeoutMs);
  // Having nothing to read in time is a normal answer here, so the time-out is not left behind as
  // an error.
  if (!ok && lastError_ == kSockTimeout) SetError(0);
  return ok;
}

// One receive, waiting only when nothing is there. It returns the number of bytes or -1. For a
// datagram it also stores the sender, which the remote getters then report; a datagram longer than
// the room is cut off.
int64_t TBlockSocket::RawRecv(char* buf, size_t n, int64_t deadline) {
  int fd = fd_.load();
  sockaddr_in from{};
  for (;;) {
    socklen_t len = sizeof from;
    ssize_t r = type_ == 2
                    ? recvfrom(fd, buf, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)
                    : recv(fd, buf, n, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitEvent(POLLIN, deadline)) return -1;
      continue;
    }
    if (r < 0) {
      SetError(errno);
      return -1;
    }
    if (type_ == 2) {
      remoteAddr_ = from.sin_addr.s_addr;
      // Zero bytes mean the end of the stream on TCP, but on UDP they are an empty datagram and a
      // valid result.
      remotePort_ = ntohs(from.sin_port);
    } else if (r == 0) {
      SetError(kSockClosed);
      return -1;
    }
    return r;
  }
}

std::string TBlockSocket::RecvPacket(int timeoutMs) {
  SetError(0);
  if (!IsOpen()) {
    SetError(kSockNotOpen);
    return {};
  }
  // Room for the largest datagram, left uninitialised: only the bytes received are copied
  // out, so a datagram costs its own size and not 64 KiB zeroed.
  constexpr size_t kRoom = 65536;
  std::unique_ptr<char[]> room = std::make_unique_for_overwrite<char[]>(kRoom);
  int64_t n = RawRecv(room.get(), kRoom, DeadlineAfter(timeoutMs));
  // Empty text stands for a failure as well as for an empty datagram; the last error tells which.
  if (n < 0) return {};
  return std::string(room.get(), static_cast<size_t>(n));
}

bool TBlockSocket::SetLinger(bool enable, int ms) {
  SetError(0);
  if (!EnsureOpen()) return false;
  // SO_LINGER counts whole seconds, so the time is rounded up: 1 ms gives 1 s, 1001 ms gives 2 s,
  // and 0 stays 0.
  linger l{enable ? 1 : 0, (ms + 999) / 1000};
  if (setsockopt(fd_.load(), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    SetError(errno);
    return false;
  }
  return true;
}

bool TBlockSocket::SetNonBlockMode(bool nonBlocking) {
  SetError(0);
  int fd = fd_.load();
  if (fd < 0) {
    SetError(kSockNotOpen);
    return false;
  }
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, nonBlocking ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) != 0) {
    SetError(errno);
    return false;
  }
  nonBlocking_ = nonBlocking;
  return true;
}

std::string TBlockSocket::GetLocalSinIP() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_.load() < 0 || getsockname(fd_.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return "0.0.0.0";
  return IPv4ToString(sa.sin_addr.s_addr);
}

int TBlockSocket::GetLocalSinPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_.load() < 0 || getsockname(fd_.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return 0;
  return ntohs(sa.sin_port);
}

std::string TBlockSocket::GetRemoteSinIP() const {
  return IPv4ToString(remoteAddr_);
}
int TBlockSocket::GetRemoteSinPort() const {
  return remotePort_;
}

std::string TBlockSocket::LocalName() {
  // The zeroed buffer and the byte held back keep the text terminated even when the name is cut
  // off.
  char buf[256] = "";
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

// ---- TCP

TTCPBlockSocket::~TTCPBlockSocket() {
  EndTls();
  CloseSocket();
}

// Frees the session and its context, and may be called again, as both pointers are cleared. The
// descriptor stays open, because SSL_set_fd does not pass its ownership to OpenSSL.
void TTCPBlockSocket::EndTls() {
  if (ssl_) SSL_free(ssl_);
  if (sslCtx_) SSL_CTX_free(sslCtx_);
  ssl_ = nullptr;
  sslCtx_ = nullptr;
}

bool TTCPBlockSocket::Listen(int backlog) {
  SetError(0);
  if (!EnsureOpen()) return false;
  if (listen(fd_.load(), backlog) != 0) {
    SetError(errno);
    return false;
  }
  return true;
}

// Returns a raw descriptor that the caller owns, to be handed to Adopt or closed. An accept that
// would block is reported as a time-out.
int TTCPBlockSocket::Accept() {
  SetError(0);
  int fd = fd_.load();
  if (fd < 0) {
    SetError(kSockNotOpen);
    return -1;
  }
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    if (errno == EINTR) continue;
    SetError(errno == EAGAIN || errno == EWOULDBLOCK ? kSockTimeout : errno);
    return -1;
  }
}

void TTCPBlockSocket::ResetConnectionState() {
  EndTls();
  lineBuf_.clear();
  lineHead_ = lineScanned_ = 0;
  skipNext_ = 0;
}

// Takes over a connected descriptor, such as one from Accept, and closes it later. The old
// connection's TLS session and buffered lines go first, so nothing of them reaches the new peer's
// data.
void TTCPBlockSocket::Adopt(int fd) {
  CloseSocket();
  ResetConnectionState();
  fd_.store(fd);
  nonBlocking_ = false;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    remoteAddr_ = sa.sin_addr.s_addr;
    remotePort_ = ntohs(sa.sin_port);
  }
  SetError(0);
}

int64_t TTCPBlockSocket::RawRecv(char* buf, size_t n, int64_t deadline) {
  if (!ssl_) return TBlockSocket::RawRecv(buf, n, deadline);
  for (;;) {
    // SSL_read takes an int, so a single read is capped at 1 GiB.
    int r = SSL_read(ssl_, buf, static_cast<int>(n > 1 << 30 ? 1 << 30 : n));
    if (r > 0) return r;
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // A TLS read may have to write first and the other way round, so the wait follows what
      // OpenSSL asks for and not the direction of the call.
      if (!WaitEvent(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return -1;
      continue;
    }
    // Only an orderly TLS close counts as closed by the peer; other failures are reported as a
    // reset connection.
    SetError(e == SSL_ERROR_ZERO_RETURN ? kSockClosed : ECONNRESET);
    return -1;
  }
}

bool TTCPBlockSocket::RawSend(const char* buf, size_t n, int64_t deadline) {
  if (!ssl_) return TBlockSocket::RawSend(buf, n, deadline);
  while (n > 0) {
    int w = SSL_write(ssl_, buf, static_cast<int>(n > 1 << 30 ? 1 << 30 : n));
    if (w <= 0) {
      int e = SSL_get_error(ssl_, w);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        // The same buffer is offered again once the socket is ready, as TLS requires.
        if (!WaitEvent(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return false;
        continue;
      }
      SetError(ECONNRESET);
      return false;
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Returns the next line without its end, which may be CR, LF, CR LF or LF CR. Bytes beyond it stay
// in lineBuf_ for the next call, and so does an unfinished line after a time-out. An empty line
// and a failure both give empty text; the last error tells them apart.
std::string TTCPBlockSocket::RecvString(int timeoutMs) {
  SetError(0);
  const int64_t deadline = DeadlineAfter(timeoutMs);
  bool received = false;
  for (;;) {
    // Drop the second half of a two-character line end that ended the previous line.
    if (skipNext_ && lineHead_ < lineBuf_.size()) {
      if (lineBuf_[lineHead_] == skipNext_) ++lineHead_;
      skipNext_ = 0;
    }
    // Only the bytes that have not been looked at yet are scanned for a line end.
    size_t pos =
        lineBuf_.find_first_of("\r\n", lineScanned_ > lineHead_ ? lineScanned_ : lineHead_);
    if (pos != std::string::npos) {
      std::string line = lineBuf_.substr(lineHead_, pos - lineHead_);
      // In "a\r\nb" the line ends at 1 and the next one starts at 3. If only "a\r" has arrived,
      // the line is returned at once and skipNext_ remembers to drop a "\n" that comes first in
      // the next data.
      char other = lineBuf_[pos] == '\r' ? '\n' : '\r';
      size_t next = pos + 1;
      if (next < lineBuf_.size()) {
        if (lineBuf_[next] == other) ++next;
      } else {
        skipNext_ = other;
      }
      lineHead_ = lineScanned_ = next;
      // Give back the space of the lines taken once they fill half the buffer: each byte is
      // moved at most once.
      if (lineHead_ == lineBuf_.size()) {
        lineBuf_.clear();
        lineHead_ = lineScanned_ = 0;
      } else if (lineHead_ >= 4096 && lineHead_ * 2 >= lineBuf_.size()) {
        lineBuf_.erase(0, lineHead_);
        lineHead_ = lineScanned_ = 0;
      }
      return line;
    }
    lineScanned_ = lineBuf_.size();
    // Without this limit a peer that never ends its line could make the buffer grow without end; a
    // limit of 0 turns the check off. The buffered bytes are discarded.
    if (maxLine_ > 0 && lineBuf_.size() - lineHead_ > maxLine_) {
      lineBuf_.clear();
      lineHead_ = lineScanned_ = 0;
      SetError(kSockLineTooLong);
      return {};
    }
    // The time-out holds also while bytes keep coming.
    if (received && deadline != kNoDeadline && RealMs() >= deadline) {
      SetError(kSockTimeout);
      return {};
    }
    char buf[8192];
    int64_t n = RawRecv(buf, sizeof buf, deadline);
    if (n < 0) return {};
    lineBuf_.append(buf, static_cast<size_t>(n));
    received = true;
  }
}

// Turns the open connection into a TLS session, with one deadline for the whole handshake. When
// the handshake fails the session is removed again but the socket stays open. Afterwards the raw
// calls go through OpenSSL and the descriptor remains non-blocking, which they rely on.
bool TTCPBlockSocket::StartTLSClient(const std::string& serverName) {
  SetError(0);
  if (!IsOpen()) {
    SetError(kSockNotOpen);
    return false;
  }
  const int64_t deadline = DeadlineAfter(timeoutMs_);
  InitSockets();
  EndTls();
  sslCtx_ = SSL_CTX_new(TLS_client_method());
  if (!sslCtx_) {
    SetError(EPROTO);
    return false;
  }
  SSL_CTX_set_default_verify_paths(sslCtx_);
  SSL_CTX_set_verify(sslCtx_, SSL_VERIFY_NONE, nullptr);
  ssl_ = SSL_new(sslCtx_);
  int fd = fd_.load();
  SSL_set_fd(ssl_, fd);
  if (!serverName.empty()) {
    SSL_set_tlsext_host_name(ssl_, serverName.c_str());
    SSL_set1_host(ssl_, serverName.c_str());
  }
  // OpenSSL must never block inside a read or write: every wait is WaitEvent's.
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
    EndTls();
    SetError(errno);
    return false;
  }
  // Bytes that arrived in the clear before the handshake must not be read as lines of the
  // encrypted session.
  lineBuf_.clear();
  lineHead_ = lineScanned_ = 0;
  skipNext_ = 0;
  for (;;) {
    int r = SSL_connect(ssl_);
    if (r == 1) break;
    int e = SSL_get_error(ssl_, r);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) &&
        WaitEvent(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
      continue;
    // A failed wait has already stored its reason, such as a time-out; it is kept and set again
    // after the cleanup. A failure of TLS itself becomes EPROTO.
    int err = (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) ? lastError_ : EPROTO;
    EndTls();
    SetError(err);
    return false;
  }
  tlsVerified_ = SSL_get_verify_result(ssl_) == X509_V_OK;
  return true;
}

// ---- UDP

bool TUDPBlockSocket::SendTo(std::string_view data, const std::string& host,
                             const std::string& port) {
  SetError(0);
  sockaddr_in sa;
  if (!MakeAddress(host, port, sa)) {
    SetError(kSockBadAddress);
    return false;
  }
  if (!EnsureOpen()) return false;
  // The destination is given with each call, so one socket can serve many peers. A socket that was
  // not bound gets a local port from the system with its first datagram, and answers come back to
  // that port.
  ssize_t w = sendto(fd_.load(), data.data(), data.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (w < 0) {
    SetError(errno);
    return false;
  }
  return true;
}

}  // namespace kv
