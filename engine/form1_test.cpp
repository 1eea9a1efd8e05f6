#include "engine/form1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/control/tcp_server.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/main_thread.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

using testing::ControlClient;
using testing::CountOf;
using testing::LogTexts;
using testing::WaitUntil;

TEST(FormatHmsTest, HoursMinutesSecondsWithLeadingZeros) {
  const struct {
    uint32_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},
               {5, "00:00:05"},
               {59, "00:00:59"},
               {60, "00:01:00"},
               {3599, "00:59:59"},
               {3600, "01:00:00"},
               {3725, "01:02:05"},
               {86399, "23:59:59"},
               {86400, "24:00:00"},
               {360000, "100:00:00"},
               {4294967295u, "1193046:28:15"}};
  for (const auto& c : cases) EXPECT_EQ(FormatHms(c.seconds), c.text) << c.seconds;
}

// Another program on the port, acting as a running engine (or as something else that only
// accepts and hangs up).
class PortHolder {
 public:
  enum Mode { AnswerLikeAnEngine, HangUp };
  PortHolder(int port, Mode mode) : mode_(mode) {
    ok_ = listen_.Bind("0.0.0.0", IntToStr(port)) && listen_.Listen();
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~PortHolder() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return ok_; }
  bool Stopped() const { return stopped_.load(); }
  std::string Received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      if (!listen_.CanRead(20)) continue;
      TTCPBlockSocket client;
      client.Adopt(listen_.Accept());
      if (mode_ == HangUp) continue;  // closed at the end of the turn
      client.SendString("K-Varlon connect\r\n");
      std::string got = client.RecvPacket(3000);
      {
        std::lock_guard<std::mutex> g(lock_);
        received_ = got;
      }
      if (got == "set shutdown 1") {
        client.SendString("K-Varlon stop\r\n");
        listen_.CloseSocket();
        stopped_.store(true);
        return;
      }
    }
  }

  Mode mode_;
  TTCPBlockSocket listen_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopped_{false};
  mutable std::mutex lock_;
  std::string received_;
  std::thread thread_;
};

// The window driven headless: the test calls Timer1Timer where the main loop would; the
// control port is a free port; the clock moves only when the test moves it.
class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes(IniFilePath(), "[Monitoring]\r\nStartDelay=30000\r\n"));
    port_ = testing::FreeTcpPort();
    SetControlPort(port_);
    SetDialogs(&dialogs_);
  }
  void TearDown() override {
    form_.reset();
    SetDialogs(nullptr);
    SetControlPort(kControlPort);
  }
  void Create(bool byService) { form_ = std::make_unique<TForm1>(byService); }
  // Ticks the window until `cond` holds (or 5 s of real time have passed).
  bool TickUntil(const std::function<bool()>& cond) {
    return WaitUntil([&] {
      form_->Timer1Timer();
      return cond();
    });
  }
  std::vector<std::string> Log() { return LogTexts(dir_.Path(), "PELRIX.log"); }
  void SetSecond(int s) { clock_.Set(EncodeDate(2026, 5, 4) + EncodeTime(9, 30, s, 0)); }

  ScopedTempFolder dir_;
  int port_ = 0;
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(9, 30, 3, 0), 5000};
  TScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> form_;
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(Form1Test, LayoutAndCaptions) {
  Create(false);
  EXPECT_EQ(form_->Caption(), "K-Varlon Monitoring");
  EXPECT_EQ(form_->ClientWidth(), 245);
  EXPECT_EQ(form_->ClientHeight(), 186);
  EXPECT_EQ(form_->lTitle.Caption(), "K-Varlon");
  EXPECT_EQ(form_->lTitle.Font().color, clRed);
  EXPECT_EQ(form_->lDelkaDb.Caption(), "Number of devicess:");
  EXPECT_EQ(form_->lStav.Caption(), "Status:");
  EXPECT_EQ(form_->lNextMon.Caption(), "Next monitor:");
  EXPECT_EQ(form_->lTcpStat.Caption(), "TCPStat");
  EXPECT_TRUE(form_->eStav.ReadOnly());
  EXPECT_FALSE(form_->Panel1.Visible());
  EXPECT_EQ(form_->Image1.PictureWidth(), 48);
  EXPECT_TRUE(form_->Timer1.Enabled());
  EXPECT_EQ(form_->Timer1.Interval(), 100u);
  auto log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_EQ(log.back(), "Start application - normal start");
}

TEST_F(Form1Test, ServiceStartIsLoggedAsSuch) {
  Create(true);
  EXPECT_EQ(Log().back(), "Start application - start from service");
}

// Port free: the engine starts; the window shows its state only when it changes, the device
// count on every tick, and the time left while the engine waits for its start delay.
TEST_F(Form1Test, RunningEngineIsMirroredIntoTheWindow) {
  Create(false);
  ASSERT_TRUE(TickUntil([] { return MainStav.load() == 1; }));
  EXPECT_EQ(CountOf(Log(), "Bind Ok"), 1);
  EXPECT_EQ(CountOf(Log(), "Start MainThread"), 1);
  ASSERT_NE(MainThread, nullptr);
  ASSERT_TRUE(TickUntil([&] { return form_->eStav.Text() == "1"; }));
  EXPECT_EQ(form_->eNextMon.Text(), "00:00:30");
  EXPECT_EQ(form_->eDelkaDb.Text(), "0");
  EXPECT_EQ(form_->eTcpStat.Text(), "12");

  // Unchanged state: the state box is left alone; the count is written again.
  form_->eStav.SetText("x");
  form_->eDelkaDb.SetText("x");
  form_->Timer1Timer();
  EXPECT_EQ(form_->eStav.Text(), "x");
  EXPECT_EQ(form_->eDelkaDb.Text(), "0");

  clock_.Advance(12000);
  ASSERT_TRUE(TickUntil([&] { return form_->eNextMon.Text() == "00:00:18"; }));

  form_->Button3Click();  // the manual start; without a database the start is then retried
  ASSERT_TRUE(TickUntil([&] { return form_->eStav.Text() == "101"; }));
  EXPECT_EQ(form_->OldStavMainScan, 101);
  EXPECT_EQ(form_->eNextMon.Text(), "00:00:18") << "no longer counted once the wait is over";
}

TEST_F(Form1Test, ServiceStartWhilePortIsTakenEndsTheProgram) {
  PortHolder holder(port_, PortHolder::HangUp);
  ASSERT_TRUE(holder.Ok());
  Create(true);
  ASSERT_TRUE(TickUntil([&] { return form_->Closed(); }));
  EXPECT_FALSE(form_->Timer1.Enabled());
  EXPECT_EQ(MainThread, nullptr);
  auto log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Bin not Ok");
  EXPECT_EQ(log.back(), "End application (start from service)");
  EXPECT_TRUE(holder.Received().empty()) << "a service start does not ask the holder to stop";
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(Form1Test, HandStartWhenTheHolderDoesNotAcknowledgeIdles) {
  PortHolder holder(port_, PortHolder::HangUp);
  ASSERT_TRUE(holder.Ok());
  Create(false);
  ASSERT_TRUE(TickUntil([&] { return !form_->Timer1.Enabled(); }));
  EXPECT_FALSE(form_->Closed());
  EXPECT_FALSE(form_->Panel1.Visible());
  EXPECT_EQ(form_->Panel1.Caption(), "Service is terminated, please wait...");
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Service can not be ended."});
  EXPECT_EQ(MainStav.load(), 0);
  auto log = Log();
  EXPECT_EQ(CountOf(log, "Bin not Ok"), 1);
  EXPECT_EQ(CountOf(log, "Service is terminated, please wait..."), 1);
  EXPECT_EQ(CountOf(log, "Bind Ok"), 0);
}

// Started by hand while an engine holds the port: the old one is asked to stop and
// acknowledges; 5 s later the window waits for the port, which the control-port thread binds
// at the next clock second divisible by 10.
TEST_F(Form1Test, HandStartStopsTheRunningEngineAndTakesThePort) {
  PortHolder old(port_, PortHolder::AnswerLikeAnEngine);
  ASSERT_TRUE(old.Ok());
  Create(false);
  ASSERT_TRUE(TickUntil([] { return MainStav.load() == 3; }));
  EXPECT_EQ(old.Received(), "set shutdown 1");
  EXPECT_TRUE(WaitUntil([&] { return old.Stopped(); }));
  EXPECT_TRUE(form_->Panel1.Visible());
  EXPECT_EQ(form_->Panel1.Caption(), "Service is terminated, please wait...");
  EXPECT_EQ(form_->Timer1.Interval(), 5000u);
  EXPECT_TRUE(form_->Timer1.Enabled());

  form_->Timer1Timer();  // the tick 5 s later
  EXPECT_EQ(MainStav.load(), 0);
  EXPECT_FALSE(TcpBindFailed.load());
  EXPECT_FALSE(form_->Panel1.Visible());
  EXPECT_EQ(form_->Timer1.Interval(), 100u);

  // Seconds 3 to 9: no bind yet, whatever the window does.
  for (int s : {5, 9}) {
    SetSecond(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    form_->Timer1Timer();
    EXPECT_EQ(MainStav.load(), 0);
  }
  SetSecond(10);
  ASSERT_TRUE(TickUntil([] { return MainStav.load() == 1; }));
  EXPECT_NE(MainThread, nullptr);
  auto log = Log();
  EXPECT_EQ(CountOf(log, "Bin not Ok"), 1);
  EXPECT_EQ(CountOf(log, "Bind Ok"), 1);
  auto tcp = LogTexts(dir_.Path(), "pelrixtcp.log");
  EXPECT_EQ(CountOf(tcp, "Error Bind"), 1);
  EXPECT_EQ(CountOf(tcp, "Bind to port " + IntToStr(port_) + " OK"), 1);
}

// "set shutdown 1" closes the window within one tick; destroying it ends the engine thread,
// then the control-port thread, and only then frees the sockets. A second client keeps the
// engine thread answering commands meanwhile. (Run under ASan and TSan.)
TEST_F(Form1Test, ShutdownCommandClosesTheWindowAndEveryThreadEndsBeforeItsObjects) {
  SetClock(nullptr);
  Create(false);
  ASSERT_TRUE(TickUntil([] { return MainStav.load() == 1; }));
  ASSERT_TRUE(WaitUntil([] { return MainThread && MainThread->Ctx.Stav.load() == 1; }));

  ControlClient busy;
  ASSERT_TRUE(busy.Connect(port_));
  ASSERT_EQ(busy.Line(), "K-Varlon connect");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(busy.Send("get stat_mon;num_thread"));
    EXPECT_EQ(busy.Line(), "stat_mon 1;num_thread 0");
  }
  ASSERT_TRUE(busy.Send("set start_mon 1"));
  EXPECT_EQ(busy.Line(), "start_mon 1");

  // A second engine's request takes the port over and stops this one.
  ControlClient stopper;
  ASSERT_TRUE(stopper.Connect(port_));
  ASSERT_EQ(stopper.Line(5000), "K-Varlon connect");
  ASSERT_TRUE(stopper.Send("set shutdown 1"));
  EXPECT_EQ(stopper.Line(), "K-Varlon stop");
  ASSERT_TRUE(WaitUntil([] { return MainStav.load() == 2; }));

  form_->Timer1Timer();
  EXPECT_TRUE(form_->Closed());
  EXPECT_EQ(MainStav.load(), 100);

  form_.reset();  // FormDestroy
  EXPECT_EQ(MainThread, nullptr);
  EXPECT_EQ(TcpState.load(), 0);
  EXPECT_FALSE(TcpSocketsReady.load());
  EXPECT_TRUE(StopRequested.load());
  EXPECT_FALSE(TcpSendLine("after the end")) << "the client socket is gone";
  // The port is free again.
  TTCPBlockSocket probe;
  EXPECT_TRUE(probe.Bind("0.0.0.0", IntToStr(port_)) && probe.Listen());
}

// Closing the window (SIGTERM, the close box) while a client is connected and idle: the
// control-port thread leaves its receive wait and everything ends.
TEST_F(Form1Test, ClosingWhileAClientWaitsEndsPromptly) {
  SetClock(nullptr);
  Create(false);
  ASSERT_TRUE(TickUntil([] { return MainStav.load() == 1; }));
  ControlClient idle;
  ASSERT_TRUE(idle.Connect(port_));
  ASSERT_EQ(idle.Line(), "K-Varlon connect");
  form_->Close();
  auto start = std::chrono::steady_clock::now();
  form_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(MainThread, nullptr);
  EXPECT_TRUE(idle.ClosedByServer());
}

}  // namespace
}  // namespace kv
