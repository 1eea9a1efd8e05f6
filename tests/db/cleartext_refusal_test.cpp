// The database connection against a server that asks for the password in clear (the
// clear-text login plugin, as a server set up by someone who redirected the connection would):
// the connection refuses the plugin and the password never reaches the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "platform/text.h"

#ifndef KV_CLEARTEXT_SERVER
#error "KV_CLEARTEXT_SERVER names tests/db/cleartext_server.py"
#endif

namespace kv {
namespace {

class ClearTextServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    ASSERT_TRUE(RunProgram("/usr/bin/python3 \"" KV_CLEARTEXT_SERVER "\" \"" + tmp_ / "port" +
                               "\" \"" + tmp_ / "result" + "\"",
                           server_));
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::string text;
      if (ReadFileBytes(tmp_ / "port", text)) port_ = StrToIntDef(Trim(text), 0);
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_GT(port_, 0) << "the fake server did not start";
  }
  void TearDown() override {
    KillProgram(server_);
    FreeMySqlLibrary();
  }
  // What the server received after it asked for the clear-text plugin, one line per login.
  std::string Received() {
    std::string text;
    ReadFileBytes(tmp_ / "result", text);
    return text;
  }

  ScopedTempFolder tmp_;
  TProcessInformation server_;
  int port_ = 0;
};

TEST_F(ClearTextServer, TheClearTextPluginIsRefusedAndThePasswordNeverSent) {
  const std::string password = "Secret-Pw-1";
  // As the engine connects (compressed protocol) and as the watchdog does.
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    TMyDB db;
    EXPECT_FALSE(db.Connect("127.0.0.1", static_cast<uint32_t>(port_), 5, "linux", password,
                            compressed, "PELRIX"));
    EXPECT_NE(db.LastConnectError().find("restricted_auth"), std::string::npos)
        << db.LastConnectError();
  }
  // The server writes its line after the client has gone: wait for both, a few seconds at most.
  std::string got = Received();
  for (int i = 0; i < 200 && std::count(got.begin(), got.end(), '\n') < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    got = Received();
  }
  EXPECT_EQ(got, "none\nnone\n") << "the client answered the request for the password in clear";
  // The password in hex, as the server would have recorded it.
  std::string hex;
  for (unsigned char c : password)
    hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  EXPECT_EQ(got.find(hex), std::string::npos);
}

}  // namespace
}  // namespace kv
