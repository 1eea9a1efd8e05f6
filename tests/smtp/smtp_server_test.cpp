// The mail client against real servers: aiosmtpd (STARTTLS with a certificate made for the
// run, AUTH PLAIN and LOGIN, a plain server, an open one) and smtp-server (CRAM-MD5). Each
// message must arrive byte for byte, in ISO-8859-2, dot lines included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/text.h"
#include "protocols/smtpsend.h"
#include "tests/support/smtp_env.h"

namespace kv {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An alert as the mail threads build it, with dot lines, a multi-line body item with a bare
// LF, Czech text in header and body, and enough lines to take several pieces.
std::vector<std::string> Alert(const std::string& to) {
  std::vector<std::string> m = {
      "Content-Type: text/plain;charset=\"ISO-8859-2\"",
      "From: Alarm <alarm@kvarlon.test>",
      "To: " + to,
      "Subject: Výpadek routeru R1",
      "",
      "Router R1 neodpovídá.\r\n.\r\n..dvě tečky\r\n.tečka na začátku\nkonec",
      ".",
  };
  for (int i = 0; i < 60; ++i)
    m.push_back((i % 7 == 0 ? ".řádek " : "řádek ") + IntToStr(i) + std::string(60, '-'));
  return m;
}

// What the server must hold: every item in ISO-8859-2, its line breaks as CR LF, each item
// ended by CR LF, the dots as written.
std::string Expected(const std::vector<std::string>& message) {
  std::string all;
  for (const std::string& item : message) {
    std::string crlf = StringReplaceAll(StringReplaceAll(item, "\r\n", "\n"), "\n", "\r\n");
    all += crlf + "\r\n";
  }
  return ConvertCharset(all, "UTF-8", "ISO-8859-2");
}

class SmtpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = kv::testing::ReadSmtpEnv(KV_SMTP_ENV_FILE);
    ASSERT_FALSE(env_["KV_SMTP_OPEN_PORT"].empty())
        << "the smtp fixture has not run (no " << KV_SMTP_ENV_FILE << ")";
    user_ = env_["KV_SMTP_USER"];
    password_ = env_["KV_SMTP_PASSWORD"];
  }
  std::string Server(const char* key) { return " 127.0.0.1 : " + env_[key]; }
  std::string Stored(const std::string& server, const std::string& rcpt, const char* ext) {
    return ReadFile(env_["KV_SMTP_MAIL"] + "/" + server + "/" + rcpt + ext);
  }
  // The envelope record without blanks, so that both peers' JSON reads the same.
  std::string Envelope(const std::string& server, const std::string& rcpt) {
    std::string j = Stored(server, rcpt, ".json");
    return StringReplaceAll(j, " ", "");
  }
  // Sends the alert and checks that it arrived whole, over TLS or not, from `login`.
  void Deliver(const std::string& server, const char* portKey, const std::string& rcpt, bool tls,
               const std::string& login) {
    std::vector<std::string> message = Alert(rcpt);
    ASSERT_TRUE(SendRawMail("Alarm <alarm@kvarlon.test>", rcpt, Server(portKey), message, user_,
                            password_));
    EXPECT_EQ(Stored(server, rcpt, ".eml"), Expected(message));
    std::string e = Envelope(server, rcpt);
    EXPECT_NE(e.find("\"mail_from\":\"alarm@kvarlon.test\""), std::string::npos) << e;
    EXPECT_NE(e.find("\"rcpt_tos\":[\"" + rcpt + "\"]"), std::string::npos) << e;
    EXPECT_NE(e.find(std::string("\"tls\":") + (tls ? "true" : "false")), std::string::npos) << e;
    EXPECT_NE(e.find("\"login\":\"" + login + "\""), std::string::npos) << e;
    std::string size = "SIZE=" + IntToStr(TSMTPSend::MessageSize(message));
    EXPECT_NE(e.find(size), std::string::npos) << e;
  }

  std::map<std::string, std::string> env_;
  std::string user_, password_;
};

TEST_F(SmtpServer, StartTlsThenAuthPlainDeliversByteForByte) {
  Deliver("starttls", "KV_SMTP_STARTTLS_PORT", "tls-plain@kvarlon.test", true, user_);
}

TEST_F(SmtpServer, StartTlsThenAuthLogin) {
  Deliver("login", "KV_SMTP_LOGIN_PORT", "tls-login@kvarlon.test", true, user_);
}

TEST_F(SmtpServer, ServerWithoutStartTlsGetsThePlainConversation) {
  Deliver("plain", "KV_SMTP_PLAIN_PORT", "plain-auth@kvarlon.test", false, user_);
}

TEST_F(SmtpServer, CramMd5AfterStartTls) {
  if (env_["KV_SMTP_CRAM_PORT"].empty())
    GTEST_SKIP() << "no CRAM-MD5 peer: " << env_["KV_SMTP_CRAM_MISSING"];
  Deliver("cram", "KV_SMTP_CRAM_PORT", "cram@kvarlon.test", true, user_);
}

TEST_F(SmtpServer, ClientStateAfterTheUpgrade) {
  TSMTPSend smtp;
  smtp.TargetPort = env_["KV_SMTP_STARTTLS_PORT"];
  smtp.UserName = user_;
  smtp.Password = password_;
  smtp.Timeout = 10000;
  ASSERT_TRUE(smtp.Login());
  EXPECT_TRUE(smtp.Sock().TlsActive());
  EXPECT_TRUE(smtp.AuthDone());
  EXPECT_TRUE(smtp.ESMTP());
  // The capabilities are those announced over TLS: AUTH now, STARTTLS no more.
  EXPECT_EQ(smtp.FindCap("STARTTLS"), "");
  EXPECT_NE(smtp.FindCap("AUTH "), "");
  EXPECT_TRUE(smtp.ESMTPSize());
  EXPECT_EQ(smtp.MaxSize(), 33554432);
  EXPECT_FALSE(smtp.StartTLS());
  EXPECT_TRUE(smtp.NoOp());
  EXPECT_TRUE(smtp.Logout());
  // A second conversation on the same client starts from a fresh connection.
  ASSERT_TRUE(smtp.Login());
  EXPECT_TRUE(smtp.Sock().TlsActive());
  EXPECT_TRUE(smtp.AuthDone());
  EXPECT_TRUE(smtp.Logout());
}

TEST_F(SmtpServer, RefusedWithoutValidCredentials) {
  std::vector<std::string> message = Alert("nobody@kvarlon.test");
  EXPECT_FALSE(SendRawMail("alarm@kvarlon.test", "wrong-pass@kvarlon.test",
                           Server("KV_SMTP_PLAIN_PORT"), message, user_, password_ + "x"));
  EXPECT_FALSE(SendRawMail("alarm@kvarlon.test", "no-creds@kvarlon.test",
                           Server("KV_SMTP_STARTTLS_PORT"), message, "", ""));
  EXPECT_FALSE(
      std::filesystem::exists(env_["KV_SMTP_MAIL"] + "/plain/wrong-pass@kvarlon.test.eml"));
  EXPECT_FALSE(
      std::filesystem::exists(env_["KV_SMTP_MAIL"] + "/starttls/no-creds@kvarlon.test.eml"));
}

TEST_F(SmtpServer, OpenServerTakesEveryRecipientOfTheWalk) {
  std::vector<std::string> message = Alert("walk");
  ASSERT_TRUE(SendRawMail("alarm@kvarlon.test",
                          "first@kvarlon.test, ,\"Novák, Jan\" <second@kvarlon.test>",
                          Server("KV_SMTP_OPEN_PORT"), message, "", ""));
  EXPECT_EQ(Stored("open", "first@kvarlon.test", ".eml"), Expected(message));
  std::string e = Envelope("open", "first@kvarlon.test");
  EXPECT_NE(e.find("\"rcpt_tos\":[\"first@kvarlon.test\",\"second@kvarlon.test\"]"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("\"login\":null"), std::string::npos) << e;
}

}  // namespace
}  // namespace kv
