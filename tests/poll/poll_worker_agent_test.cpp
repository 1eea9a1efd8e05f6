// The poll worker against real agents: net-snmp's snmpd playing two routers (fixtures
// snmpd_poll_a and snmpd_poll_b) and silent addresses bound by the test, which count the
// datagrams they get and never answer. The jobs run on real worker threads through the
// hand-over of the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/device_table.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/core/poll_worker.h"
#include "engine/polling/scheduler.h"
#include "platform/socket.h"
#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace kv {
namespace {

constexpr const char* kAgentA = "127.0.3.3";
constexpr const char* kAgentB = "127.0.3.5";
constexpr const char* kSilent1 = "127.0.3.1";
constexpr const char* kSilent2 = "127.0.3.2";
constexpr const char* kSilent3 = "127.0.3.4";
constexpr const char* kForger = "127.0.3.6";

// An address that receives requests and never answers.
class SilentAddress {
 public:
  explicit SilentAddress(const char* ip) { ok_ = sock_.Bind(ip, "161"); }
  bool Ok() const { return ok_; }
  // Datagrams received since the last call.
  int Count() {
    int n = 0;
    while (!sock_.RecvPacket(0).empty()) ++n;
    return n;
  }

 private:
  TUDPBlockSocket sock_;
  bool ok_ = false;
};

TMainDbRec Router(const std::string& ip1, const std::string& ip2 = "",
                  const std::string& ip3 = "") {
  TMainDbRec d;
  d.ip1 = ip1;
  d.ip2 = ip2;
  d.ip3 = ip3;
  d.community = "public";
  d.product = "KV-Router LTE-V2";
  // The stored firmware is older than the answered one: the engine does not ask for the SIM
  // number, the worker decides by the description.
  d.firmware = "3.0.4";
  d.read_gps = true;
  d.read_temp_volt = true;
  d.read_location = true;
  return d;
}

class PollWorkerAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SnmpDefaultTimeout.store(300);
    StopRequested.store(false);
  }
  void TearDown() override { SnmpDefaultTimeout.store(5000); }

  // Hands the device's job to the worker as the dispatch does, and waits for its end.
  void Poll(TMainDbRec& d, int32_t pref1 = 0, bool readDescription = true) {
    TSnmpThread& w = *worker_;
    ASSERT_FALSE(w.Active.load());
    w.IPThread1 = d.ip1;
    w.IPThread2 = d.ip2;
    w.IPThread3 = d.ip3;
    w.Pref1 = pref1;
    w.TimeOut = false;
    w.OIDThread.clear();
    w.Community = d.community;
    w.snmp_prot = d.snmp_prot;
    w.V3Par = {d.v3_username, d.v3_authentication, d.v3_authpsw, d.v3_privacy, d.v3_privpsw};
    FillPollRequest(d, readDescription, w);
    w.Publish();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w.Active.load(std::memory_order_acquire)) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the job did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(w.Valid.load());
    w.Valid.store(false, std::memory_order_release);
  }

  std::unique_ptr<TSnmpThread> worker_ = std::make_unique<TSnmpThread>(true, 1);
};

TEST_F(PollWorkerAgentTest, VersionOneJobReadsEveryValueInThreeRequests) {
  TMainDbRec d = Router(kAgentA);
  Poll(d);
  const TSnmpThread& w = *worker_;
  EXPECT_FALSE(w.TimeOut);
  EXPECT_EQ(w.data.rx, "4000000000");
  EXPECT_EQ(w.data.tx, "123456789");
  EXPECT_TRUE(w.data_rec.rx);
  EXPECT_EQ(w.data.plmn, "23003");
  EXPECT_EQ(w.data.level, "-71");
  EXPECT_EQ(w.data.level_n5, "-100");
  EXPECT_EQ(w.data.connect, "12");
  EXPECT_EQ(w.data.status, "1");
  EXPECT_EQ(w.data.switch1, "0");
  EXPECT_EQ(w.data.mac, std::string("\x02\x00\x5E\x10\x00\x01", 6));
  EXPECT_EQ(w.data.description, "KV-Router LTE 3.0.5 build 1207");
  EXPECT_EQ(w.data.location, "Test rack 7");
  EXPECT_EQ(w.data.uni_oid, "1.3.6.1.4.1.32473.1.2");
  EXPECT_EQ(w.data.temp, "41");
  EXPECT_EQ(w.data.voltage, "12100");
  EXPECT_EQ(w.data.latitude, "49.274166666666666");
  EXPECT_EQ(w.data.longitude, "16.603666666666665");
  EXPECT_TRUE(w.data_rec.latitude && w.data_rec.longitude);
  // Firmware 3.0.5: the third request, but no SIM number (that needs more than 3.0.5 here).
  EXPECT_TRUE(w.Msg3Ok);
  EXPECT_EQ(w.data.sn, "SN-000123");
  EXPECT_EQ(w.data.imei, "356938035643809");
  EXPECT_EQ(w.data.esn, "ESN-80A1B2C3");
  EXPECT_EQ(w.data.num_sim, "");
  EXPECT_EQ(w.Pref1, 0);
  EXPECT_GE(w.Odezva, 0);
}

TEST_F(PollWorkerAgentTest, FirstTwoAddressesSilentThirdAnswers) {
  SilentAddress s1(kSilent1), s2(kSilent2);
  ASSERT_TRUE(s1.Ok() && s2.Ok());
  for (uint8_t prot : {0, 1}) {
    SCOPED_TRACE(prot);
    TMainDbRec d = Router(kSilent1, kSilent2, kAgentA);
    d.snmp_prot = prot;
    d.v3_username = "kvshaaes";
    d.v3_authentication = 2;
    d.v3_authpsw = "sha-auth-pass";
    d.v3_privacy = 2;
    d.v3_privpsw = "sha-aes-priv";
    Poll(d);
    EXPECT_FALSE(worker_->TimeOut);
    EXPECT_EQ(worker_->Pref1, 2);
    EXPECT_EQ(worker_->data.rx, "4000000000");
    // Version 3 sends the two discovery probes and the request to each silent address.
    EXPECT_EQ(s1.Count(), prot == 0 ? 1 : 3);
    EXPECT_EQ(s2.Count(), prot == 0 ? 1 : 3);
  }
}

TEST_F(PollWorkerAgentTest, NoAddressAnswersAfterThreeFirstRequests) {
  SilentAddress s1(kSilent1), s2(kSilent2), s3(kSilent3);
  TMainDbRec d = Router(kSilent1, kSilent2, kSilent3);
  Poll(d);
  EXPECT_TRUE(worker_->TimeOut);
  EXPECT_EQ(worker_->Pref1, 2);
  EXPECT_EQ(s1.Count(), 1);
  EXPECT_EQ(s2.Count(), 1);
  EXPECT_EQ(s3.Count(), 1);
  // One address only: one request, then the job fails.
  TMainDbRec one = Router(kSilent1);
  Poll(one);
  EXPECT_TRUE(worker_->TimeOut);
  EXPECT_EQ(s1.Count(), 1);
  EXPECT_EQ(worker_->data.rx, "") << "nothing of the previous job is left";
}

// From the second address with the third empty, the ring goes back to the first.
TEST_F(PollWorkerAgentTest, RingFromTheSecondAddressSkipsAnEmptyThird) {
  SilentAddress s2(kSilent2);
  TMainDbRec d = Router(kAgentA, kSilent2, "");
  Poll(d, 1);
  EXPECT_FALSE(worker_->TimeOut);
  EXPECT_EQ(worker_->Pref1, 0);
  EXPECT_EQ(s2.Count(), 1);
}

// Device A, then device B on the same worker: B's agent lacks the MAC and the GPS values (it
// answers noSuchName for each), so B's record holds none of them and never A's.
TEST_F(PollWorkerAgentTest, MissingObjectsAreDroppedAndNeverTakenFromThePreviousDevice) {
  TMainDbRec a = Router(kAgentA);
  Poll(a);
  ASSERT_EQ(worker_->data.mac.size(), 6u);
  TMainDbRec b = Router(kAgentB);
  Poll(b);
  const TSnmpThread& w = *worker_;
  EXPECT_FALSE(w.TimeOut);
  EXPECT_EQ(w.data.rx, "1111");
  EXPECT_EQ(w.data.plmn, "23001");
  EXPECT_EQ(w.data.level_n5, "-65") << "the values after a dropped one keep their kinds";
  EXPECT_EQ(w.data.description, "KV-Router B 3.0.6 build 77");
  EXPECT_EQ(w.data.mac, "");
  EXPECT_FALSE(w.data_rec.mac);
  EXPECT_EQ(w.data.latitude, "");
  EXPECT_FALSE(w.data_rec.latitude);
  EXPECT_FALSE(w.data_rec.longitude);
  EXPECT_EQ(w.data.sn, "");
  EXPECT_FALSE(w.data_rec.sn);
  EXPECT_EQ(w.data.temp, "");
  // Firmware 3.0.6 of another model: the SIM number joins the second request, and sets the
  // address preference.
  EXPECT_TRUE(w.DotazCisloSIM);
  EXPECT_EQ(w.data.num_sim, "1");
  EXPECT_EQ(w.Pref1, 1);
}

TEST_F(PollWorkerAgentTest, EveryVersionThreeChoice) {
  struct Case {
    const char* user;
    uint8_t auth;
    const char* authpsw;
    uint8_t priv;
    const char* privpsw;
    bool answers;
  };
  const Case cases[] = {
      {"kvnoauth", 0, "", 0, "", true},
      {"kvmd5", 1, "md5-auth-pass", 0, "", true},
      {"kvsha", 2, "sha-auth-pass", 0, "", true},
      {"kvmd5des", 1, "md5-auth-pass", 1, "md5-des-priv", true},
      {"kvmd5aes", 1, "md5-auth-pass", 2, "md5-aes-priv", true},
      {"kvshades", 2, "sha-auth-pass", 1, "sha-des-priv", true},
      {"kvshaaes", 2, "sha-auth-pass", 2, "sha-aes-priv", true},
      // Privacy chosen with an empty privacy password: no security at all.
      {"kvnoauth", 1, "ignored", 2, "", true},
      // A wrong password is answered with a Report only: no values.
      {"kvsha", 2, "wrong-password", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.authpsw);
    TMainDbRec d = Router(kAgentA);
    d.snmp_prot = 1;
    d.v3_username = c.user;
    d.v3_authentication = c.auth;
    d.v3_authpsw = c.authpsw;
    d.v3_privacy = c.priv;
    d.v3_privpsw = c.privpsw;
    Poll(d);
    if (c.answers) {
      EXPECT_FALSE(worker_->TimeOut);
    }
    EXPECT_EQ(worker_->data.rx, c.answers ? "4000000000" : "");
    if (c.answers) {
      EXPECT_EQ(worker_->data.imei, "356938035643809");
    }
  }
}

// A peer at the router's address that knows the engine's OIDs but none of the router's keys.
// It answers the discovery probe of version 3 as an agent would, and every other datagram
// with a message of its own making: every OID of the engine's table with the value -51, in a
// PDU of the given type, without authentication, with the request-id of the request when it
// could read it.
class ForgingPeer {
 public:
  explicit ForgingPeer(int32_t pduType) : pduType_(pduType) {
    ok_ = sock_.Bind(kForger, "161");
    thread_ = std::thread([this] { Run(); });
  }
  ~ForgingPeer() {
    stop_ = true;
    thread_.join();
  }
  bool Ok() const { return ok_; }

 private:
  void Run() {
    while (!stop_) {
      const std::string request = sock_.RecvPacket(20);
      if (sock_.LastError() != 0) continue;
      TSNMPRec req;
      req.DecodeBuf(request);  // an encrypted request is read only as far as its header
      TSNMPRec r;
      r.Version = req.Version;
      r.Community = req.Community;
      r.ID = req.ID;
      r.PDUType = pduType_;
      if (req.Version == 3) {
        r.AuthEngineID = "forged-engine";
        r.AuthEngineBoots = 1;
        r.AuthEngineTime = 100;
        r.UserName = req.UserName;
      }
      if (req.Version == 3 && req.UserName.empty()) {
        r.PDUType = kPduReport;  // the discovery: engine ID, boots and time
        r.MIBAdd("1.3.6.1.6.3.15.1.1.4.0", "1", kBerCounter32);
      } else {
        for (int32_t kind = 1; kind <= kOidKindCount; ++kind)
          r.MIBAdd(OidOfKind(kind), "-51", kBerInteger);
      }
      sock_.SendTo(r.EncodeBuf(), sock_.GetRemoteSinIP(), std::to_string(sock_.GetRemoteSinPort()));
    }
  }

  int32_t pduType_;
  TUDPBlockSocket sock_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A poll takes values only from a Response, and for a device with authentication only from an
// authenticated one. Anything else that comes back decoded (a Report above all, which an
// authenticated request accepts without authentication) is a reply without values: the job
// ends with none stored. An unauthenticated Response to an authenticated request is no reply.
TEST_F(PollWorkerAgentTest, ValuesOnlyFromAResponseAndWithAuthenticationOnlyAnAuthenticatedOne) {
  struct Case {
    const char* what;
    uint8_t prot;
    const char* user;
    uint8_t auth, priv;
    int32_t pduType;
    bool stored, timeOut;
  };
  const Case cases[] = {
      {"v1 Response", 0, "", 0, 0, kPduResponse, true, false},
      {"v1 Report", 0, "", 0, 0, kPduReport, false, false},
      {"v1 request reflected", 0, "", 0, 0, kPduGetRequest, false, false},
      {"v1 trap", 0, "", 0, 0, kPduTrapV2, false, false},
      {"v3 without security, Response", 1, "kvnoauth", 0, 0, kPduResponse, true, false},
      {"v3 without security, Report", 1, "kvnoauth", 0, 0, kPduReport, false, false},
      {"v3 authPriv, unauthenticated Report", 1, "kvshaaes", 2, 2, kPduReport, false, false},
      {"v3 authNoPriv, unauthenticated Report", 1, "kvmd5", 1, 0, kPduReport, false, false},
      {"v3 authPriv, unauthenticated Response", 1, "kvshaaes", 2, 2, kPduResponse, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgingPeer forger(c.pduType);
    ASSERT_TRUE(forger.Ok());
    TMainDbRec d = Router(kForger);
    d.snmp_prot = c.prot;
    d.v3_username = c.user;
    d.v3_authentication = c.auth;
    d.v3_authpsw = c.auth != 0 ? "sha-auth-pass" : "";
    d.v3_privacy = c.priv;
    d.v3_privpsw = c.priv != 0 ? "sha-aes-priv" : "";
    Poll(d);
    const TSnmpThread& w = *worker_;
    EXPECT_EQ(w.TimeOut, c.timeOut);
    EXPECT_EQ(w.data.level, c.stored ? "-51" : "");
    EXPECT_EQ(w.data.rx, c.stored ? "-51" : "");
    EXPECT_EQ(w.data.plmn, c.stored ? "-51" : "");
  }
}

TEST_F(PollWorkerAgentTest, PoolGrowsOnlyAndStopsEveryWorker) {
  TPollThreads pool;
  CreatePollThreads(pool, 12);
  EXPECT_EQ(pool.Count, 12);
  EXPECT_EQ(PollThreadCount.load(), 12);
  CreatePollThreads(pool, 10);
  EXPECT_EQ(pool.Count, 12);
  CreatePollThreads(pool, 600);
  EXPECT_EQ(pool.Count, 500);
  for (int i = 0; i < pool.Count; ++i) ASSERT_EQ(pool[i].Tag, i + 1);
  // A job still running when the pool is freed: the worker ends after its request.
  TMainDbRec d = Router(kAgentA);
  pool[7].IPThread1 = d.ip1;
  pool[7].Community = "public";
  FillPollRequest(d, true, pool[7]);
  pool[7].Publish();
  FreePollThreads(pool);
  EXPECT_EQ(pool.Count, 0);
  EXPECT_EQ(PollThreadCount.load(), 0);
  EXPECT_FALSE(PollThreadsCreated.load());
}

}  // namespace
}  // namespace kv
