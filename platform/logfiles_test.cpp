#include "platform/logfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_TIME, "C"); }
  std::string Read(const char* name) {
    std::string s;
    ReadFileBytes(tmp / name, s);
    return s;
  }
  TestProgramEnv env{EncodeDate(2026, 12, 31) + EncodeTime(8, 30, 15, 0)};
  ScopedTempFolder& tmp = env.tmp;
};

TEST_F(LogFiles, LineFormatEmptyTextAndEmptyLine) {
  WriteEmptyLogLine();
  WriteLog("Start application - normal start");
  WriteLog("");
  EXPECT_EQ(Read("PELRIX.log"),
            "\r\n12/31/26 08:30:15 Start application - normal start\r\n12/31/26 08:30:15 \r\n");
}

TEST_F(LogFiles, EveryWriterHasItsFile) {
  WriteTcpLog("t");
  WriteSmsMailLog("s");
  WriteTrapLog("r");
  WriteAvailLog("a");
  WriteAvailEmptyLogLine();
  WatchLog("w");
  WatchLogEmptyLine();
  EXPECT_EQ(Read("pelrixtcp.log"), "12/31/26 08:30:15 t\r\n");
  EXPECT_EQ(Read("sms_email.log"), "12/31/26 08:30:15 s\r\n");
  EXPECT_EQ(Read("trap.log"), "12/31/26 08:30:15 r\r\n");
  EXPECT_EQ(Read("AvailKVL.log"), "12/31/26 08:30:15 a\r\n\r\n");
  EXPECT_EQ(Read("WacthKVL.log"), "12/31/26 08:30:15 w\r\n\r\n");
}

TEST_F(LogFiles, UnwritableFolderLosesTheLineQuietly) {
  ForceDirectories(tmp / "locked");
  chmod((tmp / "locked").c_str(), 0500);
  SetProgramFolder(tmp / "locked");
  WriteLog("lost");  // must neither raise nor crash
  SetProgramFolder("/nonexistent-folder/");
  WriteLog("lost too");
  SetProgramFolder(tmp.Path());
  WriteLog("kept");
  EXPECT_EQ(Read("PELRIX.log"), "12/31/26 08:30:15 kept\r\n");
}

}  // namespace
}  // namespace kv
