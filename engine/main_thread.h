// TMainThread: the engine thread. One thread runs the whole monitoring cycle as a state
// machine in a loop of 5 ms turns, and executes the control-port commands.
//
// DESIGN. Each turn (Turn) does, in this order:
//   1. a command waiting in the command slot is taken out and run (HandleCommand);
//   2. one step of the state machine (Stav):
//        0    start: log the start, read the start delay                        -> 1
//        1    wait for the start delay, or for a manual start ("set start_mon 1")  -> 2
//        2    read the tables and start scanning                                   -> 3
//        3    scanning
//        100  wait 10 s after a failed read of the devices                         -> 2
//        101  wait 10 s after a failed rebuild of the day sums                     -> 1
//        202  free the poll workers on a stop request                              -> 203
//        203  final
//   3. once at least 1000 ms have passed since they last ran, the timed jobs (TimedJobs).
// The thread is created and started by StartMainThread and stopped and freed by
// StopMainThread, both on the window's thread.
//
// Thread rule: everything here belongs to the engine thread, except the fields marked
// "shared", which are atomics: the window's thread reads Stav, DelkaMainDb and
// DoMonitoringuZbyva for display, and the window may set StartMonRucne.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "engine/data_db.h"
#include "engine/engine_db.h"
#include "engine/settings.h"
#include "platform/thread.h"

namespace kv {

class TMainThread : public TThread, public TEngineDatabase, public TMonitoringSettings {
 public:
  TMainThread();
  ~TMainThread() override;

  // One turn of the loop without its 5 ms sleep. The thread body calls it; tests drive it
  // directly (with a ManualClock) on an engine thread that was never started.
  void Turn();

  // --- shared ---
  std::atomic<uint8_t> Stav{0};                 // the state; read by the window and "stat_mon"
  std::atomic<bool> StartMonRucne{false};       // manual start requested
  std::atomic<int32_t> DelkaMainDb{0};          // number of devices read
  std::atomic<uint32_t> DoMonitoringuZbyva{0};  // seconds left before monitoring (state 1)

  // --- engine thread only ---
  int32_t MaxPerioda = 60;               // the largest device period in seconds (at least 60)
  uint32_t TmereniMainThread = 0;        // tick count of entering the current waiting state
  uint32_t TLastTick = 0;                // tick count at which the timed jobs last ran
  uint32_t DelayMainThread = 0;          // the start delay in ms
  int32_t DbIdxOd = 0;                   // cleared when scanning starts
  uint32_t CasStartMonitor = 0;          // tick count at which scanning started
  std::deque<int32_t> FrontaProVyslane;  // poll queue: device-state indices waiting for a worker
  std::deque<int32_t> FrontaTimeoutu;    // time-out queue: indices whose poll got no answer
  uint16_t OldSecZaloha = 99;            // backup timing
  double CasProvedeniZalohy = 0;
  std::string MinulyCasZalohy;
  int32_t ConvAvailHod = 0;  // availability conversion
  int32_t ConvAvailMin = 0;
  bool ConvAvailActive = false;
  bool ConvAvailRun = false;
  uint16_t CitacCteniIni = 10;  // the 11-second counter
  int32_t Time1S = 300;         // the 301-second counter
  int32_t NumMonitorActiv = 0;  // polls in progress (queued or handed out)
  int32_t OldNowAccount = 0;    // today's day number when the accounts were last reset
  TDataDb tbl_companies;        // the companies table in memory ("set send_sms")

 protected:
  void Execute() override;

  // The steps of the state machine.
  void Stav0Start();
  void Stav1WaitStartDelay();
  // The start delay has ended (or a manual start came): what the engine does before it reads
  // its tables.
  void EndStartDelay();
  // The jobs that run once a second in every state.
  void TimedJobs();
};

// Starts the engine: resets the globals shared with its threads, then creates and starts
// MainThread. Window's thread only.
void StartMainThread();

// Stops the engine and frees everything of it, each object only after the threads that use it
// have ended. Nothing happens when no engine thread exists. Window's thread only.
void StopMainThread();

}  // namespace kv
