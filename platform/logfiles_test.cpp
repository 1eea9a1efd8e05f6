#include "platform/logfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A CR or LF inside a text (a message from the database, say) cannot end its line: every writer
// shows it as "\r" or "\n", so a text cannot forge a line of its own.
TEST_F(LogFiles, LineBreaksInATextAreShownNotWritten) {
  const std::string forged = "Sending e-mail a@x, alarm\r\n12/31/26 08:30:15 DB connect OK\nend\r";
  WriteSmsMailLog(forged);
  WriteLog(forged);
  const std::string want =
      "12/31/26 08:30:15 Sending e-mail a@x, alarm\\r\\n12/31/26 08:30:15 DB connect OK\\nend"
      "\\r\r\n";
  EXPECT_EQ(Read("sms_email.log"), want);
  EXPECT_EQ(Read("PELRIX.log"), want);
  EXPECT_EQ(VisibleLineBreaks("a\\nb"), "a\\nb") << "an escape already in the text stays";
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

// Standard error of the process, sent to a file while the object lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    std::string s;
    ReadFileBytes(path_, s);
    return s;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Error lines also reach standard error (a service's journal), each with its file; other lines
// stay in their files only.
TEST_F(LogFiles, ErrorLinesAlsoGoToStandardError) {
  StderrCapture capture(tmp / "stderr.txt");
  WriteLog("DB connect ERROR");
  WriteLog("DB connect OK");
  WriteLog("Err trap port bind 0.0.0.0:162");
  WriteTcpLog("Error Bind");
  WatchLog("Application can not run");
  WatchLog("Watch KVL Start");
  WriteSmsMailLog("SMS queue full, SMS not queued : IP=1.2.3.4");
  WriteLog("MySql reconnect...");
  WriteLog("EER by reading fails :x");
  WriteLog("Terrain");  // "err" inside a word is no error
  EXPECT_EQ(capture.Text(),
            "PELRIX.log: DB connect ERROR\n"
            "PELRIX.log: Err trap port bind 0.0.0.0:162\n"
            "pelrixtcp.log: Error Bind\n"
            "WacthKVL.log: Application can not run\n"
            "sms_email.log: SMS queue full, SMS not queued : IP=1.2.3.4\n"
            "PELRIX.log: EER by reading fails :x\n");
  // The files hold every line as before.
  EXPECT_NE(Read("PELRIX.log").find("DB connect OK"), std::string::npos);
}

}  // namespace
}  // namespace kv
