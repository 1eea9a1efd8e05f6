// The device simulator against net-snmp's agent: the same requests (every OID of the engine's
// table, version 1 and version 3 with each kind of security, an unknown object) to a private
// snmpd with the router's configuration and to the simulator with fixed readings, decoded by
// our own client; the bindings, types and error fields must agree. The replies must come from
// the address that was asked (the client's socket is connected to it), silent devices and
// addresses outside the fleet must get no reply.
#include "bench/sim/device_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/oid_table.h"
#include "protocols/asn1util.h"

namespace kv::bench {
namespace {

struct TReply {
  bool ok = false;
  int32_t errorStatus = 0, errorIndex = 0;
  std::vector<TSNMPMib> bindings;
};

struct TSecurity {
  const char* name;
  int32_t version;
  const char* user;  // empty: version 1 with community "public"
  TV3Flags flags;
  TV3Auth auth;
  const char* authPassword;
  TV3Priv priv;
  const char* privPassword;
};

const TSecurity kSecurities[] = {
    {"v1", 0, "", NoAuthNoPriv, AuthMD5, "", PrivDES, ""},
    {"v3 MD5", 3, "kvmd5", AuthNoPriv, AuthMD5, "md5-auth-pass", PrivDES, ""},
    {"v3 MD5/DES", 3, "kvmd5des", AuthPriv, AuthMD5, "md5-auth-pass", PrivDES, "md5-des-priv"},
    {"v3 SHA", 3, "kvsha", AuthNoPriv, AuthSHA1, "sha-auth-pass", PrivDES, ""},
    {"v3 SHA/AES", 3, "kvshaaes", AuthPriv, AuthSHA1, "sha-auth-pass", PrivAES, "sha-aes-priv"},
};

TReply Get(const std::string& host, const std::string& port, const TSecurity& s,
           const std::vector<std::string>& oids, int timeoutMs = 2000) {
  TSNMPSend c;
  c.TargetHost = host;
  c.TargetPort = port;
  c.Timeout = timeoutMs;
  TSNMPRec& q = c.Query();
  q.Clear();
  q.Version = s.version;
  q.PDUType = kPduGetRequest;
  q.Community = "public";
  if (s.version == 3) {
    q.UserName = s.user;
    q.Flags = s.flags;
    q.AuthMode = s.auth;
    q.Password = s.authPassword;
    q.PrivMode = s.priv;
    q.PrivPassword = s.privPassword;
  }
  for (const std::string& o : oids) q.MIBAdd(o, "", kBerNull);
  TReply r;
  r.ok = c.SendRequest();
  if (r.ok) {
    r.errorStatus = c.Reply().ErrorStatus;
    r.errorIndex = c.Reply().ErrorIndex;
    r.bindings = c.Reply().SNMPMibList();
  }
  return r;
}

std::vector<std::string> EngineOids() {
  std::vector<std::string> oids;
  for (int32_t k = 1; k <= kOidKindCount; ++k) oids.emplace_back(OidOfKind(k));
  return oids;
}

class DeviceSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSimConfig c;
    c.base = ParseAddress("127.16.0.0");
    c.count = 600;
    c.port = 0;
    c.moving = false;
    c.silentEvery = 20;
    sim_ = std::make_unique<TDeviceSimulator>(c);
    ASSERT_TRUE(sim_->Open()) << sim_->Error();
    port_ = std::to_string(sim_->Port());
    sim_->Start(2);
  }
  std::unique_ptr<TDeviceSimulator> sim_;
  std::string port_;
};

TEST_F(DeviceSimulatorTest, AnswersTheEngineOidsAsNetSnmpDoes) {
  // The engine's request in two halves (an agent answers at most one datagram), then a
  // request with an object that no router has.
  std::vector<std::string> all = EngineOids();
  const std::vector<std::vector<std::string>> requests = {
      {all.begin(), all.begin() + 22},
      {all.begin() + 22, all.end()},
      {"1.3.6.1.4.1.32473.4.5.0", "1.3.6.1.4.1.32473.99.0", "1.3.6.1.2.1.1.1.0"},
  };
  // A device in the second block of 254 addresses, to check the address mapping too.
  const std::string device = AddressText(DeviceAddress(sim_->Config().base, 301));
  for (const TSecurity& s : kSecurities) {
    for (size_t n = 0; n < requests.size(); ++n) {
      SCOPED_TRACE(std::string(s.name) + ", request " + std::to_string(n));
      TReply agent = Get(KV_SNMPD_HOST, "161", s, requests[n]);
      TReply ours = Get(device, port_, s, requests[n]);
      ASSERT_TRUE(agent.ok) << "snmpd did not answer";
      ASSERT_TRUE(ours.ok) << "the simulator did not answer";
      EXPECT_EQ(ours.errorStatus, agent.errorStatus);
      EXPECT_EQ(ours.errorIndex, agent.errorIndex);
      ASSERT_EQ(ours.bindings.size(), agent.bindings.size());
      for (size_t i = 0; i < ours.bindings.size(); ++i) {
        const TSNMPMib& a = agent.bindings[i];
        const TSNMPMib& o = ours.bindings[i];
        EXPECT_EQ(std::string(o.OID), std::string(a.OID));
        EXPECT_EQ(o.ValueType, a.ValueType) << std::string(a.OID);
        EXPECT_EQ(o.Value, a.Value) << std::string(a.OID);
      }
    }
  }
}

TEST_F(DeviceSimulatorTest, SilentDevicesWrongCredentialsAndStrangersGetNoReply) {
  const uint32_t base = sim_->Config().base;
  const std::vector<std::string> oid = {"1.3.6.1.4.1.32473.4.5.0"};
  struct TCase {
    const char* what;
    std::string host;
    TSecurity security;
    bool answered;
  } cases[] = {
      {"a device that answers", AddressText(DeviceAddress(base, 1)), kSecurities[0], true},
      {"a silent device", AddressText(DeviceAddress(base, 40)), kSecurities[0], false},
      {"beyond the fleet", AddressText(DeviceAddress(base, 600)), kSecurities[0], false},
      {"a host part .255", "127.16.0.255", kSecurities[0], false},
      {"a wrong privacy password",
       AddressText(DeviceAddress(base, 2)),
       {"v3", 3, "kvshaaes", AuthPriv, AuthSHA1, "sha-auth-pass", PrivAES, "wrong-priv"},
       false},
      {"an unknown user",
       AddressText(DeviceAddress(base, 2)),
       {"v3", 3, "nobody", AuthPriv, AuthSHA1, "sha-auth-pass", PrivAES, "x-priv-pass"},
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Get(c.host, port_, c.security, oid, 400).ok, c.answered);
  }
  // The community is checked as snmpd checks it.
  TSNMPSend c;
  c.TargetHost = AddressText(DeviceAddress(base, 1));
  c.TargetPort = port_;
  c.Timeout = 400;
  c.Query().Clear();
  c.Query().Community = "private";
  c.Query().PDUType = kPduGetRequest;
  c.Query().MIBAdd(oid[0], "", kBerNull);
  EXPECT_FALSE(c.SendRequest());
}

// A standard manager (net-snmp's snmpget, which chooses its msgID apart from its request-id)
// gets its answers, version 1 and version 3 with each kind of security; and our own records
// carry a msgID apart from the request-id through the simulator.
TEST_F(DeviceSimulatorTest, StandardManagerGetsItsAnswers) {
  const std::string host = AddressText(DeviceAddress(sim_->Config().base, 1));
  for (const TSecurity& s : kSecurities) {
    SCOPED_TRACE(s.name);
    std::string cmd =
        "MIBS= SNMPCONFPATH=/nonexistent SNMP_PERSISTENT_DIR=/tmp/kv-sim-snmpget "
        "snmpget -On -r 0 -t 2 ";
    if (s.version == 3) {
      cmd += std::string("-v3 -u ") + s.user + " -l " +
             (s.flags == AuthPriv     ? "authPriv"
              : s.flags == AuthNoPriv ? "authNoPriv"
                                      : "noAuthNoPriv") +
             " -a " + (s.auth == AuthSHA1 ? "SHA" : "MD5") + " -A " + s.authPassword;
      if (s.flags == AuthPriv)
        cmd += std::string(" -x ") + (s.priv == PrivAES ? "AES" : "DES") + " -X " + s.privPassword;
    } else {
      cmd += "-v1 -c public";
    }
    cmd += " udp:" + host + ":" + port_ + " 1.3.6.1.2.1.1.1.0 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    const int rc = pclose(p);
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    EXPECT_NE(out.find(".1.3.6.1.2.1.1.1.0 = "), std::string::npos) << out;
  }

  const TSecurity& v3 = kSecurities[4];
  TSNMPSend c;
  c.TargetHost = host;
  c.TargetPort = port_;
  c.Timeout = 2000;
  TSNMPRec& q = c.Query();
  q.Clear();
  q.Version = 3;
  q.PDUType = kPduGetRequest;
  q.UserName = v3.user;
  q.Flags = v3.flags;
  q.AuthMode = v3.auth;
  q.Password = v3.authPassword;
  q.PrivMode = v3.priv;
  q.PrivPassword = v3.privPassword;
  q.MIBAdd("1.3.6.1.2.1.1.5.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  q.MsgID = 424242;
  q.ID = 77;
  q.MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.Reply().MsgID, 424242);
  EXPECT_EQ(c.Reply().ID, 77);
}

TEST(DeviceAddresses, MapIndexesToHostPartsOneTo254AndBack) {
  const uint32_t base = ParseAddress("127.16.0.0");
  struct {
    uint32_t index;
    const char* address;
  } cases[] = {{0, "127.16.0.1"},
               {253, "127.16.0.254"},
               {254, "127.16.1.1"},
               {19999, "127.16.78.188"},
               {65023, "127.16.255.254"}};
  for (const auto& c : cases) {
    EXPECT_EQ(AddressText(DeviceAddress(base, c.index)), c.address);
    EXPECT_EQ(DeviceIndex(base, ParseAddress(c.address)), c.index);
  }
  EXPECT_EQ(DeviceIndex(base, ParseAddress("127.16.0.0")), -1);
  EXPECT_EQ(DeviceIndex(base, ParseAddress("127.16.3.255")), -1);
}

TEST(DeviceReadings, MoveWithTimeAndDifferPerDevice) {
  int32_t type = 0;
  std::string a, b, c;
  ASSERT_TRUE(DeviceReading("1.3.6.1.2.1.2.2.1.10.2", 7, true, 10, type, a));
  ASSERT_TRUE(DeviceReading("1.3.6.1.2.1.2.2.1.10.2", 7, true, 70, type, b));
  EXPECT_EQ(type, kBerCounter32);
  EXPECT_LT(std::stoll(a), std::stoll(b));
  ASSERT_TRUE(DeviceReading("1.3.6.1.2.1.2.2.1.6.1", 7, true, 10, type, a));
  ASSERT_TRUE(DeviceReading("1.3.6.1.2.1.2.2.1.6.1", 8, true, 10, type, c));
  EXPECT_EQ(a.size(), 6u);
  EXPECT_NE(a, c) << "every device has a MAC of its own";
  EXPECT_FALSE(DeviceReading("1.3.6.1.4.1.32473.99.0", 7, true, 10, type, a));
}

}  // namespace
}  // namespace kv::bench
