// The request client against a scripted agent on a free loopback port: what goes out, from
// which port, and how replies, silence and refusals end a request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/datetime.h"
#include "platform/socket.h"
#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace kv {
namespace {

// A UDP agent on 127.0.0.1 with a free port. Each datagram is decoded and handed to the
// script, whose answer (if any) goes back to the sender.
class ScriptedAgent {
 public:
  // One received datagram as the script and the tests see it. DecodeBuf's result is not kept, so
  // `rec` may hold just the fields read before a decoding failure.
  struct Datagram {
    std::string bytes;
    int srcPort = 0;
    TSNMPRec rec;
  };
  using Script = std::function<std::optional<std::string>(const TSNMPRec& request, int index)>;

  // Port "0" lets the system pick a free port, which is read back before the thread starts, so
  // Port() needs no lock. The thread starts last because Run uses the bound socket at once.
  explicit ScriptedAgent(Script script) : script_(std::move(script)) {
    InitSockets();
    EXPECT_TRUE(sock_.Bind("127.0.0.1", "0"));
    port_ = std::to_string(sock_.GetLocalSinPort());
    thread_ = std::thread([this] { Run(); });
  }
  // Run sees the flag after at most one 20 ms receive wait. The join must come before the members
  // go: Run uses all of them, and destroying a joinable std::thread ends the process.
  ~ScriptedAgent() {
    stop_ = true;
    thread_.join();
  }
  const std::string& Port() const { return port_; }
  // Returns a copy taken under the lock, because the agent thread may append while a test reads.
  // Tests call it again after a further request to see the new datagrams.
  std::vector<Datagram> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }

 private:
  void Run() {
    int index = 0;
    while (!stop_) {
      std::string data = sock_.RecvPacket(20);
      // A wait that ended without a datagram is not counted, so `index` numbers datagrams and not
      // rounds of the loop.
      if (sock_.LastError() != 0) continue;
      Datagram d;
      d.bytes = data;
      d.srcPort = sock_.GetRemoteSinPort();
      d.rec.DecodeBuf(data);
      std::optional<std::string> answer = script_(d.rec, index++);
      {
        // The datagram is recorded before its answer goes out. A client that has the answer can
        // therefore rely on Received() already listing the request, and the tests count datagrams
        // right after SendRequest returns.
        std::lock_guard<std::mutex> lock(mu_);
        got_.push_back(d);
      }
      if (answer) sock_.SendTo(*answer, sock_.GetRemoteSinIP(), std::to_string(d.srcPort));
    }
  }

  // Runs on the agent thread, so a script that captures test state would have to synchronise it.
  Script script_;
  TUDPBlockSocket sock_;
  std::string port_;
  std::atomic<bool> stop_{false};
  // Guards got_, the one container that both threads touch while the agent runs.
  std::mutex mu_;
  std::vector<Datagram> got_;
  std::thread thread_;
};

std::string Response(const TSNMPRec& request) {
  // Built from the request alone: the same version-1 request gives the same bytes again, which
  // lets a test compare a received datagram with a second call.
  TSNMPRec r;
  r.Version = request.Version;
  r.Community = request.Community;
  r.PDUType = kPduResponse;
  r.ID = request.ID;
  for (const TSNMPMib& m : request.SNMPMibList())
    r.MIBAdd(m.OID, "value of " + m.OID, kBerOctetString);
  // Flags stays NoAuthNoPriv, so the message needs no password. MsgID stays 0, so the request's ID
  // also goes out as the msgID.
  if (request.Version == 3) {
    r.AuthEngineID = "agent-engine";
    r.AuthEngineBoots = 3;
    r.AuthEngineTime = request.AuthEngineTime;
    r.UserName = request.UserName;
    r.ContextEngineID = "agent-engine";
  }
  return r.EncodeBuf();
}

// The Report an agent sends to a discovery probe (usmStatsUnknownEngineIDs).
std::string Report(const TSNMPRec& request, int32_t boots, int32_t engineTime) {
  // Zero for both `boots` and `engineTime` plays an agent that tells its engine ID but not yet its
  // time; other values let the discovery finish with this Report.
  TSNMPRec r;
  r.Version = 3;
  r.PDUType = kPduReport;
  r.ID = request.ID;
  r.AuthEngineID = "agent-engine";
  r.AuthEngineBoots = boots;
  r.AuthEngineTime = engineTime;
  r.UserName = request.UserName;
  r.MIBAdd("1.3.6.1.6.3.15.1.1.4.0", "1", kBerCounter32);
  return r.EncodeBuf();
}

// A local port on which nothing listens (bound once, then released).
std::string FreePort() {
  TUDPBlockSocket s;
  s.Bind("127.0.0.1", "0");
  return std::to_string(s.GetLocalSinPort());
}

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  // The steady clock is not moved by changes of the wall clock. The cast drops fractions, 299.9 ms
  // becoming 299, which is one reason why the tests put their lower bounds 10 ms under the
  // time-out.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0)
      .count();
}

TEST(SNMPSendClient, CreateTakesDefaults) {
  TSNMPSend c;
  EXPECT_EQ(c.TargetHost, "127.0.0.1");
  EXPECT_EQ(c.TargetPort, "161");
  EXPECT_EQ(c.IPInterface, "0.0.0.0");
  EXPECT_EQ(c.Timeout, SnmpDefaultTimeout.load());
  EXPECT_EQ(c.UserName, "");
  EXPECT_EQ(c.Password, "");
  EXPECT_EQ(c.Buffer, "");
  EXPECT_EQ(c.HostIP(), "");
  EXPECT_EQ(c.Query().ID, 1);
  EXPECT_EQ(c.Reply().Community, "public");
}

// A client copies the default once: `before` keeps 1234 although the default has moved to 999 by
// the time it is checked. The saved value is put back before the checks so that later tests in the
// process find it unchanged.
TEST(SNMPSendClient, DefaultTimeoutIsTakenAtConstruction) {
  int32_t saved = SnmpDefaultTimeout.load();
  SnmpDefaultTimeout = 1234;
  TSNMPSend before;
  SnmpDefaultTimeout = 999;
  TSNMPSend after;
  SnmpDefaultTimeout = saved;
  EXPECT_EQ(before.Timeout, 1234);
  EXPECT_EQ(after.Timeout, 999);
}

TEST(SNMPSendClient, VersionOneIsOneDatagramEachWay) {
  ScriptedAgent agent([](const TSNMPRec& req, int) { return Response(req); });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 3000;
  c.Query().PDUType = kPduGetRequest;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  c.Query().MIBAdd("1.3.6.1.4.1.32473.4.2.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.HostIP(), "127.0.0.1");
  EXPECT_EQ(c.Reply().PDUType, kPduResponse);
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.4.1.32473.4.2.0"), "value of 1.3.6.1.4.1.32473.4.2.0");
  // EncodeBuf raises the ID after encoding: the datagram carried 1 and the query now stands at 2,
  // the ID that the second request below sends.
  EXPECT_EQ(c.Query().ID, 2);
  auto got = agent.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rec.Version, 0);
  EXPECT_EQ(got[0].rec.MIBCount(), 2);
  EXPECT_NE(got[0].srcPort, 0);
  // The client sends from a port of its own, not from the target port that RecvTrap would bind.
  EXPECT_NE(std::to_string(got[0].srcPort), agent.Port());
  EXPECT_EQ(c.Buffer, Response(got[0].rec));  // the last datagram received

  // The client can be used again (as after dropping a binding), from the same local port.
  c.Query().MIBDelete(0);
  ASSERT_TRUE(c.SendRequest());
  got = agent.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].srcPort, got[0].srcPort);
  EXPECT_EQ(got[1].rec.ID, 2);
}

TEST(SNMPSendClient, SilentAgentTimesOut) {
  ScriptedAgent agent([](const TSNMPRec&, int) { return std::nullopt; });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 300;
  c.Query().PDUType = kPduGetRequest;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  // A marker that no PDU uses. Finding 0 afterwards shows that the request cleared the old reply
  // even though no answer came.
  c.Reply().PDUType = 77;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  int64_t ms = MsSince(t0);
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(c.Reply().PDUType, 0);  // cleared
  EXPECT_EQ(c.HostIP(), "0.0.0.0");
  EXPECT_EQ(c.Sock().LastError(), kSockTimeout);
}

TEST(SNMPSendClient, RefusedPortEndsTheWaitAtOnce) {
  TSNMPSend c;
  c.TargetPort = FreePort();
  // Far longer than the 4000 ms allowed below, so a client that ignored the refusal and waited out
  // its time would fail the test. On loopback the system reports the closed port back to the
  // sending socket.
  c.Timeout = 8000;
  c.Query().PDUType = kPduGetRequest;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  EXPECT_LT(MsSince(t0), 4000);
  EXPECT_EQ(c.Sock().LastError(), ECONNREFUSED);
  EXPECT_EQ(c.HostIP(), "0.0.0.0");
}

TEST(SNMPSendClient, BadTargetFailsWithoutSending) {
  TSNMPSend c;
  // Neither a number nor a known service, so the address cannot be resolved and the request ends
  // before any wait.
  c.TargetPort = "no-such-service-name";
  c.Query().PDUType = kPduGetRequest;
  EXPECT_FALSE(c.SendRequest());
  EXPECT_EQ(c.Sock().LastError(), kSockBadAddress);
}

// A version-1 reply counts only with the request-id of the request: a late answer to an
// earlier request and a stray one, sent first, are passed over and the right one taken;
// answers that never carry the request-id end at the time-out with nothing taken from them.
std::string AnswerWithId(const TSNMPRec& request, int32_t id, const std::string& value) {
  // Version keeps its default 0, so these answers fit version-1 queries only.
  TSNMPRec r;
  r.Community = request.Community;
  r.PDUType = kPduResponse;
  r.ID = id;
  r.MIBAdd("1.3.6.1.2.1.1.1.0", value, kBerOctetString);
  return r.EncodeBuf();
}

// Points the client at `peer` (bound on loopback) with a GetRequest of sysDescr.
void AskSysDescrOf(TSNMPSend& c, const TUDPBlockSocket& peer, int32_t timeoutMs) {
  c.TargetPort = std::to_string(peer.GetLocalSinPort());
  c.Timeout = timeoutMs;
  c.Query().PDUType = kPduGetRequest;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
}

TEST(SNMPSendClient, ReplyWithAnotherRequestIdIsPassedOver) {
  TUDPBlockSocket peer;
  // Bound before the client sends, so the request waits in the socket's queue even if the agent
  // thread starts late.
  ASSERT_TRUE(peer.Bind("127.0.0.1", "0"));
  TSNMPSend c;
  AskSysDescrOf(c, peer, 2000);
  std::thread agent([&] {
    TSNMPRec req;
    // The 3000 ms wait outlasts the client's 2000 ms but is bounded, so the join below returns
    // even if no request comes.
    if (!req.DecodeBuf(peer.RecvPacket(3000))) return;
    const std::string ip = peer.GetRemoteSinIP();
    const std::string port = std::to_string(peer.GetRemoteSinPort());
    // The first request has ID 1, so the three answers carry 0, 8 and 1. All name the same
    // variable, and only the value tells which one was taken.
    peer.SendTo(AnswerWithId(req, req.ID - 1, "late"), ip, port);
    peer.SendTo(AnswerWithId(req, req.ID + 7, "stray"), ip, port);
    peer.SendTo(AnswerWithId(req, req.ID, "current"), ip, port);
  });
  const bool ok = c.SendRequest();
  // Joined before the ASSERT: a failing ASSERT returns from the test, and the thread uses locals
  // by reference and must not be joinable when it is destroyed.
  agent.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.1.0"), "current");
  EXPECT_EQ(c.HostIP(), "127.0.0.1");
}

TEST(SNMPSendClient, OnlyAnswersWithAnotherRequestIdTimeOut) {
  ScriptedAgent agent([](const TSNMPRec& req, int) -> std::optional<std::string> {
    return AnswerWithId(req, req.ID - 1, "late");
  });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 400;
  c.Query().PDUType = kPduGetRequest;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  EXPECT_GE(MsSince(t0), 390);
  // The late answers decode without error and hold one binding each, so an empty list shows that
  // the client clears what it refuses.
  EXPECT_EQ(c.Reply().MIBCount(), 0);
  EXPECT_EQ(c.HostIP(), "0.0.0.0");
}

// The time-out bounds the whole wait: a stray answer that comes late in it does not start
// the wait again.
TEST(SNMPSendClient, AStrayAnswerLateInTheWaitDoesNotLengthenIt) {
  TUDPBlockSocket peer;
  ASSERT_TRUE(peer.Bind("127.0.0.1", "0"));
  TSNMPSend c;
  AskSysDescrOf(c, peer, 700);
  std::thread agent([&] {
    TSNMPRec req;
    if (!req.DecodeBuf(peer.RecvPacket(3000))) return;
    // The stray answer comes 600 ms into a 700 ms wait. A wait bounded as a whole ends near 700,
    // one that started again would end near 1300, and the limit of 1100 lies between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    peer.SendTo(AnswerWithId(req, req.ID - 1, "late"), peer.GetRemoteSinIP(),
                std::to_string(peer.GetRemoteSinPort()));
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  const auto waited = MsSince(t0);
  agent.join();
  EXPECT_GE(waited, 690);
  EXPECT_LT(waited, 1100) << "the wait started again after the stray answer";
}

// A datagram the client cannot decode is passed over and the wait goes on within the
// time-out: a peer that sends junk before the real answer (each kind of junk in turn) does not
// fail the request; one that sends only junk ends at the time-out with nothing taken.
TEST(SNMPSendClient, DatagramsThatDoNotDecodeArePassedOver) {
  // Twenty SEQUENCE objects, one inside the other, well past the eight levels that DecodeBuf
  // accepts in a binding.
  std::string tooDeep = "A";
  for (int i = 0; i < 20; ++i) tooDeep = BerObject(tooDeep, kBerSequence);
  TSNMPRec deep;
  deep.PDUType = kPduResponse;
  deep.MIBAdd("1.3.6.1.2.1.1.1.0", tooDeep, kBerSequence);
  // The byte strings give their lengths because they contain zero bytes, at which a plain C string
  // would end: the first would shrink from three bytes to two.
  const std::string junk[] = {
      std::string("\x02\x01\x00", 3),          // first byte not constructed
      std::string(),                           // an empty datagram
      std::string("\x30\x05\x02\x01\x00", 5),  // shorter than its outer length
      std::string("\x30\x0c\x02\x01\x00\x04\x06public\xa2\x02\x02\x81", 16),  // cut length
      deep.EncodeBuf(),  // a value nested too deep
  };
  for (const std::string& bad : junk) {
    // Names the failing case by its size, since the loop runs the same checks for each kind of
    // junk.
    SCOPED_TRACE(bad.size());
    TUDPBlockSocket peer;
    ASSERT_TRUE(peer.Bind("127.0.0.1", "0"));
    TSNMPSend c;
    AskSysDescrOf(c, peer, 2000);
    std::thread agent([&] {
      TSNMPRec req;
      if (!req.DecodeBuf(peer.RecvPacket(3000))) return;
      const std::string ip = peer.GetRemoteSinIP();
      const std::string port = std::to_string(peer.GetRemoteSinPort());
      peer.SendTo(bad, ip, port);
      const std::string answer = AnswerWithId(req, req.ID, "current");
      // It carries the right request-id and lacks only its last three bytes, so it is refused for
      // being shorter than its outer length and not for its ID.
      peer.SendTo(answer.substr(0, answer.size() - 3), ip, port);  // a cut copy of the answer
      peer.SendTo(answer, ip, port);
    });
    const bool ok = c.SendRequest();
    agent.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.1.0"), "current");
    EXPECT_EQ(c.HostIP(), "127.0.0.1");
  }

  ScriptedAgent agent([](const TSNMPRec&, int) { return std::string("\x02\x01\x00", 3); });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 400;
  c.Query().PDUType = kPduGetRequest;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  EXPECT_GE(MsSince(t0), 390);
  // The last error is that of the wait; the refused datagrams leave no error of their own behind.
  EXPECT_EQ(c.Sock().LastError(), kSockTimeout);
  EXPECT_EQ(c.Reply().MIBCount(), 0);
  EXPECT_EQ(c.HostIP(), "0.0.0.0");
}

// An authenticated version-3 reply that fails its verification (forged without the key) is
// passed over like any datagram that does not decode; the agent's own reply behind it counts.
TEST(SNMPSendClient, VersionThreeReplyFailingVerificationIsPassedOver) {
  TUDPBlockSocket peer;
  ASSERT_TRUE(peer.Bind("127.0.0.1", "0"));
  TSNMPSend c;
  AskSysDescrOf(c, peer, 2000);
  c.Query().Version = 3;
  c.Query().UserName = "bob";
  c.Query().Flags = AuthNoPriv;
  c.Query().AuthMode = AuthSHA1;
  c.Query().Password = "bob's password";
  std::thread agent([&] {
    // Two rounds: the discovery probe, then the request itself. The Report in round 0 has a
    // non-zero engine time, so the client does not ask a second time.
    for (int i = 0; i < 2; ++i) {
      TSNMPRec req;
      // The result is left unchecked because this record holds no password and cannot verify the
      // authenticated request of round 1. The peer only needs the ID for its answers.
      req.DecodeBuf(peer.RecvPacket(3000));
      const std::string ip = peer.GetRemoteSinIP();
      const std::string port = std::to_string(peer.GetRemoteSinPort());
      if (i == 0) {
        peer.SendTo(Report(req, 3, 5000), ip, port);
        continue;
      }
      // The forged reply goes first. User, engine, boots, time and ID are the same in both, so
      // only the key can tell them apart, and the value names the password that was used.
      for (const char* password : {"a guessed password", "bob's password"}) {
        TSNMPRec r;
        r.Version = 3;
        r.PDUType = kPduResponse;
        r.ID = req.ID;
        r.Flags = AuthNoPriv;
        r.AuthMode = AuthSHA1;
        r.Password = password;
        r.AuthEngineID = "agent-engine";
        r.AuthEngineBoots = 3;
        r.AuthEngineTime = 5000;
        r.UserName = "bob";
        r.MIBAdd("1.3.6.1.2.1.1.1.0", std::string("from ") + password, kBerOctetString);
        peer.SendTo(r.EncodeBuf(), ip, port);
      }
    }
  });
  const bool ok = c.SendRequest();
  agent.join();
  ASSERT_TRUE(ok);
  // The accepted reply carried authentication, which ReplyCarriesValues demands when the query
  // went out with it.
  EXPECT_EQ(c.Reply().Flags, AuthNoPriv);
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.1.0"), "from bob's password");
}

TEST(SNMPSendClient, VersionThreeWithEngineTimeInFirstReport) {
  ScriptedAgent agent([](const TSNMPRec& req, int index) -> std::optional<std::string> {
    // A non-zero engine time in the first Report makes one probe enough, hence two datagrams in
    // all.
    if (index == 0) return Report(req, 3, 5000);
    return Response(req);
  });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 3000;
  c.Query().Version = 3;
  c.Query().PDUType = kPduGetRequest;
  c.Query().UserName = "bob";
  c.Query().FlagReportable = true;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  EXPECT_EQ(c.Reply().PDUType, kPduResponse);
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.1.0"), "value of 1.3.6.1.2.1.1.1.0");

  auto got = agent.Received();
  ASSERT_EQ(got.size(), 2u);
  const TSNMPRec& probe = got[0].rec;
  EXPECT_EQ(probe.Version, 3);
  // The probe is sent without the query's user name and bindings; those go out only once the
  // engine is known.
  EXPECT_EQ(probe.UserName, "");
  EXPECT_EQ(probe.AuthEngineID, "");
  EXPECT_EQ(probe.Flags, NoAuthNoPriv);
  EXPECT_TRUE(probe.FlagReportable);
  EXPECT_EQ(probe.ID, 1);
  EXPECT_EQ(probe.MIBCount(), 0);
  const TSNMPRec& request = got[1].rec;
  EXPECT_EQ(request.AuthEngineID, "agent-engine");
  // The test never sets the context engine; the client fills it with the engine ID it discovered.
  EXPECT_EQ(request.ContextEngineID, "agent-engine");
  EXPECT_EQ(request.AuthEngineBoots, 3);
  // The learned time is carried forward by the local time since the Report, so a few seconds of
  // room are left above 5000.
  EXPECT_GE(request.AuthEngineTime, 5000);
  EXPECT_LE(request.AuthEngineTime, 5002);
  EXPECT_EQ(request.UserName, "bob");
  EXPECT_EQ(request.MIBCount(), 1);
  EXPECT_EQ(got[1].srcPort, got[0].srcPort);  // one local port for the whole request
}

TEST(SNMPSendClient, VersionThreeWithoutEngineTimeAsksAgain) {
  ScriptedAgent agent([](const TSNMPRec& req, int index) -> std::optional<std::string> {
    // An engine ID without boots and time, which makes the client send a second question before
    // the request.
    if (index == 0) return Report(req, 0, 0);
    if (index == 1) return Report(req, 4, 777);  // usmStatsNotInTimeWindows with the time
    return Response(req);
  });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 3000;
  c.Query().Version = 3;
  c.Query().PDUType = kPduGetRequest;
  c.Query().UserName = "bob";
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  ASSERT_TRUE(c.SendRequest());
  auto got = agent.Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].rec.UserName, "");
  // The second question names the user and the learned engine but still goes without
  // authentication or bindings, and echoes the zero boots and time of the first Report.
  const TSNMPRec& second = got[1].rec;
  EXPECT_EQ(second.UserName, "bob");
  EXPECT_EQ(second.Flags, NoAuthNoPriv);
  EXPECT_TRUE(second.FlagReportable);
  EXPECT_EQ(second.AuthEngineID, "agent-engine");
  EXPECT_EQ(second.AuthEngineBoots, 0);
  EXPECT_EQ(second.AuthEngineTime, 0);
  EXPECT_EQ(second.ID, 1);
  EXPECT_EQ(second.MIBCount(), 0);
  const TSNMPRec& third = got[2].rec;
  // Boots and time come from the second Report, with the time again moved on by up to two seconds.
  EXPECT_EQ(third.AuthEngineBoots, 4);
  EXPECT_GE(third.AuthEngineTime, 777);
  EXPECT_LE(third.AuthEngineTime, 779);
  EXPECT_EQ(third.AuthEngineID, "agent-engine");
  EXPECT_EQ(got[2].srcPort, got[0].srcPort);
  EXPECT_EQ(got[1].srcPort, got[0].srcPort);
}

TEST(SNMPSendClient, VersionThreeReportToTheRequestIsAReply) {
  // An agent that answers everything with a Report (an unknown user, say).
  ScriptedAgent agent([](const TSNMPRec& req, int) { return Report(req, 2, 100); });
  // The first Report serves the discovery, the second answers the request. SendRequest is true for
  // any accepted answer, so a caller must look at the PDU type or ask ReplyCarriesValues before
  // using values.
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 3000;
  c.Query().Version = 3;
  c.Query().PDUType = kPduGetRequest;
  c.Query().UserName = "nobody";
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kBerNull);
  EXPECT_TRUE(c.SendRequest());
  EXPECT_EQ(c.Reply().PDUType, kPduReport);
  EXPECT_EQ(c.Reply().MIBGet("1.3.6.1.2.1.1.1.0"), "");
  EXPECT_EQ(agent.Received().size(), 2u);
}

TEST(SNMPSendClient, VersionThreeSilentAgentCostsThreeTimeouts) {
  ScriptedAgent agent([](const TSNMPRec&, int) { return std::nullopt; });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 200;
  c.Query().Version = 3;
  c.Query().PDUType = kPduGetRequest;
  c.Query().UserName = "bob";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.SendRequest());
  // Three waits of 200 ms: the probe, the second question and the request, which still goes out
  // although the discovery learned nothing.
  EXPECT_GE(MsSince(t0), 590);
  EXPECT_EQ(agent.Received().size(), 3u);
  EXPECT_EQ(c.Query().AuthEngineID, "");
  EXPECT_EQ(c.Query().AuthEngineTime, 0);
}

TEST(SNMPSendClient, AuthenticatedRequestWithoutPasswordSendsNothing) {
  // An engine time of 50 ends the discovery after one probe, so the failure comes from encoding:
  // no key can be made from the empty password, EncodeBuf returns nothing, and nothing is sent.
  ScriptedAgent agent([](const TSNMPRec& req, int) { return Report(req, 1, 50); });
  TSNMPSend c;
  c.TargetPort = agent.Port();
  c.Timeout = 2000;
  c.Query().Version = 3;
  c.Query().Flags = AuthNoPriv;
  c.Query().PDUType = kPduGetRequest;
  c.Query().UserName = "bob";
  EXPECT_FALSE(c.SendRequest());
  // Only the unauthenticated discovery probe went out.
  EXPECT_EQ(agent.Received().size(), 1u);
}

TEST(SNMPSendClient, TrapSentAndReceived) {
  // The port is chosen beforehand because RecvTrap binds to TargetPort itself and the sender must
  // know the same number.
  std::string port = FreePort();
  TSNMPSend rx;
  rx.IPInterface = "127.0.0.1";
  rx.TargetPort = port;
  rx.Timeout = 5000;
  std::atomic<bool> done{false};
  // A plain bool suffices because it is read only after the join; `done` is atomic because the
  // sending loop polls it while the thread runs.
  bool received = false;
  std::thread t([&] {
    received = rx.RecvTrap();
    done = true;
  });
  TSNMPSend tx;
  tx.TargetPort = port;
  tx.Query().PDUType = kPduTrap;
  tx.Query().OldTrapEnterprise = "1.3.6.1.4.1.32473";
  tx.Query().OldTrapHost = "10.0.0.1";
  tx.Query().OldTrapGen = 6;
  tx.Query().OldTrapSpec = 2;
  // The largest 32-bit value, which would come back as -1 if the ticks passed through a signed
  // field on the way.
  tx.Query().OldTrapTimeTicks = 4294967295u;
  tx.Query().MIBAdd("1.3.6.1.4.1.32473.4.1.0", "1", kBerInteger);
  // The receiver may not be bound yet: send until it has one.
  for (int i = 0; i < 100 && !done; ++i) {
    // The result is ignored, since early traps may find no listener. A hundred rounds of 30 ms
    // give about 3 seconds, inside the receiver's 5.
    tx.SendTrap();
    Sleep(30);
  }
  t.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(rx.HostIP(), "127.0.0.1");
  EXPECT_EQ(rx.Reply().PDUType, kPduTrap);
  EXPECT_EQ(rx.Reply().OldTrapEnterprise, "1.3.6.1.4.1.32473");
  EXPECT_EQ(rx.Reply().OldTrapHost, "10.0.0.1");
  EXPECT_EQ(rx.Reply().OldTrapGen, 6);
  EXPECT_EQ(rx.Reply().OldTrapSpec, 2);
  EXPECT_EQ(rx.Reply().OldTrapTimeTicks, 4294967295u);
  EXPECT_EQ(rx.Reply().MIBGet("1.3.6.1.4.1.32473.4.1.0"), "1");
}

}  // namespace
}  // namespace kv
