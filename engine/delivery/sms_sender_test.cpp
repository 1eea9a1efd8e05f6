// The SMS sender against scripted modems over TCP: one table of modem behaviours, each case
// with the exact bytes every modem received on each connection and the log lines; then the
// queue's own rules (the text, the number, the bound of 199).
#include "engine/delivery/sms_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/delivery/scripted_modem.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

using kv::testing::LogTexts;
using kv::testing::TModemBehaviour;
using kv::testing::TScriptedModem;

const std::string kInit = "AT\r\nATZ\r\nAT&f0e0\r\nAT+CMGF=1\r\nAT+CMEE=2\r\n";
std::string Cmgs(const std::string& number) {
  return "AT+CMGS=\"" + number + "\"\r\n";
}
std::string Sms(const std::string& number, const std::string& text) {
  return Cmgs(number) + text + "\x1A\r\n";
}
std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A gateway of a case: a scripted modem, or a port where nothing listens.
struct TGateway {
  std::unique_ptr<TScriptedModem> modem;
  std::string ip = "127.0.0.1", port;
};

class SmsSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    SmsRing.Reset();
  }
  void TearDown() override { SmsRing.Reset(); }

  // Lets the modems answer all that the sender wrote (bounded: a modem that closed never
  // reads the rest), then runs one tick.
  void Step(TSmsMailThread& t, std::vector<TGateway>& gws) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (;;) {
      uint64_t done = 0;
      for (auto& g : gws)
        if (g.modem) done += g.modem->Processed();
      if (done >= t.BytesSent || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    t.Tick();
  }
  // Ticks until the ring is empty and the connection closed; the number of ticks.
  int Run(TSmsMailThread& t, std::vector<TGateway>& gws, int maxTicks = 3000) {
    int n = 0;
    while (n < maxTicks && (!SmsRing.Empty() || t.SmsActive)) {
      Step(t, gws);
      ++n;
    }
    Step(t, gws);  // the modems take the last bytes
    return n;
  }
  std::vector<std::string> Log() { return LogTexts(dir_.Path(), "sms_email.log"); }

  ScopedTempFolder dir_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

struct TEntryCase {
  int gateway;
  std::string number, text;
};
struct TModemCase {
  const char* name;
  std::vector<std::pair<bool, TModemBehaviour>> gateways;  // (listens, behaviour)
  std::vector<TEntryCase> entries;
  // Per gateway: the bytes of each connection.
  std::vector<std::vector<std::string>> received;
  std::vector<std::string> log;
  const char* secondIp = "127.0.0.1";  // address of gateway 1
};

TEST_F(SmsSenderTest, DialogueWithEveryModemBehaviour) {
  const std::string n1 = "+420600111222", n2 = "+420777000111";
  auto nak = [](const std::string& port, const std::string& num, const char* ip = "127.0.0.1") {
    return "Error by sending of SMS(AT-NAK) : IP=" + std::string(ip) + " Port=" + port +
           " Num=" + num;
  };
  auto notOk = [](const std::string& port, const std::string& num) {
    return "Error by sending of SMS(NOT-OK) : IP=127.0.0.1 Port=" + port + " Num=" + num;
  };
  // Ports are known only once the modems listen; "{0}" and "{1}" in the log lines stand for
  // the ports of gateways 0 and 1.
  const std::vector<TModemCase> cases = {
      {"answers everything, two texts for one number",
       {{true, TModemBehaviour::AnswersAll}},
       {{0, n1, "Hello"}, {0, n1, "second text"}},
       {{kInit + Sms(n1, "Hello") + Sms(n1, "second text")}},
       {}},
      {"never answers, the next entry starts afresh",
       {{true, TModemBehaviour::NeverAnswers}, {true, TModemBehaviour::AnswersAll}},
       {{0, n1, "lost"}, {0, n2, "lost too"}, {1, n1, "sent"}},
       {{Times(4, "AT\r\n"), Times(4, "AT\r\n")}, {{kInit + Sms(n1, "sent")}}},
       {nak("{0}", n1), nak("{0}", n2)}},
      {"refuses the connection",
       {{false, TModemBehaviour::AnswersAll}, {true, TModemBehaviour::AnswersAll}},
       {{0, n1, "lost"}, {1, n2, "sent"}},
       {{}, {kInit + Sms(n2, "sent")}},
       {nak("{0}", n1)}},
      {"closes after the first SMS",
       {{true, TModemBehaviour::ClosesAfterFirstSms}},
       {{0, n1, "one"}, {0, n1, "two"}},
       {{kInit + Sms(n1, "one"), kInit + Sms(n1, "two")}},
       {}},
      {"ERROR then OK",
       {{true, TModemBehaviour::ErrorThenOk}},
       {{0, n1, "retried"}},
       {{kInit + Sms(n1, "retried") + kInit + Sms(n1, "retried")}},
       {}},
      {"ERROR twice",
       {{true, TModemBehaviour::ErrorTwice}},
       {{0, n1, "refused"}, {0, n2, "next"}},
       {{kInit + Sms(n1, "refused") + kInit + Sms(n1, "refused") + Sms(n2, "next")}},
       {notOk("{0}", n1)}},
      {"+CMS ERROR before the prompt for ever",
       {{true, TModemBehaviour::CmsErrorForever}, {true, TModemBehaviour::AnswersAll}},
       {{0, n1, "never"}, {1, n2, "sent"}},
       {{Times(4, kInit + Cmgs(n1))}, {kInit + Sms(n2, "sent")}},
       {notOk("{0}", n1)}},
      {"a second entry to another gateway",
       {{true, TModemBehaviour::AnswersAll}, {true, TModemBehaviour::AnswersAll}},
       {{0, n1, "first"}, {1, n2, "second"}},
       {{kInit + Sms(n1, "first")}, {Sms(n2, "second")}},
       {},
       "127.0.0.2"},
      {"the same host on another port",
       {{true, TModemBehaviour::AnswersAll}, {true, TModemBehaviour::AnswersAll}},
       {{0, n1, "first"}, {1, n2, "second"}, {1, n1, "third"}},
       {{kInit + Sms(n1, "first")}, {Sms(n2, "second") + Sms(n1, "third")}},
       {}},
      {"a backslash and Ctrl-Z in the text",
       {{true, TModemBehaviour::AnswersAll}},
       {{0, n1, "C:\\dir\\file \x1A end\x1B"}},
       {{kInit + Sms(n1, "C:/dir/file   end ")}},
       {}},
      {"Czech letters in the gateway's code page",
       {{true, TModemBehaviour::AnswersAll}},
       {{0, n1,
         "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88"}},
       {{kInit + Sms(n1, "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2")}},
       {}},
  };
  for (const TModemCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmsRing.Reset();
    std::vector<TGateway> gws(c.gateways.size());
    for (size_t i = 0; i < gws.size(); ++i) {
      std::string ip = i == 1 ? c.secondIp : "127.0.0.1";
      gws[i].ip = ip;
      if (c.gateways[i].first) {
        gws[i].modem = std::make_unique<TScriptedModem>(c.gateways[i].second, ip);
        gws[i].port = gws[i].modem->Port();
      } else {
        gws[i].port = IntToStr(kv::testing::FreeTcpPort());
      }
    }
    std::filesystem::remove(dir_ / "sms_email.log");
    TSmsMailThread t;
    t.RecvWaitMs = 5;
    for (const TEntryCase& e : c.entries)
      ASSERT_EQ(
          TSmsMailThread::PripravZpravu(e.text, e.number, gws[e.gateway].ip, gws[e.gateway].port),
          TQueueResult::Queued);
    Run(t, gws);
    EXPECT_TRUE(SmsRing.Empty());
    EXPECT_FALSE(t.SmsActive);
    for (size_t i = 0; i < gws.size(); ++i) {
      std::vector<std::string> got =
          gws[i].modem ? gws[i].modem->Received() : std::vector<std::string>{};
      EXPECT_EQ(got, c.received[i]) << "gateway " << i;
    }
    std::vector<std::string> want;
    for (std::string line : c.log) {
      line = StringReplaceAll(line, "{0}", gws[0].port);
      if (gws.size() > 1) line = StringReplaceAll(line, "{1}", gws[1].port);
      want.push_back(line);
    }
    EXPECT_EQ(Log(), want);
  }
}

TEST_F(SmsSenderTest, ANumberWithAQuoteOrAControlByteIsRefusedAndTheNextOneSent) {
  TScriptedModem modem(TModemBehaviour::AnswersAll);
  TSmsMailThread t;
  t.RecvWaitMs = 5;
  EXPECT_EQ(TSmsMailThread::PripravZpravu("x", "+420\"600", "127.0.0.1", modem.Port()),
            TQueueResult::Refused);
  EXPECT_EQ(TSmsMailThread::PripravZpravu("x", "+420\r\n600", "127.0.0.1", modem.Port()),
            TQueueResult::Refused);
  EXPECT_EQ(TSmsMailThread::PripravZpravu("x", "", "127.0.0.1", modem.Port()),
            TQueueResult::Refused);
  EXPECT_EQ(TSmsMailThread::PripravZpravu("good", "+420600", "127.0.0.1", modem.Port()),
            TQueueResult::Queued);
  for (int i = 0; i < 500 && (!SmsRing.Empty() || t.SmsActive); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.Tick();
  }
  ASSERT_TRUE(kv::testing::WaitUntil([&] { return modem.Processed() >= t.BytesSent; }));
  EXPECT_EQ(modem.Received(), std::vector<std::string>{kInit + Sms("+420600", "good")});
  const std::string where = " : IP=127.0.0.1 Port=" + modem.Port() + " Num=";
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"SMS not queued, unusable number" + where + "+420\"600",
                                      "SMS not queued, unusable number" + where + "+420??600",
                                      "SMS not queued, unusable number" + where}));
}

TEST_F(SmsSenderTest, TheRingHolds199AndRefusesMoreWithALogLine) {
  for (int i = 0; i < 199; ++i)
    ASSERT_EQ(TSmsMailThread::PripravZpravu("t" + IntToStr(i), "+1", "10.0.0.1", "23"),
              TQueueResult::Queued);
  EXPECT_EQ(TSmsMailThread::PripravZpravu("one too many", "+1", "10.0.0.1", "23"),
            TQueueResult::Full);
  EXPECT_EQ(SmsRing.Waiting(), 199);
  EXPECT_EQ(Log(),
            std::vector<std::string>{
                "SMS queue full, SMS not queued : IP=10.0.0.1 Port=23 Num=+1, one too many"});
  EXPECT_EQ(SmsRing.Front()->Obsah, "t0");
}

TEST_F(SmsSenderTest, ATextTooLongForOneCommandLineIsCutAndTheCutLogged) {
  ASSERT_EQ(TSmsMailThread::PripravZpravu(std::string(1200, 'x'), "+1", "10.0.0.1", "23"),
            TQueueResult::Queued);
  EXPECT_EQ(SmsRing.Front()->Obsah, std::string(995, 'x'));
  EXPECT_EQ(Log(), std::vector<std::string>{
                       "SMS text cut to 995 characters : IP=10.0.0.1 Port=23 Num=+1"});
}

TEST(PrepareSmsText, CutsAtACharacterBoundaryToOneCommandLine) {
  bool cut = true;
  EXPECT_EQ(PrepareSmsText("a\\b\tc\x1A\x1B\x7F\r\nd", cut), "a/b c   \r\nd");
  EXPECT_FALSE(cut);
  std::string exact(995, 'x');
  EXPECT_EQ(PrepareSmsText(exact, cut), exact);
  EXPECT_FALSE(cut);
  EXPECT_EQ(PrepareSmsText(exact + "y", cut), exact);
  EXPECT_TRUE(cut);
  // Two-byte letters: 995 of them fit (one byte each in the code page), never half of one.
  std::string letters;
  for (int i = 0; i < 1000; ++i) letters += "\xC5\x99";
  std::string got = PrepareSmsText(letters, cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(got.size(), 995u * 2);
  EXPECT_EQ(ConvertCharset(got, "UTF-8", kSmsCharset).size(), 995u);
}

TEST(UsableSmsNumber, RefusesWhatCannotStandBetweenTheQuotes) {
  EXPECT_TRUE(UsableSmsNumber("+420600111222"));
  EXPECT_TRUE(UsableSmsNumber(std::string(986, '1')));
  EXPECT_FALSE(UsableSmsNumber(std::string(987, '1')));
  for (const char* bad : {"", "\"", "12\"3", "1\r", "1\x1A", "\x7F"})
    EXPECT_FALSE(UsableSmsNumber(bad)) << bad;
}

TEST_F(SmsSenderTest, AStopEndsAConnectThatGetsNoAnswerAtOnce) {
  // A gateway whose queue is full leaves the connect unanswered.
  TTCPBlockSocket listener;
  ASSERT_TRUE(listener.Bind("127.0.0.1", "0"));
  ASSERT_TRUE(listener.Listen(0));
  const std::string port = IntToStr(listener.GetLocalSinPort());
  std::vector<std::unique_ptr<TTCPBlockSocket>> fillers;
  for (int i = 0; i < 3; ++i) {
    auto s = std::make_unique<TTCPBlockSocket>();
    s->Bind("127.0.0.1", "0");
    fillers.push_back(std::move(s));
  }
  std::vector<std::thread> connects;
  for (auto& s : fillers) connects.emplace_back([&s, &port] { s->Connect("127.0.0.1", port); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto t = std::make_unique<TSmsMailThread>();
  ASSERT_EQ(TSmsMailThread::PripravZpravu("x", "+1", "127.0.0.1", port), TQueueResult::Queued);
  t->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // inside the connect
  auto t0 = std::chrono::steady_clock::now();
  t->Stop();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_LT(ms, 1000);
  t.reset();
  listener.CloseSocket();
  for (auto& s : fillers) s->CloseSocket();
  for (auto& c : connects) c.join();
}

}  // namespace
}  // namespace kv
