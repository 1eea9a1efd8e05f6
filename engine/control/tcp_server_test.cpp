#include "engine/control/tcp_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/control/tcp_thread.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

using testing::ControlClient;
using testing::CountOf;
using testing::LogTexts;
using testing::WaitUntil;

// The server on a free port, with its log files in a scratch folder. The tests that need the
// thread start a real TTcpThread; the bind-retry test steps the server itself.
class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::FreeTcpPort();
    SetControlPort(port_);
    CommandSlot.Clear();
    MainStav.store(0);
    TcpBindOk.store(false);
    TcpBindFailed.store(false);
    TcpDebugAccess.store(false);
    ASSERT_TRUE(TcpCreate());
    TcpSocketsReady.store(true);
  }
  void TearDown() override {
    TcpState.store(0);
    if (thread_) {
      thread_->Terminate();
      thread_->WaitFor();
      thread_.reset();
    }
    TcpFree();
    TcpSocketsReady.store(false);
    TcpDebugAccess.store(false);
    SetControlPort(kControlPort);
    SetClock(nullptr);
  }

  void StartThread() {
    thread_ = std::make_unique<TTcpThread>();
    thread_->Start();
    ASSERT_TRUE(WaitUntil([] { return TcpBindOk.load(); }));
  }
  std::vector<std::string> TcpLog() { return LogTexts(dir_.Path(), "pelrixtcp.log"); }
  // The next command that TTcpThread put into the slot.
  std::string NextCommand(int ms = 3000) {
    std::string cmd;
    WaitUntil([&] { return CommandSlot.Take(cmd); }, ms);
    return cmd;
  }

  ScopedTempFolder dir_;
  int port_ = 0;
  std::unique_ptr<TTcpThread> thread_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST_F(TcpServerTest, LocalClientIsGreetedWithCrLfAndItsDataArrivesAsOneCommandEach) {
  StartThread();
  ControlClient c;
  ASSERT_TRUE(c.Connect(port_));
  EXPECT_EQ(c.Raw(3000), "K-Varlon connect\r\n");
  EXPECT_TRUE(WaitUntil([] { return TcpState.load() == 2; }));

  // Taken exactly as received: no framing, no trimming.
  ASSERT_TRUE(c.Send("get stat_mon\r\n"));
  EXPECT_EQ(NextCommand(), "get stat_mon\r\n");
  ASSERT_TRUE(c.Send(" set  x"));
  EXPECT_EQ(NextCommand(), " set  x");

  auto log = TcpLog();
  EXPECT_EQ(CountOf(log, "Bind to port " + IntToStr(port_) + " OK"), 1);
  EXPECT_EQ(CountOf(log, "Try Accept to 127.0.0.1"), 1);
  EXPECT_EQ(CountOf(log, "Accept OK"), 1);
}

TEST_F(TcpServerTest, ShutdownCommandOnlyWhenExactlyTheFourteenBytes) {
  StartThread();
  ControlClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_EQ(c.Line(), "K-Varlon connect");

  // With a line end it is an ordinary command for the engine thread.
  ASSERT_TRUE(c.Send("set shutdown 1\r\n"));
  EXPECT_EQ(NextCommand(), "set shutdown 1\r\n");
  EXPECT_EQ(MainStav.load(), 0);

  ASSERT_TRUE(c.Send("set shutdown 1"));
  EXPECT_EQ(c.Line(), "K-Varlon stop");
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(WaitUntil([] { return MainStav.load() == 2; }));
  std::string cmd;
  EXPECT_FALSE(CommandSlot.Take(cmd)) << "the shutdown never reaches the engine thread";

  // The port is closed: no further client is accepted.
  ControlClient late;
  EXPECT_FALSE(late.Connect(port_));
}

TEST_F(TcpServerTest, RefusedPeerIsDroppedAndLoggedOncePerNewAddress) {
  StartThread();
  for (int i = 0; i < 3; ++i) {
    ControlClient c;
    ASSERT_TRUE(c.Connect(port_, "127.0.0.2"));
    EXPECT_TRUE(c.ClosedByServer()) << "no greeting, disconnected";
  }
  {
    ControlClient c;
    ASSERT_TRUE(c.Connect(port_, "127.0.0.3"));
    EXPECT_TRUE(c.ClosedByServer());
  }
  // The refused client is closed before its lines are logged.
  EXPECT_TRUE(WaitUntil([&] { return CountOf(TcpLog(), "Access denied IP: 127.0.0.3") == 1; }));
  auto log = TcpLog();
  EXPECT_EQ(CountOf(log, "Access denied IP: 127.0.0.2"), 1);
  EXPECT_EQ(CountOf(log, "Access denied IP: 127.0.0.3"), 1);
  EXPECT_EQ(CountOf(log, "Try Accept to 127.0.0.2"), 3);
  EXPECT_EQ(TcpLastRefusedAddress(), "127.0.0.3");

  // A client of the same machine is still served.
  ControlClient local;
  ASSERT_TRUE(local.Connect(port_));
  EXPECT_EQ(local.Line(), "K-Varlon connect");
}

// What a client that runs as another account sees: a child process takes `uid` and `gid`,
// connects (from `from` when given) and reports 0 when greeted, 1 when closed without a word,
// 2 when nothing came within 3 s, 3 when it could not change account or connect.
// With `sendAndLeave` the child sends that text and closes at once instead of waiting (0 when
// it could).
int ConnectAs(uid_t uid, gid_t gid, int port, const char* from = nullptr,
              const char* sendAndLeave = nullptr) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (from != nullptr) {
      inet_pton(AF_INET, from, &a.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    if (sendAndLeave != nullptr)
      _exit(send(fd, sendAndLeave, std::strlen(sendAndLeave), 0) > 0 && close(fd) == 0 ? 0 : 3);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) _exit(2);
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) _exit(1);
    _exit(std::string(buf, static_cast<size_t>(n)) == "K-Varlon connect\r\n" ? 0 : 4);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// The account rule, as a table: who the peer is, and what it is let in as.
TEST(ControlClientRule, AccountsAndAddresses) {
  const uint32_t me = ServiceUid();
  const std::string other = AccountName(kOtherUid);
  struct {
    bool sameAddress, remoteAccess, onThisMachine;
    std::optional<uint32_t> uid;
    std::string group;
    bool allowed;
    std::string refusedAs;
  } cases[] = {
      {true, false, true, 0u, "", true, ""},
      {true, false, true, me, "", true, ""},
      {true, false, true, kOtherUid, "", false, " user " + other},
      {true, false, true, kOtherUid, "no-such-group-here", false, " user " + other},
      // the remote-access switch lets no account of this machine in that the rule refuses
      {true, true, true, kOtherUid, "", false, " user " + other},
      {false, true, true, kOtherUid, "", false, " user " + other},
      {false, true, true, 0u, "", true, ""},
      // another address without the switch: refused whoever it is (logged by its address)
      {false, false, true, 0u, "", false, ""},
      {false, false, false, std::nullopt, "", false, ""},
      // a peer of another machine, with the switch
      {false, true, false, std::nullopt, "", true, ""},
      // a client of this machine that no process holds any more (it sent and closed at once)
      {true, false, true, std::nullopt, "", false, " user unknown"},
      {false, true, true, std::nullopt, "", false, " user unknown"},
  };
  for (const auto& c : cases) {
    std::string refusedAs = "x";
    EXPECT_EQ(ControlClientAllowed(c.sameAddress, c.remoteAccess, c.onThisMachine, c.uid, c.group,
                                   refusedAs),
              c.allowed)
        << c.sameAddress << c.remoteAccess << c.onThisMachine << (c.uid ? IntToStr(*c.uid) : "-")
        << c.group;
    EXPECT_EQ(refusedAs, c.refusedAs);
  }
}

// A local account that may not administer the engine is refused without a greeting and logged
// once, however often it tries; a member of the group the settings name is served; the
// remote-access switch lets it in from no address. (The tests run as root, which is served.)
TEST_F(TcpServerTest, LocalAccountsAreServedOnlyWhenTheyMayAdministerTheEngine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account";
  StartThread();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ConnectAs(kOtherUid, kOtherGid, port_), 1) << i;
  const std::string line = "Access denied IP: 127.0.0.1 user " + AccountName(kOtherUid);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(TcpLog(), line) == 1; }));
  // The third accept may still be on its way to the log when the first refusal is there.
  EXPECT_TRUE(WaitUntil([&] { return CountOf(TcpLog(), "Try Accept to 127.0.0.1") == 3; }));
  EXPECT_EQ(CountOf(TcpLog(), line), 1);

  // Nor from another address with remote access on, also when it sends its command and has
  // closed its socket before the server looked (a socket no process holds tells no owner).
  TcpDebugAccess.store(true);
  EXPECT_EQ(ConnectAs(kOtherUid, kOtherGid, port_, "127.0.0.2"), 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ConnectAs(kOtherUid, kOtherGid, port_, "127.0.0.2", "set start_mon 1"), 0);
  EXPECT_EQ(NextCommand(1500), "");
  TcpDebugAccess.store(false);

  ControlClient root;
  ASSERT_TRUE(root.Connect(port_));
  EXPECT_EQ(root.Line(), "K-Varlon connect");
  root.Close();

  struct group* g = getgrgid(kOtherGid);
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(WriteFileBytes(IniFilePath(),
                             std::string("[Monitoring]\r\nControlGroup=") + g->gr_name + "\r\n"));
  EXPECT_EQ(ConnectAs(kOtherUid, kOtherGid, port_), 0);
  EXPECT_EQ(CountOf(TcpLog(), line), 1);
}

TEST_F(TcpServerTest, RemoteAccessSwitchLetsOtherAddressesIn) {
  TcpDebugAccess.store(true);
  StartThread();
  ControlClient c;
  ASSERT_TRUE(c.Connect(port_, "127.0.0.2"));
  EXPECT_EQ(c.Line(), "K-Varlon connect");
  ASSERT_TRUE(c.Send("get num_thread"));
  EXPECT_EQ(NextCommand(), "get num_thread");
  EXPECT_EQ(CountOf(TcpLog(), "Access denied IP: 127.0.0.2"), 0);
}

TEST_F(TcpServerTest, SecondClientTakesThePortOver) {
  StartThread();
  ControlClient first;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_EQ(first.Line(), "K-Varlon connect");
  // Let the server settle in its wait for the first client's next command.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  ControlClient second;
  ASSERT_TRUE(second.Connect(port_));
  EXPECT_EQ(second.Line(5000), "K-Varlon connect");
  EXPECT_TRUE(first.ClosedByServer()) << "the first client is dropped without notice";
  ASSERT_TRUE(second.Send("get stat_mon"));
  EXPECT_EQ(NextCommand(), "get stat_mon");
}

TEST_F(TcpServerTest, ClientThatLeavesEndsTheConnectionAndTheNextIsAccepted) {
  StartThread();
  {
    ControlClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_EQ(c.Line(), "K-Varlon connect");
  }
  EXPECT_TRUE(WaitUntil([&] { return CountOf(TcpLog(), "Tcp END") == 1; }));
  EXPECT_TRUE(WaitUntil([] { return TcpState.load() == 12; }));
  ControlClient next;
  ASSERT_TRUE(next.Connect(port_));
  EXPECT_EQ(next.Line(), "K-Varlon connect");
}

TEST_F(TcpServerTest, AnswersFromAnotherThreadArriveWhileTheServerWaitsToReceive) {
  StartThread();
  ControlClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_EQ(c.Line(), "K-Varlon connect");
  // The engine thread answers while TTcpThread sits in its receive wait and takes commands.
  std::thread engine([] {
    for (int i = 0; i < 50; ++i) TcpSendLine("answer " + IntToStr(i));
  });
  for (int i = 0; i < 20; ++i) c.Send("get stat_mon");
  engine.join();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(c.Line(), "answer " + IntToStr(i));
}

// A client that sends commands and never reads: once the buffers are full, an answer that
// cannot go out within the bound drops the client. No send waits much longer than the bound,
// the answers after it fail at once, and the client got the answers in order with at most
// the last one cut, never an answer after a cut one.
TEST_F(TcpServerTest, ClientThatStopsReadingIsDroppedWithoutStallingTheSender) {
  StartThread();
  ControlClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_EQ(c.Line(), "K-Varlon connect");
  ASSERT_TRUE(WaitUntil([] { return TcpState.load() == 2; }));

  const std::string filler(64 * 1024, 'x');
  auto answer = [&](int i) { return "answer " + IntToStr(i) + " " + filler; };
  int sent = 0;
  int64_t longest = 0;
  for (; sent < 4000; ++sent) {
    auto start = std::chrono::steady_clock::now();
    bool ok = TcpSendLine(answer(sent));
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    if (ms > longest) longest = ms;
    if (!ok) break;
  }
  ASSERT_LT(sent, 4000) << "the client's buffers never filled";
  EXPECT_LT(longest, 600) << "an answer waited for the client";
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TcpSendLine("after the cut"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WaitUntil([&] { return CountOf(TcpLog(), "Tcp END") == 1; }, 3000));
  EXPECT_TRUE(WaitUntil([] { return TcpState.load() == 12; }));

  // What the client can still read: the sent answers, then at most a part of the next one.
  std::string expected;
  for (int i = 0; i < sent; ++i) expected += answer(i) + "\r\n";
  std::string got, piece;
  while (!(piece = c.Raw(2000)).empty()) got += piece;
  // (What was still queued on the server's side when the client was dropped is lost.)
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), expected.size() + answer(sent).size() + 1);
  std::string all = expected + answer(sent);
  EXPECT_TRUE(all.compare(0, got.size(), got) == 0) << "the stream is not the answers in order";
  EXPECT_EQ(got.find("after the cut"), std::string::npos);

  ControlClient next;
  ASSERT_TRUE(next.Connect(port_));
  EXPECT_EQ(next.Line(), "K-Varlon connect");
}

// While the engine thread keeps answering a client that reads nothing, a second client takes
// the port over and is greeted within a second.
TEST_F(TcpServerTest, SecondClientIsGreetedPromptlyWhileAnswersToAStalledClientPileUp) {
  StartThread();
  ControlClient stalled;
  ASSERT_TRUE(stalled.Connect(port_));
  ASSERT_EQ(stalled.Line(), "K-Varlon connect");
  ASSERT_TRUE(WaitUntil([] { return TcpState.load() == 2; }));
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::thread engine([&] {
    const std::string big(64 * 1024, 'y');
    // As the engine thread does, one answer a turn: a loop that takes the connection lock
    // again at once could keep the accepting thread from it for as long as it likes.
    while (!stop) {
      TcpSendLine("get " + big);
      ++answers;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Let the answers fill the buffers of the stalled client.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ControlClient second;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(second.Connect(port_));
  std::string greeting = second.Line(2000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(greeting.substr(0, 20), "K-Varlon connect") << "the greeting comes first";
  stop = true;
  engine.join();
  EXPECT_GT(answers.load(), 0);
}

TEST_F(TcpServerTest, SendLineWithoutClientFailsQuietly) {
  EXPECT_FALSE(TcpSendLine("nobody listens"));
}

// While another program holds the port, the bind is tried at the seconds 0, 10, 20 ... of the
// clock only, once per such second; TcpBindFailed is set by the first failure alone.
TEST_F(TcpServerTest, BindRetriesOnlyAtSecondsDivisibleByTen) {
  TTCPBlockSocket holder;
  ASSERT_TRUE(holder.Bind("0.0.0.0", IntToStr(port_)));
  ASSERT_TRUE(holder.Listen());

  ManualClock clock(EncodeDate(2026, 3, 1) + EncodeTime(10, 0, 3, 0));
  SetClock(&clock);
  auto errors = [&] { return CountOf(TcpLog(), "Error Bind"); };

  TcpProcess(nullptr);
  EXPECT_EQ(TcpState.load(), 11);
  EXPECT_TRUE(TcpBindFailed.load());
  EXPECT_EQ(errors(), 1);
  TcpBindFailed.store(false);

  struct Step {
    int second;       // clock second when the server is stepped (several times)
    int errorsAfter;  // "Error Bind" lines by then
  };
  const Step steps[] = {{3, 1},  {5, 1},  {9, 1},  {10, 2}, {10, 2},
                        {11, 2}, {19, 2}, {20, 3}, {25, 3}, {30, 4}};
  for (const Step& s : steps) {
    clock.Set(EncodeDate(2026, 3, 1) + EncodeTime(10, 0, s.second, 500));
    for (int i = 0; i < 5; ++i) TcpProcess(nullptr);
    EXPECT_EQ(errors(), s.errorsAfter) << "at second " << s.second;
  }
  EXPECT_FALSE(TcpBindFailed.load()) << "a later failure does not set it again";
  EXPECT_FALSE(TcpBindOk.load());

  // The other program lets go: the next second divisible by 10 binds.
  holder.CloseSocket();
  clock.Set(EncodeDate(2026, 3, 1) + EncodeTime(10, 0, 35, 0));
  TcpProcess(nullptr);
  EXPECT_EQ(TcpState.load(), 11);
  clock.Set(EncodeDate(2026, 3, 1) + EncodeTime(10, 0, 40, 0));
  TcpProcess(nullptr);
  EXPECT_EQ(TcpState.load(), 12);
  EXPECT_TRUE(TcpBindOk.load());
  EXPECT_EQ(errors(), 4);
  EXPECT_EQ(CountOf(TcpLog(), "Bind to port " + IntToStr(port_) + " OK"), 1);

  // Bound and listening: the next client is served.
  ControlClient c;
  ASSERT_TRUE(c.Connect(port_));
  TcpProcess(nullptr);
  EXPECT_EQ(TcpState.load(), 2);
  EXPECT_EQ(c.Line(), "K-Varlon connect");
}

TEST(CommandSlotTest, NewerCommandReplacesAPendingOneAndTakeEmptiesTheSlot) {
  TCommandSlot slot;
  std::string cmd = "untouched";
  EXPECT_FALSE(slot.Take(cmd));
  EXPECT_EQ(cmd, "untouched");
  slot.Store("get stat_mon");
  slot.Store("get num_thread");
  ASSERT_TRUE(slot.Take(cmd));
  EXPECT_EQ(cmd, "get num_thread");
  EXPECT_FALSE(slot.Take(cmd));
  slot.Store("x");
  slot.Clear();
  EXPECT_FALSE(slot.Take(cmd));
}

}  // namespace
}  // namespace kv
