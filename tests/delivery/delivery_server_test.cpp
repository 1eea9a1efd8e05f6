// Alert rows delivered exactly once, end to end: rows of table `log` on the private MariaDB
// server go through the engine's 11-second job (DeliverPendingMessages) and the real senders to
// misbehaving peers, one table of cases per channel. Mail goes to the real SMTP server of the
// fixture (aiosmtpd, its "faulty" server, which misbehaves as a word in the body asks); SMS go
// to the scripted modem. Each case checks what arrived (each message exactly once, or not at
// all when it was refused for good) and the rows' final marks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/engine_db.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/delivery/mailthread.h"
#include "engine/delivery/pending_messages.h"
#include "engine/delivery/scripted_modem.h"
#include "engine/delivery/sms_sender.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "tests/support/mariadb_env.h"
#include "tests/support/smtp_env.h"

namespace kv {
namespace {

using kv::testing::CountOf;
using kv::testing::TModemBehaviour;
using kv::testing::TScriptedModem;
using kv::testing::WaitUntil;

class TestEngineDb : public TEngineDatabase {
 public:
  explicit TestEngineDb(uint32_t port) { DbPort = port; }
};

// The rows, the tables in memory and the book of one engine run.
class DeliveryServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    InitSockets();
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix.ini",
                               env_.DatabaseSection() + "[WarningCfg]\r\nenabled=0\r\n"));
    db_ = std::make_unique<TestEngineDb>(env_.port);
    ASSERT_TRUE(db_->ConnectDatabase());
    ASSERT_TRUE(db_->QueryLog("delete from log"));
    companies_.assign(29, std::vector<std::string>(1));
    companies_[companies_col::company_id][0] = "1";
    companies_[companies_col::smtp_hostname][0] = "127.0.0.1";
    companies_[companies_col::smtp_from][0] = "Alarm <alarm@kvarlon.test>";
    companies_[companies_col::smtp_sub][0] = "Alarm";
    companies_[companies_col::sms_hostname][0] = "127.0.0.1";
    users_ = {{"11", "13"},
              {"1", "1"},
              {"delivery@kvarlon.test", "delivery@kvarlon.test"},
              {"+420600000011", "+420\"600"}};
    // Bodies are unique to this run: the faulty server remembers what it has seen.
    tag_ = " [" + IntToStr(static_cast<int64_t>(getpid())) + "-" +
           IntToStr(static_cast<int64_t>(
               std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007)) +
           "]";
  }
  void TearDown() override {
    if (env_.ok) env_.RootSql("SET GLOBAL read_only=0");
    if (HasFailure()) {
      for (const char* f : {"PELRIX.log", "sms_email.log"}) {
        std::string log;
        ReadFileBytes(tmp_ / f, log);
        std::cerr << f << ":\n" << log;
      }
    }
    if (db_) db_->QueryLog("delete from log");
    db_.reset();
    FreeMySqlLibrary();
  }

  // Inserts a row for user `user` on one channel; its log_id.
  std::string Insert(const std::string& event, bool email, const std::string& user = "11") {
    EXPECT_TRUE(db_->QueryLog(
        "insert into log (time,event,company_id,user_id,posted_email,posted_sms) values (now(),\"" +
        db_->MyDBThread->EscapeString(event) + "\",1," + user + "," + (email ? "1,0" : "0,1") +
        ")"));
    return IntToStr(db_->MyDBThread->GetLastInsertID());
  }
  // The mark of the row's channel.
  std::string Mark(const std::string& logId, bool email) {
    const std::string col = email ? "posted_email" : "posted_sms";
    TMyDB& my = *db_->MyDBThread;
    if (!db_->QueryLog("select " + col + " from log where log_id=" + logId)) return "<error>";
    PMYSQL_RES r = my.StoreResult();
    std::string v = "<none>";
    if (my.FetchRow(r) != nullptr) v = my.GetMyRow(0);
    my.FreeMyResult(r);
    return v;
  }
  void Deliver() { DeliverPendingMessages(*db_, companies_, users_, book_); }
  std::vector<std::string> SmsMailLog() {
    return kv::testing::LogTexts(tmp_.Path(), "sms_email.log");
  }

  testing::MariaDbEnv env_;
  ScopedTempFolder tmp_;
  ScopedProgramFolder folderScope_{tmp_.Path()};
  std::unique_ptr<TestEngineDb> db_;
  TDataDb companies_, users_;
  TDeliveryBook book_;
  std::string tag_;
};

// --- mail ---

class MailDelivery : public DeliveryServer {
 protected:
  void SetUp() override {
    DeliveryServer::SetUp();
    if (HasFatalFailure()) return;
    smtp_ = kv::testing::ReadSmtpEnv(KV_SMTP_ENV_FILE);
    ASSERT_FALSE(smtp_["KV_SMTP_FAULTY_PORT"].empty())
        << "the smtp fixture has not run (no " << KV_SMTP_ENV_FILE << ")";
    companies_[companies_col::smtp_port][0] = smtp_["KV_SMTP_FAULTY_PORT"];
    MailRingReset();
    MailReports.Reset();
    sender_ = std::make_unique<TMailThread>();
    sender_->Start();
  }
  void TearDown() override {
    if (sender_) sender_->Stop();
    sender_.reset();
    MailRingReset();
    MailReports.Reset();
    DeliveryServer::TearDown();
  }
  // One 11-second round, then the sender's work on what it queued.
  void Round() {
    uint32_t before = sender_->Handled();
    Deliver();
    uint32_t queued = static_cast<uint32_t>(MailRingWaiting());
    EXPECT_TRUE(WaitUntil([&] { return sender_->Handled() >= before + queued; }, 60000));
  }
  // How often each body of this run arrived at the faulty server.
  std::map<std::string, int> Arrivals() {
    std::map<std::string, int> out;
    std::vector<DirEntry> files;
    const std::string folder = smtp_["KV_SMTP_MAIL"] + "/faulty/";
    if (!ListDirectory(folder, files)) return out;
    for (const auto& f : files) {
      std::string mail;
      if (!f.name.ends_with(".eml") || !ReadFileBytes(folder + f.name, mail)) continue;
      size_t at = mail.find("\r\n\r\n");
      std::string body = at == std::string::npos ? mail : mail.substr(at + 4);
      while (body.ends_with("\r\n")) body.resize(body.size() - 2);
      if (body.ends_with(tag_)) ++out[body];
    }
    return out;
  }

  std::map<std::string, std::string> smtp_;
  std::unique_ptr<TMailThread> sender_;
};

TEST_F(MailDelivery, EachPeerBehaviourDeliversOnceAndLeavesItsMark) {
  struct Case {
    const char* name;
    const char* body;
    bool readOnly;   // the server refuses the marking UPDATE until the case lets it
    int arrivals;    // how often the message reached the server
    int errorLines;  // "Error by sending e-mail" lines for it
  };
  const std::vector<Case> cases = {
      {"accepted", "accepted", false, 1, 0},
      {"4xx, then accepted", "temporary #451-once", false, 1, 1},
      {"5xx", "refused #550", false, 0, 1},
      {"dropped during the data", "dropped #drop-once", false, 1, 1},
      {"closed after the reply to the data", "closed #close-after", false, 1, 0},
      {"the marking UPDATE failing", "read-only server", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = c.body + tag_;
    std::filesystem::remove(tmp_ / "sms_email.log");
    const std::string id = Insert(body, true);
    if (c.readOnly) {
      ASSERT_EQ(env_.RootSql("SET GLOBAL read_only=1"), 0);
    }
    for (int round = 0; round < 3; ++round) Round();
    if (c.readOnly) {
      EXPECT_EQ(Mark(id, true), "1") << "the UPDATE cannot be stored";
      EXPECT_EQ(Arrivals()[body], 1) << "accepted once, not sent again";
      ASSERT_EQ(env_.RootSql("SET GLOBAL read_only=0"), 0);
      Round();
    }
    Round();
    EXPECT_EQ(Arrivals()[body], c.arrivals);
    EXPECT_EQ(Mark(id, true), "2");
    EXPECT_EQ(CountOf(SmsMailLog(), "Error by sending e-mail delivery@kvarlon.test, " + body),
              c.errorLines);
  }
}

// The engine stops while mails are still queued (the sender stalls on the 31st): the rows of the
// 30 that arrived are marked, the others keep their 1, and the next start sends each of those
// once.
TEST_F(MailDelivery, AnEngineStoppedWithAHundredQueuedSendsEachOnceAfterTheNextStart) {
  std::vector<std::string> ids, bodies;
  for (int k = 1; k <= 100; ++k) {
    bodies.push_back("queued " + IntToStr(k) + (k == 31 ? " #stall-once" : "") + tag_);
    ids.push_back(Insert(bodies.back(), true));
  }
  Deliver();
  EXPECT_EQ(MailRingWaiting(), 100);
  ASSERT_TRUE(WaitUntil([&] { return Arrivals().size() == 30; }, 60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  sender_->Stop();
  FinishDelivery(*db_, book_);
  auto arrived = Arrivals();
  EXPECT_EQ(arrived.size(), 30u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(arrived.count(bodies[k]), k < 30 ? 1u : 0u) << bodies[k];
    EXPECT_EQ(Mark(ids[k], true), k < 30 ? "2" : "1") << bodies[k];
  }
  // A line for each that did not go: the one in hand, and the 69 still queued.
  auto log = SmsMailLog();
  EXPECT_EQ(CountOf(log, "Error by sending e-mail delivery@kvarlon.test, " + bodies[30]), 1);
  for (int k = 31; k < 100; ++k)
    EXPECT_EQ(CountOf(log, "E-mail kept for the next start delivery@kvarlon.test, " + bodies[k]),
              1);

  // The next start: a new sender (its ring empty) and a new book.
  book_ = TDeliveryBook();
  sender_ = std::make_unique<TMailThread>();
  sender_->Start();
  for (int round = 0; round < 3; ++round) Round();
  arrived = Arrivals();
  EXPECT_EQ(arrived.size(), 100u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(arrived[bodies[k]], 1) << bodies[k];
    EXPECT_EQ(Mark(ids[k], true), "2") << bodies[k];
  }
}

// --- SMS ---

class SmsDelivery : public DeliveryServer {
 protected:
  void SetUp() override {
    DeliveryServer::SetUp();
    if (HasFatalFailure()) return;
    SmsRing.Reset();
    SmsReports.Reset();
  }
  void TearDown() override {
    SmsRing.Reset();
    SmsReports.Reset();
    DeliveryServer::TearDown();
  }
  // Lets the modem answer all that the sender wrote, then runs one tick.
  static void Step(TSmsMailThread& t, const TScriptedModem& modem) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (modem.Processed() < t.BytesSent && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    t.Tick();
  }
  // One 11-second round, then the sender's ticks until its ring is empty and its connection
  // closed; the number of ticks.
  int Round(TSmsMailThread& t, const TScriptedModem& modem) {
    Deliver();
    int ticks = 0;
    while (ticks < 20000 && (!SmsRing.Empty() || t.SmsActive)) {
      Step(t, modem);
      ++ticks;
    }
    return ticks;
  }
  static int Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
  }
};

TEST_F(SmsDelivery, EachModemBehaviourDeliversOnceAndLeavesItsMark) {
  struct Case {
    const char* name;
    TModemBehaviour modem;
    const char* user;  // 13: a number that cannot stand in AT+CMGS
    bool readOnly;
    int rounds;
    int delivered;        // texts the modem took
    const char* logLine;  // one line the case must log ("" for none), {ip} {port} {num} filled in
    int logCount;
    int maxTicks;  // the ticks of the first round at most (the dialogue ends at once)
  };
  const std::vector<Case> cases = {
      {"accepted", TModemBehaviour::AnswersAll, "11", false, 2, 1, "", 0, 50},
      {"refused twice, then accepted at the next round", TModemBehaviour::ErrorTwice, "11", false,
       3, 1, "Error by sending of SMS(NOT-OK)", 1, 100},
      {"the number refused as unusable", TModemBehaviour::AnswersAll, "13", false, 2, 0,
       "SMS not queued, unusable number : IP=127.0.0.1 Port={port} Num=+420\"600", 1, 5},
      {"refused by the modem at every attempt", TModemBehaviour::CmsErrorForever, "11", false,
       kMaxSendAttempts + 1, 0, "Error by sending of SMS(NOT-OK)", kMaxSendAttempts, 400},
      {"closed at the prompt", TModemBehaviour::ClosesAtPromptOnce, "11", false, 2, 1, "", 0, 50},
      {"closed after the text", TModemBehaviour::ClosesAfterTextOnce, "11", false, 2, 1,
       "SMS taken by the gateway, its OK did not come", 1, 20},
      {"the marking UPDATE failing", TModemBehaviour::AnswersAll, "11", true, 3, 1, "", 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedModem modem(c.modem);
    companies_[companies_col::sms_port][0] = modem.Port();
    std::filesystem::remove(tmp_ / "sms_email.log");
    TSmsMailThread t;
    t.RecvWaitMs = 5;
    const std::string text = std::string(c.name) + tag_;
    const std::string id = Insert(text, false, c.user);
    if (c.readOnly) {
      ASSERT_EQ(env_.RootSql("SET GLOBAL read_only=1"), 0);
    }
    EXPECT_LE(Round(t, modem), c.maxTicks);
    for (int round = 1; round < c.rounds; ++round) Round(t, modem);
    if (c.readOnly) {
      EXPECT_EQ(Mark(id, false), "1") << "the UPDATE cannot be stored";
      ASSERT_EQ(env_.RootSql("SET GLOBAL read_only=0"), 0);
    }
    Round(t, modem);  // the last report read, the row marked
    EXPECT_EQ(Count(modem.Delivered(), text), c.delivered);
    EXPECT_EQ(Mark(id, false), "2");
    auto log = SmsMailLog();
    int lines = 0;
    const std::string want = StringReplaceAll(c.logLine, "{port}", modem.Port());
    for (const std::string& l : log)
      if (!want.empty() && l.starts_with(want)) ++lines;
    EXPECT_EQ(lines, c.logCount) << ::testing::PrintToString(log);
    if (c.modem == TModemBehaviour::CmsErrorForever) {
      EXPECT_EQ(CountOf(log, "Error by sending SMS, given up after " + IntToStr(kMaxSendAttempts) +
                                 " attempts : log_id=" + id),
                1);
    }
  }
}

// The engine stops with 100 SMS queued, once the modem took 7: exactly the rows of the texts
// it took are marked (the 7th, whose OK was not yet read, as taken), and the next start sends
// each of the others once.
TEST_F(SmsDelivery, AnEngineStoppedWithAHundredQueuedSendsEachOnceAfterTheNextStart) {
  TScriptedModem modem(TModemBehaviour::AnswersAll);
  companies_[companies_col::sms_port][0] = modem.Port();
  std::vector<std::string> ids, texts;
  for (int k = 1; k <= 100; ++k) {
    texts.push_back("queued " + IntToStr(k) + tag_);
    ids.push_back(Insert(texts.back(), false));
  }
  {
    TSmsMailThread t;
    t.RecvWaitMs = 5;
    Deliver();
    EXPECT_EQ(SmsRing.Waiting(), 100);
    // Six sent, the seventh text written and its OK not yet read: the engine stops.
    for (int ticks = 0; ticks < 5000 && !(t.StavVyslSms == 21 && SmsRing.Waiting() == 94); ++ticks)
      Step(t, modem);
    ASSERT_EQ(t.StavVyslSms, 21);
    t.FinishRun();
    ASSERT_TRUE(WaitUntil([&] { return modem.Processed() >= t.BytesSent; }));
    ASSERT_EQ(modem.Delivered().size(), 7u);
  }
  const std::string where = " : IP=127.0.0.1 Port=" + modem.Port() + " Num=+420600000011";
  EXPECT_EQ(CountOf(SmsMailLog(), "SMS taken by the gateway, its OK did not come" + where), 1);
  EXPECT_EQ(CountOf(SmsMailLog(), "SMS kept for the next start" + where), 93);
  FinishDelivery(*db_, book_);
  auto delivered = modem.Delivered();
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(Mark(ids[k], false), Count(delivered, texts[k]) == 1 ? "2" : "1") << texts[k];
  EXPECT_EQ(Count(delivered, texts[6]), 1);

  // The next start: a new sender (its ring empty) and a new book.
  book_ = TDeliveryBook();
  TSmsMailThread t;
  t.RecvWaitMs = 5;
  for (int round = 0; round < 2; ++round) Round(t, modem);
  delivered = modem.Delivered();
  EXPECT_EQ(delivered.size(), 100u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(Count(delivered, texts[k]), 1) << texts[k];
    EXPECT_EQ(Mark(ids[k], false), "2") << texts[k];
  }
}

}  // namespace
}  // namespace kv
