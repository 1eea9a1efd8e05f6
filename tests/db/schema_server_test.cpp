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
    {"stats", "voltage", "12.345"},       {"stats", "voltage", "4294967.295"},
    {"stats", "availability", " 99.5"},   {"stats", "availability", "100.0"},
    {"stats", "rx", "4294967295"},        {"stats", "cell", "-2147483648"},
    {"devices", "last_volt", "12.345"},   {"devices", "rx_account", "9223372036854775807"},
    {"devices", "tx_account_alt2", "-1"}, {"devices", "uptime", "42949672"},
    {"day", "volt_aver", "11.987"},       {"day", "volt_min", "0.001"},
    {"day", "volt_max", "13.999"},        {"day", "alt_used", " 33.3"},
    {"day", "alt_used", "100.0"},         {"day", "availability", " 5.3"},
    {"day", "rx", "9223372036854775807"},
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

}  // namespace
}  // namespace kv
