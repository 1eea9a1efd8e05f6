#include "platform/socket.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/datetime.h"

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
