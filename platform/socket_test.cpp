#include "platform/socket.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>

#include "platform/datetime.h"
#include "platform/text.h"

namespace kv {
namespace {

// A listening socket on a free loopback port.
struct Listener {
  TTCPBlockSocket sock;
  std::string port;
  Listener() {
    InitSockets();
    EXPECT_TRUE(sock.Bind("127.0.0.1", "0"));
    EXPECT_TRUE(sock.Listen());
    port = std::to_string(sock.GetLocalSinPort());
  }
};

TEST(Socket, TcpRoundTripWithPeerAddresses) {
  Listener l;
  std::thread server([&] {
    ASSERT_TRUE(l.sock.CanRead(2000));
    TTCPBlockSocket c;
    c.Adopt(l.sock.Accept());
    EXPECT_EQ(c.GetRemoteSinIP(), "127.0.0.1");
    std::string got = c.RecvPacket(2000);
    EXPECT_TRUE(c.SendString("echo:" + got));
  });
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("localhost", l.port));
  EXPECT_EQ(client.GetRemoteSinPort(), std::stoi(l.port));
  ASSERT_TRUE(client.SendString(std::string("a\0b", 3)));
  EXPECT_EQ(client.RecvPacket(2000), std::string("echo:a\0b", 8));
  server.join();
}

TEST(Socket, LineReadsWithEveryLineEnd) {
  Listener l;
  std::thread server([&] {
    TTCPBlockSocket c;
    ASSERT_TRUE(l.sock.CanRead(2000));
    c.Adopt(l.sock.Accept());
    // CR LF, LF CR, CR, LF, and a CR LF split across two sends.
    c.SendString("one\r\ntwo\n\rthree\rfour\nfive\r");
    Sleep(50);
    c.SendString("\nsix\r\n");
    Sleep(200);
  });
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", l.port));
  for (const char* want : {"one", "two", "three", "four", "five", "six"}) {
    EXPECT_EQ(client.RecvString(2000), want);
    EXPECT_EQ(client.LastError(), 0);
  }
  server.join();
}

TEST(Socket, ReceiveTimeOutAndClosedPeer) {
  Listener l;
  TTCPBlockSocket peer;
  std::thread server([&] {
    ASSERT_TRUE(l.sock.CanRead(2000));
    peer.Adopt(l.sock.Accept());
  });
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", l.port));
  server.join();
  uint32_t start = GetTickCount();
  EXPECT_EQ(client.RecvString(100), "");
  EXPECT_EQ(client.LastError(), kSockTimeout);
  EXPECT_GE(TicksBetween(start, GetTickCount()), 90u);
  // A line begun but not ended stays buffered through a time-out.
  peer.SendString("par");
  EXPECT_EQ(client.RecvString(100), "");
  peer.SendString("tial\r\n");
  EXPECT_EQ(client.RecvString(1000), "partial");
  peer.CloseSocket();
  EXPECT_EQ(client.RecvPacket(1000), "");
  EXPECT_EQ(client.LastError(), kSockClosed);
}

TEST(Socket, RefusedConnectAndBadHost) {
  InitSockets();
  // Find a port nobody listens on: bind one, close it.
  TTCPBlockSocket probe;
  ASSERT_TRUE(probe.Bind("127.0.0.1", "0"));
  std::string port = std::to_string(probe.GetLocalSinPort());
  probe.CloseSocket();
  TTCPBlockSocket c;
  EXPECT_FALSE(c.Connect("127.0.0.1", port));
  EXPECT_EQ(c.LastError(), ECONNREFUSED);
  TTCPBlockSocket d;
  EXPECT_FALSE(d.Connect("mysql-server.invalid", "25"));
  EXPECT_EQ(d.LastError(), kSockBadAddress);
  EXPECT_FALSE(d.SendString("x"));
  EXPECT_NE(d.LastError(), 0);
}

TEST(Socket, PortHeldByAListenerCannotBeBound) {
  Listener l;
  TTCPBlockSocket other;
  EXPECT_FALSE(other.Bind("0.0.0.0", l.port));
  EXPECT_EQ(other.LastError(), EADDRINUSE);
  l.sock.CloseSocket();
  TTCPBlockSocket again;
  EXPECT_TRUE(again.Bind("0.0.0.0", l.port));
}

TEST(Socket, UdpDatagramsSenderAddressAndRefusedPort) {
  InitSockets();
  TUDPBlockSocket server;
  ASSERT_TRUE(server.Bind("127.0.0.1", "0"));
  std::string port = std::to_string(server.GetLocalSinPort());
  TUDPBlockSocket client;
  ASSERT_TRUE(client.Bind("0.0.0.0", "0"));
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  ASSERT_TRUE(client.SendString(std::string("\x30\x00\xff", 3)));
  EXPECT_EQ(server.RecvPacket(1000), std::string("\x30\x00\xff", 3));
  EXPECT_EQ(server.GetRemoteSinIP(), "127.0.0.1");
  EXPECT_EQ(server.GetRemoteSinPort(), client.GetLocalSinPort());
  EXPECT_TRUE(server.SendTo("back", "127.0.0.1", std::to_string(client.GetLocalSinPort())));
  EXPECT_EQ(client.RecvPacket(1000), "back");

  // Nothing waiting: a time-out.
  EXPECT_EQ(server.RecvPacket(50), "");
  EXPECT_EQ(server.LastError(), kSockTimeout);

  // A connected socket whose peer port is closed learns it from the ICMP answer at once.
  server.CloseSocket();
  ASSERT_TRUE(client.SendString("x"));
  uint32_t start = GetTickCount();
  EXPECT_EQ(client.RecvPacket(3000), "");
  EXPECT_EQ(client.LastError(), ECONNREFUSED);
  EXPECT_LT(TicksBetween(start, GetTickCount()), 1000u);
}

TEST(Socket, CloseFromAnotherThreadEndsAWait) {
  InitSockets();
  TUDPBlockSocket s;
  ASSERT_TRUE(s.Bind("127.0.0.1", "0"));
  std::thread closer([&] {
    Sleep(100);
    s.CloseSocket();
  });
  uint32_t start = GetTickCount();
  EXPECT_EQ(s.RecvPacket(5000), "");
  EXPECT_LT(TicksBetween(start, GetTickCount()), 3000u);
  closer.join();
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A socket that is closed and opened again starts clean: what the old connection had
// buffered does not come out of the new one.
TEST(Socket, ReopenedTcpSocketForgetsTheOldConnection) {
  Listener l;
  std::thread server([&] {
    for (const char* text : {"old line\r\nleft over", "new line\r\n"}) {
      ASSERT_TRUE(l.sock.CanRead(2000));
      TTCPBlockSocket c;
      c.Adopt(l.sock.Accept());
      c.SendString(text);
      Sleep(100);
    }
  });
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", l.port));
  EXPECT_EQ(client.RecvString(2000), "old line");
  Sleep(50);
  client.CloseSocket();
  ASSERT_TRUE(client.Connect("127.0.0.1", l.port));
  EXPECT_EQ(client.RecvString(2000), "new line");
  server.join();
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Milliseconds of real time and of this thread's CPU time.
int64_t WallMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
int64_t ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A connected pair: `client` connected to `peer`, the accepted end.
struct Pair {
  Listener l;
  TTCPBlockSocket client, peer;
  Pair() {
    EXPECT_TRUE(client.Connect("127.0.0.1", l.port));
    EXPECT_TRUE(l.sock.CanRead(2000));
    peer.Adopt(l.sock.Accept());
  }
};

// Connect, every send and the TLS handshake end at the socket's time-out.
TEST(SocketTimeOut, ConnectSendAndHandshakeKeepTheCallersTimeOut) {
  {
    // A listener whose queue is full drops further connection requests unanswered.
    InitSockets();
    TTCPBlockSocket full;
    ASSERT_TRUE(full.Bind("127.0.0.1", "0"));
    ASSERT_TRUE(full.Listen(0));
    std::string port = IntToStr(full.GetLocalSinPort());
    TTCPBlockSocket clients[4];
    int64_t failedAfter = -1;
    for (TTCPBlockSocket& c : clients) {
      c.SetTimeout(300);
      int64_t start = WallMs();
      if (!c.Connect("127.0.0.1", port)) {
        EXPECT_EQ(c.LastError(), kSockTimeout);
        EXPECT_FALSE(c.IsOpen());
        failedAfter = WallMs() - start;
        break;
      }
    }
    ASSERT_GE(failedAfter, 0) << "no connect was left waiting";
    EXPECT_GE(failedAfter, 250);
    EXPECT_LT(failedAfter, 1500);
  }
  {
    // A peer that does not read: the send fails once the buffers are full and time is up.
    Pair p;
    p.client.SetTimeout(300);
    int64_t start = WallMs();
    EXPECT_FALSE(p.client.SendString(std::string(256 << 20, 'x')));
    int64_t took = WallMs() - start;
    EXPECT_EQ(p.client.LastError(), kSockTimeout);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1500);
  }
  {
    // A server that never answers the TLS hello.
    Pair p;
    p.client.SetTimeout(300);
    int64_t start = WallMs();
    EXPECT_FALSE(p.client.StartTLSClient("mail.test"));
    int64_t took = WallMs() - start;
    EXPECT_EQ(p.client.LastError(), kSockTimeout);
    EXPECT_FALSE(p.client.TlsActive());
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1500);
  }
}

// A peer that streams without a line end: the line read ends at its time-out, not when the
// peer stops, and each byte is looked at once (the CPU time stays small).
TEST(SocketTimeOut, LineReadEndsAtItsTimeOutWhileBytesStream) {
  Pair p;
  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    const std::string chunk(1 << 20, '2');  // 100 MB/s, never a line end
    int64_t end = WallMs() + 3000;
    while (!stop && WallMs() < end && p.peer.SendString(chunk)) Sleep(10);
  });
  p.client.SetMaxLineLength(0);
  int64_t start = WallMs(), cpu = ThreadCpuMs();
  EXPECT_EQ(p.client.RecvString(300), "");
  int64_t took = WallMs() - start;
  cpu = ThreadCpuMs() - cpu;
  EXPECT_EQ(p.client.LastError(), kSockTimeout);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 1000);
  EXPECT_LT(cpu, 500) << "ms of CPU for " << took << " ms";
  stop = true;
  p.client.CloseSocket();
  streamer.join();
}

TEST(SocketTimeOut, LineLongerThanTheBoundFailsAtOnceAndTheNextLineIsRead) {
  Pair p;
  p.client.SetMaxLineLength(1000);
  ASSERT_TRUE(p.peer.SendString(std::string(5000, 'a')));
  int64_t start = WallMs();
  EXPECT_EQ(p.client.RecvString(5000), "");
  EXPECT_EQ(p.client.LastError(), kSockLineTooLong);
  EXPECT_LT(WallMs() - start, 1000);
  // Within the bound, a long line comes whole; lines that follow are read as before.
  p.client.SetMaxLineLength(1 << 20);
  std::string big(600000, 'b');
  std::thread writer([&] { p.peer.SendString("\r\n" + big + "\r\nnext\n"); });
  // What had not arrived yet of the long line comes as a line of its own.
  std::string line = p.client.RecvString(5000);
  if (line.find_first_not_of('a') == std::string::npos) line = p.client.RecvString(5000);
  EXPECT_EQ(line, big);
  EXPECT_EQ(p.client.RecvString(5000), "next");
  writer.join();
}

// AbortConnection from another thread wakes a receive on the same connection; no later send
// gets through, and the peer sees the connection end.
TEST(SocketTimeOut, AbortedConnectionWakesTheReaderAndTakesNoMoreData) {
  Pair p;
  std::thread aborter([&] {
    Sleep(100);
    p.peer.AbortConnection();
  });
  int64_t start = WallMs();
  EXPECT_EQ(p.peer.RecvPacket(5000), "");
  EXPECT_NE(p.peer.LastError(), 0);
  EXPECT_LT(WallMs() - start, 2000);
  aborter.join();
  EXPECT_FALSE(p.peer.SendString("late answer\r\n"));
  p.peer.CloseSocket();
  EXPECT_EQ(p.client.RecvPacket(2000), "");
  EXPECT_NE(p.client.LastError(), kSockTimeout);
}

}  // namespace
}  // namespace kv
