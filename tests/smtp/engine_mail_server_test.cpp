// The engine's mail thread against a real SMTP server (aiosmtpd): a mail queued with a
// company's account arrives over STARTTLS with its header lines byte for byte, its "\n"
// escapes as line breaks and its Czech letters in the charset the header names; a mail the
// server refuses is logged and dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/delivery/mailthread.h"
#include "platform/datetime.h"
#include "platform/test_program_env.h"
#include "platform/text.h"
#include "tests/support/smtp_env.h"

namespace kv {
namespace {

// Each test queues one mail through the static PripravZpravu, lets the running TMailThread deliver
// it, and waits for Handled() to reach 1 before it looks at any result. The outcome is then read
// from two places: the .eml file the server keeps under KV_SMTP_MAIL, and sms_email.log in the
// fixture's temporary folder. The clock is a manual one, so the Date header can be compared
// exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class EngineMailServer : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = kv::testing::ReadSmtpEnv(KV_SMTP_ENV_FILE);
    ASSERT_FALSE(env_["KV_SMTP_STARTTLS_PORT"].empty())
        << "the smtp fixture has not run (no " << KV_SMTP_ENV_FILE << ")";
    LogEmailSms.store(true);
    thread_ = std::make_unique<TMailThread>();
    thread_->Start();
  }
  void TearDown() override {
    thread_->Stop();
    thread_.reset();
    LogEmailSms.store(false);
  }
  // Queued says only that the mail was taken over. The login happens later on the thread, so a
  // wrong password gives the same result here.
  TQueueResult Queue(const std::string& body, const std::string& to, const std::string& password) {
    return TMailThread::PripravZpravu(
        body, to, "127.0.0.1", static_cast<uint16_t>(StrToIntDef(env_["KV_SMTP_STARTTLS_PORT"], 0)),
        "Alarm <alarm@kvarlon.test>", "V\xC3\xBDpadek R1", env_["KV_SMTP_USER"], password);
  }

  std::map<std::string, std::string> env_;
  ScopedTempFolder dir_;
  ManualClock clock_{46387.75};
  std::unique_ptr<TMailThread> thread_;
  // The two scopes stand after dir_ and clock_, which they use, and so are destroyed before them.
  // They also go before thread_ would, which is why TearDown stops and resets the thread itself.
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(EngineMailServer, ArrivesByteForByteInTheNamedCharset) {
  const std::string rcpt = "engine-alert@kvarlon.test";
  // The "\\n" is a backslash and an n, two characters, not a line break. The literal is split
  // before "d" because d is a hex digit and would be read as part of \xAD.
  const std::string body =
      "Router R1 neodpov\xC3\xAD"
      "d\xC3\xA1\\n.te\xC4\x8Dka\\n\\nkonec";
  ASSERT_EQ(Queue(body, rcpt, env_["KV_SMTP_PASSWORD"]), TQueueResult::Queued);
  ASSERT_TRUE(kv::testing::WaitUntil([&] { return thread_->Handled() == 1; }, 20000));
  // Each Czech letter shrinks from two UTF-8 bytes to one: C3 AD becomes ED, C4 8D becomes E8. The
  // line starting with a dot is stored with its single dot.
  const std::string want =
      "Content-Type: text/plain;charset=\"ISO-8859-2\"\r\n"
      "From: Alarm <alarm@kvarlon.test>\r\n"
      "To: " +
      rcpt +
      "\r\n"
      "Date: " +
      FormatRfc822(clock_.Now()) +
      "\r\n"
      "Subject: V\xFDpadek R1\r\n"
      "X-mailer: KVarlon smtpsend\r\n"
      "\r\n"
      "Router R1 neodpov\xED"
      "d\xE1\r\n"
      ".te\xE8ka\r\n"
      "\r\n"
      "konec\r\n";
  EXPECT_EQ(ReadFile(env_["KV_SMTP_MAIL"] + "/starttls/" + rcpt + ".eml"), want);
  auto log = kv::testing::LogTexts(dir_.Path(), "sms_email.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("Sending e-mail " + rcpt + ", ")) << log[0];
}

TEST_F(EngineMailServer, ARefusedMailIsLoggedAndDropped) {
  const std::string rcpt = "engine-refused@kvarlon.test";
  ASSERT_EQ(Queue("wrong account", rcpt, "not the password"), TQueueResult::Queued);
  // A refused mail counts as handled too, so this wait ends without a delivery.
  ASSERT_TRUE(kv::testing::WaitUntil([&] { return thread_->Handled() == 1; }, 20000));
  EXPECT_FALSE(std::filesystem::exists(env_["KV_SMTP_MAIL"] + "/starttls/" + rcpt + ".eml"));
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_EQ(kv::testing::LogTexts(dir_.Path(), "sms_email.log"),
            std::vector<std::string>{"Error by sending e-mail " + rcpt + ", wrong account"});
}

}  // namespace
}  // namespace kv
