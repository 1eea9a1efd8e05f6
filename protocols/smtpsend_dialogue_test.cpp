// SendRawMail against a scripted server: one table of whole conversations, each checked line
// for line in both directions.
#include <gtest/gtest.h>

#include "protocols/smtp_script_server.h"
#include "protocols/smtpsend.h"

namespace kv {
namespace {

using Steps = std::vector<TSmtpStep>;

Steps operator+(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Steps kGreeting = {{"", "220 mail.test ESMTP ready\r\n"}};
const Steps kQuit = {{"QUIT", "221 2.0.0 Bye\r\n"}};

// User "tim", password "tanstaaftanstaaf" in each exchange; the CRAM-MD5 answer to the
// challenge below was computed with `openssl dgst -md5 -hmac`.
const std::string kChallenge = "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5jb20+\r\n";
const std::string kCramAnswer = "dGltIGRhODU2OGVkMmRiNGRiZmFlZWMxY2M1MmJkMjY5Y2Nm";
const std::string kPlain = "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm";
const Steps kLoginOk = {{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                        {"dGlt", "334 UGFzc3dvcmQ6\r\n"},
                        {"dGFuc3RhYWZ0YW5zdGFhZg==", "235 2.7.0 Authentication successful\r\n"}};

Steps Ehlo(const std::string& caps) {
  return {{"EHLO {host}", caps}};
}

// The message of every case: header lines, an empty line, a body with dot lines, one of them
// inside a multi-line item. 57 bytes as announced with SIZE.
const std::vector<std::string> kMessage = {"From: a@b", "Subject: t", "",
                                           "Hello",     ".",          "multi\r\n.\r\n..two\r\nend"};
const Steps kData = {{"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
                     {"From: a@b", ""},
                     {"Subject: t", ""},
                     {"", ""},
                     {"Hello", ""},
                     {"..", ""},
                     {"multi", ""},
                     {"..", ""},
                     {"...two", ""},
                     {"end", ""},
                     {".", "250 2.0.0 Ok: queued as 1234\r\n"}};

struct TDialogue {
  const char* name;
  std::string to;      // recipients text
  std::string server;  // "{port}" is the scripted server's port
  std::string user, password;
  bool result;
  Steps steps;
  std::string from = "Alarm <alarm@x.cz>";
};

const TDialogue kDialogues[] = {
    {"recipients walk, SIZE and dot lines, no AUTH without credentials",
     "a@x.cz, ,\"Doe, John\" <john@x.cz>", " 127.0.0.1 : {port} ", "", "", true,
     kGreeting + Ehlo("250-mail.test\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 SIZE 10240000\r\n") +
         Steps{{"MAIL FROM:<alarm@x.cz> SIZE=57", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"},
               {"RCPT TO:<john@x.cz>", "250 2.1.5 Ok\r\n"}} +
         kData + kQuit},
    {"refused EHLO gets HELO: no AUTH and no SIZE", "a@x.cz", "127.0.0.1:{port}", "tim",
     "tanstaaftanstaaf", true,
     kGreeting + Ehlo("502 5.5.2 Error: command not recognized\r\n") +
         Steps{{"HELO {host}", "250 mail.test\r\n"},
               {"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"}} +
         kData + kQuit},
    {"EHLO and HELO refused: no mail, no QUIT", "a@x.cz", "127.0.0.1:{port}", "", "", false,
     kGreeting + Ehlo("500 no\r\n") + Steps{{"HELO {host}", "501 no either\r\n"}}},
    {"greeting other than 220: nothing is sent",
     "a@x.cz",
     "127.0.0.1:{port}",
     "",
     "",
     false,
     {{"", "554 5.3.2 No SMTP service here\r\n"}}},
    {"older AUTH= form is found and LOGIN used", "a@x.cz", "127.0.0.1:{port}", "tim",
     "tanstaaftanstaaf", true,
     kGreeting + Ehlo("250-mail.test\r\n250 AUTH=LOGIN\r\n") + kLoginOk +
         Steps{{"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"}} +
         kData + kQuit},
    {"CRAM-MD5 first, then PLAIN, then LOGIN in one conversation", "a@x.cz", "127.0.0.1:{port}",
     "tim", "tanstaaftanstaaf", true,
     kGreeting + Ehlo("250-mail.test\r\n250 AUTH LOGIN PLAIN CRAM-MD5\r\n") +
         Steps{{"AUTH CRAM-MD5", kChallenge},
               {kCramAnswer, "535 5.7.8 Error: authentication failed\r\n"},
               {kPlain, "535 5.7.8 Error: authentication failed\r\n"}} +
         kLoginOk +
         Steps{{"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"}} +
         kData + kQuit},
    {"CRAM-MD5 accepted: no other method tried (methods in lower case)", "a@x.cz",
     "127.0.0.1:{port}", "tim", "tanstaaftanstaaf", true,
     kGreeting + Ehlo("250-mail.test\r\n250-auth plain login cram-md5\r\n250 8BITMIME\r\n") +
         Steps{{"AUTH CRAM-MD5", kChallenge},
               {kCramAnswer, "235 2.7.0 Authentication successful\r\n"},
               {"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"}} +
         kData + kQuit},
    {"failed AUTH still logs in; the server refuses at MAIL FROM", "a@x.cz", "127.0.0.1:{port}",
     "tim", "tanstaaftanstaaf", false,
     kGreeting + Ehlo("250-mail.test\r\n250 AUTH PLAIN\r\n") +
         Steps{{kPlain, "535 5.7.8 Error: authentication failed\r\n"},
               {"MAIL FROM:<alarm@x.cz>", "530 5.7.0 Authentication required\r\n"}} +
         kQuit},
    {"STARTTLS refused by the server: the plain conversation goes on", "a@x.cz", "127.0.0.1:{port}",
     "tim", "tanstaaftanstaaf", true,
     kGreeting + Ehlo("250-mail.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n") +
         Steps{{"STARTTLS", "454 4.7.0 TLS not available due to local problem\r\n"},
               {kPlain, "235 2.7.0 Authentication successful\r\n"},
               {"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"}} +
         kData + kQuit},
    {"STARTTLS accepted but the handshake fails: no mail", "a@x.cz", "127.0.0.1:{port}", "tim",
     "tanstaaftanstaaf", false,
     kGreeting + Ehlo("250-mail.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n") +
         Steps{{"STARTTLS", "220 2.0.0 Ready to start TLS\r\n"}, {"{close}", ""}}},
    {"the first refused recipient stops the walk: no DATA", "a@x.cz, b@x.cz, c@x.cz",
     "127.0.0.1:{port}", "", "", false,
     kGreeting + Ehlo("250 mail.test\r\n") +
         Steps{{"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"},
               {"RCPT TO:<b@x.cz>", "550 5.1.1 <b@x.cz>: Recipient address rejected\r\n"}} +
         kQuit},
    {"a recipient holding a line break is refused without being sent",
     "a@x.cz, \"x\" <b@x.cz\r\nRCPT TO:<evil@x.cz>>, c@x.cz", "127.0.0.1:{port}", "", "", false,
     kGreeting + Ehlo("250 mail.test\r\n") +
         Steps{{"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"}} +
         kQuit},
    {"no recipient address at all: no RCPT, no DATA", " , <> ,", "127.0.0.1:{port}", "", "", false,
     kGreeting + Ehlo("250 mail.test\r\n") + Steps{{"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"}} +
         kQuit},
    {"DATA refused", "a@x.cz", "127.0.0.1:{port}", "", "", false,
     kGreeting + Ehlo("250 mail.test\r\n") +
         Steps{{"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"},
               {"DATA", "554 5.5.1 Error: no valid recipients\r\n"}} +
         kQuit},
    {"message refused at the final dot", "a@x.cz", "127.0.0.1:{port}", "", "", false,
     kGreeting + Ehlo("250 mail.test\r\n") +
         Steps{{"MAIL FROM:<alarm@x.cz>", "250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250 2.1.5 Ok\r\n"}} +
         Steps(kData.begin(), kData.end() - 1) +
         Steps{{".", "552 5.3.4 Message size exceeds fixed limit\r\n"}} + kQuit},
    {"multi-line replies everywhere are read as one reply each", "a@x.cz", "127.0.0.1:{port}", "",
     "", true,
     Steps{{"", "220-mail.test ESMTP\r\n220-no UCE\r\n220 ready\r\n"}} +
         Ehlo("250-mail.test\r\n250-PIPELINING\r\n250-SIZE\r\n250-ETRN\r\n250 DSN\r\n") +
         Steps{{"MAIL FROM:<alarm@x.cz> SIZE=57", "250-2.1.0 Sender\r\n250 2.1.0 Ok\r\n"},
               {"RCPT TO:<a@x.cz>", "250-2.1.5 first\r\n250-2.1.5 second\r\n250 2.1.5 Ok\r\n"}} +
         kData + kQuit},
    {"sender holding a line break: MAIL FROM is not sent", "a@x.cz", "127.0.0.1:{port}", "", "",
     false, kGreeting + Ehlo("250 mail.test\r\n") + kQuit, "Alarm <alarm@x.cz\nRCPT TO:e@x.cz>"},
};

TEST(SmtpDialogue, EachCaseIsPlayedLineForLine) {
  for (const TDialogue& d : kDialogues) {
    SCOPED_TRACE(d.name);
    TScriptedSmtpServer server(d.steps);
    server.Start();
    std::string where = StringReplaceAll(d.server, "{port}", server.Port());
    bool ok = SendRawMail(d.from, d.to, where, kMessage, d.user, d.password);
    server.WaitFor();
    EXPECT_EQ(ok, d.result);
    for (const std::string& f : server.Failures()) ADD_FAILURE() << f;
    size_t reads = d.steps.size() - (d.steps.front().expect.empty() ? 1 : 0);
    for (const TSmtpStep& s : d.steps) reads -= s.expect == "{close}";
    EXPECT_EQ(server.Received().size(), reads) << "the script was not played to its end";
  }
}

TEST(SmtpDialogue, UnreachableServerFails) {
  // A port that was free a moment ago: nothing listens there.
  std::string port;
  {
    TTCPBlockSocket s;
    s.Bind("127.0.0.1", "0");
    port = IntToStr(s.GetLocalSinPort());
  }
  EXPECT_FALSE(SendRawMail("a@x.cz", "b@x.cz", "127.0.0.1:" + port, kMessage, "", ""));
}

}  // namespace
}  // namespace kv
