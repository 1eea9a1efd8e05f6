// SNMPv3 requests with authentication and privacy against net-snmp's snmpd (fixture snmpd_v3 on
// KV_SNMPD_HOST:161; users in tests/snmpv3/snmpd_v3users.conf, the router's values in
// tests/support/snmpd_v1.conf). A small relay on KV_RELAY_HOST counts and inspects the
// datagrams of the discovery.
#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"
#include "tests/snmpv3/snmpd_v3users.h"

namespace kv {
namespace {

using TUser = TSnmpdUser;

// The agent's users, with a user without security in front.
const std::vector<TUser> kUsers = [] {
  std::vector<TUser> users = {{"kvnoauth", NoAuthNoPriv, AuthMD5, "", PrivDES, ""}};
  users.insert(users.end(), std::begin(kSnmpdV3Users), std::end(kSnmpdV3Users));
  return users;
}();

struct TValue {
  const char* oid;
  std::string value;
  int32_t type;
};

// Values the agent serves (snmpd_v1.conf), of every type the engine reads.
const TValue kValues[] = {
    {"1.3.6.1.2.1.1.1.0", "KV-Router LTE 3.0.5 build 1207", kBerOctetString},
    {"1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.32473.1.2", kBerObjectId},
    {"1.3.6.1.2.1.2.2.1.10.2", "4000000000", kBerCounter32},
    {"1.3.6.1.2.1.2.2.1.6.1", std::string("\x02\x00\x5E\x10\x00\x01", 6), kBerOctetString},
    {"1.3.6.1.4.1.32473.4.5.0", "-71", kBerInteger},
    {"1.3.6.1.4.1.32473.4.16.0", "8640000", kBerTimeTicks},
    {"1.3.6.1.4.1.32473.3.4.0", "12100", kBerGauge32},
    {"1.3.6.1.4.1.32473.7.9.0", "2024-05-06 07:08:09", kBerOctetString},
};

void Configure(TSNMPSend& c, const TUser& u, const std::string& host = KV_SNMPD_HOST) {
  c.TargetHost = host;
  c.Timeout = 3000;
  TSNMPRec& q = c.Query();
  q.Version = 3;
  q.PDUType = kPduGetRequest;
  q.UserName = u.name;
  q.Flags = u.level;
  q.AuthMode = u.auth;
  q.Password = u.password;
  q.PrivMode = u.priv;
  q.PrivPassword = u.privPassword;
  for (const TValue& v : kValues) q.MIBAdd(v.oid, "", kBerNull);
}

std::string UserLabel(const ::testing::TestParamInfo<TUser>& info) {
  return info.param.name;
}

class SNMPv3Agent : public ::testing::TestWithParam<TUser> {};

TEST_P(SNMPv3Agent, GetsEveryValue) {
  const TUser& u = GetParam();
  TSNMPSend c;
  Configure(c, u);
  ASSERT_TRUE(c.SendRequest()) << u.name;
  const TSNMPRec& r = c.Reply();
  EXPECT_EQ(kPduResponse, r.PDUType);
  EXPECT_EQ(u.level, r.Flags);  // the agent answers at the level asked
  EXPECT_EQ(0, r.ErrorStatus);
  EXPECT_EQ(u.name, r.UserName);
  EXPECT_FALSE(r.AuthEngineID.empty());
  EXPECT_EQ(r.AuthEngineID, c.Query().AuthEngineID);
  ASSERT_EQ(static_cast<int>(std::size(kValues)), r.MIBCount());
  for (size_t i = 0; i < std::size(kValues); ++i) {
    const TSNMPMib* m = const_cast<TSNMPRec&>(r).MIBByIndex(static_cast<int>(i));
    EXPECT_EQ(kValues[i].oid, m->OID);
    EXPECT_EQ(kValues[i].value, m->Value) << m->OID;
    EXPECT_EQ(kValues[i].type, m->ValueType) << m->OID;
  }
  if (u.level == AuthPriv) {
    EXPECT_EQ(8u, r.PrivSalt().size());
    EXPECT_FALSE(r.PrivKey.empty());
  }
  // The same client again: the whole discovery runs again and the request still verifies.
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(kPduResponse, c.Reply().PDUType);
  EXPECT_EQ(kValues[0].value, c.Reply().MIBGet(kValues[0].oid));
}

TEST_P(SNMPv3Agent, WrongAuthenticationPasswordGetsNoValues) {
  // The agent cannot verify the request. Without privacy it answers with its unauthenticated
  // usmStatsWrongDigests Report, a decoded reply (true, PDU type 0xA8) without any of the
  // values; with privacy it drops the request, and the client gives false.
  const TUser& u = GetParam();
  if (u.level == NoAuthNoPriv) GTEST_SKIP() << "no password to get wrong";
  TSNMPSend c;
  Configure(c, u);
  c.Timeout = 700;
  c.Query().Password = std::string(u.password) + "x";
  const bool answered = c.SendRequest();
  if (u.level == AuthNoPriv) {
    ASSERT_TRUE(answered);
    EXPECT_EQ(kPduReport, c.Reply().PDUType);
    EXPECT_EQ(NoAuthNoPriv, c.Reply().Flags);
    ASSERT_EQ(1, c.Reply().MIBCount());
    EXPECT_EQ("1.3.6.1.6.3.15.1.1.5.0", c.Reply().MIBByIndex(0)->OID);  // usmStatsWrongDigests
  } else {
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ("", c.Reply().MIBGet(kValues[0].oid));
}

INSTANTIATE_TEST_SUITE_P(Users, SNMPv3Agent, ::testing::ValuesIn(kUsers), UserLabel);

TEST(SNMPv3AgentErrors, UnknownUserGetsTheAgentsReport) {
  TSNMPSend c;
  Configure(c, TUser{"kvnobody", AuthNoPriv, AuthSHA1, "some-password", PrivDES, ""});
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(kPduReport, c.Reply().PDUType);
  ASSERT_EQ(1, c.Reply().MIBCount());
  EXPECT_EQ("1.3.6.1.6.3.15.1.1.3.0", c.Reply().MIBByIndex(0)->OID);  // usmStatsUnknownUserNames
  EXPECT_EQ("", c.Reply().MIBGet(kValues[0].oid));
}

TEST(SNMPv3AgentErrors, WrongPrivacyPasswordGetsNoAnswer) {
  // The agent cannot decrypt the scoped PDU and drops the message.
  TSNMPSend c;
  Configure(c, kUsers[3]);
  c.Timeout = 700;
  c.Query().PrivPassword = "not-the-aes-password";
  EXPECT_FALSE(c.SendRequest());
  EXPECT_EQ("", c.Reply().MIBGet(kValues[0].oid));
}

// ---------------------------------------------------------------------------------------------
// The discovery's datagrams, seen through a relay between the client and the agent

// Forwards each datagram from a client to the agent and the agent's answer back, keeping a
// copy of every datagram sent to the agent. kZeroFirstTime sets the engine time of the agent's
// first answer to 0 (its INTEGER keeps its length; that answer is the unauthenticated Report
// of the discovery, so no digest covers it); kCorruptLater changes the last byte of every
// later answer.
enum class TRelayMode { kPass, kZeroFirstTime, kCorruptLater };

class TSnmpRelay : public TThread {
 public:
  explicit TSnmpRelay(TRelayMode mode) : TThread("TSnmpRelay"), mode_(mode) {
    front_.Bind(KV_RELAY_HOST, "0");
    back_.Bind(KV_RELAY_HOST, "0");
    Start();
  }
  ~TSnmpRelay() override {
    Terminate();
    WaitFor();
  }
  std::string Port() const { return std::to_string(front_.GetLocalSinPort()); }
  std::vector<std::string> ToAgent() {
    std::lock_guard<std::mutex> l(mu_);
    return toAgent_;
  }

 protected:
  void Execute() override {
    bool first = true;
    while (!Terminated()) {
      std::string d = front_.RecvPacket(50);
      if (d.empty()) continue;
      const std::string clientIp = front_.GetRemoteSinIP();
      const std::string clientPort = std::to_string(front_.GetRemoteSinPort());
      {
        std::lock_guard<std::mutex> l(mu_);
        toAgent_.push_back(d);
      }
      back_.SendTo(d, KV_SNMPD_HOST, "161");
      std::string answer = back_.RecvPacket(3000);
      if (answer.empty()) continue;
      if (first && mode_ == TRelayMode::kZeroFirstTime) ZeroEngineTime(answer);
      if (!first && mode_ == TRelayMode::kCorruptLater) answer.back() ^= 0x01;
      first = false;
      front_.SendTo(answer, clientIp, clientPort);
    }
  }

 private:
  // Walks to msgAuthoritativeEngineTime and zeroes its content bytes.
  static void ZeroEngineTime(std::string& m) {
    auto next = [&](size_t pos, bool enter) {
      size_t len = static_cast<uint8_t>(m[pos + 1]);
      size_t hdr = 2;
      if (len & 0x80) {
        hdr = 2 + (len & 0x7F);
        len = 0;
        for (size_t i = 2; i < hdr; ++i) len = len * 256 + static_cast<uint8_t>(m[pos + i]);
      }
      return enter ? pos + hdr : pos + hdr + len;
    };
    size_t p = next(0, true);  // message SEQUENCE
    p = next(p, false);        // version
    p = next(p, false);        // msgGlobalData
    p = next(p, true);         // security parameters OCTET STRING
    p = next(p, true);         // their SEQUENCE
    p = next(p, false);        // engine ID
    p = next(p, false);        // boots
    const size_t len = static_cast<uint8_t>(m[p + 1]);
    for (size_t i = 0; i < len; ++i) m[p + 2 + i] = '\0';
  }

  TRelayMode mode_;
  TUDPBlockSocket front_, back_;
  std::mutex mu_;
  std::vector<std::string> toAgent_;
};

// The agent's engine time is 0 in its first second; the two-exchange case needs a later one.
void WaitForAgentClock() {
  for (int i = 0; i < 30; ++i) {
    TSNMPSend c;
    Configure(c, kUsers[0]);
    if (c.SendRequest() && c.Query().AuthEngineTime > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  FAIL() << "the agent's engine time stays 0";
}

TEST(SNMPv3Discovery, TwoDatagramsWhenTheFirstReportCarriesATime) {
  WaitForAgentClock();
  for (const TUser& u : {kUsers[1], kUsers[6]}) {
    TSnmpRelay relay(TRelayMode::kPass);
    TSNMPSend c;
    Configure(c, u, KV_RELAY_HOST);
    c.TargetPort = relay.Port();
    ASSERT_TRUE(c.SendRequest()) << u.name;
    EXPECT_EQ(kValues[2].value, c.Reply().MIBGet(kValues[2].oid));
    const auto sent = relay.ToAgent();
    ASSERT_EQ(2u, sent.size()) << u.name;
    TSNMPRec probe;
    ASSERT_TRUE(probe.DecodeBuf(sent[0]));
    EXPECT_EQ(NoAuthNoPriv, probe.Flags);
    EXPECT_EQ("", probe.UserName);
    EXPECT_EQ("", probe.AuthEngineID);
    EXPECT_TRUE(probe.FlagReportable);
    TSNMPRec request;
    request.AuthMode = u.auth;
    request.Password = u.password;
    request.PrivMode = u.priv;
    request.PrivPassword = u.privPassword;
    ASSERT_TRUE(request.DecodeBuf(sent[1]));  // signed with the user's key
    EXPECT_EQ(u.level, request.Flags);
    EXPECT_GT(request.AuthEngineTime, 0);
    EXPECT_EQ(c.Reply().AuthEngineID, request.AuthEngineID);
  }
}

TEST(SNMPv3Discovery, ThreeDatagramsWhenTheFirstReportCarriesTimeZero) {
  for (const TUser& u : {kUsers[2], kUsers[4]}) {
    TSnmpRelay relay(TRelayMode::kZeroFirstTime);
    TSNMPSend c;
    Configure(c, u, KV_RELAY_HOST);
    c.TargetPort = relay.Port();
    ASSERT_TRUE(c.SendRequest()) << u.name;
    EXPECT_EQ(kPduResponse, c.Reply().PDUType);
    EXPECT_EQ(kValues[0].value, c.Reply().MIBGet(kValues[0].oid));
    const auto sent = relay.ToAgent();
    ASSERT_EQ(3u, sent.size()) << u.name;
    // The second probe: the configured user and level, boots and time 0, signed.
    TSNMPRec second;
    second.AuthMode = u.auth;
    second.Password = u.password;
    second.PrivMode = u.priv;
    second.PrivPassword = u.privPassword;
    ASSERT_TRUE(second.DecodeBuf(sent[1]));
    EXPECT_EQ(u.name, second.UserName);
    EXPECT_EQ(u.level, second.Flags);
    EXPECT_EQ(0, second.AuthEngineBoots);
    EXPECT_EQ(0, second.AuthEngineTime);
    EXPECT_FALSE(second.AuthEngineID.empty());
    // The request carries the boots and time that the agent's authenticated Report gave.
    TSNMPRec third;
    third.AuthMode = u.auth;
    third.Password = u.password;
    third.PrivMode = u.priv;
    third.PrivPassword = u.privPassword;
    ASSERT_TRUE(third.DecodeBuf(sent[2]));
    EXPECT_GT(third.AuthEngineTime, 0);
    EXPECT_GE(third.AuthEngineBoots, 1);
  }
}

TEST(SNMPv3Discovery, AnswerThatFailsVerificationGivesFalse) {
  WaitForAgentClock();
  for (const TUser& u : {kUsers[1], kUsers[3], kUsers[4], kUsers[5]}) {
    TSnmpRelay relay(TRelayMode::kCorruptLater);
    TSNMPSend c;
    Configure(c, u, KV_RELAY_HOST);
    c.TargetPort = relay.Port();
    EXPECT_FALSE(c.SendRequest()) << u.name;
    EXPECT_EQ(2u, relay.ToAgent().size());
    EXPECT_EQ("", c.Reply().MIBGet(kValues[0].oid));
  }
}

}  // namespace
}  // namespace kv
