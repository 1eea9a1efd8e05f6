/*
 * Tests the escape expansion, the retry pauses, the ring and the mail thread, the last against a
 * local SMTP test server. The thread tests move the program's clock by hand, so retry pauses of
 * many seconds pass at once, while waiting for the other thread uses real time through WaitUntil.
 * The ring, the clock and the program folder are global, so the fixtures set them up before each
 * test and put them back afterwards.
 */
#include "watchdog/mail_sender.h"
#include "platform/text.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "watchdog/globals.h"
#include "watchdog/mail_test_server.h"

namespace kv::watchdog {
namespace {

// Milliseconds of real time (the tests drive the program's clock).
uint32_t RealTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Polls about once a millisecond of real time, as the program's clock does not move by itself
// here. The last call gives the condition one more chance after the final sleep.
bool WaitUntil(const std::function<bool()>& cond, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

TEST(ExpandLineBreaks, ReplacesBackslashN) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\\nb", "a\r\nb"},
      {"\\n\\n", "\r\n\r\n"},
      {"a\\\\nb", "a\\\r\nb"},  // the second backslash and n make the pair
      {"end\\", "end\\"},
      {"\\t stays", "\\t stays"},
      {"n\\", "n\\"},
  };
  for (auto& c : cases) EXPECT_EQ(ExpandLineBreaks(c.first), c.second) << c.first;
}

TEST(MailRetryPause, GrowsToACeiling) {
  // Seven failures would give 640000 and are cut to 600000. The largest count shows that the
  // doubling stops at the ceiling instead of looping four billion times.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 10000}, {2, 20000}, {3, 40000}, {6, 320000}, {7, 600000}, {50, 600000}, {~0u, 600000}};
  for (auto& c : cases) EXPECT_EQ(MailRetryPause(c.first), c.second) << c.first;
}

class MailQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolder(dir.Path());  // where a refusal is logged
    ResetMailQueue();
  }
  void TearDown() override {
    ResetMailQueue();
    SetProgramFolder("");
  }
  ScopedTempFolder dir;
};

TEST_F(MailQueueTest, AnEmptyRecipientQueuesNothing) {
  EXPECT_FALSE(TMailThread::PripravZpravu("text", ""));
  EXPECT_EQ(MailQueueWaiting(), 0);
  EXPECT_TRUE(TMailThread::PripravZpravu("", "a@example.invalid"));  // an empty body is a mail
  EXPECT_EQ(MailQueueWaiting(), 1);
}

TEST_F(MailQueueTest, AFullRingRefusesTheNewMailAndKeepsTheWaitingOnes) {
  // Start near the end of the ring so that the indices wrap.
  MailQueue.Reset(150);
  // No mail thread runs, so the test is writer and reader in one. The 199 mails take slots 150 to
  // 199 and then 0 to 148; slot 149 stays free, as a full ring keeps one slot empty.
  for (int i = 0; i < kMailQueueSize - 1; ++i)
    ASSERT_TRUE(TMailThread::PripravZpravu("mail " + IntToStr(i), "to")) << i;
  EXPECT_EQ(MailQueueWaiting(), 199);
  EXPECT_FALSE(TMailThread::PripravZpravu("one too many", "to"));
  EXPECT_EQ(MailQueueWaiting(), 199);
  for (int i = 0; i < kMailQueueSize - 1; ++i)
    EXPECT_EQ(MailQueue.Slot((150 + i) % kMailQueueSize).Obsah, "mail " + IntToStr(i));
  std::string log;
  ReadFileBytes(dir / "WacthKVL.log", log);
  EXPECT_NE(log.find("Mail queue full, mail not queued: one too many"), std::string::npos);
  // Once the reader has taken one, one more fits.
  MailQueue.Drop();
  EXPECT_TRUE(TMailThread::PripravZpravu("next", "to"));
  // Dropping the head freed slot 150, and the new mail went into 149, the slot that had been
  // empty.
  EXPECT_EQ(MailQueue.Slot(149).Obsah, "next");
  EXPECT_EQ(MailQueueWaiting(), 199);
}

class MailThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    SetProgramFolder(dir.Path());
    SetClock(&clock);
    ResetMailQueue();
    std::lock_guard<std::mutex> l(EventsCfgLock);
    EventsCfg = TEventsCfg{};
    EventsCfg.EmailIp = "127.0.0.1";
    EventsCfg.EmailPort = server.Port();
    EventsCfg.Emailod = "watchdog@example.invalid";
    EventsCfg.EmailKam = "admin@example.invalid";
    EventsCfg.EmailSub = "KVarlon watchdog";
    EventsCfg.EmailUzivJmeno = "user";
    EventsCfg.EmailHeslo = "secret";
  }
  void TearDown() override {
    // The thread goes first, since it still uses the ring, the clock and the server.
    thread.reset();
    ResetMailQueue();
    SetClock(nullptr);
    SetProgramFolder("");
  }
  void StartThread() { thread = std::make_unique<TMailThread>(); }

  ScopedTempFolder dir;
  ManualClock clock{46000.5};
  TTestSmtpServer server;
  std::unique_ptr<TMailThread> thread;
};

TEST_F(MailThreadTest, SendsTheHeaderLinesAndTheBodyWithLineBreaks) {
  StartThread();
  // The literal is split because a hex escape takes in all hex digits that follow, and the d and e
  // would be read as part of \xA1. The doubled backslash puts a backslash and an n into the body,
  // not a line break.
  ASSERT_TRUE(
      TMailThread::PripravZpravu("first line\\nsecond \xC5\x99\xC3\xA1"
                                 "dek",
                                 "admin@example.invalid"));
  ASSERT_TRUE(WaitUntil([&] { return thread->Delivered() == 1; }));
  auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  // The clock stands still, so the Date computed here is the one the mail thread wrote.
  const std::string expected =
      "Content-Type: text/plain;charset=\"ISO-8859-2\"\r\n"
      "From: watchdog@example.invalid\r\n"
      "To: admin@example.invalid\r\n"
      "Date: " +
      FormatRfc822(clock.Now()) +
      "\r\n"
      "Subject: KVarlon watchdog\r\n"
      "X-mailer: KVarlon smtpsend\r\n"
      "\r\n"
      "first line\r\n"
      "second " +
      ConvertCharset(
          "\xC5\x99\xC3\xA1"
          "dek",
          "UTF-8", "ISO-8859-2") +
      "\r\n";
  EXPECT_EQ(mails[0], expected);
  EXPECT_EQ(MailQueueWaiting(), 0);
  EXPECT_EQ(thread->StavMail(), 0);
}

TEST_F(MailThreadTest, AFailedMailIsRetriedAtAGrowingPaceAndTheNextOneWaits) {
  server.Refuse = true;
  StartThread();
  ASSERT_TRUE(TMailThread::PripravZpravu("A", "admin@example.invalid"));
  ASSERT_TRUE(TMailThread::PripravZpravu("B", "admin@example.invalid"));
  // Attempts rises before the send, so it alone does not prove that the attempt is over. StavMail
  // returns to 0 after the failure's tick is stored; moving the clock earlier could shift the
  // start of the pause.
  ASSERT_TRUE(WaitUntil([&] { return thread->Attempts() == 1 && thread->StavMail() == 0; }));
  // While the clock stands still, the failed mail is not tried again.
  usleep(100000);
  EXPECT_EQ(thread->Attempts(), 1u);
  // 9999 ms is one short of the first pause; the next millisecond reaches 10000 and the retry is
  // due. The second pause is probed the same way with 19999 and 1.
  clock.Advance(9999);
  usleep(50000);
  EXPECT_EQ(thread->Attempts(), 1u);
  clock.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return thread->Attempts() == 2 && thread->StavMail() == 0; }));
  clock.Advance(19999);
  usleep(50000);
  EXPECT_EQ(thread->Attempts(), 2u);
  clock.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return thread->Attempts() == 3 && thread->StavMail() == 0; }));
  EXPECT_TRUE(server.Mails().empty());
  EXPECT_EQ(MailQueueWaiting(), 2);  // A still at the head, B behind it
  EXPECT_EQ(server.Connections(), 3);

  // The server takes mail again: A goes at the next attempt and B right after it.
  server.Refuse = false;
  // Exactly the pause after three failures. B needs no further advance, because A's delivery sets
  // the failure count back to 0.
  clock.Advance(40000);
  ASSERT_TRUE(WaitUntil([&] { return thread->Delivered() == 2; }));
  auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_TRUE(mails[0].ends_with("\r\n\r\nA\r\n")) << mails[0];
  EXPECT_TRUE(mails[1].ends_with("\r\n\r\nB\r\n")) << mails[1];
  EXPECT_EQ(thread->Attempts(), 5u);
  EXPECT_EQ(MailQueueWaiting(), 0);
}

TEST_F(MailThreadTest, TheSettingsAreTakenWhenEachMailIsSent) {
  StartThread();
  ASSERT_TRUE(TMailThread::PripravZpravu("one", "admin@example.invalid"));
  ASSERT_TRUE(WaitUntil([&] { return thread->Delivered() == 1; }));
  {
    std::lock_guard<std::mutex> l(EventsCfgLock);
    EventsCfg.EmailSub = "changed subject";
  }
  // The recipient travels with the mail in the ring, while the subject comes from EventsCfg at
  // sending.
  ASSERT_TRUE(TMailThread::PripravZpravu("two", "other@example.invalid"));
  ASSERT_TRUE(WaitUntil([&] { return thread->Delivered() == 2; }));
  auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find("\r\nSubject: KVarlon watchdog\r\n"), std::string::npos);
  EXPECT_NE(mails[1].find("\r\nSubject: changed subject\r\n"), std::string::npos);
  EXPECT_NE(mails[1].find("\r\nTo: other@example.invalid\r\n"), std::string::npos);
}

TEST_F(MailThreadTest, WithoutAServerTheMailStaysQueued) {
  {
    std::lock_guard<std::mutex> l(EventsCfgLock);
    EventsCfg.EmailIp = "";
  }
  StartThread();
  ASSERT_TRUE(TMailThread::PripravZpravu("kept", "admin@example.invalid"));
  ASSERT_TRUE(WaitUntil([&] { return thread->Attempts() == 1 && thread->StavMail() == 0; }));
  EXPECT_EQ(MailQueueWaiting(), 1);
  EXPECT_EQ(thread->Delivered(), 0u);
  EXPECT_EQ(server.Connections(), 0);
  // Nothing of the mail is logged.
  std::string log;
  ReadFileBytes(dir / "WacthKVL.log", log);
  EXPECT_EQ(log, "");
}

TEST_F(MailThreadTest, StartAlertThreadsEmptiesTheQueueAndStopEndsTheThread) {
  ASSERT_TRUE(TMailThread::PripravZpravu("left from before", "admin@example.invalid"));
  StartAlertThreads();
  ASSERT_NE(MailThread, nullptr);
  // Holds as soon as StartAlertThreads returns, because the constructor empties the ring before it
  // starts the thread.
  EXPECT_EQ(MailQueueWaiting(), 0);
  ASSERT_TRUE(TMailThread::PripravZpravu("new", "admin@example.invalid"));
  ASSERT_TRUE(WaitUntil([&] { return MailThread->Delivered() == 1; }));
  StopAlertThreads();
  EXPECT_EQ(MailThread, nullptr);
  ASSERT_EQ(server.Mails().size(), 1u);
  EXPECT_TRUE(server.Mails()[0].ends_with("\r\n\r\nnew\r\n"));
}

TEST_F(MailThreadTest, StopEndsAConversationWithASilentServerAtOnce) {
  server.Silent = true;
  StartAlertThreads();
  ASSERT_TRUE(TMailThread::PripravZpravu("never answered", "admin@example.invalid"));
  ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 1; }));
  // Gives the thread real time to get from the connect into waiting for the server's reply.
  usleep(100000);
  const uint32_t t0 = RealTickCount();
  StopAlertThreads();
  // Measured in real time; the unsigned difference stays right even if the tick count wraps in
  // between.
  EXPECT_LT(RealTickCount() - t0, 1500u);
  EXPECT_EQ(MailThread, nullptr);
  EXPECT_EQ(MailQueueWaiting(), 1);  // the mail stays queued
}

}  // namespace
}  // namespace kv::watchdog
