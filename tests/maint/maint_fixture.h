// The fixture of the maintenance tests against the private MariaDB server: the engine's
// executor and a connection of the tests' own for setting up and reading back rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/engine_db.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/settings.h"
#include "engine/maintenance/avail_conversion.h"
#include "engine/maintenance/backup_import.h"
#include "engine/maintenance/demo_data.h"
#include "engine/maintenance/maintenance.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "tests/support/mariadb_env.h"

namespace kv {

// The engine's executor with its port set at construction, before anything can connect through it.
class TestEngineDb : public TEngineDatabase {
 public:
  explicit TestEngineDb(uint32_t port) { DbPort = port; }
};

// Keeps two connections apart: Db() is the executor under test, Check() prepares and reads back
// rows. A test that puts the first out of step can thus still check the result through the second.
class MaintServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    WriteIni("");
    ASSERT_TRUE(
        Check().Connect(env_.host, env_.port, 30, env_.user, env_.password, false, env_.name));
  }
  // Runs after a failed SetUp too, so the connections may not exist yet. The order matters: logs
  // are shown while the temporary folder exists, the availability thread stops before the global
  // clock and disk hook are put back, and both connections close before the client library is
  // freed.
  void TearDown() override {
    if (HasFailure()) {
      std::string s;
      ReadFileBytes(tmp_ / "PELRIX.log", s);
      std::cerr << "PELRIX.log:\n" << s;
      s.clear();
      ReadFileBytes(tmp_ / "AvailKVL.log", s);
      std::cerr << "AvailKVL.log:\n" << s;
    }
    StopAvailThread();
    AvailConversionBusy.store(false);
    SetClock(nullptr);
    SetDiskFreeHook(nullptr);
    db_.reset();
    check_.reset();
    FreeMySqlLibrary();
  }

  // The extra keys land in the section that DatabaseSection() ends with. Each must end with its
  // own line break, or the [Monitoring] header would be glued to the last one.
  void WriteIni(const std::string& extra) {
    ASSERT_TRUE(WriteFileBytes(
        tmp_ / "pelrix.ini", env_.DatabaseSection() + extra + "[Monitoring]\r\nSnmpAttempt=3\r\n"));
  }
  TestEngineDb& Db() {
    if (!db_) db_ = std::make_unique<TestEngineDb>(env_.port);
    return *db_;
  }
  // A second connection of the tests' own, to set up and read back rows.
  TMyDB& Check() {
    if (!check_) check_ = std::make_unique<TMyDB>();
    return *check_;
  }
  // A failed ASSERT here leaves this helper, not the calling test, which goes on but is marked as
  // failed.
  void Sql(const std::string& sql) {
    ASSERT_TRUE(Check().ExecQuery(sql)) << sql << ": " << Check().GetErrorText();
  }
  // Every row of a select of `columns` columns, joined by "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql, int columns = 1) {
    std::vector<std::string> out;
    if (!Check().ExecQuery(sql)) {
      ADD_FAILURE() << sql << ": " << Check().GetErrorText();
      return out;
    }
    PMYSQL_RES res = Check().StoreResult();
    while (PMYSQL_ROW row = Check().FetchRow(res)) {
      std::string line;
      for (int i = 0; i < columns; ++i) {
        if (i) line += "|";
        // row[i] is null for an SQL NULL, so "NULL" and an empty text stay distinct. `columns`
        // must not exceed the columns selected, as row has no more entries.
        line += row[i] ? Check().GetMyRow(i) : std::string("NULL");
      }
      out.push_back(line);
    }
    Check().FreeMyResult(res);
    return out;
  }
  std::string One(const std::string& sql, int columns = 1) {
    auto r = Rows(sql, columns);
    return r.empty() ? std::string("<none>") : r[0];
  }
  std::vector<std::string> Log(const std::string& file = "PELRIX.log") {
    return testing::LogTexts(tmp_.Path(), file);
  }

  testing::MariaDbEnv env_;
  ScopedTempFolder tmp_;
  // Needs the path of tmp_, so it is declared after it, and is destroyed before the folder goes.
  ScopedProgramFolder folder_{tmp_.Path()};
  std::unique_ptr<TestEngineDb> db_;
  std::unique_ptr<TMyDB> check_;
};

}  // namespace kv
