// The mail ring and its queueing operation.
#include "engine/mailthread.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/globals.h"

namespace kv {
namespace {

class MailRingTest : public ::testing::Test {
 protected:
  void SetUp() override { MailRingReset(); }
  void TearDown() override { MailRingReset(); }
  static bool Queue(const std::string& obs, const std::string& kam = "ops@example.net",
                    const std::string& host = "127.0.0.1") {
    return TMailThread::PripravZpravu(obs, kam, host, 2525, "kv@example.net", "KVarlon",
                                      "user", "secret");
  }
};

TEST_F(MailRingTest, QueuesAllEightValues) {
  ASSERT_TRUE(TMailThread::PripravZpravu("Body\\ntext", "a@x,b@y", "smtp.local", 587, "from@x",
                                         "Subject", "u", "p"));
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
      {"", "a@x", "h"},      {"   ", "a@x", "h"},   {"null", "a@x", "h"}, {" NuLl ", "a@x", "h"},
      {"body", "", "h"},     {"body", "   ", "h"},  {"body", "NULL", "h"}, {"body", "a@x", ""},
      {"body", "a@x", "  "}, {"body", "a@x", "Null"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(Queue(c.obs, c.kam, c.host)) << c.obs << "|" << c.kam << "|" << c.host;
  EXPECT_EQ(MailRingWaiting(), 0);
  // A word that only contains null is a body like any other.
  EXPECT_TRUE(Queue("nullable"));
}

TEST_F(MailRingTest, HoldsAtMost199AndWraps) {
  for (int i = 0; i < 199; ++i) ASSERT_TRUE(Queue("m" + std::to_string(i))) << i;
  EXPECT_EQ(MailRingWaiting(), 199);
  EXPECT_FALSE(Queue("the 200th"));
  TDefVyslZpravaMail m;
  ASSERT_TRUE(MailRingPeek(m));
  EXPECT_EQ(m.Obsah, "m0");
  MailRingDrop();
  EXPECT_TRUE(Queue("one more"));
  EXPECT_FALSE(Queue("and no more"));
  // Take them all in order, across the wrap from 199 to 0.
  for (int i = 1; i < 199; ++i) {
    ASSERT_TRUE(MailRingPeek(m));
    EXPECT_EQ(m.Obsah, "m" + std::to_string(i));
    MailRingDrop();
  }
  ASSERT_TRUE(MailRingPeek(m));
  EXPECT_EQ(m.Obsah, "one more");
  MailRingDrop();
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_EQ(MailWriteIdx.load(), 0);  // 200 entries written: the index went round
}

TEST_F(MailRingTest, OneProducerOneConsumerLoseNothing) {
  constexpr int kCount = 20000;
  std::thread consumer([] {
    int next = 0;
    TDefVyslZpravaMail m;
    while (next < kCount) {
      if (!MailRingPeek(m)) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_EQ(m.Obsah, "mail " + std::to_string(next));
      ASSERT_EQ(m.smtp_port, 2525);
      MailRingDrop();
      ++next;
    }
  });
  for (int i = 0; i < kCount;) {
    if (Queue("mail " + std::to_string(i)))
      ++i;
    else
      std::this_thread::yield();
  }
  consumer.join();
  EXPECT_EQ(MailRingWaiting(), 0);
}

}  // namespace
}  // namespace kv
