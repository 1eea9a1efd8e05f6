// TForm1: the engine's small status window, which owns the start and the end of everything.
//
// Creating it (FormCreate) makes the control-port sockets and starts TTcpThread; a 100 ms timer
// (Timer1Timer) then drives the start-up by the window's state MainStav:
//   0   waiting for the port: once bound, start the engine thread (-> 1); when the bind failed,
//       end (started by the service) or ask the running engine to stop (started by hand, -> 3)
//   1   engine running: show its state, its device count and the time left before monitoring
//   2   "set shutdown 1" arrived on the control port: close the window (-> 100)
//   3   waiting 5 s after a stopped engine, then back to 0 until the port comes free
//   100 closing
// Destroying it (FormDestroy) stops the engine thread, then TTcpThread, then frees the sockets,
// each only after the threads that use it have ended.
//
// Thread rule: the window's thread only (creation, timer, destruction). TTcpThread writes
// MainStav := 2; the engine thread's display fields are read without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/control/tcp_thread.h"
#include "platform/ui.h"

namespace kv {

// Hours, minutes and seconds of `seconds`, joined by ":", each with a leading "0" when it has
// one digit (hours may have more digits): 3725 gives "01:02:05".
std::string FormatHms(uint32_t seconds);

// Asks the engine that holds the control port to stop: sends "set shutdown 1" and reads
// (3000 ms per read) until "K-Varlon stop" arrives (true) or a read brings nothing (false).
bool StopOtherInstance();

class TForm1 : public TForm {
 public:
  // `startedByService`: the program got a command-line parameter (the watchdog passes
  // "service"). Runs FormCreate.
  explicit TForm1(bool startedByService);
  // Runs FormDestroy.
  ~TForm1() override;

  // The form's events.
  void FormCreate();
  void FormDestroy();
  void Timer1Timer();
  // Published handlers that belong to no control: Button1Click does nothing, Button3Click
  // starts monitoring without waiting for the start delay.
  void Button1Click() {}
  void Button3Click();

  bool StartedByService() const { return startedByService_; }

  uint32_t TstartScan = 0;       // tick count of a manual start (Button3Click)
  int32_t OldStavMainScan = -1;  // the engine state last shown, -1 when none
  std::unique_ptr<TTcpThread> MainTcp;

  TImage Image1{*this};
  TLabel lTitle{*this};
  TLabel lDelkaDb{*this};
  TLabel lStav{*this};
  TLabel lNextMon{*this};
  TLabel lTcpStat{*this};
  TEdit eDelkaDb{*this};
  TEdit eStav{*this};
  TEdit eNextMon{*this};
  TEdit eTcpStat{*this};
  TPanel Panel1{*this};  // created last: drawn over the others when shown
  TTimer Timer1;

 private:
  void BuildControls();
  void StopTcpThread();

  bool startedByService_;
  bool destroyed_ = false;
};

}  // namespace kv
