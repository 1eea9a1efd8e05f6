// Stopping a connection from another thread ends a blocking connect and a wait for a reply at
// once, and a stopped connection cannot be begun again.
#include "platform/connection_stop.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/text.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST(ConnectionStop, EndsAWaitForAReplyAtOnce) {
  InitSockets();
  TTCPBlockSocket listener;
  ASSERT_TRUE(listener.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(listener.Listen(4));  // accepts in the kernel, never answers
  TConnectionStop stop;
  TTCPBlockSocket sock;
  ASSERT_TRUE(sock.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(stop.Attach(sock));
  ASSERT_TRUE(sock.Connect("127.0.0.1", IntToStr(listener.GetLocalSinPort())));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.Stop();
  });
  auto t0 = Clock::now();
  std::string line = sock.RecvString(60000);
  long ms = MsSince(t0);
  stopper.join();
  EXPECT_EQ(line, "");
  EXPECT_NE(sock.LastError(), 0);
  EXPECT_LT(ms, 2000);
  EXPECT_TRUE(stop.Stopped());
  // The descriptor is still the owner's: it closes it after detaching.
  EXPECT_TRUE(sock.IsOpen());
  stop.Detach();
  sock.CloseSocket();
  // A new connection after the stop is refused until Reset.
  TTCPBlockSocket again;
  ASSERT_TRUE(again.Bind("127.0.0.1", "0"));
  EXPECT_FALSE(stop.Attach(again));
  stop.Reset();
  EXPECT_TRUE(stop.Attach(again));
  EXPECT_FALSE(stop.Stopped());
}

TEST(ConnectionStop, EndsAConnectThatGetsNoAnswer) {
  InitSockets();
  // A listener whose queue is full drops further connection requests unanswered, as a
  // gateway behind a firewall does.
  TTCPBlockSocket listener;
  ASSERT_TRUE(listener.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(listener.Listen(0));
  const std::string port = IntToStr(listener.GetLocalSinPort());
  std::vector<int> fillers;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(listener.GetLocalSinPort()));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  TConnectionStop stop;
  TTCPBlockSocket sock;
  ASSERT_TRUE(sock.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(stop.Attach(sock));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.Stop();
  });
  auto t0 = Clock::now();
  bool connected = sock.Connect("127.0.0.1", port);
  long ms = MsSince(t0);
  stopper.join();
  EXPECT_GE(ms, 250) << "the connect did not wait: the queue was not full";
  EXPECT_LT(ms, 3000);
  if (connected) {
    // Should the handshake have slipped through, the connection is down all the same.
    EXPECT_EQ(sock.RecvPacket(1000), "");
    EXPECT_NE(sock.LastError(), 0);
  }
  stop.Detach();
  for (int fd : fillers) close(fd);
}

}  // namespace
}  // namespace kv
