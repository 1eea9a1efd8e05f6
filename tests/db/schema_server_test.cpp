// The installation's schema against the private MariaDB server: every value form that the
// engine's statements write comes back from its column as written (no digit rounded away,
// no value refused), under the server's default (strict) SQL mode.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

class SchemaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    ASSERT_TRUE(db_.Connect(env_.host, env_.port, 30, env_.user, env_.password, true, env_.name))
        << db_.GetErrorText();
    Clean();
  }
  void TearDown() override {
    Clean();
    db_.Disconnect();
    FreeMySqlLibrary();
  }
  void Clean() {
    db_.ExecQuery("delete from stats where device_id=951");
    db_.ExecQuery("delete from day where device_id=951");
    db_.ExecQuery("delete from devices where device_id=951");
  }
  std::string One(const std::string& sql) {
    if (!db_.ExecQuery(sql)) return "<error " + db_.GetErrorText() + ">";
    PMYSQL_RES r = db_.StoreResult();
    std::string v = "<none>";
    if (db_.FetchRow(r) != nullptr) v = db_.GetMyRow(0);
    db_.FreeMyResult(r);
    return v;
  }

  testing::MariaDbEnv env_;
  TMyDB db_;
};

struct TValueCase {
  const char* table;
  const char* column;
  const char* written;  // the value as the statement writes it
};

// Values in the forms of the statements that write them: voltages by "%3.3f", shares and
// availabilities by "%4.1f" (with the leading blank), 64-bit account counters and sums,
// unsigned 32-bit interface counters, negative cell numbers.
const TValueCase kValueCases[] = {
    {"stats", "voltage", "12.345"},
    {"stats", "voltage", "4294967.295"},
    {"stats", "availability", " 99.5"},
    {"stats", "availability", "100.0"},
    {"stats", "rx", "4294967295"},
    {"stats", "cell", "-2147483648"},
    {"devices", "last_volt", "12.345"},
    {"devices", "rx_account", "9223372036854775807"},
    {"devices", "tx_account_alt2", "-1"},
    {"devices", "uptime", "42949672"},
    {"day", "volt_aver", "11.987"},
    {"day", "volt_min", "0.001"},
    {"day", "volt_max", "13.999"},
    {"day", "alt_used", " 33.3"},
    {"day", "alt_used", "100.0"},
    {"day", "availability", " 5.3"},
    {"day", "rx", "9223372036854775807"},
    // The ends of what the engine writes: any SIM number, an availability of the conversion
    // beyond 100, any 32-bit temperature and level in the devices row and in the day sums.
    {"stats", "alt", "2147483647"},
    {"stats", "alt", "-2147483648"},
    {"stats", "availability", "99999.9"},
    {"devices", "last_temp", "-2147483648"},
    {"devices", "last_temp", "2147483647"},
    {"day", "temp_aver", "-2147483648"},
    {"day", "temp_min", "-2147483648"},
    {"day", "temp_max", "2147483647"},
    {"day", "level_aver", "2147483647"},
    {"day", "level_min", "-2147483648"},
    {"day", "level_max", "2147483647"},
};

TEST_F(SchemaServer, ValueFormsOfTheStatementsComeBackAsWritten) {
  for (const TValueCase& c : kValueCases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column + "=" + c.written);
    Clean();
    std::string table = c.table;
    std::string insert;
    if (table == "stats")
      insert = "INSERT INTO stats (device_id,time," + std::string(c.column) +
               ") VALUES (951,\"2024-03-05 07:04:09\"," + c.written + ")";
    else if (table == "day")
      insert = "INSERT INTO day (device_id,date," + std::string(c.column) +
               ") VALUES (951,\"2024-03-05\"," + c.written + ")";
    else
      insert = "INSERT INTO devices (device_id,mac," + std::string(c.column) +
               ") VALUES (951,\"kv-schema\"," + c.written + ")";
    if (!db_.ExecQuery(insert)) {
      ADD_FAILURE() << "refused: " << db_.GetErrorText();
      continue;
    }
    // Compared as numbers: the stored value equals the written one exactly.
    EXPECT_EQ(One("select " + std::string(c.column) + "=" + c.written + "," +
                  std::string(c.column) + " from " + table + " where device_id=951"),
              "1")
        << "stored as "
        << One("select " + std::string(c.column) + " from " + table + " where device_id=951");
  }
}

// The texts a router answers fit their columns of `devices` whole (255 characters of two
// bytes each here); the watchdog's counters of polls and traps go past 32 bits; the notice
// time keeps its ":"; a group without outage settings gets 2 and 2.
TEST_F(SchemaServer, TheColumnsHoldWhatIsWrittenToThem) {
  std::string text;
  for (int i = 0; i < 255; ++i) text += "\xC3\xA9";  // U+00E9
  for (const char* column :
       {"product", "firmware", "name", "location", "sn", "imei", "esn", "coordinates", "mac"}) {
    SCOPED_TRACE(column);
    Clean();
    const std::string name = column;
    const std::string other = name == "mac" ? "name" : "mac";
    ASSERT_TRUE(db_.ExecQuery("INSERT INTO devices (device_id," + other + "," + name +
                              ") VALUES (951,\"kv-schema\",\"" + text + "\")"))
        << db_.GetErrorText();
    EXPECT_EQ(One("select " + name + " from devices where device_id=951"), text);
  }

  const std::string mark = "\"2001-02-03 04:05:06\"";
  db_.ExecQuery("delete from wd_info where time=" + mark);
  ASSERT_TRUE(db_.ExecQuery("INSERT INTO wd_info (time,num_poll,num_trap) VALUES (" + mark +
                            ",4294967295,4294967296)"))
      << db_.GetErrorText();
  EXPECT_EQ(One("select concat(num_poll,' ',num_trap) from wd_info where time=" + mark),
            "4294967295 4294967296");
  db_.ExecQuery("delete from wd_info where time=" + mark);

  db_.ExecQuery("delete from companies where company_id=951");
  ASSERT_TRUE(
      db_.ExecQuery("INSERT INTO companies (company_id,time_send) VALUES (951,\"07:30:00\")"))
      << db_.GetErrorText();
  EXPECT_EQ(One("select time_send from companies where company_id=951"), "07:30:00");
  db_.ExecQuery("delete from companies where company_id=951");

  db_.ExecQuery("delete from `groups` where group_id=951");
  ASSERT_TRUE(db_.ExecQuery("INSERT INTO `groups` (group_id,company_id) VALUES (951,951)"))
      << db_.GetErrorText();
  EXPECT_EQ(One("select concat(max_fails,' ',max_fails_msg) from `groups` where group_id=951"),
            "2 2");
  db_.ExecQuery("delete from `groups` where group_id=951");
}

}  // namespace
}  // namespace kv
