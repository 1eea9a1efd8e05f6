// The running KVarlon program against the private MariaDB server: it listens on UDP port 162
// once monitoring has started, a router that nobody configured announces itself by a trap sent
// with net-snmp's snmptrap and becomes a trap-mode device, and its next trap with coordinates
// updates them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/control/tcp_server.h"
#include "tests/engine/engine_process.h"
#include "tests/support/mariadb_env.h"
#include "tests/traps/snmptrap.h"

namespace kv {
namespace {

using testing::ControlClient;
using testing::EngineFolder;
using testing::EngineProcess;
using testing::SendSnmpTrap;
using testing::WaitUntil;

// The first line of the result of a select run as root, or "<none>".
std::string QueryOne(const testing::MariaDbEnv& env, const std::string& sql) {
  std::string cmd = "mariadb --no-defaults -N -B -uroot --socket='" + env.socket + "' " +
                    env.LowerCase(env.name) + " -e \"" + sql + "\" 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<none>";
  char buf[512];
  std::string out = fgets(buf, sizeof buf, p) != nullptr ? buf : "<none>";
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The engine on its own port 162, started on the fixture's database with empty devices and
// companies tables, scanning, with a control client connected.
class EngineTraps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    // TRUNCATE resets the id that the new device takes (a test before may have used the last).
    ASSERT_EQ(
        env.RootSql("TRUNCATE TABLE devices; TRUNCATE TABLE companies", env.LowerCase(env.name)),
        0);
    unsetenv("KV_TRAP_PORT");  // the engine's own port, 162
    folder = std::make_unique<EngineFolder>("[Monitoring]\r\nStartDelay=600000\r\n" +
                                            env.DatabaseSection());
    engine = std::make_unique<EngineProcess>(*folder, std::vector<std::string>{});
    ASSERT_TRUE(engine->Started());
    ASSERT_TRUE(WaitUntil([&] { return folder->LogHas("Bind Ok"); }, 8000));
    ASSERT_TRUE(client.Connect(kControlPort));
    ASSERT_EQ(client.Raw(3000), "K-Varlon connect\r\n");
    ASSERT_TRUE(client.Send("set start_mon 1"));
    EXPECT_EQ(client.Line(3000), "start_mon 1");
    ASSERT_TRUE(WaitUntil(
        [&] {
          client.Send("get stat_mon");
          return client.Line(3000) == "stat_mon 3";
        },
        20000))
        << "the engine did not start scanning";
  }

  // "set shutdown 1": the engine ends with exit code 0.
  void ShutDown() {
    ASSERT_TRUE(client.Send("set shutdown 1"));
    client.Line(3000);
    EXPECT_EQ(engine->Wait(15000), 0);
  }

  testing::MariaDbEnv env = testing::ReadMariaDbEnv();
  std::unique_ptr<EngineFolder> folder;
  std::unique_ptr<EngineProcess> engine;
  ControlClient client;
};

TEST_F(EngineTraps, UnknownRouterIsAddedByItsTrapAndItsCoordinatesFollow) {
  const std::string mac = " 1.3.6.1.2.1.2.2.1.6.1 x 02005E1000AA";
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The listener may still be binding: send again until the row is there.
        SendSnmpTrap("162", "1.3.6.1.4.1.32473.1.5", "127.0.0.1",
                     mac + " 1.3.6.1.4.1.32473.4.22.0 i 5 1.3.6.1.4.1.32473.4.16.0 t 360000");
        return QueryOne(env, "SELECT count(*) FROM devices") != "0";
      },
      10000));
  EXPECT_EQ(QueryOne(env, "SELECT mac,trap,group_id,period,hostname,uptime FROM devices"),
            "02:00:5E:10:00:AA\t1\t1\t5\t127.0.0.1\t3600");

  ASSERT_TRUE(SendSnmpTrap("162", "1.3.6.1.4.1.32473.1.5", "127.0.0.1",
                           mac + " 1.3.6.1.4.1.32473.7.2.0 s 4916.4500N"
                                 " 1.3.6.1.4.1.32473.7.3.0 s 01630.0000E"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return QueryOne(env, "SELECT coordinates FROM devices") ==
               "49.274166666666666,16.500000000000000";
      },
      5000));
  EXPECT_EQ(QueryOne(env, "SELECT count(*) FROM devices"), "1");
  EXPECT_FALSE(folder->LogHas("Err trap port bind 0.0.0.0:162"));

  ShutDown();
}

// Traps of every odd form, sent with snmptrap to the running engine, each from its own MAC:
// what the engine stores for each (a device row with its address column and period, or no row
// at all), and a known trap-mode router whose trap without a SIM number follows one with it.
TEST_F(EngineTraps, OddTrapsReachTheDeviceTableAsTheirFormsSay) {
  const std::string enterprise = "1.3.6.1.4.1.32473.1.5";
  auto mac = [](const char* last) {
    return " 1.3.6.1.2.1.2.2.1.6.1 x 02005E1000" + std::string(last);
  };
  const std::string period = " 1.3.6.1.4.1.32473.4.22.0 i 5";
  // The first trap also waits until the listener is bound.
  ASSERT_TRUE(WaitUntil(
      [&] {
        SendSnmpTrap("162", enterprise, "127.0.0.1", mac("01") + period);
        return QueryOne(env, "SELECT count(*) FROM devices WHERE mac='02:00:5E:10:00:01'") == "1";
      },
      10000));

  const struct {
    const char* name;
    std::string enterpriseOid, agent, bindings;
    const char* macText;  // the row looked for
    const char* row;      // hostname, hostname_alt, period; nullptr: no row
  } cases[] = {
      {"address translation", enterprise, "10.1.2.3", mac("02") + period, "02:00:5E:10:00:02",
       "0.0.0.0\tNULL\t5"},
      {"period 0", enterprise, "127.0.0.1", mac("03") + " 1.3.6.1.4.1.32473.4.22.0 i 0",
       "02:00:5E:10:00:03", "127.0.0.1\tNULL\tNULL"},
      {"no period", enterprise, "127.0.0.1", mac("04"), "02:00:5E:10:00:04",
       "127.0.0.1\tNULL\tNULL"},
      {"second SIM", enterprise, "127.0.0.1", mac("05") + period + " 1.3.6.1.4.1.32473.4.19.0 i 1",
       "02:00:5E:10:00:05", "NULL\t127.0.0.1\t5"},
      // The first model's SIM number is not trusted, but its address column still follows it.
      {"first model", "1.3.6.1.4.1.32473.1.2", "127.0.0.1",
       mac("06") + period + " 1.3.6.1.4.1.32473.4.19.0 i 1", "02:00:5E:10:00:06",
       "NULL\t127.0.0.1\t5"},
      {"coordinates of an unknown MAC", enterprise, "127.0.0.1",
       mac("07") + " 1.3.6.1.4.1.32473.7.2.0 s 4916.4500N 1.3.6.1.4.1.32473.7.3.0 s 01630.0000E",
       "02:00:5E:10:00:07", nullptr},
      {"empty MAC", enterprise, "127.0.0.1", " 1.3.6.1.2.1.2.2.1.6.1 s ''" + period, "", nullptr},
      {"no MAC", enterprise, "127.0.0.1", period + " 1.3.6.1.4.1.32473.4.19.0 i 1", "", nullptr},
  };
  int follow = 0x70;  // the MACs of the devices announced after a trap that adds nothing
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = QueryOne(env, "SELECT count(*) FROM devices");
    ASSERT_TRUE(SendSnmpTrap("162", c.enterpriseOid, c.agent, c.bindings));
    if (c.row != nullptr) {
      const std::string select = std::string(
                                     "SELECT hostname,hostname_alt,period FROM devices "
                                     "WHERE mac='") +
                                 c.macText + "'";
      EXPECT_TRUE(WaitUntil([&] { return QueryOne(env, select) != "<none>"; }, 5000));
      EXPECT_EQ(QueryOne(env, select), c.row);
    } else {
      // Traps are handled in order: once a device announced after this trap has its row, the
      // trap has been handled, and it added nothing.
      char last[16];
      std::snprintf(last, sizeof last, "%02X", follow++);
      ASSERT_TRUE(SendSnmpTrap("162", enterprise, "127.0.0.1", mac(last) + period));
      const std::string next = std::string("02:00:5E:10:00:") + last;
      EXPECT_TRUE(WaitUntil(
          [&] {
            return QueryOne(env, "SELECT count(*) FROM devices WHERE mac='" + next + "'") == "1";
          },
          5000));
      EXPECT_EQ(QueryOne(env, "SELECT count(*) FROM devices"),
                std::to_string(std::stoi(before) + 1));
    }
  }

  // The router of the second SIM reports again without a SIM number: the first address is the
  // one in use now.
  const std::string health =
      "SELECT health,health_alt,health_alt2 FROM devices WHERE "
      "mac='02:00:5E:10:00:05'";
  EXPECT_EQ(QueryOne(env, health), "255\t0\t255");
  ASSERT_TRUE(SendSnmpTrap("162", enterprise, "127.0.0.1", mac("05") + period));
  EXPECT_TRUE(WaitUntil([&] { return QueryOne(env, health) == "0\t255\t255"; }, 5000))
      << QueryOne(env, health);
  EXPECT_TRUE(folder->LogHas("Unknown trap coordinate 02:00:5E:10:00:07"));

  ShutDown();
}

}  // namespace
}  // namespace kv
