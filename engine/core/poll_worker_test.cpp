#include "engine/core/poll_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/text.h"
#include "protocols/snmpsend.h"

namespace kv {
namespace {

// A request to 0.0.0.0 would reach this very host on Linux (another system refuses it): like
// an empty address it is no address, and nothing is sent. A peer on the loopback address
// listens on the request's port and shows that a real address would be reached.
TEST(SnmpQueryAddress, TheAnyAddressIsNoAddress) {
  ASSERT_TRUE(InitSockets());
  TUDPBlockSocket peer;
  ASSERT_TRUE(peer.Bind("127.0.0.1", "0"));
  const std::string port = IntToStr(peer.GetLocalSinPort());
  struct Case {
    const char* address;
    bool reaches;
  } cases[] = {{"0.0.0.0", false}, {"", false}, {"127.0.0.1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TSNMPSend client;
    client.TargetPort = port;
    client.Timeout = 100;
    std::vector<std::string> oids = {"1"};
    std::vector<std::string> values = {"old"};
    EXPECT_FALSE(SnmpQuery(oids, "public", c.address, values, TV3par(), 0, &client));
    EXPECT_TRUE(values.empty());
    const bool arrived = peer.CanRead(c.reaches ? 1000 : 300);
    EXPECT_EQ(arrived, c.reaches);
    if (arrived) peer.RecvPacket(0);
  }
}

}  // namespace
}  // namespace kv
