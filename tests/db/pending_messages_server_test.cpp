// Delivery of the pending alert rows against the private MariaDB server: both channels and
// their marks (set only once a sender reported the message accepted), rows kept for the next
// run, the port of an empty smtp_port, rows inserted during a run, 250 rows through a stopped
// sender (the ring's bound, then all of them in log_id order), and the book of one run: a
// row in flight is not queued twice, a temporary failure is offered again up to the bound.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/engine_db.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/delivery/mailthread.h"
#include "engine/delivery/pending_messages.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "tests/support/mariadb_env.h"
#include "watchdog/mail_test_server.h"

namespace kv {
namespace {

class TestEngineDb : public TEngineDatabase {
 public:
  explicit TestEngineDb(uint32_t port) { DbPort = port; }
};

// One company row in the column order of the companies table in memory.
void AddCompany(TDataDb& t, const std::string& id, const std::string& smsHost,
                const std::string& smsPort, const std::string& smtpHost,
                const std::string& smtpPort) {
  t.resize(29);
  for (auto& col : t) col.emplace_back();
  size_t r = t[0].size() - 1;
  t[companies_col::company_id][r] = id;
  t[companies_col::sms_hostname][r] = smsHost;
  t[companies_col::sms_port][r] = smsPort;
  t[companies_col::smtp_hostname][r] = smtpHost;
  t[companies_col::smtp_port][r] = smtpPort;
  t[companies_col::smtp_from][r] = "alarm" + id + "@example.net";
  t[companies_col::smtp_sub][r] = "Alarm " + id;
  t[companies_col::smtp_user][r] = "user" + id;
  t[companies_col::smtp_psw][r] = "psw" + id;
}

void AddUser(TDataDb& t, const std::string& id, const std::string& company,
             const std::string& email, const std::string& phone) {
  t.resize(4);
  t[users_col::user_id].push_back(id);
  t[users_col::company_id].push_back(company);
  t[users_col::email].push_back(email);
  t[users_col::phone].push_back(phone);
}

// The entries of the mail ring, taken as a sender takes them, each reported with `outcome`.
std::vector<TDefVyslZpravaMail> TakeMails(TDeliveryOutcome outcome = TDeliveryOutcome::Accepted) {
  std::vector<TDefVyslZpravaMail> out;
  TDefVyslZpravaMail m;
  while (MailRingPeek(m)) {
    out.push_back(m);
    if (m.LogId != 0) {
      EXPECT_TRUE(MailReports.Push({m.LogId, outcome}));
    }
    MailRingDrop();
  }
  return out;
}

std::vector<TDefVyslZprava> TakeSms(TDeliveryOutcome outcome = TDeliveryOutcome::Accepted) {
  std::vector<TDefVyslZprava> out;
  while (const TDefVyslZprava* e = SmsRing.Front()) {
    out.push_back(*e);
    if (e->LogId != 0) {
      EXPECT_TRUE(SmsReports.Push({e->LogId, outcome}));
    }
    SmsRing.Drop();
  }
  return out;
}

class PendingMessagesServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    MailRingReset();
    SmsRing.Reset();
    MailReports.Reset();
    SmsReports.Reset();
    std::string s = "[Database]\r\nServer=" + env_.host + "\r\nUser=" + env_.user +
                    "\r\nPassword=" + env_.password + "\r\nName=" + env_.name +
                    "\r\n[WarningCfg]\r\nenabled=0\r\n";
    ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix.ini", s));
    db_ = std::make_unique<TestEngineDb>(env_.port);
    ASSERT_TRUE(db_->ConnectDatabase());
    ASSERT_TRUE(db_->QueryLog("delete from log"));
    AddCompany(companies_, "1", "10.1.1.1", "23", "smtp.one.example", "587");
    AddCompany(companies_, "2", "10.2.2.2", "4001", "smtp.two.example", "");
    AddUser(users_, "11", "1", "ann@example.net", "+420600000011");
    AddUser(users_, "12", "2", "bob@example.net", "+420600000012");
  }
  void TearDown() override {
    if (HasFailure()) {
      std::string log;
      ReadFileBytes(tmp_ / "PELRIX.log", log);
      std::cerr << "PELRIX.log:\n" << log;
    }
    if (db_) db_->QueryLog("delete from log");
    db_.reset();
    MailRingReset();
    SmsRing.Reset();
    FreeMySqlLibrary();
  }

  // Inserts a log row; its log_id.
  std::string Insert(const std::string& event, const std::string& company, const std::string& user,
                     int email, int sms) {
    EXPECT_TRUE(
        db_->QueryLog("insert into log (time,event,company_id,user_id,posted_email,"
                      "posted_sms) values (now(),\"" +
                      db_->MyDBThread->EscapeString(event) + "\"," + company + "," + user + "," +
                      IntToStr(email) + "," + IntToStr(sms) + ")"));
    return IntToStr(db_->MyDBThread->GetLastInsertID());
  }
  // "posted_email,posted_sms" of a row.
  std::string Marks(const std::string& logId) {
    if (!db_->QueryLog("select posted_email,posted_sms from log where log_id=" + logId))
      return "<error>";
    PMYSQL_RES r = db_->MyDBThread->StoreResult();
    std::string v = "<none>";
    if (db_->MyDBThread->FetchRow(r) != nullptr)
      v = db_->MyDBThread->GetMyRow(0) + "," + db_->MyDBThread->GetMyRow(1);
    db_->MyDBThread->FreeMyResult(r);
    return v;
  }
  int CountWhere(const std::string& where) {
    if (!db_->QueryLog("select count(*) from log where " + where)) return -1;
    PMYSQL_RES r = db_->MyDBThread->StoreResult();
    int n = -1;
    if (db_->MyDBThread->FetchRow(r) != nullptr) n = StrToIntDef(db_->MyDBThread->GetMyRow(0), -1);
    db_->MyDBThread->FreeMyResult(r);
    return n;
  }
  void Deliver() { DeliverPendingMessages(*db_, companies_, users_, book_); }
  // The reports read and their rows marked, as at the next round or the engine stop.
  void Mark() { FinishDelivery(*db_, book_); }

  testing::MariaDbEnv env_;
  ScopedTempFolder tmp_;
  std::unique_ptr<TestEngineDb> db_;
  TDataDb companies_, users_;
  TDeliveryBook book_;
  ScopedProgramFolder folderScope_{tmp_.Path()};
};

TEST_F(PendingMessagesServer, BothChannelsAndTheRowsKeptForTheNextRun) {
  const std::string text =
      "Router R1 neodpov\xC3\xAD"
      "d\xC3\xA1 \"quoted\"";
  std::string mailOnly = Insert("mail only", "1", "11", 1, 0);
  std::string smsOnly = Insert("sms only", "1", "11", 0, 1);
  std::string both = Insert(text, "2", "12", 1, 1);
  std::string neither = Insert("not for sending", "1", "11", 0, 0);
  std::string noCompany = Insert("unknown company", "9", "11", 1, 1);
  std::string noUser = Insert("unknown user", "1", "99", 1, 0);
  std::string done = Insert("handed over before", "1", "11", 2, 2);
  Deliver();

  auto mails = TakeMails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].Obsah, "mail only");
  EXPECT_EQ(mails[0].Kam, "ann@example.net");
  EXPECT_EQ(mails[0].smtp_hostname, "smtp.one.example");
  EXPECT_EQ(mails[0].smtp_port, 587);
  EXPECT_EQ(mails[0].smtp_from, "alarm1@example.net");
  EXPECT_EQ(mails[0].smtp_sub, "Alarm 1");
  EXPECT_EQ(mails[0].smtp_user, "user1");
  EXPECT_EQ(mails[0].smtp_psw, "psw1");
  EXPECT_EQ(mails[1].Obsah, text);
  EXPECT_EQ(mails[1].Kam, "bob@example.net");
  EXPECT_EQ(mails[1].smtp_port, 25);  // an empty smtp_port
  auto sms = TakeSms();
  ASSERT_EQ(sms.size(), 2u);
  EXPECT_EQ(sms[0].Obsah, "sms only");
  EXPECT_EQ(sms[0].Cislo, "+420600000011");
  EXPECT_EQ(sms[0].SmsIp, "10.1.1.1");
  EXPECT_EQ(sms[0].SmsPort, "23");
  EXPECT_EQ(sms[1].Obsah, text);
  EXPECT_EQ(sms[1].SmsPort, "4001");
  // Queued is not yet sent: nothing is marked before the senders report.
  EXPECT_EQ(Marks(mailOnly), "1,0");
  EXPECT_EQ(Marks(both), "1,1");

  Mark();
  EXPECT_EQ(Marks(mailOnly), "2,0");
  EXPECT_EQ(Marks(smsOnly), "0,2");
  EXPECT_EQ(Marks(both), "2,2");
  EXPECT_EQ(Marks(neither), "0,0");
  EXPECT_EQ(Marks(noCompany), "1,1");
  EXPECT_EQ(Marks(noUser), "1,0");
  EXPECT_EQ(Marks(done), "2,2");

  // The next run takes the kept rows again; once the company is known they go.
  AddCompany(companies_, "9", "10.9.9.9", "23", "smtp.nine.example", "x");
  Deliver();
  mails = TakeMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Obsah, "unknown company");
  EXPECT_EQ(mails[0].smtp_port, 25);  // not a number
  EXPECT_EQ(TakeSms().size(), 1u);
  Mark();
  EXPECT_EQ(Marks(noCompany), "2,2");
  EXPECT_EQ(Marks(noUser), "1,0");
}

TEST_F(PendingMessagesServer, ARowRefusedAsUnusableIsMarkedAndNeverSent) {
  AddUser(users_, "13", "1", "NULL", "+420\"1");
  std::string bad = Insert("to nobody", "1", "13", 1, 1);
  std::string good = Insert("to ann", "1", "11", 1, 1);
  Deliver();
  auto mails = TakeMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Obsah, "to ann");
  EXPECT_EQ(TakeSms().size(), 1u);
  EXPECT_EQ(Marks(bad), "2,2");   // refused when queued: marked in the same round
  EXPECT_EQ(Marks(good), "1,1");  // queued: marked once accepted
  Mark();
  EXPECT_EQ(Marks(good), "2,2");
}

TEST_F(PendingMessagesServer, RowsInsertedDuringARunAreUntouched) {
  std::string before = Insert("before", "1", "11", 1, 1);
  TDataDb tbl_log;
  ASSERT_TRUE(SelectPendingMessages(*db_, tbl_log));
  std::string during = Insert("during", "1", "11", 1, 1);
  HandOverPendingMessages(tbl_log, companies_, users_, book_);
  EXPECT_EQ(TakeMails().size(), 1u);
  EXPECT_EQ(TakeSms().size(), 1u);
  Mark();
  EXPECT_EQ(Marks(before), "2,2");
  EXPECT_EQ(Marks(during), "1,1");
  // The next run takes it.
  Deliver();
  auto mails = TakeMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Obsah, "during");
  TakeSms();
  Mark();
  EXPECT_EQ(Marks(during), "2,2");
}

TEST_F(PendingMessagesServer, NoMarkedRowsQueueNothing) {
  Insert("old", "1", "11", 2, 0);
  Deliver();
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_EQ(SmsRing.Waiting(), 0);
}

TEST_F(PendingMessagesServer, TwoHundredFiftyRowsGoThroughAStoppedSenderInOrder) {
  InitSockets();
  watchdog::TTestSmtpServer server;
  companies_[companies_col::smtp_hostname][0] = "127.0.0.1";
  companies_[companies_col::smtp_port][0] = server.Port();
  std::vector<std::string> ids;
  ASSERT_TRUE(db_->QueryLog("start transaction"));
  for (int i = 1; i <= 250; ++i) ids.push_back(Insert("row " + IntToStr(i), "1", "11", 1, 1));
  ASSERT_TRUE(db_->QueryLog("commit"));

  TMailThread sender;  // created (its ring emptied) but not started yet
  Deliver();
  EXPECT_EQ(MailRingWaiting(), 199);
  EXPECT_EQ(SmsRing.Waiting(), 199);
  EXPECT_EQ(CountWhere("posted_email=2"), 0);  // nothing sent yet
  EXPECT_EQ(CountWhere("posted_sms=2"), 0);
  EXPECT_EQ(kv::testing::LogTexts(tmp_.Path(), "sms_email.log").size(), 2u);  // one per ring

  // The mail sender starts and drains its ring; the SMS ring is drained here. Their rows are
  // marked at the next round, which hands over the rest.
  sender.Start();
  auto sms = TakeSms();
  ASSERT_EQ(sms.size(), 199u);
  for (int i = 0; i < 199; ++i) EXPECT_EQ(sms[i].Obsah, "row " + IntToStr(i + 1));
  ASSERT_TRUE(kv::testing::WaitUntil([&] { return sender.Handled() == 199; }, 20000));
  Deliver();
  EXPECT_EQ(CountWhere("posted_email=2"), 199);
  EXPECT_EQ(CountWhere("posted_sms=2"), 199);
  EXPECT_EQ(Marks(ids[198]), "2,2");
  EXPECT_EQ(Marks(ids[199]), "1,1");  // the first row that did not fit, and all after it
  sms = TakeSms();
  ASSERT_EQ(sms.size(), 51u);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(sms[i].Obsah, "row " + IntToStr(i + 200));
  ASSERT_TRUE(kv::testing::WaitUntil([&] { return sender.Handled() == 250; }, 20000));
  sender.Stop();
  Mark();
  EXPECT_EQ(CountWhere("posted_email=2"), 250);
  EXPECT_EQ(CountWhere("posted_sms=2"), 250);
  auto got = server.Mails();
  ASSERT_EQ(got.size(), 250u);
  for (int i = 0; i < 250; ++i)
    EXPECT_TRUE(got[i].ends_with("\r\n\r\nrow " + IntToStr(i + 1) + "\r\n")) << i;
}

// The book of one run, one row per case: what the sender reports at each attempt, and the
// row's mark and the entries queued after each round.
TEST_F(PendingMessagesServer, EachOutcomeLeavesItsMarkAndARowIsNeverQueuedTwice) {
  using O = TDeliveryOutcome;
  struct Case {
    const char* name;
    std::vector<O> reports;  // one per round; the row is queued again only after a Retry
    const char* mark;        // posted_email after the last round
    size_t queued;           // times the row was queued in all
    bool givenUp;
  };
  const std::vector<Case> cases = {
      {"accepted", {O::Accepted}, "2", 1, false},
      {"retry, then accepted", {O::Retry, O::Retry, O::Accepted}, "2", 3, false},
      {"refused for good", {O::Refused}, "2", 1, false},
      {"taken before the connection closed", {O::Taken}, "2", 1, false},
      {"retried to the bound", std::vector<O>(kMaxSendAttempts, O::Retry), "2",
       static_cast<size_t>(kMaxSendAttempts), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    book_ = TDeliveryBook();
    std::filesystem::remove(tmp_ / "sms_email.log");
    std::string id = Insert(c.name, "1", "11", 1, 0);
    size_t queued = 0;
    for (O report : c.reports) {
      Deliver();
      // A round while the row is in flight queues nothing more.
      Deliver();
      auto mails = TakeMails(report);
      ASSERT_EQ(mails.size(), 1u);
      ++queued;
      EXPECT_EQ(Marks(id), "1,0");
    }
    Deliver();  // reads the last report and marks
    EXPECT_EQ(TakeMails().size(), 0u);
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(Marks(id), std::string(c.mark) + ",0");
    auto log = kv::testing::LogTexts(tmp_.Path(), "sms_email.log");
    EXPECT_EQ(log, c.givenUp ? std::vector<std::string>{"Error by sending e-mail, given up after " +
                                                        IntToStr(kMaxSendAttempts) +
                                                        " attempts : log_id=" + id}
                             : std::vector<std::string>{});
  }
}

// An accepted message whose marking UPDATE fails (a server made read-only) is not sent again:
// each round retries the UPDATE, which succeeds once the server takes writes again.
TEST_F(PendingMessagesServer, AnAcceptedRowWhoseMarkingFailsIsMarkedLaterNotSentAgain) {
  std::string id = Insert("accepted once", "1", "11", 1, 1);
  Deliver();
  ASSERT_EQ(TakeMails().size(), 1u);
  ASSERT_EQ(TakeSms().size(), 1u);
  ASSERT_EQ(env_.RootSql("SET GLOBAL read_only=1"), 0);
  for (int round = 0; round < 3; ++round) {
    Deliver();
    EXPECT_EQ(TakeMails().size(), 0u);
    EXPECT_EQ(TakeSms().size(), 0u);
  }
  ASSERT_EQ(env_.RootSql("SET GLOBAL read_only=0"), 0);
  EXPECT_EQ(Marks(id), "1,1");
  std::string log;
  ReadFileBytes(tmp_ / "PELRIX.log", log);
  EXPECT_NE(log.find("ERR update log set posted_email=2 where log_id in (" + id + ")"),
            std::string::npos);
  Deliver();
  EXPECT_EQ(Marks(id), "2,2");
  EXPECT_EQ(TakeMails().size(), 0u);
  EXPECT_EQ(TakeSms().size(), 0u);
}

}  // namespace
}  // namespace kv
