// Blocking sockets over POSIX, IPv4, in the manner of a blocking-socket library: every
// operation records LastError() (0 = success) and nothing raises. A receive that times out
// returns an empty result with LastError() == kSockTimeout; other failures carry the errno
// value (ECONNREFUSED, ECONNRESET ...), and a peer that closed a TCP connection gives
// kSockClosed.
//
// No call waits without the caller's bound: receives take their time-out as an argument;
// Connect, every send and the TLS handshake take the socket's Timeout() (SetTimeout). A send
// that the peer does not take in time fails with kSockTimeout, and part of it may have gone
// out. A line read ends at its time-out also while bytes keep arriving, and a line longer
// than MaxLineLength() fails with kSockLineTooLong.
//
// A socket object is used by one thread at a time, except CloseSocket() and
// AbortConnection(), which another thread may call to end a blocking wait (the waiter then
// returns with an error).
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

constexpr int kSockTimeout = 10060;      // the Windows code for a time-out, kept for the logs
constexpr int kSockClosed = 10054;       // connection closed by the peer
constexpr int kSockNotOpen = 10038;      // operation on a socket that is not open
constexpr int kSockBadAddress = 11001;   // host name or address could not be resolved
constexpr int kSockLineTooLong = 10040;  // a received line is longer than MaxLineLength()

// The Timeout() of a new socket, in milliseconds.
constexpr int kDefaultSocketTimeoutMs = 30000;
// The MaxLineLength() of a new TCP socket, in bytes.
constexpr size_t kDefaultMaxLineLength = 65536;

// Initialises the socket layer once per program (ignores SIGPIPE, initialises OpenSSL).
bool InitSockets();

class TBlockSocket {
 public:
  virtual ~TBlockSocket();
  TBlockSocket(const TBlockSocket&) = delete;
  TBlockSocket& operator=(const TBlockSocket&) = delete;

  int Handle() const { return fd_.load(); }
  bool IsOpen() const { return fd_.load() >= 0; }
  int LastError() const { return lastError_; }
  std::string LastErrorText() const;

  // Closes the socket; a later Bind or Connect opens a new one.
  void CloseSocket();
  // Ends a TCP connection at once: what has not gone out is dropped and the peer gets a reset
  // when the socket is closed. The descriptor stays open until CloseSocket, so that a thread
  // that waits on it wakes (it reads the end of the stream) and every later send fails.
  void AbortConnection();
  // The bound, in milliseconds, of Connect, of each SendString and of the TLS handshake;
  // negative: no bound. It stays set across connections.
  void SetTimeout(int ms) { timeoutMs_ = ms; }
  int Timeout() const { return timeoutMs_; }
  // Binds to a local address and port given as text ("0.0.0.0", "0" = any free port).
  bool Bind(const std::string& ip, const std::string& port);
  // Connects to a host name or address and a port given as text, within Timeout(). A TCP
  // socket whose connect failed is closed (a later Connect opens a new one).
  bool Connect(const std::string& host, const std::string& port);
  // TCP: sends all bytes within Timeout(); UDP: one datagram to the connected peer.
  bool SendString(std::string_view data);
  // Waits at most `timeoutMs` for data. TCP: what has arrived (up to 64 KiB); UDP: one datagram.
  // Empty with an error on time-out or failure.
  std::string RecvPacket(int timeoutMs);
  // True when data (or a pending connection, or an error) can be read within `timeoutMs`.
  bool CanRead(int timeoutMs);
  bool SetLinger(bool enable, int ms);
  bool SetNonBlockMode(bool nonBlocking);

  std::string GetLocalSinIP() const;
  int GetLocalSinPort() const;
  // The peer of a connected socket, or the sender of the last datagram received.
  std::string GetRemoteSinIP() const;
  int GetRemoteSinPort() const;

  // The local host name.
  static std::string LocalName();

 protected:
  explicit TBlockSocket(int type) : type_(type) {}
  bool EnsureOpen();
  void SetError(int e) { lastError_ = e; }
  // A deadline `ms` from now on the real clock (kNoDeadline for a negative `ms`).
  static int64_t DeadlineAfter(int ms);
  static constexpr int64_t kNoDeadline = INT64_MAX;
  // Waits until the descriptor has `events` (POLLIN, POLLOUT) or an error, at most until
  // `deadline`; false (with the error set) on time-out, failure, or a close from another
  // thread.
  bool WaitEvent(short events, int64_t deadline);
  // Waits until readable; false (with the error set) on time-out or failure.
  bool WaitReadable(int timeoutMs);
  // Receives what has arrived (waiting for it until `deadline`): the number of bytes, or -1
  // with the error set.
  virtual int64_t RawRecv(char* buf, size_t n, int64_t deadline);
  // Sends all bytes by `deadline` (UDP: one datagram); false with the error set.
  virtual bool RawSend(const char* buf, size_t n, int64_t deadline);
  // Called when a new descriptor is opened, so that nothing of the previous connection
  // (buffered input, a TLS session) carries over to it.
  virtual void ResetConnectionState() {}

  int type_;
  std::atomic<int> fd_{-1};
  int lastError_ = 0;
  int timeoutMs_ = kDefaultSocketTimeoutMs;
  bool nonBlocking_ = false;
  uint32_t remoteAddr_ = 0;  // network order
  uint16_t remotePort_ = 0;  // host order
};

class TTCPBlockSocket : public TBlockSocket {
 public:
  TTCPBlockSocket() : TBlockSocket(1) {}
  ~TTCPBlockSocket() override;

  bool Listen(int backlog = 16);
  // Accepts one waiting connection; the new descriptor, or -1 with the error set.
  int Accept();
  // Takes over a descriptor returned by Accept (closing any socket held before).
  void Adopt(int fd);
  // One line without its line end, within `timeoutMs` (CR LF, LF CR, CR and LF all end a
  // line). Empty with the error set on time-out or failure; a line that has begun but not
  // ended when the time runs out stays buffered for the next call. The time-out holds also
  // while bytes keep arriving. A line that grows beyond MaxLineLength() bytes fails with
  // kSockLineTooLong, and what was buffered of it is dropped. Each received byte is looked
  // at once.
  std::string RecvString(int timeoutMs);
  // The longest line RecvString takes (0: no bound); kDefaultMaxLineLength until set.
  void SetMaxLineLength(size_t n) { maxLine_ = n; }
  size_t MaxLineLength() const { return maxLine_; }
  // Upgrades the connection to TLS as a client, within Timeout(). A certificate that cannot
  // be verified does not fail the handshake; TlsVerified() tells whether it was verified.
  // While TLS runs the descriptor is in non-blocking mode (every wait is bounded here).
  bool StartTLSClient(const std::string& serverName);
  bool TlsActive() const { return ssl_ != nullptr; }
  bool TlsVerified() const { return tlsVerified_; }

 protected:
  int64_t RawRecv(char* buf, size_t n, int64_t deadline) override;
  bool RawSend(const char* buf, size_t n, int64_t deadline) override;
  void ResetConnectionState() override;

 private:
  void EndTls();
  // Received bytes not yet returned start at lineHead_; lineScanned_ bytes of lineBuf_ hold
  // no line end from lineHead_ on (so that a long line is not scanned again).
  std::string lineBuf_;
  size_t lineHead_ = 0;
  size_t lineScanned_ = 0;
  size_t maxLine_ = kDefaultMaxLineLength;
  char skipNext_ = 0;  // the second half of a two-character line end still to come
  SSL_CTX* sslCtx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool tlsVerified_ = false;
};

class TUDPBlockSocket : public TBlockSocket {
 public:
  TUDPBlockSocket() : TBlockSocket(2) {}
  // Sends one datagram to the given address and port.
  bool SendTo(std::string_view data, const std::string& host, const std::string& port);
};

// Resolves a host name or dotted address to an IPv4 address (network order).
bool ResolveIPv4(const std::string& host, uint32_t& addr);
std::string IPv4ToString(uint32_t addrNetworkOrder);

}  // namespace kv
