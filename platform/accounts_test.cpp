#include "platform/accounts.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/socket.h"
#include "platform/text.h"

namespace kv {
namespace {

// Rows as the kernel prints them on a little-endian machine: a listener, the two ends of one
// connection 127.0.0.1:65031 <- 127.0.0.1:40000 (the client's socket owned by uid 1000), and a
// closed client end that no process holds any more (inode 0).
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000:FE07 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "100 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:FE07 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
    "101 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:9C40 0100007F:FE07 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "102 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:9C41 0100007F:FE07 06 00000000:00000000 03:00000F8E 00000000     0        0 "
    "0 3 0000000000000000\n";

// An IPv6 socket of uid 1001 that reached 127.0.0.1:65031 as ::ffff:127.0.0.1 from port 40002.
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:FE07 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 103 1 0000000000000000 20 4 30 10 "
    "-1\n";

TEST(TcpPeerTable, ThePeersRowByBothEnds) {
  if (htonl(1) == 1) GTEST_SKIP() << "the rows above are those of a little-endian machine";
  struct {
    const char* table;
    int remotePort;
    std::optional<uint32_t> uid;
  } cases[] = {
      {kTcp, 40000, 1000u},        {kTcp, 40001, std::nullopt},  // closed: no owner to tell
      {kTcp, 40005, std::nullopt},                               // no such connection
      {kTcp6, 40002, 1001u},       {kTcp6, 40000, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindTcpPeerUid(c.table, "127.0.0.1", 65031, "127.0.0.1", c.remotePort), c.uid)
        << c.remotePort;
  // Our own end of the connection is not the peer's.
  EXPECT_EQ(FindTcpPeerUid(kTcp, "127.0.0.1", 40000, "127.0.0.1", 65031), 0u);
  EXPECT_EQ(FindTcpPeerUid(kTcp, "not an address", 65031, "127.0.0.1", 40000), std::nullopt);
  EXPECT_EQ(FindTcpPeerUid("", "127.0.0.1", 65031, "127.0.0.1", 40000), std::nullopt);
}

// A real connection of this process: the peer's socket is ours.
TEST(TcpPeerTable, ALiveConnectionTellsItsOwner) {
  InitSockets();
  TTCPBlockSocket server;
  ASSERT_TRUE(server.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(server.Listen());
  TTCPBlockSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", IntToStr(server.GetLocalSinPort())));
  int fd = server.Accept();
  ASSERT_GE(fd, 0);
  TTCPBlockSocket accepted;
  accepted.Adopt(fd);
  EXPECT_EQ(TcpPeerUid(accepted.GetLocalSinIP(), accepted.GetLocalSinPort(),
                       accepted.GetRemoteSinIP(), accepted.GetRemoteSinPort()),
            ServiceUid());
  EXPECT_EQ(TcpPeerUidOf(fd), ServiceUid());
  EXPECT_EQ(TcpPeerUidOf(-1), std::nullopt);
  EXPECT_EQ(ServiceUid(), static_cast<uint32_t>(geteuid()));
}

TEST(Accounts, AddressesOfThisMachine) {
  EXPECT_TRUE(IsAddressOfThisMachine("127.0.0.1"));
  EXPECT_TRUE(IsAddressOfThisMachine("127.0.0.2"));
  EXPECT_FALSE(IsAddressOfThisMachine("192.0.2.77"));  // TEST-NET-1: nobody's
  EXPECT_FALSE(IsAddressOfThisMachine("not an address"));
}

TEST(Accounts, GroupMembershipAndNames) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  struct group* g = getgrgid(pw->pw_gid);
  ASSERT_NE(g, nullptr);
  const std::string primary = g->gr_name;
  EXPECT_EQ(AccountName(geteuid()), pw->pw_name);
  EXPECT_TRUE(AccountInGroup(geteuid(), primary));
  EXPECT_FALSE(AccountInGroup(geteuid(), ""));
  EXPECT_FALSE(AccountInGroup(geteuid(), "no-such-group-here"));
  EXPECT_FALSE(AccountInGroup(4000000000u, primary));
  EXPECT_EQ(AccountName(4000000000u), "4000000000");
}

}  // namespace
}  // namespace kv
