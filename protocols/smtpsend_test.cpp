// The SMTP client's pieces: server text, addresses, the message pieces, reply parsing, the
// enhanced codes and the single commands (the whole conversations are in the dialogue test).
#include "protocols/smtpsend.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "platform/datetime.h"
#include "protocols/smtp_script_server.h"

namespace kv {
namespace {

TEST(SmtpHelpers, ServerTextGivesHostAndPort) {
  struct {
    const char* server;
    const char* host;
    const char* port;
  } cases[] = {
      {"mail.x.cz", "mail.x.cz", "25"},
      {"mail.x.cz:", "mail.x.cz", "25"},
      {"mail.x.cz:  ", "mail.x.cz", "25"},
      {"mail.x.cz:587", "mail.x.cz", "587"},
      {"  10.0.0.5 : 2525 ", "10.0.0.5", "2525"},
      {"a:b:c", "a", "b:c"},
      {"", "", "25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    std::string host = "x", port = "x";
    SplitSmtpServer(c.server, host, port);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(SmtpHelpers, AddressOfDisplayNameOrBareAddress) {
  struct {
    const char* text;
    const char* address;
  } cases[] = {
      {"a@x.cz", "a@x.cz"},
      {"  a@x.cz ", "a@x.cz"},
      {"Alarm <alarm@x.cz>", "alarm@x.cz"},
      {"\"Doe, John\" < john@x.cz > trailing", "john@x.cz"},
      {"<a@x.cz", "a@x.cz"},
      {"a@x.cz> rest", "a@x.cz"},
      {"<>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MailAddress(c.text), c.address) << c.text;
}

TEST(SmtpHelpers, RecipientsSplitAtCommasOutsideQuotes) {
  struct {
    const char* text;
    std::vector<std::string> addresses;
  } cases[] = {
      {"a@x.cz", {"a@x.cz"}},
      {"a@x.cz,\"Doe, John\" <john@x.cz>", {"a@x.cz", "john@x.cz"}},
      {" a@x.cz , , b@x.cz ,", {"a@x.cz", "b@x.cz"}},
      {"\"a,b\" <c@x.cz>, \"d\" <e@x.cz>", {"c@x.cz", "e@x.cz"}},
      {"\"unclosed, a@x.cz, b@x.cz", {"\"unclosed, a@x.cz, b@x.cz"}},
      {" , <> ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitRecipients(c.text), c.addresses) << c.text;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

TEST(SmtpMessage, LinesAreSplitAndDotsDoubled) {
  std::vector<std::string> lines = {"a",    ".",     ".x",   "b\r\nc", "d\ne",
                                    "f\rg", "h\r\n", "\n\r", "x.y"};
  EXPECT_EQ(Joined(TSMTPSend::DataPieces(lines)),
            "a\r\n..\r\n..x\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\n\r\n\r\n\r\n\r\nx.y\r\n");
  EXPECT_TRUE(TSMTPSend::DataPieces({}).empty());
}

TEST(SmtpMessage, PiecesGatherWholeLinesUnder1500Bytes) {
  std::vector<std::string> lines(30, std::string(98, 'x'));  // 100 bytes with CR LF
  std::vector<std::string> pieces = TSMTPSend::DataPieces(lines);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 1400u);
  EXPECT_EQ(pieces[1].size(), 1400u);
  EXPECT_EQ(pieces[2].size(), 200u);

  // A line of its own above the limit goes alone, between its neighbours' pieces.
  std::string longLine(3000, 'y');
  pieces = TSMTPSend::DataPieces({"short", longLine, "tail"});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "short\r\n");
  EXPECT_EQ(pieces[1], longLine + "\r\n");
  EXPECT_EQ(pieces[2], "tail\r\n");

  // 1497 bytes pending plus a 3-byte line reaches 1500: the pending text goes first.
  pieces = TSMTPSend::DataPieces({std::string(1495, 'z'), "a"});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], "a\r\n");
}

TEST(SmtpMessage, GoesOutInTheCharsetTheHeaderNames) {
  // "Příliš žluťoučký kůň" in ISO-8859-2, as iconv gives it.
  const std::string latin2 =
      "\x50\xf8\xed\x6c\x69\xb9\x20\xbe\x6c\x75\xbb\x6f\x75\xe8\x6b\xfd\x20\x6b\xf9\xf2";
  EXPECT_EQ(Joined(TSMTPSend::DataPieces({"Příliš žluťoučký kůň"})), latin2 + "\r\n");
  EXPECT_EQ(TSMTPSend::MessageSize({"Příliš žluťoučký kůň", ""}),
            static_cast<int64_t>(latin2.size() + 4));
  EXPECT_EQ(TSMTPSend::MessageSize(
                {"From: a@b", "Subject: t", "", "Hello", ".", "multi\r\n.\r\n..two\r\nend"}),
            57);
}

TEST(SmtpClient, DefaultsOfANewClient) {
  TSMTPSend smtp;
  EXPECT_EQ(smtp.TargetHost, "127.0.0.1");
  EXPECT_EQ(smtp.TargetPort, "25");
  EXPECT_EQ(smtp.IPInterface, "0.0.0.0");
  EXPECT_EQ(smtp.Timeout, 60000);
  EXPECT_EQ(smtp.SystemName(), TBlockSocket::LocalName());
  EXPECT_EQ(smtp.ResultCode(), 0);
  EXPECT_TRUE(smtp.ESMTPcap().empty());
  EXPECT_EQ(smtp.EnhCode1() + smtp.EnhCode2() + smtp.EnhCode3(), 0);
}

// Runs `client` against a scripted server that greets, accepts EHLO with `caps` and then
// plays `more`; checks that the script was played without a difference.
template <typename F>
void Converse(const std::string& caps, const std::vector<TSmtpStep>& more, F client) {
  std::vector<TSmtpStep> steps = {{"", "220 mail.test\r\n"}, {"EHLO {host}", caps}};
  steps.insert(steps.end(), more.begin(), more.end());
  TScriptedSmtpServer server(steps);
  server.Start();
  {
    TSMTPSend smtp;
    smtp.TargetPort = server.Port();
    smtp.Timeout = 2000;
    ASSERT_TRUE(smtp.Login());
    client(smtp);
  }
  server.WaitFor();
  for (const std::string& f : server.Failures()) ADD_FAILURE() << f;
}

TEST(SmtpClient, RepliesAndTheirEnhancedCodes) {
  struct TReply {
    std::string reply;  // as sent, CR LF included
    int code, e1, e2, e3;
    size_t lines;
    std::string last;
    std::string enhText;
  } cases[] = {
      {"250 2.0.0 Ok\r\n", 250, 2, 0, 0, 1, "250 2.0.0 Ok", "Success-Other undefined Status"},
      {"250 Ok\r\n", 250, 0, 0, 0, 1, "250 Ok", "?\?\?-Other undefined Status"},
      {"250-2.1.0 first\r\n250-second\r\n250 third\r\n", 250, 2, 1, 0, 3, "250 third",
       "Success-Other address status"},
      {"250-a-b\r\n250 done\r\n", 250, 0, 0, 0, 2, "250 done", ""},
      {"250 a-b\r\n", 250, 0, 0, 0, 1, "250 a-b", ""},
      {"250x-y\r\n", 250, 0, 0, 0, 1, "250x-y", ""},
      {"550 5.1.1 <x@x.cz>: Recipient address rejected\r\n", 550, 5, 1, 1, 1, "",
       "Permanent Failure-Bad destination mailbox address"},
      {"452 4.5.3 Too many recipients\r\n", 452, 4, 5, 3, 1, "",
       "Persistent Transient Failure-Too many recipients"},
      {"250 3.0.0 odd class\r\n", 250, 3, 0, 0, 1, "", "?\?\?-Other undefined Status"},
      {"250 2.9.9 unknown pair\r\n", 250, 2, 9, 9, 1, "", "Success-"},
      {"250 2.x.y letters\r\n", 250, 2, 0, 0, 1, "", ""},
      {"250 2.-4.-1 signs\r\n", 250, 2, 0, 0, 1, "", ""},
      {"250 5.+1.-0 signs\r\n", 250, 5, 1, 0, 1, "", ""},
      {"250 2.1.0\r\n", 250, 2, 1, 0, 1, "", ""},
      {"250 0.1.0 zero class\r\n", 250, 0, 0, 0, 1, "", ""},
      {"250 22.1.0 long class\r\n", 250, 0, 0, 0, 1, "", ""},
      {"250 2.1234.0 long subject\r\n", 250, 0, 0, 0, 1, "", ""},
      {"250 2.1.1234 long detail\r\n", 250, 0, 0, 0, 1, "", ""},
      {"250 2.1\r\n", 250, 0, 0, 0, 1, "", ""},
      {"25\r\n", 0, 0, 0, 0, 1, "25", ""},
      {"abc def\r\n", 0, 0, 0, 0, 1, "abc def", ""},
  };
  std::vector<TSmtpStep> steps;
  for (const TReply& r : cases) steps.push_back({"NOOP", r.reply});
  Converse("250 mail.test\r\n", steps, [&](TSMTPSend& smtp) {
    for (const TReply& r : cases) {
      SCOPED_TRACE(r.reply);
      EXPECT_EQ(smtp.NoOp(), r.code >= 200 && r.code <= 299);
      EXPECT_EQ(smtp.ResultCode(), r.code);
      EXPECT_EQ(smtp.EnhCode1(), r.e1);
      EXPECT_EQ(smtp.EnhCode2(), r.e2);
      EXPECT_EQ(smtp.EnhCode3(), r.e3);
      EXPECT_EQ(smtp.FullResult().size(), r.lines);
      if (!r.last.empty()) {
        EXPECT_EQ(smtp.ResultString(), r.last);
      }
      if (!r.enhText.empty()) {
        EXPECT_EQ(smtp.EnhCodeString(), r.enhText);
      }
    }
  });
}

TEST(SmtpClient, EveryEnhancedCodeHasItsOwnTitle) {
  const std::vector<std::pair<int, int>> ranges = {{0, 0}, {1, 8}, {2, 4}, {3, 5},
                                                   {4, 7}, {5, 5}, {6, 5}, {7, 7}};
  std::vector<std::string> keys;
  for (auto [subject, last] : ranges)
    for (int d = 0; d <= last; ++d) keys.push_back(IntToStr(subject) + "." + IntToStr(d));
  ASSERT_EQ(keys.size(), 49u);
  std::vector<TSmtpStep> steps;
  for (const std::string& k : keys) steps.push_back({"NOOP", "250 2." + k + " x\r\n"});
  const std::pair<const char*, const char*> quoted[] = {
      {"0.0", "Other undefined Status"},
      {"1.1", "Bad destination mailbox address"},
      {"1.6", "Mailbox has moved"},
      {"2.2", "Mailbox full"},
      {"2.3", "Message Length exceeds administrative limit"},
      {"4.3", "Routing server failure"},
      {"4.5", "Network congestion"},
      {"5.3", "Too many recipients"},
      {"7.1", "Delivery not authorized, message refused"},
      {"7.7", "Message integrity failure"},
  };
  Converse("250 mail.test\r\n", steps, [&](TSMTPSend& smtp) {
    std::set<std::string> titles;
    for (const std::string& k : keys) {
      ASSERT_TRUE(smtp.NoOp()) << k;
      std::string text = smtp.EnhCodeString();
      ASSERT_EQ(text.rfind("Success-", 0), 0u) << k;
      std::string title = text.substr(8);
      EXPECT_FALSE(title.empty()) << k;
      EXPECT_TRUE(titles.insert(title).second) << k << " repeats " << title;
      for (auto [key, want] : quoted) {
        if (k == key) {
          EXPECT_EQ(title, want);
        }
      }
    }
  });
}

TEST(SmtpClient, CapabilitiesAndSize) {
  Converse("250-mail.test\r\n250-size 10240000\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN\r\n", {},
           [](TSMTPSend& smtp) {
             EXPECT_TRUE(smtp.ESMTP());
             EXPECT_EQ(smtp.ESMTPcap(),
                       (std::vector<std::string>{"size 10240000", "8BITMIME", "AUTH PLAIN LOGIN"}));
             EXPECT_TRUE(smtp.ESMTPSize());
             EXPECT_EQ(smtp.MaxSize(), 10240000);
             EXPECT_EQ(smtp.FindCap("auth"), "AUTH PLAIN LOGIN");
             EXPECT_EQ(smtp.FindCap("8bit"), "8BITMIME");
             EXPECT_EQ(smtp.FindCap("STARTTLS"), "");
             EXPECT_FALSE(smtp.AuthDone());
           });
  Converse("250-mail.test\r\n250 SIZE\r\n",
           {{"MAIL FROM:<a@x.cz> SIZE=99", "250 Ok\r\n"}, {"MAIL FROM:<a@x.cz>", "250 Ok\r\n"}},
           [](TSMTPSend& smtp) {
             EXPECT_TRUE(smtp.ESMTPSize());
             EXPECT_EQ(smtp.MaxSize(), 0);
             EXPECT_TRUE(smtp.MailFrom("a@x.cz", 99));
             EXPECT_TRUE(smtp.MailFrom("a@x.cz", 0));
           });
  Converse("250 mail.test\r\n", {{"MAIL FROM:<a@x.cz>", "250 Ok\r\n"}}, [](TSMTPSend& smtp) {
    EXPECT_FALSE(smtp.ESMTPSize());
    EXPECT_TRUE(smtp.MailFrom("a@x.cz", 99));
  });
}

TEST(SmtpClient, SingleCommands) {
  Converse("250 mail.test\r\n",
           {{"RSET", "250 2.0.0 Ok\r\n"},
            {"NOOP", "250 2.0.0 Ok\r\n"},
            {"ETRN x.cz", "250 Queuing started\r\n"},
            {"ETRN y.cz", "458 Unable to queue messages\r\n"},
            {"VRFY bob", "252 2.0.0 Cannot VRFY user\r\n"},
            {"VRFY nobody", "550 5.1.1 No such user\r\n"},
            {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"},
            {"RCPT TO:<b@x.cz>", "450 4.2.0 Try later\r\n"},
            {"QUIT", "221 2.0.0 Bye\r\n"}},
           [](TSMTPSend& smtp) {
             EXPECT_TRUE(smtp.Reset());
             EXPECT_TRUE(smtp.NoOp());
             EXPECT_TRUE(smtp.Etrn("x.cz"));
             EXPECT_FALSE(smtp.Etrn("y.cz"));
             EXPECT_TRUE(smtp.Verify("bob"));
             EXPECT_FALSE(smtp.Verify("nobody"));
             // Arguments with a line break never reach the server.
             EXPECT_FALSE(smtp.Etrn("x.cz\r\nRSET"));
             EXPECT_FALSE(smtp.Verify("bob\nRSET"));
             EXPECT_FALSE(smtp.MailFrom("a@x.cz\rRSET", 0));
             EXPECT_FALSE(smtp.MailTo("a@x.cz\nRSET"));
             // Not announced: nothing is sent.
             EXPECT_FALSE(smtp.StartTLS());
             EXPECT_TRUE(smtp.MailTo("a@x.cz"));
             EXPECT_FALSE(smtp.MailTo("b@x.cz"));
             EXPECT_TRUE(smtp.Logout());
             EXPECT_FALSE(smtp.Sock().IsOpen());
           });
  Converse("250 mail.test\r\n", {{"QUIT", "500 what\r\n"}}, [](TSMTPSend& smtp) {
    EXPECT_FALSE(smtp.Logout());
    EXPECT_FALSE(smtp.Sock().IsOpen());
  });
}

TEST(SmtpClient, ReplyThatNeverComesEndsTheStep) {
  Converse("250 mail.test\r\n", {{"NOOP", ""}}, [](TSMTPSend& smtp) {
    smtp.Timeout = 200;
    EXPECT_FALSE(smtp.NoOp());
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_EQ(smtp.Sock().LastError(), kSockTimeout);
  });
}

TEST(SmtpClient, BindsTheLocalInterfaceAndSendsTheSystemName) {
  TScriptedSmtpServer server({{"", "220 mail.test\r\n"},
                              {"EHLO relay.kvarlon.test", "250 mail.test\r\n"},
                              {"QUIT", "221 Bye\r\n"}});
  server.Start();
  {
    TSMTPSend smtp;
    smtp.TargetPort = server.Port();
    smtp.IPInterface = "127.0.0.2";
    smtp.SetSystemName("relay.kvarlon.test");
    ASSERT_TRUE(smtp.Login());
    EXPECT_EQ(smtp.Sock().GetLocalSinIP(), "127.0.0.2");
    EXPECT_TRUE(smtp.Logout());
  }
  server.WaitFor();
  for (const std::string& f : server.Failures()) ADD_FAILURE() << f;
}

TEST(SmtpClient, LoginFailsWithoutAServer) {
  std::string port;
  {
    TTCPBlockSocket s;
    s.Bind("127.0.0.1", "0");
    port = IntToStr(s.GetLocalSinPort());
  }
  TSMTPSend smtp;
  smtp.TargetPort = port;
  EXPECT_FALSE(smtp.Login());
  EXPECT_NE(smtp.Sock().LastError(), 0);
}

// A server that misbehaves without end: `play` gets the accepted connection and keeps
// sending until it fails or `stop` is set.
class TEndlessPeer {
 public:
  explicit TEndlessPeer(std::function<void(TTCPBlockSocket&, std::atomic<bool>&)> play) {
    listener_.Bind("127.0.0.1", "0");
    listener_.Listen(1);
    thread_ = std::thread([this, play] {
      if (!listener_.CanRead(5000)) return;
      TTCPBlockSocket conn;
      conn.Adopt(listener_.Accept());
      conn.SetTimeout(5000);
      play(conn, stop_);
    });
  }
  ~TEndlessPeer() {
    stop_ = true;
    thread_.join();
  }
  std::string Port() const { return IntToStr(listener_.GetLocalSinPort()); }

 private:
  TTCPBlockSocket listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int64_t CpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

struct TLoginRun {
  bool ok;
  int64_t wallMs, cpuMs;
};

TLoginRun TimedLogin(TSMTPSend& smtp) {
  auto start = std::chrono::steady_clock::now();
  int64_t cpu = CpuMs();
  bool ok = smtp.Login();
  TLoginRun r{ok,
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              CpuMs() - cpu};
  ::testing::Test::RecordProperty("login_ms",
                                  IntToStr(r.wallMs) + " wall, " + IntToStr(r.cpuMs) + " cpu");
  return r;
}

// A server that sends "2" bytes without a line end, fast or slowly: the greeting fails at
// the line bound or at the time-out, with little CPU.
TEST(SmtpClient, GreetingWithoutLineEndEndsAtTheBoundOrTheTimeOut) {
  {
    TEndlessPeer peer([](TTCPBlockSocket& c, std::atomic<bool>& stop) {
      const std::string chunk(1 << 16, '2');
      while (!stop && c.SendString(chunk)) {
      }
    });
    TSMTPSend smtp;
    smtp.TargetPort = peer.Port();
    smtp.Timeout = 3000;
    TLoginRun r = TimedLogin(smtp);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_LT(r.wallMs, 1000) << "the bound of a reply ends it, not the time-out";
    EXPECT_LT(r.cpuMs, 500);
    EXPECT_FALSE(smtp.Sock().IsOpen());
  }
  {
    TEndlessPeer peer([](TTCPBlockSocket& c, std::atomic<bool>& stop) {
      while (!stop && c.SendString("2")) Sleep(5);
    });
    TSMTPSend smtp;
    smtp.TargetPort = peer.Port();
    smtp.Timeout = 500;
    TLoginRun r = TimedLogin(smtp);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(smtp.Sock().LastError(), kSockTimeout);
    EXPECT_GE(r.wallMs, 450);
    EXPECT_LT(r.wallMs, 1500);
    EXPECT_LT(r.cpuMs, 250);
  }
}

// A reply of continuation lines without end: the reply fails at its bound of lines, with
// its lines kept within the bound of bytes, and the conversation ends.
TEST(SmtpClient, EndlessContinuationLinesEndTheReplyAtItsBound) {
  for (const std::string& line :
       {std::string("250-x\r\n"), "250-" + std::string(500, 'y') + "\r\n"}) {
    SCOPED_TRACE(line.size());
    TEndlessPeer peer([&line](TTCPBlockSocket& c, std::atomic<bool>& stop) {
      if (!c.SendString("220 mail.test\r\n") || c.RecvString(5000).empty()) return;
      std::string chunk;
      while (chunk.size() < 65536) chunk += line;
      while (!stop && c.SendString(chunk)) {
      }
    });
    TSMTPSend smtp;
    smtp.TargetPort = peer.Port();
    smtp.Timeout = 3000;
    TLoginRun r = TimedLogin(smtp);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_LE(smtp.FullResult().size(), kMaxReplyLines);
    EXPECT_LT(r.wallMs, 1000);
    EXPECT_LT(r.cpuMs, 500);
    EXPECT_FALSE(smtp.Sock().IsOpen());
  }
}

// A server that announces STARTTLS and then never answers the TLS hello: the handshake ends
// at the client's time-out.
TEST(SmtpClient, SilentTlsHandshakeEndsAtTheTimeOut) {
  TEndlessPeer peer([](TTCPBlockSocket& c, std::atomic<bool>& stop) {
    c.SendString("220 mail.test\r\n");
    if (c.RecvString(5000).empty()) return;
    c.SendString("250-mail.test\r\n250 STARTTLS\r\n");
    if (c.RecvString(5000) != "STARTTLS") return;
    c.SendString("220 go ahead\r\n");
    while (!stop) Sleep(10);
  });
  TSMTPSend smtp;
  smtp.TargetPort = peer.Port();
  smtp.Timeout = 400;
  TLoginRun r = TimedLogin(smtp);
  EXPECT_FALSE(r.ok);
  EXPECT_GE(r.wallMs, 350);
  EXPECT_LT(r.wallMs, 1500);
}

}  // namespace
}  // namespace kv
