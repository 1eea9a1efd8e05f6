// The real KVarlon on the polling road: the MariaDB fixture (first unreachable, then back),
// the agents of fixture snmpd_poll, and the control port. After "set start_mon 1" the engine
// retries its start every 10 s while the database is down, recovers when it returns, reads
// its devices, sizes its pool and polls the agent over version 1 and version 3.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <iostream>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "engine/control/tcp_server.h"
#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"
#include "tests/engine/engine_process.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

using testing::ControlClient;
using testing::CountOf;
using testing::EngineFolder;
using testing::EngineProcess;
using testing::WaitUntil;

constexpr const char* kAgent = "127.0.3.3";

// The agent's count of received SNMP messages (snmpInPkts), or -1.
int64_t AgentInPackets() {
  TSNMPSend s;
  s.TargetHost = kAgent;
  s.Timeout = 2000;
  s.Query().Clear();
  s.Query().Community = "public";
  s.Query().PDUType = kPduGetRequest;
  s.Query().MIBAdd("1.3.6.1.2.1.11.1.0", "", kBerNull);
  if (!s.SendRequest()) return -1;
  return std::stoll("0" + s.Reply().MIBGet("1.3.6.1.2.1.11.1.0"));
}

std::string Ini(const testing::MariaDbEnv& env, const std::string& server) {
  return "[Monitoring]\r\nStartDelay=600000\r\nSnmpTimeOut=1000\r\nSnmpAttempt=1\r\n"
         "PeriodMonitor=1\r\nDateReadingDesrc=0\r\n[Database]\r\nServer=" +
         server + "\r\nUser=" + env.user + "\r\nPassword=" + env.password + "\r\nName=" + env.name +
         "\r\n[WarningCfg]\r\nenabled=0\r\n";
}

TEST(EngineRoad, StartsWhenTheDatabaseReturnsThenPollsTheAgents) {
  std::setlocale(LC_ALL, "C.UTF-8");
  testing::MariaDbEnv env = testing::ReadMariaDbEnv();
  ASSERT_TRUE(env.ok) << "the mariadb fixture has not run";
  const std::string db = testing::MariaDbEnv::LowerCase(env.name);
  ASSERT_EQ(env.RootSql("TRUNCATE TABLE devices", db), 0);
  ASSERT_EQ(env.RootSql("TRUNCATE TABLE fails", db), 0);
  ASSERT_EQ(env.RootSql("INSERT INTO devices (device_id,hostname,community,period,enabled,"
                        "snmp_prot,v3_username,v3_authentication,v3_authpsw,v3_privacy,"
                        "v3_privpsw) VALUES (1,'127.0.3.3','public',1,1,0,NULL,0,NULL,0,NULL),"
                        "(2,'127.0.3.3','public',1,1,1,'kvshaaes',2,'sha-auth-pass',2,"
                        "'sha-aes-priv')",
                        db),
            0);

  // The server is not reachable at this address: the database counts as down (the copy of the
  // settings names it too, so that no name is looked up).
  EngineFolder folder(Ini(env, "127.0.0.2"));
  ASSERT_TRUE(WriteFileBytes(folder.Path() + "pelrix_ini.bak", Ini(env, "127.0.0.2")));
  EngineProcess engine(folder, {});
  struct LogOnFailure {
    const EngineFolder& f;
    ~LogOnFailure() {
      if (::testing::Test::HasFailure())
        for (const auto& l : f.Log()) std::cerr << l << "\n";
    }
  } logOnFailure{folder};
  ASSERT_TRUE(engine.Started());
  ASSERT_TRUE(WaitUntil([&] { return folder.LogHas("Bind Ok"); }, 8000));
  ControlClient client;
  ASSERT_TRUE(client.Connect(kControlPort));
  ASSERT_EQ(client.Line(3000), "K-Varlon connect");
  const int64_t before = AgentInPackets();
  ASSERT_GE(before, 0) << "the agent does not answer";

  ASSERT_TRUE(client.Send("set start_mon 1"));
  EXPECT_EQ(client.Line(3000), "start_mon 1");
  auto errors = [&] { return CountOf(folder.Log(), "ERROR by reading stats"); };
  ASSERT_TRUE(WaitUntil([&] { return errors() >= 1; }, 10000));
  auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send("get stat_mon"));
  EXPECT_EQ(client.Line(3000), "stat_mon 101");
  ASSERT_TRUE(WaitUntil([&] { return errors() >= 2; }, 15000));
  auto second = std::chrono::steady_clock::now();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(second - first).count(), 9000)
      << "retried every 10 s";

  // The database is back.
  ASSERT_TRUE(WriteFileBytes(folder.Path() + "pelrix.ini", Ini(env, env.host)));
  ASSERT_TRUE(WaitUntil([&] { return folder.LogHas("Scaning start"); }, 20000));
  ASSERT_TRUE(client.Send("get stat_mon;num_thread;num_mon_station"));
  EXPECT_EQ(client.Line(3000), "stat_mon 3;num_thread 1;num_mon_station 2");
  EXPECT_TRUE(folder.LogHas("NumUsedThread=1"));
  EXPECT_TRUE(folder.LogHas("Database DEVICE count: 2"));

  // Both devices are polled: three requests over version 1, the discovery and three requests
  // over version 3, and our own reading of the count.
  EXPECT_TRUE(WaitUntil([&] { return AgentInPackets() - before >= 9; }, 10000))
      << "the agent saw " << AgentInPackets() - before << " messages";

  ASSERT_TRUE(client.Send("set shutdown 1"));
  EXPECT_EQ(engine.Wait(15000), 0);
}

}  // namespace
}  // namespace kv
