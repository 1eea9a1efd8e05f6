// The watchdog's mail thread against a real SMTP server (aiosmtpd of the `smtp` fixture,
// tests/support/smtp_fixture.sh): STARTTLS, AUTH, and a login that is refused until the
// password in the settings is corrected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "platform/text.h"
#include "tests/support/smtp_env.h"
#include "watchdog/globals.h"
#include "watchdog/mail_sender.h"
#include "watchdog_test_util.h"

namespace kv::watchdog {
namespace {

using testing::WaitUntil;

class MailServer : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    env = kv::testing::ReadSmtpEnv(KV_SMTP_ENV_FILE);
    ASSERT_FALSE(env["KV_SMTP_STARTTLS_PORT"].empty())
        << "the smtp fixture has not run (no " << KV_SMTP_ENV_FILE << ")";
    ResetMailQueue();
    // The server files each mail under its recipient, so the address must be unique: the process
    // id separates concurrent runs, the serial separates tests within one run.
    rcpt = "watchdog-" + IntToStr(getpid()) + "-" + IntToStr(++serial) + "@kvarlon.test";
    std::lock_guard<std::mutex> l(EventsCfgLock);
    EventsCfg = TEventsCfg{};
    EventsCfg.EmailIp = "127.0.0.1";
    EventsCfg.EmailPort = env["KV_SMTP_STARTTLS_PORT"];
    EventsCfg.Emailod = "K_Varlon <watchdog@kvarlon.test>";
    EventsCfg.EmailSub = "KVarlon watchdog";
    EventsCfg.EmailUzivJmeno = env["KV_SMTP_USER"];
    EventsCfg.EmailHeslo = env["KV_SMTP_PASSWORD"];
  }
  void TearDown() override {
    // The threads stop first, since they use the queue that is reset next and the clock and folder
    // that are destroyed after this.
    StopAlertThreads();
    ResetMailQueue();
  }
  // The tests count on an empty text while no file with this extension exists for the recipient.
  std::string Stored(const char* ext) {
    std::string s;
    ReadFileBytes(env["KV_SMTP_MAIL"] + "/starttls/" + rcpt + ext, s);
    return s;
  }

  // Static because gtest builds a new fixture object for each test; a plain member would give
  // every test the same number.
  static inline int serial = 0;
  std::map<std::string, std::string> env;
  // Order matters here: `folder` takes its path from `dir` and `clockScope` refers to `clock`, so
  // each scope is declared after, and destroyed before, what it uses.
  ScopedTempFolder dir;
  ManualClock clock{46000.25};
  ScopedProgramFolder folder{dir.Path()};
  ScopedClock clockScope{clock};
  std::string rcpt;
};

TEST_F(MailServer, DeliversOverStartTlsWithTheAccount) {
  StartAlertThreads();
  // The text holds a backslash and an "n", not a line feed; the stored mail must show CRLF in that
  // place.
  ASSERT_TRUE(TMailThread::PripravZpravu("time_diff=0,num_poll=0,num_trap=0\\nsecond line", rcpt));
  ASSERT_TRUE(WaitUntil([&] { return MailThread->Delivered() == 1; }, 20000));
  // The Date line can be compared exactly because the manual clock is not advanced in this test.
  const std::string expected =
      "Content-Type: text/plain;charset=\"ISO-8859-2\"\r\n"
      "From: K_Varlon <watchdog@kvarlon.test>\r\n"
      "To: " +
      rcpt +
      "\r\n"
      "Date: " +
      FormatRfc822(clock.Now()) +
      "\r\n"
      "Subject: KVarlon watchdog\r\n"
      "X-mailer: KVarlon smtpsend\r\n"
      "\r\n"
      "time_diff=0,num_poll=0,num_trap=0\r\n"
      "second line\r\n";
  EXPECT_EQ(Stored(".eml"), expected);
  // Spaces are removed so that the searches don't depend on how the JSON is laid out.
  std::string e = StringReplaceAll(Stored(".json"), " ", "");
  EXPECT_NE(e.find("\"mail_from\":\"watchdog@kvarlon.test\""), std::string::npos) << e;
  EXPECT_NE(e.find("\"tls\":true"), std::string::npos) << e;
  EXPECT_NE(e.find("\"login\":\"" + env["KV_SMTP_USER"] + "\""), std::string::npos) << e;
}

TEST_F(MailServer, ARefusedLoginIsRetriedUntilTheSettingsAreRight) {
  {
    std::lock_guard<std::mutex> l(EventsCfgLock);
    EventsCfg.EmailHeslo = "wrong";
  }
  StartAlertThreads();
  ASSERT_TRUE(TMailThread::PripravZpravu("first", rcpt));
  // The attempt count alone could be seen while the attempt is still under way, so the state must
  // be back at 0 too.
  ASSERT_TRUE(
      WaitUntil([&] { return MailThread->Attempts() == 1 && MailThread->StavMail() == 0; }, 20000));
  EXPECT_EQ(MailThread->Delivered(), 0u);
  EXPECT_EQ(MailQueueWaiting(), 1);
  EXPECT_EQ(Stored(".eml"), "");
  {
    std::lock_guard<std::mutex> l(EventsCfgLock);
    EventsCfg.EmailHeslo = env["KV_SMTP_PASSWORD"];
  }
  // The retry delay runs on the manual clock, so real waiting would not bring the second attempt.
  clock.Advance(kMailFirstRetryMs);
  ASSERT_TRUE(WaitUntil([&] { return MailThread->Delivered() == 1; }, 20000));
  EXPECT_EQ(MailThread->Attempts(), 2u);
  EXPECT_TRUE(Stored(".eml").ends_with("\r\n\r\nfirst\r\n"));
}

}  // namespace
}  // namespace kv::watchdog
