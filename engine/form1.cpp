#include "engine/form1.h"

#include <vector>

#include "engine/control/tcp_server.h"
#include "engine/core/globals.h"
#include "engine/main_thread.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/socket.h"
#include "platform/text.h"

namespace kv {

namespace {

std::string TwoDigits(uint32_t v) {
  return (v < 10 ? "0" : "") + IntToStr(v);
}

// The window's own state changes; a "set shutdown 1" stored by TTcpThread in between wins.
bool MoveMainStav(int32_t from, int32_t to) {
  return MainStav.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

// The logo: a red mast with three arcs of waves on white, 48 x 48.
std::vector<uint8_t> LogoPixels(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3), 0xFF);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    size_t i = static_cast<size_t>((y * w + x) * 3);
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  };
  const int cx = w / 2, top = 14;
  for (int y = top; y < h - 2; ++y) {  // the mast, widening downwards
    int half = 1 + (y - top) / 6;
    for (int x = cx - half; x <= cx + half; ++x) put(x, y, 0xC0, 0x10, 0x10);
  }
  for (int x = cx - 12; x <= cx + 12; ++x)  // the foot
    for (int y = h - 3; y < h; ++y) put(x, y, 0x40, 0x40, 0x40);
  for (int r = 6; r <= 18; r += 6) {  // waves above the top
    for (int dx = -r; dx <= r; ++dx) {
      for (int dy = -r; dy <= 0; ++dy) {
        int d2 = dx * dx + dy * dy;
        if (d2 <= r * r && d2 >= (r - 2) * (r - 2) && dy < -dx / 3 - 1 + r / 3 &&
            dy < dx / 3 - 1 + r / 3)
          put(cx + dx, top + 2 + dy, 0x20, 0x50, 0xB0);
      }
    }
  }
  return rgb;
}

}  // namespace

std::string FormatHms(uint32_t seconds) {
  return TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
         TwoDigits(seconds % 60);
}

bool StopOtherInstance() {
  TTCPBlockSocket sock;
  bool acknowledged = false;
  if (sock.Connect("127.0.0.1", IntToStr(ControlPort()))) sock.SendString("set shutdown 1");
  std::string collected;
  for (;;) {
    std::string part = sock.IsOpen() ? sock.RecvPacket(3000) : std::string();
    if (part.empty()) break;
    collected += part;
    if (collected.find("K-Varlon stop") != std::string::npos) {
      acknowledged = true;
      break;
    }
  }
  sock.CloseSocket();
  return acknowledged;
}

TForm1::TForm1(bool startedByService) : startedByService_(startedByService) {
  BuildControls();
  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
}

void TForm1::BuildControls() {
  SetCaption("K-Varlon Monitoring");
  SetClientSize(245, 186);
  SetBorderStyle(TBorderStyle::Single);
  SetPosition(TFormPosition::ScreenCenter);

  Image1.SetBounds(8, 8, 48, 48);
  Image1.SetPicture(48, 48, LogoPixels(48, 48));

  TFont title = Font();
  title.size = 18;
  title.bold = true;
  title.color = clRed;
  lTitle.SetFont(title);
  lTitle.SetCaption("K-Varlon");
  lTitle.SetBounds(72, 16, 160, 30);

  struct Row {
    TLabel& label;
    TEdit& edit;
    const char* caption;
  };
  Row rows[] = {{lDelkaDb, eDelkaDb, "Number of devicess:"},
                {lStav, eStav, "Status:"},
                {lNextMon, eNextMon, "Next monitor:"},
                {lTcpStat, eTcpStat, "TCPStat"}};
  int y = 70;
  for (Row& r : rows) {
    r.label.SetCaption(r.caption);
    r.label.SetBounds(8, y + 3, 122, 16);
    r.edit.SetBounds(132, y, 105, 21);
    r.edit.SetReadOnly(true);
    y += 28;
  }

  Panel1.SetBounds(8, 64, 229, 112);
  Panel1.SetVisible(false);

  Timer1.SetEnabled(false);
  Timer1.SetInterval(100);
  Timer1.OnTimer = [this] { Timer1Timer(); };
}

void TForm1::FormCreate() {
  bool ready = TcpCreate();
  TcpSocketsReady.store(ready, std::memory_order_release);
  Panel1.Hide();
  if (ready) {
    MainStav.store(0, std::memory_order_release);
    // Cleared before the thread starts, so that a fast first bind is never lost.
    TcpBindOk.store(false, std::memory_order_release);
    TcpBindFailed.store(false, std::memory_order_release);
    MainTcp = std::make_unique<TTcpThread>();
    MainTcp->Start();
    Timer1.SetInterval(100);
    Timer1.SetEnabled(true);
    WriteEmptyLogLine();
    WriteLog(startedByService_ ? "Start application - start from service"
                               : "Start application - normal start");
  } else {
    Timer1.SetInterval(500);
    Timer1.SetEnabled(true);
    WriteLog("ERR IniSock");
  }
}

void TForm1::Timer1Timer() {
  eTcpStat.SetText(IntToStr(TcpState.load(std::memory_order_acquire)));
  if (!TcpSocketsReady.load(std::memory_order_acquire)) {
    Timer1.SetEnabled(false);
    Close();
    return;
  }
  switch (MainStav.load(std::memory_order_acquire)) {
    case 0:
      if (TcpBindOk.load(std::memory_order_acquire)) {
        if (!MoveMainStav(0, 1)) return;
        WriteLog("Bind Ok");
        OldStavMainScan = -1;
        WriteLog("Start MainThread");
        StartMainThread();
      } else if (TcpBindFailed.load(std::memory_order_acquire)) {
        Timer1.SetEnabled(false);
        WriteLog("Bin not Ok");
        if (startedByService_) {
          Close();
          WriteLog("End application (start from service)");
          return;
        }
        const std::string wait = "Service is terminated, please wait...";
        Panel1.SetCaption(wait);
        WriteLog(wait);
        Panel1.Show();
        if (StopOtherInstance()) {
          Timer1.SetInterval(5000);
          Timer1.SetEnabled(true);
          MoveMainStav(0, 3);
        } else {
          Panel1.Hide();
          ShowMessage("Service can not be ended.");
        }
      }
      break;
    case 1:
      if (MainThread) {
        int32_t stav = MainThread->Ctx.Stav.load(std::memory_order_acquire);
        if (stav != OldStavMainScan) {
          eStav.SetText(IntToStr(stav));
          OldStavMainScan = stav;
        }
        eDelkaDb.SetText(IntToStr(MainThread->Ctx.DelkaMainDb.load(std::memory_order_acquire)));
        if (stav == 1)
          eNextMon.SetText(
              FormatHms(MainThread->Ctx.DoMonitoringuZbyva.load(std::memory_order_acquire)));
      }
      break;
    case 2:
      MainStav.store(100, std::memory_order_release);
      Timer1.SetEnabled(false);
      Close();
      break;
    case 3:
      if (!MoveMainStav(3, 0)) return;
      TcpBindFailed.store(false, std::memory_order_release);
      Timer1.SetInterval(100);
      Panel1.Hide();
      break;
    default:
      break;
  }
}

void TForm1::Button3Click() {
  TstartScan = GetTickCount();
  if (MainThread) MainThread->Ctx.StartMonRucne.store(true, std::memory_order_release);
}

void TForm1::StopTcpThread() {
  if (!MainTcp) return;
  MainTcp->Terminate();
  MainTcp->WaitFor();
  MainTcp.reset();
}

void TForm1::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  Timer1.SetEnabled(false);
  if (TcpBindOk.load(std::memory_order_acquire)) StopMainThread();
  TcpState.store(0, std::memory_order_release);
  StopTcpThread();
  if (TcpSocketsReady.load(std::memory_order_acquire)) TcpFree();
  TcpSocketsReady.store(false, std::memory_order_release);
}

}  // namespace kv
