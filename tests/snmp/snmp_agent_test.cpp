// The request client against net-snmp's snmpd playing a router (fixture snmpd_v1 on
// KV_SNMPD_HOST:161, configuration tests/support/snmpd_v1.conf), and the message record
// against real version-1 traps sent by snmptrap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/socket.h"
#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace kv {
namespace {

// Most tests follow one path: Configure sets up a TSNMPSend, the test adds bindings to Query(),
// SendRequest runs the exchange, and Reply() holds the decoded answer. SendRequest returns false
// when no answer comes, but true for an answer that carries an error status or a report, so the
// tests look at ErrorStatus or PDUType as well. kRouterValues serves as both the list of objects
// to ask for and the answers to expect. The trap test uses no client: it receives a datagram on
// its own socket and decodes it with TSNMPRec.
struct Expected {
  const char* oid;
  // Values are compared as text, numbers in decimal, so 4000000000 needs no type wider than
  // int32_t. It is a std::string because the hardware address has a zero byte second: a C string
  // would end after 02, hence the explicit length 6 in the table.
  std::string value;
  int32_t type;
};

// Every object of the engine's OID table with the value the agent serves for it.
const Expected kRouterValues[] = {
    {"1.3.6.1.2.1.2.2.1.10.2", "4000000000", kBerCounter32},
    {"1.3.6.1.2.1.2.2.1.16.2", "123456789", kBerCounter32},
    {"1.3.6.1.4.1.32473.4.2.0", "23003", kBerOctetString},
    {"1.3.6.1.4.1.32473.4.3.0", "1A2B", kBerOctetString},
    {"1.3.6.1.4.1.32473.4.4.0", "6300", kBerInteger},
    {"1.3.6.1.4.1.32473.4.5.0", "-71", kBerInteger},
    {"1.3.6.1.4.1.32473.4.6.0", "6301", kBerInteger},
    {"1.3.6.1.4.1.32473.4.7.0", "-80", kBerInteger},
    {"1.3.6.1.4.1.32473.4.8.0", "6302", kBerInteger},
    {"1.3.6.1.4.1.32473.4.9.0", "-85", kBerInteger},
    {"1.3.6.1.4.1.32473.4.10.0", "6303", kBerInteger},
    {"1.3.6.1.4.1.32473.4.11.0", "-90", kBerInteger},
    {"1.3.6.1.4.1.32473.4.12.0", "6304", kBerInteger},
    {"1.3.6.1.4.1.32473.4.13.0", "-95", kBerInteger},
    {"1.3.6.1.4.1.32473.4.14.0", "6305", kBerInteger},
    {"1.3.6.1.4.1.32473.4.15.0", "-100", kBerInteger},
    {"1.3.6.1.4.1.32473.4.16.0", "8640000", kBerTimeTicks},
    {"1.3.6.1.4.1.32473.4.17.0", "12", kBerCounter32},
    {"1.3.6.1.4.1.32473.4.18.0", "11", kBerCounter32},
    {"1.3.6.1.4.1.32473.4.1.0", "1", kBerInteger},
    {"1.3.6.1.4.1.32473.5.1.10.0", "0", kBerInteger},
    {"1.3.6.1.2.1.2.2.1.6.1", std::string("\x02\x00\x5E\x10\x00\x01", 6), kBerOctetString},
    {"1.3.6.1.2.1.1.1.0", "KV-Router LTE 3.0.5 build 1207", kBerOctetString},
    {"1.3.6.1.2.1.1.6.0", "Test rack 7", kBerOctetString},
    {"1.3.6.1.4.1.32473.6.3.0", "SN-000123", kBerOctetString},
    {"1.3.6.1.4.1.32473.6.4.0", "356938035643809", kBerOctetString},
    {"1.3.6.1.4.1.32473.6.5.0", "ESN-80A1B2C3", kBerOctetString},
    {"1.3.6.1.4.1.32473.4.21.0", "35", kBerInteger},
    {"1.3.6.1.4.1.32473.4.22.0", "300", kBerInteger},
    {"1.3.6.1.4.1.32473.4.19.0", "2", kBerInteger},
    {"1.3.6.1.4.1.32473.7.1.0", "1", kBerInteger},
    {"1.3.6.1.4.1.32473.7.2.0", "4916.4500N", kBerOctetString},
    {"1.3.6.1.4.1.32473.7.3.0", "01636.2200E", kBerOctetString},
    {"1.3.6.1.4.1.32473.7.4.0", "312.5", kBerOctetString},
    {"1.3.6.1.4.1.32473.7.5.0", "9", kBerInteger},
    {"1.3.6.1.4.1.32473.7.6.0", "0.9", kBerOctetString},
    {"1.3.6.1.4.1.32473.7.7.0", "12.3", kBerOctetString},
    {"1.3.6.1.4.1.32473.7.8.0", "251.0", kBerOctetString},
    {"1.3.6.1.4.1.32473.7.9.0", "2024-05-06 07:08:09", kBerOctetString},
    {"1.3.6.1.4.1.32473.4.26.0", "-9", kBerInteger},
    {"1.3.6.1.4.1.32473.3.3.0", "41", kBerInteger},
    {"1.3.6.1.4.1.32473.3.4.0", "12100", kBerGauge32},
    {"1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.32473.1.2", kBerObjectId},
};

// The version is the number sent in the message, not the protocol's name: 0 is version 1, 1 is
// version 2c and 3 is version 3. The community is left at the client's default, which the agent
// answers as "public".
void Configure(TSNMPSend& c, int32_t version) {
  c.TargetHost = KV_SNMPD_HOST;
  c.Timeout = 3000;
  c.Query().Version = version;
  c.Query().PDUType = kPduGetRequest;
}

// The steady clock keeps the measured waits right even if the system time is changed during a
// test.
int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

TEST(SnmpAgent, VersionOneGetsEveryRouterValue) {
  TSNMPSend c;
  Configure(c, 0);
  // A request carries a null in place of each value, and the agent fills it in. All the objects
  // travel in one request, so this also tries a long binding list in both directions.
  for (const Expected& e : kRouterValues) c.Query().MIBAdd(e.oid, "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.HostIP(), KV_SNMPD_HOST);
  const TSNMPRec& r = c.Reply();
  EXPECT_EQ(r.Version, 0);
  EXPECT_EQ(r.Community, "public");
  EXPECT_EQ(r.PDUType, kPduResponse);
  // The first request of a new client has ID 1, and the reply must repeat it.
  EXPECT_EQ(r.ID, 1);
  EXPECT_EQ(r.ErrorStatus, 0);
  EXPECT_EQ(r.ErrorIndex, 0);
  // This has to be an ASSERT: the loop below indexes the reply by table position and would run
  // past its end if bindings were missing. It also relies on the agent keeping the order of the
  // request.
  ASSERT_EQ(r.MIBCount(), static_cast<int>(std::size(kRouterValues)));
  for (size_t i = 0; i < std::size(kRouterValues); ++i) {
    const TSNMPMib& m = r.SNMPMibList()[i];
    EXPECT_EQ(m.OID, kRouterValues[i].oid);
    EXPECT_EQ(m.Value, kRouterValues[i].value) << m.OID;
    EXPECT_EQ(m.ValueType, kRouterValues[i].type) << m.OID;
  }
}

TEST(SnmpAgent, VersionTwoCGetsValues) {
  TSNMPSend c;
  Configure(c, 1);
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  // Version 2c marks a missing object in its own binding, so the other value still arrives and
  // both bindings come back. In version 1 the same object makes the whole request fail.
  c.Query().MIBAdd("1.3.6.1.4.1.32473.99.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.Reply().Version, 1);
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.1.0"), "KV-Router LTE 3.0.5 build 1207");
  ASSERT_EQ(c.Reply().MIBCount(), 2);
  EXPECT_EQ(c.Reply().MIBByIndex(1)->ValueType, 0x80);  // noSuchObject
}

TEST(SnmpAgent, MissingObjectGetsNoSuchNameWithItsIndex) {
  TSNMPSend c;
  Configure(c, 0);
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  c.Query().MIBAdd("1.3.6.1.4.1.32473.99.0", "", kBerNull);
  c.Query().MIBAdd("1.3.6.1.2.1.1.6.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.Reply().ErrorStatus, 2);
  // ErrorIndex counts from 1 while MIBDelete counts from 0. Here 2 names the second binding, and
  // deleting position 1 removes the 32473.99.0 object, leaving the two that exist.
  EXPECT_EQ(c.Reply().ErrorIndex, 2);

  // As the poll worker does: drop the reported binding and ask again on the same client.
  c.Query().MIBDelete(c.Reply().ErrorIndex - 1);
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.Reply().ErrorStatus, 0);
  // The query keeps its remaining bindings between calls, but each request gets a new ID.
  EXPECT_EQ(c.Reply().ID, 2);
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.6.0"), "Test rack 7");
}

TEST(SnmpAgent, WrongCommunityIsSilence) {
  TSNMPSend c;
  Configure(c, 0);
  c.Timeout = 400;
  c.Query().Community = "wrong";
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  // The limit lies 10 ms under the timeout of 400 to allow for rounding. An earlier return would
  // mean that something other than the timeout ended the wait.
  EXPECT_GE(MsSince(t0), 390);
  EXPECT_EQ(c.HostIP(), "0.0.0.0");
}

TEST(SnmpAgent, SilentPortReturnsFalseAfterTimeout) {
  // This socket is bound but never read. Because the port is taken, the system sends no "port
  // unreachable" message, and the client has to wait out its whole timeout.
  TUDPBlockSocket silent;
  ASSERT_TRUE(silent.Bind(KV_SNMPD_HOST, "0"));
  TSNMPSend c;
  Configure(c, 0);
  c.TargetPort = std::to_string(silent.GetLocalSinPort());
  c.Timeout = 500;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  int64_t ms = MsSince(t0);
  EXPECT_GE(ms, 490);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(c.Reply().MIBCount(), 0);
  EXPECT_EQ(c.Sock().LastError(), kSockTimeout);
}

TEST(SnmpAgent, RefusedPortEndsTheWaitAtOnce) {
  // The inner block borrows a free port from the system and ends the socket's life before the
  // client starts, so that nobody listens on that port number.
  std::string port;
  {
    TUDPBlockSocket s;
    ASSERT_TRUE(s.Bind(KV_SNMPD_HOST, "0"));
    port = std::to_string(s.GetLocalSinPort());
  }
  TSNMPSend c;
  Configure(c, 0);
  c.TargetPort = port;
  c.Timeout = 8000;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  // Half of the 8000 ms timeout leaves room for a slow machine, yet still proves that the refusal
  // and not the timeout ended the wait.
  EXPECT_LT(MsSince(t0), 4000);
  EXPECT_EQ(c.Sock().LastError(), ECONNREFUSED);
}

TEST(SnmpAgent, VersionThreeWithoutSecurity) {
  TSNMPSend c;
  Configure(c, 3);
  c.Query().UserName = "kvnoauth";
  c.Query().FlagReportable = true;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  c.Query().MIBAdd("1.3.6.1.4.1.32473.4.5.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  const TSNMPRec& r = c.Reply();
  EXPECT_EQ(r.Version, 3);
  EXPECT_EQ(r.PDUType, kPduResponse);
  EXPECT_EQ(r.UserName, "kvnoauth");
  EXPECT_EQ(r.MIBGet("1.3.6.1.2.1.1.1.0"), "KV-Router LTE 3.0.5 build 1207");
  EXPECT_EQ(r.MIBGet("1.3.6.1.4.1.32473.4.5.0"), "-71");
  // The discovery learned the agent's engine ID (RFC 3411 form, at least 5 bytes).
  EXPECT_GE(c.Query().AuthEngineID.size(), 5u);
  // The test never sets AuthEngineID. SendRequest stored it in the query during discovery, and the
  // reply must name the same engine.
  EXPECT_EQ(r.AuthEngineID, c.Query().AuthEngineID);
  EXPECT_EQ(r.ContextEngineID, c.Query().AuthEngineID);
  EXPECT_GE(r.AuthEngineBoots, 1);
}

TEST(SnmpAgent, VersionThreeUnknownUserGetsAReport) {
  TSNMPSend c;
  Configure(c, 3);
  c.Query().UserName = "nosuchuser";
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  // A report is a valid answer, so the call succeeds although no value was read. A caller has to
  // check PDUType, since MIBGet gives an empty string for an object the reply lacks.
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.Reply().PDUType, kPduReport);
  ASSERT_EQ(c.Reply().MIBCount(), 1);
  EXPECT_EQ(c.Reply().MIBByIndex(0)->OID, "1.3.6.1.6.3.15.1.1.3.0");  // usmStatsUnknownUserNames
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.1.0"), "");
}

// snmptrap from net-snmp sends a version-1 trap to a socket of the test.
TEST(SnmpTrap, VersionOneTrapFromSnmptrapDecodes) {
  InitSockets();
  TUDPBlockSocket sock;
  // The socket must be bound before the command runs. The trap then waits in its receive buffer
  // until RecvPacket, which is called only after snmptrap has ended.
  ASSERT_TRUE(sock.Bind("127.0.0.1", "0"));
  std::string port = std::to_string(sock.GetLocalSinPort());
  // An empty MIBS loads no MIB modules, so the OIDs are given as plain numbers, and
  // SNMP_PERSISTENT_DIR keeps the tool's own files in the test folder. After the address come the
  // enterprise, the agent address, generic trap 6 (enterprise specific), specific trap 2 and the
  // uptime.
  std::string cmd = std::string("mkdir -p '") + KV_SNMP_CLIENT_DIR +
                    "' && MIBS= SNMP_PERSISTENT_DIR='" + KV_SNMP_CLIENT_DIR +
                    "' snmptrap -v 1 -c public 127.0.0.1:" + port +
                    " 1.3.6.1.4.1.32473 10.1.2.3 6 2 4294967295"
                    " 1.3.6.1.4.1.32473.4.1.0 i 3"
                    " 1.3.6.1.4.1.32473.6.3.0 s 'SN-000123'"
                    " 1.3.6.1.2.1.2.2.1.6.1 x 02005E100001"
                    " 1.3.6.1.2.1.1.2.0 o 1.3.6.1.4.1.32473.1.2"
                    " 1.3.6.1.4.1.32473.4.17.0 c 12";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string datagram = sock.RecvPacket(5000);
  ASSERT_EQ(sock.LastError(), 0);
  TSNMPRec r;
  ASSERT_TRUE(r.DecodeBuf(datagram));
  EXPECT_EQ(r.Version, 0);
  EXPECT_EQ(r.Community, "public");
  EXPECT_EQ(r.PDUType, kPduTrap);
  EXPECT_EQ(r.OldTrapEnterprise, "1.3.6.1.4.1.32473");
  EXPECT_EQ(r.OldTrapHost, "10.1.2.3");
  EXPECT_EQ(r.OldTrapGen, 6);
  EXPECT_EQ(r.OldTrapSpec, 2);
  // The largest unsigned 32-bit value shows that the ticks are not read as a signed number, which
  // would give -1.
  EXPECT_EQ(r.OldTrapTimeTicks, 4294967295u);
  ASSERT_EQ(r.MIBCount(), 5);
  EXPECT_EQ(r.MIBGet("1.3.6.1.4.1.32473.4.1.0"), "3");
  EXPECT_EQ(r.MIBGet("1.3.6.1.4.1.32473.6.3.0"), "SN-000123");
  EXPECT_EQ(r.MIBGet("1.3.6.1.2.1.2.2.1.6.1"), std::string("\x02\x00\x5E\x10\x00\x01", 6));
  EXPECT_EQ(r.MIBGet("1.3.6.1.2.1.1.2.0"), "1.3.6.1.4.1.32473.1.2");
  // Indexes count from 0, so 2, 3 and 4 are the bindings sent with the types x, o and c. The hex
  // form x arrives as an ordinary octet string.
  EXPECT_EQ(r.MIBByIndex(2)->ValueType, kBerOctetString);
  EXPECT_EQ(r.MIBByIndex(3)->ValueType, kBerObjectId);
  EXPECT_EQ(r.MIBByIndex(4)->ValueType, kBerCounter32);
  EXPECT_EQ(r.MIBGet("1.3.6.1.4.1.32473.4.17.0"), "12");
}

}  // namespace
}  // namespace kv
