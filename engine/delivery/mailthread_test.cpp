// The mail ring and its queueing operation, the message lines, and the mail thread against a
// scripted SMTP server: the lines byte for byte, a failed send logged and dropped, and a stop
// that ends a conversation with a silent server at once.
#include "engine/delivery/mailthread.h"
#include "engine/delivery/sms_sender.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "platform/test_program_env.h"
#include "watchdog/mail_test_server.h"

namespace kv {
namespace {

using kv::testing::LogTexts;
using kv::testing::WaitUntil;

class MailRingTest : public ::testing::Test {
 protected:
  void SetUp() override { MailRingReset(); }
  void TearDown() override { MailRingReset(); }
  static TQueueResult Queue(const std::string& obs, const std::string& kam = "ops@example.net",
                            const std::string& host = "127.0.0.1") {
    return TMailThread::PripravZpravu(obs, kam, host, 2525, "kv@example.net", "KVarlon", "user",
                                      "secret");
  }
  ScopedTempFolder dir_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST_F(MailRingTest, QueuesAllEightValues) {
  ASSERT_EQ(TMailThread::PripravZpravu("Body\\ntext", "a@x,b@y", "smtp.local", 587, "from@x",
                                       "Subject", "u", "p"),
            TQueueResult::Queued);
  EXPECT_EQ(MailRingWaiting(), 1);
  TDefVyslZpravaMail m;
  ASSERT_TRUE(MailRingPeek(m));
  EXPECT_EQ(m.Obsah, "Body\\ntext");
  EXPECT_EQ(m.Kam, "a@x,b@y");
  EXPECT_EQ(m.smtp_hostname, "smtp.local");
  EXPECT_EQ(m.smtp_port, 587);
  EXPECT_EQ(m.smtp_from, "from@x");
  EXPECT_EQ(m.smtp_sub, "Subject");
  EXPECT_EQ(m.smtp_user, "u");
  EXPECT_EQ(m.smtp_psw, "p");
  // Peek leaves it; Drop releases it.
  EXPECT_EQ(MailRingWaiting(), 1);
  MailRingDrop();
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_FALSE(MailRingPeek(m));
  MailRingDrop();  // nothing to drop on an empty ring
  EXPECT_EQ(MailRingWaiting(), 0);
}

TEST_F(MailRingTest, RefusesEmptyAndNullValues) {
  struct Case {
    const char* obs;
    const char* kam;
    const char* host;
  } cases[] = {
      {"", "a@x", "h"},      {"   ", "a@x", "h"},     {"null", "a@x", "h"},  {" NuLl ", "a@x", "h"},
      {"body", "", "h"},     {"body", "   ", "h"},    {"body", "NULL", "h"}, {"body", "a@x", ""},
      {"body", "a@x", "  "}, {"body", "a@x", "Null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Queue(c.obs, c.kam, c.host), TQueueResult::Refused)
        << c.obs << "|" << c.kam << "|" << c.host;
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_TRUE(LogTexts(dir_.Path(), "sms_email.log").empty());  // refused without a trace
  // A word that only contains null is a body like any other.
  EXPECT_EQ(Queue("nullable"), TQueueResult::Queued);
}

TEST_F(MailRingTest, HoldsAtMost199AndLogsTheRefusal) {
  for (int i = 0; i < 199; ++i) ASSERT_EQ(Queue("m" + std::to_string(i)), TQueueResult::Queued);
  EXPECT_EQ(MailRingWaiting(), 199);
  EXPECT_EQ(Queue("the 200th"), TQueueResult::Full);
  EXPECT_EQ(
      LogTexts(dir_.Path(), "sms_email.log"),
      std::vector<std::string>{"E-mail queue full, e-mail not queued ops@example.net, the 200th"});
  TDefVyslZpravaMail m;
  ASSERT_TRUE(MailRingPeek(m));
  EXPECT_EQ(m.Obsah, "m0");
  MailRingDrop();
  EXPECT_EQ(Queue("one more"), TQueueResult::Queued);
  EXPECT_EQ(Queue("and no more"), TQueueResult::Full);
  for (int i = 1; i < 199; ++i) {
    ASSERT_TRUE(MailRingPeek(m));
    EXPECT_EQ(m.Obsah, "m" + std::to_string(i));
    MailRingDrop();
  }
  ASSERT_TRUE(MailRingPeek(m));
  EXPECT_EQ(m.Obsah, "one more");
  MailRingDrop();
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_EQ(MailRing.WriteIdx(), 0);  // 200 entries written: the index went round
}

TEST(ExpandLineBreaks, ReplacesEveryBackslashN) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\\nb\\nc", "a\r\nb\r\nc"},
      {"\\n\\n", "\r\n\r\n"},
      {"a\\\\nb", "a\\\r\nb"},
      {"\\\\nn", "\\\r\nn"},  // no new pair forms around a replacement
      {"end\\", "end\\"},
      {"\\t stays", "\\t stays"},
  };
  for (auto& c : cases) EXPECT_EQ(ExpandLineBreaks(c.first), c.second) << c.first;
}

TEST(BuildMailLines, HeaderValuesStayOneLine) {
  ManualClock clock{46000.25};
  SetClock(&clock);
  auto lines = BuildMailLines("a@x\r\nBcc: evil@y", "ops@x\nX: y", "Sub\rject", "b\\nc");
  SetClock(nullptr);
  const std::vector<std::string> want = {"Content-Type: text/plain;charset=\"ISO-8859-2\"",
                                         "From: a@x  Bcc: evil@y",
                                         "To: ops@x X: y",
                                         "Date: " + FormatRfc822(46000.25),
                                         "Subject: Sub ject",
                                         "X-mailer: KVarlon smtpsend",
                                         "",
                                         "b\r\nc"};
  EXPECT_EQ(lines, want);
}

class MailThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    MailRingReset();
    LogEmailSms.store(false);
  }
  void TearDown() override {
    StopSmsMailThreads();
    if (thread_) thread_->Stop();
    thread_.reset();
    MailRingReset();
    LogEmailSms.store(false);
  }
  void StartThread() {
    thread_ = std::make_unique<TMailThread>();
    thread_->Start();
  }
  TQueueResult Queue(const std::string& body, const std::string& to = "ops@example.net") {
    return TMailThread::PripravZpravu(body, to, "127.0.0.1",
                                      static_cast<uint16_t>(StrToIntDef(server_.Port(), 0)),
                                      "KVarlon <kv@example.net>",
                                      "Alarm \xC4\x8C"
                                      "R1",
                                      "user", "secret");
  }
  std::vector<std::string> Log() { return LogTexts(dir_.Path(), "sms_email.log"); }

  ScopedTempFolder dir_;
  ManualClock clock_{46000.5};
  watchdog::TTestSmtpServer server_;
  std::unique_ptr<TMailThread> thread_;
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(MailThreadTest, SendsTheLinesByteForByteInTheNamedCharset) {
  LogEmailSms.store(true);
  StartThread();
  const std::string body =
      "Router R1 neodpov\xC3\xAD"
      "d\xC3\xA1\\n\xC5\xBEluťoučký kůň\\n.dot";
  ASSERT_EQ(Queue(body, "ops@example.net,boss@example.net"), TQueueResult::Queued);
  ASSERT_TRUE(WaitUntil([&] { return thread_->Handled() == 1; }));
  auto mails = server_.Mails();
  ASSERT_EQ(mails.size(), 1u);
  const std::string want =
      "Content-Type: text/plain;charset=\"ISO-8859-2\"\r\n"
      "From: KVarlon <kv@example.net>\r\n"
      "To: ops@example.net,boss@example.net\r\n"
      "Date: " +
      FormatRfc822(clock_.Now()) +
      "\r\n"
      "Subject: Alarm \xC8R1\r\n"
      "X-mailer: KVarlon smtpsend\r\n"
      "\r\n"
      "Router R1 neodpov\xED"
      "d\xE1\r\n" +
      ConvertCharset("\xC5\xBEluťoučký kůň", "UTF-8", "ISO-8859-2") + "\r\n.dot\r\n";
  EXPECT_EQ(mails[0], want);
  // The log is written in the code page of the process locale.
  EXPECT_EQ(Log(), std::vector<std::string>{"Sending e-mail ops@example.net,boss@example.net, " +
                                            Utf8ToAnsi(body)});
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_EQ(thread_->StavMail, 0);
}

TEST_F(MailThreadTest, AFailedSendIsLoggedAndDroppedAndTheNextOneGoes) {
  server_.Refuse = true;
  StartThread();
  ASSERT_EQ(Queue("first"), TQueueResult::Queued);
  ASSERT_TRUE(WaitUntil([&] { return thread_->Handled() == 1; }));
  server_.Refuse = false;
  ASSERT_EQ(Queue("second"), TQueueResult::Queued);
  ASSERT_TRUE(WaitUntil([&] { return thread_->Handled() == 2; }));
  auto mails = server_.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].ends_with("\r\n\r\nsecond\r\n"));
  EXPECT_EQ(server_.Connections(), 2);  // no retry of the first
  // Only the failure is logged while LogEmailSms is off.
  EXPECT_EQ(Log(), std::vector<std::string>{"Error by sending e-mail ops@example.net, first"});
}

TEST_F(MailThreadTest, StopEndsAConversationWithASilentServerAtOnce) {
  server_.Silent = true;
  StartSmsMailThreads();
  ASSERT_EQ(Queue("never answered"), TQueueResult::Queued);
  ASSERT_TRUE(WaitUntil([&] { return server_.Connections() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  StopSmsMailThreads();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_LT(ms, 1500);
  EXPECT_EQ(MailThread, nullptr);
  EXPECT_EQ(SmsMailThread, nullptr);
}

TEST_F(MailThreadTest, StartSmsMailThreadsEmptiesBothRings) {
  ASSERT_EQ(Queue("left from before"), TQueueResult::Queued);
  ASSERT_EQ(TSmsMailThread::PripravZpravu("sms", "+420600000000", "127.0.0.1", "1"),
            TQueueResult::Queued);
  server_.Silent = true;  // nothing may reach the server
  StartSmsMailThreads();
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_EQ(SmsRing.Waiting(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  StopSmsMailThreads();
  EXPECT_EQ(server_.Connections(), 0);
}

}  // namespace
}  // namespace kv
