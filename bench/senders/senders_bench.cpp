// Alert delivery rates: mails per second from pending rows of table `log` to a local SMTP
// server (aiosmtpd), and SMS per second to a scripted modem that answers at once, each with
// the time the 11-second job (DeliverPendingMessages) spends on the engine thread.
//
// The reference of the mail rate is the same number of mails sent in the same run by
// SendRawMail in a plain loop (no rows, no ring, no thread): the ratio shows what the road
// through the database and the ring costs. The SMS rate is set by the sender's pace (one
// dialogue step per tick of a 100 ms sleep and a reply wait of up to 100 ms); its reference is
// that pace: five ticks per SMS on an open, initialised connection.
//
//   senders_bench <mariadb.env> <smtp port | smtp.env> [mails (default 1000)] [sms (default 20)]
//
// bench/senders/run_senders_bench.sh starts a private MariaDB server and aiosmtpd and runs
// this; run it in a network namespace of its own (the database fixture binds port 3306).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/engine_db.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/delivery/pending_messages.h"
#include "engine/delivery/scripted_modem.h"
#include "engine/delivery/sms_sender.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "protocols/smtpsend.h"
#include "tests/support/mariadb_env.h"

namespace {

using WallClock = std::chrono::steady_clock;
using namespace kv;

double Seconds(WallClock::time_point a, WallClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

class BenchDb : public TEngineDatabase {
 public:
  explicit BenchDb(uint32_t port) { DbPort = port; }
};

std::string SmtpPort(const std::string& arg) {
  if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) return arg;
  std::ifstream in(arg);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("KV_SMTP_OPEN_PORT=")) return line.substr(18);
  return "";
}

TDataDb Companies(const std::string& smtpPort, const std::string& smsPort) {
  TDataDb t(29, std::vector<std::string>(1));
  t[companies_col::company_id][0] = "1";
  t[companies_col::smtp_hostname][0] = "127.0.0.1";
  t[companies_col::smtp_port][0] = smtpPort;
  t[companies_col::smtp_from][0] = "alarm@kvarlon.test";
  t[companies_col::smtp_sub][0] = "Alarm";
  t[companies_col::sms_hostname][0] = "127.0.0.1";
  t[companies_col::sms_port][0] = smsPort;
  return t;
}

TDataDb Users() {
  return {{"1"}, {"1"}, {"bench@kvarlon.test"}, {"+420600000001"}};
}

bool InsertRows(BenchDb& db, int n, int email, int sms) {
  if (!db.QueryLog("delete from log")) return false;
  for (int i = 0; i < n;) {
    std::string sql =
        "insert into log (time,event,company_id,user_id,posted_email,posted_sms) values ";
    for (int k = 0; k < 500 && i < n; ++k, ++i) {
      if (k) sql += ",";
      sql += "(now(),\"Router " + IntToStr(i) +
             " neodpov\xC3\xAD"
             "d\xC3\xA1\\\\nsecond line\",1,1," +
             IntToStr(email) + "," + IntToStr(sms) + ")";
    }
    if (!db.QueryLog(sql)) return false;
  }
  return true;
}

struct JobTimes {
  std::vector<double> ms;
  void Print(const char* what) const {
    if (ms.empty()) return;
    double sum = 0, mx = 0;
    for (double v : ms) {
      sum += v;
      mx = std::max(mx, v);
    }
    std::printf("  %s job on the engine thread: %zu runs, mean %.2f ms, max %.2f ms\n", what,
                ms.size(), sum / static_cast<double>(ms.size()), mx);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <mariadb.env> <smtp port | smtp.env> [mails] [sms]\n", argv[0]);
    return 2;
  }
  const int mails = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int smsCount = argc > 4 ? std::atoi(argv[4]) : 20;
  auto env = kv::testing::ReadMariaDbEnv(argv[1]);
  const std::string smtpPort = SmtpPort(argv[2]);
  if (!env.ok || smtpPort.empty()) {
    std::fprintf(stderr, "no database or SMTP server\n");
    return 2;
  }
  InitSockets();
  ScopedTempFolder dir;
  SetProgramFolder(dir.Path());
  WriteFileBytes(dir / "pelrix.ini", "[Database]\r\nServer=" + env.host + "\r\nUser=" + env.user +
                                         "\r\nPassword=" + env.password + "\r\nName=" + env.name +
                                         "\r\n[WarningCfg]\r\nenabled=0\r\n");
  if (LoadMySqlLibrary("") < 2) return 2;
  BenchDb db(env.port);
  if (!db.ConnectDatabase()) return 2;
  const TDataDb users = Users();

  // --- mails: the reference loop, then the road through rows, ring and thread
  const std::vector<std::string> lines =
      BuildMailLines("alarm@kvarlon.test", "bench@kvarlon.test", "Alarm",
                     "Router 0 neodpov\xC3\xAD"
                     "d\xC3\xA1\\nsecond line");
  auto r0 = WallClock::now();
  int refOk = 0;
  for (int i = 0; i < mails; ++i)
    refOk += SendRawMail("alarm@kvarlon.test", "bench@kvarlon.test", "127.0.0.1:" + smtpPort, lines,
                         "", "")
                 ? 1
                 : 0;
  double refRate = mails / Seconds(r0, WallClock::now());

  if (!InsertRows(db, mails, 1, 0)) return 1;
  const TDataDb companies = Companies(smtpPort, "1");
  JobTimes mailJobs;
  TDeliveryBook book;
  auto sender = std::make_unique<TMailThread>();
  sender->Start();
  auto m0 = WallClock::now();
  while (sender->Handled() < static_cast<uint32_t>(mails)) {
    if (MailRingWaiting() == 0 && sender->Handled() + 0u < static_cast<uint32_t>(mails)) {
      auto j0 = WallClock::now();
      DeliverPendingMessages(db, companies, users, book);
      mailJobs.ms.push_back(Seconds(j0, WallClock::now()) * 1000);
    }
    Sleep(1);
    if (Seconds(m0, WallClock::now()) > 600) break;
  }
  double mailRate = sender->Handled() / Seconds(m0, WallClock::now());
  sender->Stop();
  FinishDelivery(db, book);
  auto logLines = kv::testing::LogTexts(dir.Path(), "sms_email.log");
  size_t failed = 0;
  for (const std::string& l : logLines) failed += l.starts_with("Error by sending e-mail") ? 1 : 0;
  std::printf("mail: %d mails to 127.0.0.1:%s\n", mails, smtpPort.c_str());
  std::printf("  reference SendRawMail loop: %.1f mails/s (%d accepted)\n", refRate, refOk);
  std::printf("  rows -> ring -> mail thread: %.1f mails/s (%zu failed), ratio %.2f\n", mailRate,
              failed, mailRate / refRate);
  mailJobs.Print("mail");
  std::printf("  (each run hands over at most 199 rows; the rest wait for the next run)\n");

  // --- SMS: rows to a modem that answers at once, through the real thread and its ticks
  kv::testing::TScriptedModem modem(kv::testing::TModemBehaviour::AnswersAll);
  if (!InsertRows(db, smsCount, 0, 1)) return 1;
  const TDataDb smsCompanies = Companies(smtpPort, modem.Port());
  auto sms = std::make_unique<TSmsMailThread>();
  sms->Start();
  auto s0 = WallClock::now();
  auto j0 = WallClock::now();
  DeliverPendingMessages(db, smsCompanies, users, book);
  JobTimes smsJobs;
  smsJobs.ms.push_back(Seconds(j0, WallClock::now()) * 1000);
  while (SmsRing.Waiting() > 0 && Seconds(s0, WallClock::now()) < 600) Sleep(5);
  double smsSeconds = Seconds(s0, WallClock::now());
  sms->Stop();
  FinishDelivery(db, book);
  std::printf("sms: %d SMS to a scripted modem that answers at once\n", smsCount);
  std::printf(
      "  %.2f SMS/s (%.0f ms each: the sender's pace, one step per tick of a 100 ms sleep\n"
      "  and a reply wait of up to 100 ms, five ticks per SMS once the modem is set up)\n",
      smsCount / smsSeconds, smsSeconds * 1000 / smsCount);
  std::printf("  %.1f SMS/min\n", smsCount * 60 / smsSeconds);
  smsJobs.Print("sms");
  db.QueryLog("delete from log");
  db.CloseDatabase();
  SetProgramFolder("");
  return 0;
}
