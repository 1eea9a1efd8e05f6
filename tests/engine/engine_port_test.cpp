// The engine program on its real control port 65031, seen as its clients see it: the web front
// end (commands), a client of another address, a second engine started by hand, and the
// watchdog service starting it while the port is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "engine/control/tcp_server.h"
#include "tests/engine/engine_process.h"

namespace kv {
namespace {

using testing::ControlClient;
using testing::CountOf;
using testing::EngineFolder;
using testing::EngineProcess;
using testing::WaitUntil;

constexpr const char* kIni =
    "[Monitoring]\r\n"
    "StartDelay=600000\r\n"
    "SnmpTimeOut=10000\r\n"
    "[Database]\r\n"
    "Server=mysql-server.invalid\r\n"
    "Password=do-not-tell\r\n"
    "[WarningCfg]\r\n"
    "SmtpPsw=nor-this\r\n";

bool WaitForBind(const EngineFolder& f, int ms = 8000) {
  return WaitUntil([&] { return f.LogHas("Bind Ok"); }, ms);
}

class ControlPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.Started());
    ASSERT_TRUE(WaitForBind(folder_)) << "the engine did not bind port 65031";
    ASSERT_TRUE(client_.Connect(kControlPort));
    ASSERT_EQ(client_.Raw(3000), "K-Varlon connect\r\n");
  }
  void TearDown() override {
    ControlClient stopper;
    if (stopper.Connect(kControlPort)) {
      stopper.Line(3000);
      stopper.Send("set shutdown 1");
      stopper.Line(3000);
    }
    EXPECT_EQ(engine_.Wait(10000), 0);
  }
  // The answer to `command`, or nothing when none came. An answer is awaited for up to 3 s
  // when one is expected, else for 500 ms; a command without an answer is followed by a probe
  // whose answer must be the next line (so that a late stray answer is caught too).
  std::optional<std::string> Ask(const std::string& command, bool answerExpected = true) {
    EXPECT_TRUE(client_.Send(command));
    std::string line = client_.Line(answerExpected ? 3000 : 500);
    if (!line.empty()) return line;
    if (client_.LastError() != kSockTimeout) return "<connection lost>";
    EXPECT_TRUE(client_.Send("get num_thread"));
    EXPECT_EQ(client_.Line(3000), "num_thread 0") << "after \"" << command << "\"";
    return std::nullopt;
  }

  EngineFolder folder_{kIni};
  EngineProcess engine_{folder_, {}};
  ControlClient client_;
};

TEST_F(ControlPortTest, GetAndSetGrammar) {
  const struct {
    const char* command;
    std::optional<std::string> answer;
  } cases[] = {
      {"get stat_mon", "stat_mon 1"},
      {"get stat_mon;num_thread", "stat_mon 1;num_thread 0"},
      {"get  num_mon_station ; stat_mon\r\n", "num_mon_station 0;stat_mon 1"},
      {"get Monitoring.SnmpTimeOut", "Monitoring.SnmpTimeOut 10000"},
      {"get Monitoring.Missing", "Monitoring.Missing "},
      {"get Database.Password;Database.Server",
       "Database.Password ;Database.Server mysql-server.invalid"},
      {"get WarningCfg.SmtpPsw", "WarningCfg.SmtpPsw "},
      {"get nothing", "nothing "},
      {"get ;;", std::nullopt},
      {"nothing", std::nullopt},
      {"put stat_mon", std::nullopt},
      {"set Monitoring.StartDelay 5000", "Monitoring.StartDelay 5000"},
      {"get Monitoring.StartDelay", "Monitoring.StartDelay 5000"},
      {"set foo 1", "error"},
      {"set Monitoring.StartDelay", std::nullopt},
      {"set bugreport 1", std::nullopt},
      {"set shutdown 1\r\n", "error"},
      {"set start_mon 1\r\n", std::nullopt},
      {"get stat_mon", "stat_mon 1"},
      {"set start_mon 1", "start_mon 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Ask(c.command, c.answer.has_value()), c.answer);
  }
  // The wait is over; the database cannot be reached, so the start is retried.
  ASSERT_TRUE(WaitUntil([&] { return Ask("get stat_mon") == "stat_mon 101"; }, 5000));
  EXPECT_TRUE(engine_.Running()) << "a shutdown with a line end does not stop the engine";
  EXPECT_FALSE(folder_.LogHas("Start application - start from service"));
  EXPECT_TRUE(folder_.LogHas("Start application - normal start"));
}

// 127.0.0.2 calling 127.0.0.1 is not the same machine: refused without a word, logged once
// per address however often it comes back.
TEST_F(ControlPortTest, OtherAddressesAreRefusedAndLoggedOncePerAddress) {
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
    ControlClient remote;
    ASSERT_TRUE(remote.Connect(kControlPort, from));
    EXPECT_TRUE(remote.ClosedByServer(6000)) << from;
  }
  // The refused clients took the port over from our client and were dropped; ours is gone.
  EXPECT_TRUE(client_.ClosedByServer(3000));
  // A refused client is closed before its lines are logged.
  EXPECT_TRUE(WaitUntil(
      [&] { return CountOf(folder_.TcpLog(), "Access denied IP: 127.0.0.3") == 1; }, 3000));
  auto log = folder_.TcpLog();
  EXPECT_EQ(CountOf(log, "Access denied IP: 127.0.0.2"), 1);
  EXPECT_EQ(CountOf(log, "Access denied IP: 127.0.0.3"), 1);
  EXPECT_EQ(CountOf(log, "Try Accept to 127.0.0.2"), 3);
  ControlClient local;
  ASSERT_TRUE(local.Connect(kControlPort));
  EXPECT_EQ(local.Line(3000), "K-Varlon connect");
}

TEST_F(ControlPortTest, SecondClientTakesOverAndShutdownEndsTheProgram) {
  ControlClient second;
  ASSERT_TRUE(second.Connect(kControlPort));
  EXPECT_EQ(second.Line(5000), "K-Varlon connect");
  EXPECT_TRUE(client_.ClosedByServer(3000));
  ASSERT_TRUE(second.Send("get stat_mon"));
  EXPECT_EQ(second.Line(3000), "stat_mon 1");

  ASSERT_TRUE(second.Send("set shutdown 1"));
  EXPECT_EQ(second.Raw(3000), "K-Varlon stop\r\n");
  EXPECT_EQ(engine_.Wait(10000), 0);
  ControlClient late;
  EXPECT_FALSE(late.Connect(kControlPort)) << "the port is closed";
}

// A client that sends large "get" lines and reads nothing: the engine thread's answers fill
// its buffers, and the one that cannot go out drops it. Meanwhile a second client is greeted
// within a second and the engine thread goes on answering.
TEST_F(ControlPortTest, ClientThatReadsNothingStallsNeitherTheEngineNorASecondClient) {
  std::string items;
  for (int i = 0; i < 4000; ++i) items += "num_thread;";
  const std::string command = "get " + items;  // ~44 KB, answered with ~52 KB
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread flood([&] {
    while (!stop && sent < 400 && client_.Send(command)) {
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  // By then the answers have filled the buffers of the client that does not read.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ControlClient second;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(second.Connect(kControlPort));
  std::string greeting = second.Line(3000);
  auto greeted = std::chrono::steady_clock::now() - start;
  stop = true;
  flood.join();
  EXPECT_EQ(greeting, "K-Varlon connect");
  EXPECT_LT(greeted, std::chrono::milliseconds(1000));
  EXPECT_GT(sent.load(), 50);
  // The engine thread answers the new client (after any answer still due to the old one).
  ASSERT_TRUE(second.Send("get stat_mon"));
  start = std::chrono::steady_clock::now();
  std::string line;
  while (line != "stat_mon 1" && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
    line = second.Line(2000);
  EXPECT_EQ(line, "stat_mon 1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  client_.Close();
}

TEST(EngineStartTest, SigtermEndsTheEngineInOrder) {
  EngineFolder folder(kIni);
  EngineProcess engine(folder, {});
  ASSERT_TRUE(WaitForBind(folder));
  ASSERT_TRUE(WaitUntil([&] { return folder.LogHas("End status=0 (Next=1)"); }));
  engine.Signal(SIGTERM);
  EXPECT_EQ(engine.Wait(10000), 0);
  TTCPBlockSocket probe;
  EXPECT_TRUE(probe.Bind("0.0.0.0", IntToStr(kControlPort)) && probe.Listen());
}

// Started by hand while an engine runs: the running one answers "K-Varlon stop" and ends; the
// new one binds at the next clock second divisible by 10 (after its 5 s wait) and starts.
TEST(EngineStartTest, HandStartWhileAnEngineRunsTakesOver) {
  EngineFolder oldFolder(kIni), newFolder(kIni);
  EngineProcess oldEngine(oldFolder, {});
  ASSERT_TRUE(WaitForBind(oldFolder));

  EngineProcess newEngine(newFolder, {});
  EXPECT_EQ(oldEngine.Wait(10000), 0) << "the running engine ends";
  ASSERT_TRUE(WaitUntil([&] { return newFolder.LogHas("Bind Ok"); }, 20000));
  auto log = newFolder.Log();
  EXPECT_EQ(CountOf(log, "Bin not Ok"), 1);
  EXPECT_EQ(CountOf(log, "Service is terminated, please wait..."), 1);
  EXPECT_EQ(CountOf(log, "Start MainThread"), 1);
  EXPECT_GE(CountOf(newFolder.TcpLog(), "Error Bind"), 1);

  ControlClient c;
  ASSERT_TRUE(c.Connect(kControlPort));
  ASSERT_EQ(c.Line(3000), "K-Varlon connect");
  ASSERT_TRUE(WaitUntil(
      [&] {
        c.Send("get stat_mon");
        return c.Line(1000) == "stat_mon 1";
      },
      3000));
  ASSERT_TRUE(c.Send("set shutdown 1"));
  EXPECT_EQ(c.Line(3000), "K-Varlon stop");
  EXPECT_EQ(newEngine.Wait(10000), 0);
}

// Started by the watchdog ("service") while another program holds the port: it ends at once,
// without asking anybody to stop.
TEST(EngineStartTest, ServiceStartWhilePortIsTakenEnds) {
  TTCPBlockSocket holder;
  ASSERT_TRUE(holder.Bind("0.0.0.0", IntToStr(kControlPort)));
  ASSERT_TRUE(holder.Listen());
  EngineFolder folder(kIni);
  EngineProcess engine(folder, {"service"});
  EXPECT_EQ(engine.Wait(10000), 0);
  auto log = folder.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Bin not Ok");
  EXPECT_EQ(log.back(), "End application (start from service)");
  EXPECT_EQ(CountOf(log, "Start application - start from service"), 1);
  EXPECT_FALSE(holder.CanRead(0)) << "nobody connected to the holder";
}

}  // namespace
}  // namespace kv
