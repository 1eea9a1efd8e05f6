// TMyDB and the binding without a server: failure values without a client library, the
// binding's status, and the date and number helpers.
#include "db/mydb.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "db/mysqlclient.h"

namespace kv {
namespace {

class NoLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadMySqlLibrary("libkv-no-such-client.so.9"), 1); }
  void TearDown() override { FreeMySqlLibrary(); }
};

TEST_F(NoLibrary, StatusOneAndEmptyTable) {
  EXPECT_EQ(MySqlLoadStatus, 1);
  EXPECT_EQ(MySqlProcs.mysql_init, nullptr);
  EXPECT_EQ(MySqlProcs.mysql_query, nullptr);
  EXPECT_EQ(MySqlProcs.mysql_thread_safe, nullptr);
}

TEST_F(NoLibrary, EveryOperationGivesItsFailureValue) {
  TMyDB db;
  EXPECT_FALSE(db.Connect("127.0.0.1", 3306, 30, "linux", "", true, "PELRIX"));
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.ExecQuery("select 1"));
  EXPECT_EQ(db.StoreResult(), nullptr);
  EXPECT_EQ(db.UseResult(), nullptr);
  EXPECT_EQ(db.GetLastInsertID(), 0u);
  EXPECT_EQ(db.GetErrorNo(), 2006);
  EXPECT_EQ(db.GetAffectedRows(), 0);
  EXPECT_EQ(db.GetErrorText(), "MySQL server has gone away");
  EXPECT_EQ(db.Ping(), -1);
  // A fake result handle is never passed to an absent function.
  char dummy = 0;
  auto* res = reinterpret_cast<PMYSQL_RES>(&dummy);
  EXPECT_EQ(db.FetchRow(res), nullptr);
  EXPECT_EQ(db.Fields, nullptr);
  db.FreeMyResult(res);
  EXPECT_EQ(res, nullptr);
  db.Disconnect();
  EXPECT_FALSE(db.Connected());
  // Connect can always be tried again.
  EXPECT_FALSE(db.Connect("127.0.0.1", 3306, 30, "linux", "", true, "PELRIX"));
}

TEST_F(NoLibrary, EscapingWithoutLibraryUsesTheStandardEscapes) {
  TMyDB db;
  std::string raw("a'b\"c\\d\0e\nf\rg\x1ah", 15);
  EXPECT_EQ(db.EscapeString(raw), "a\\'b\\\"c\\\\d\\0e\\nf\\rg\\Zh");
  EXPECT_EQ(db.EscapeString("P\xc5\x99\xc3\xad"
                            "bram"),
            "P\xc5\x99\xc3\xad"
            "bram");
}

TEST(MySqlBinding, NoLibraryThenFreeGivesStatusZero) {
  EXPECT_EQ(LoadMySqlLibrary("libkv-no-such-client.so.9"), 1);
  FreeMySqlLibrary();
  EXPECT_EQ(MySqlLoadStatus, 0);
}

TEST(MySqlBinding, RealLibraryBindsTheFifteenAndLoadsTwice) {
  uint8_t st = LoadMySqlLibrary("");
  if (st == 1) GTEST_SKIP() << "no client library installed";
  // The client libraries of today lack a few of the old names (mysql_connect,
  // mysql_create_db ...), which only changes the status.
  EXPECT_TRUE(st == 2 || st == 3);
  EXPECT_NE(MySqlProcs.mysql_init, nullptr);
  EXPECT_NE(MySqlProcs.mysql_options, nullptr);
  EXPECT_NE(MySqlProcs.mysql_real_connect, nullptr);
  EXPECT_NE(MySqlProcs.mysql_select_db, nullptr);
  EXPECT_NE(MySqlProcs.mysql_close, nullptr);
  EXPECT_NE(MySqlProcs.mysql_query, nullptr);
  EXPECT_NE(MySqlProcs.mysql_store_result, nullptr);
  EXPECT_NE(MySqlProcs.mysql_use_result, nullptr);
  EXPECT_NE(MySqlProcs.mysql_fetch_row, nullptr);
  EXPECT_NE(MySqlProcs.mysql_free_result, nullptr);
  EXPECT_NE(MySqlProcs.mysql_insert_id, nullptr);
  EXPECT_NE(MySqlProcs.mysql_errno, nullptr);
  EXPECT_NE(MySqlProcs.mysql_affected_rows, nullptr);
  EXPECT_NE(MySqlProcs.mysql_error, nullptr);
  EXPECT_NE(MySqlProcs.mysql_ping, nullptr);
  // A second load first releases the first and binds again.
  EXPECT_EQ(LoadMySqlLibrary(""), st);
  EXPECT_NE(MySqlProcs.mysql_init, nullptr);
  // A failed load after a good one leaves nothing behind.
  EXPECT_EQ(LoadMySqlLibrary("libkv-no-such-client.so.9"), 1);
  EXPECT_EQ(MySqlProcs.mysql_init, nullptr);
  FreeMySqlLibrary();
  EXPECT_EQ(MySqlLoadStatus, 0);
  EXPECT_EQ(MySqlProcs.mysql_ping, nullptr);
}

TEST(MySqlBinding, NamesInBindingOrder) {
  const char* const* names = MySqlProcNames();
  EXPECT_STREQ(names[0], "mysql_num_rows");
  EXPECT_STREQ(names[15], "mysql_init");
  EXPECT_STREQ(names[31], "mysql_ping");
  EXPECT_STREQ(names[44], "mysql_free_result");
  EXPECT_STREQ(names[55], "myodbc_remove_escape");
  EXPECT_STREQ(names[kMySqlProcCount - 1], "mysql_thread_safe");
}

TEST(MySqlBinding, ConnectionRefusedGivesFalseWithTheRealLibrary) {
  if (LoadMySqlLibrary("") == 1) GTEST_SKIP() << "no client library installed";
  TMyDB db;
  // Port 1 on loopback: nothing listens there.
  EXPECT_FALSE(db.Connect("127.0.0.1", 1, 5, "linux", "", true, "PELRIX"));
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.GetErrorNo(), 2006);
  EXPECT_EQ(db.Ping(), -1);
  FreeMySqlLibrary();
}

struct DateCase {
  const char* text;
  bool valid;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

TEST(MySqlStrToDateTime, Table) {
  const TDateTime def = -7.25;
  const DateCase cases[] = {
      {"2026-03-14 09:26:53", true, 2026, 3, 14, 9, 26, 53},
      {"1999-12-31 23:59:59", true, 1999, 12, 31, 23, 59, 59},
      {"2024-02-29 00:00:00", true, 2024, 2, 29, 0, 0, 0},
      {"2024/02/29T00.00.00", true, 2024, 2, 29, 0, 0, 0},  // separators are not looked at
      {"2026-03-14", false},                                // date without the time
      {"0000-00-00 00:00:00", false},                       // the zero date-time
      {"2026-02-30 10:00:00", false},                       // 30 February
      {"2023-02-29 10:00:00", false},                       // no leap year
      {"2026-03-14 24:00:00", false},                       // hour 24
      {"2026-03-14 12:60:00", false},
      {"2026-03-14 12:00:60", false},
      {"2026-13-01 12:00:00", false},
      {"2026-03-14 09:26:53 ", false},  // 20 characters
      // a field that is not a decimal number: 1 in the date, 0 in the time
      {"2024-03-05 07:04:9 ", true, 2024, 3, 5, 7, 4, 0},
      {"2024-03-05 07:04: 9", true, 2024, 3, 5, 7, 4, 9},
      {"2024-03-05 07:04:$9", true, 2024, 3, 5, 7, 4, 0},
      {"2024-03-5  07:04:09", true, 2024, 3, 1, 7, 4, 9},
      {"", false},
  };
  for (const DateCase& c : cases) {
    TDateTime t = MySqlStrToDateTime(c.text, def);
    if (!c.valid) {
      EXPECT_EQ(t, def) << c.text;
      continue;
    }
    TDateTime want = EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s, 0);
    EXPECT_NEAR(t, want, 1e-9) << c.text;
  }
  // Year, month and day that are not numbers count as 1, time parts as 0.
  EXPECT_NEAR(MySqlStrToDateTime("yyyy-mm-dd hh:nn:ss", def), EncodeDate(1, 1, 1), 1e-9);
}

struct FloatCase {
  const char* text;
  bool valid;
  double value;
};

TEST(StrToFloatDefault, Table) {
  const double def = -999.5;
  const FloatCase cases[] = {
      {"12.5", true, 12.5},     {"  12.5", true, 12.5},  // leading blanks are skipped
      {"-1.5E2", true, -150},                            // negative with exponent, read in full
      {"-1.5e+2", true, -150},  {"+3", true, 3},
      {"0", true, 0},           {"7.", true, 7},
      {".25", true, 0.25},      {"1e-3", true, 0.001},
      {"12,5", false, 0},                             // decimal comma
      {"", false, 0},           {"12.5 ", false, 0},  // trailing blank
      {"abc", false, 0},        {"12a", false, 0},
      {"-", false, 0},          {".", false, 0},
      {"1e", false, 0},         {"1e+", false, 0},
      {"--1", false, 0},        {"1e999", false, 0},  // out of range
      {"1e-400", true, 0},                            // too small for a double: 0, not the default
      {"-1e-400", true, 0},     {"0.00001e-330", true, 0},
      {"4e-320", true, 4e-320},  // a subnormal value is kept
      {"1000e306", false, 0},    // 1e309
  };
  for (const FloatCase& c : cases) {
    double v = StrToFloatDefault(c.text, def);
    if (c.valid)
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    else
      EXPECT_EQ(v, def) << c.text;
  }
}

TEST(StrToFloatDefault, PointUnderACommaLocale) {
  // A locale whose decimal separator is a comma must not change the reading.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_DOUBLE_EQ(StrToFloatDefault("12.5", 0), 12.5);
  EXPECT_EQ(StrToFloatDefault("12,5", 0), 0);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace kv
