// The engine's globals that more than one thread touches, in one place, each with who writes
// it and who reads it. Flags and ring indices are atomics: written with release and read with
// acquire ordering; the two locks are the command slot's and the control port's client
// connection's (engine/control/tcp_server.cpp). Everything else here is written before the reading
// threads start, or is owned by one thread (as said on its line). Each item has its one
// definition in globals.cpp beside this file, whichever room writes it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/message_rings.h"

namespace kv {

// --- system-alert settings and log switches (engine/core/engine_db.cpp) ---
// EventsCfg: written by the engine thread at each database connection; read by the engine
// thread only (its values are copied into the queued mails).
extern TEventsCfg EventsCfg;
// LogTrap: written by the engine thread at connection; read by the trap listener.
extern std::atomic<bool> LogTrap;
// LogThread: written by the engine thread at connection; read by the poll workers.
extern std::atomic<bool> LogThread;
// LogEmailSms: written by the engine thread at connection; read by the mail and SMS senders.
extern std::atomic<bool> LogEmailSms;

// --- the alert senders' rings (engine/core/message_rings.cpp) ---
// MailRing: the mail queue; the engine thread is its one producer (TMailThread::PripravZpravu),
// the mail thread its one consumer; the ordering is platform/ring.h's.
extern TMailRing MailRing;
// SmsRing: the SMS queue; the engine thread is its one producer (TSmsMailThread::PripravZpravu),
// the SMS thread its one consumer.
extern TSmsRing SmsRing;
// MailReports, SmsReports: what became of each queued entry made from a row of table `log`;
// the mail thread / the SMS thread is the one producer, the engine thread the one consumer
// (DeliverPendingMessages and the engine stop).
extern TReportRing MailReports;
extern TReportRing SmsReports;
// MailThread, SmsMailThread: the sender objects, declared with their classes
// (engine/delivery/mailthread.h).

// --- control port (engine/control/tcp_server.cpp) ---
// TcpSocketsReady: written by the window's thread (FormCreate, before TTcpThread starts);
// read by the window's thread and TTcpThread.
extern std::atomic<bool> TcpSocketsReady;
// TcpBindOk, TcpBindFailed: set by TTcpThread when a bind succeeds / first fails; cleared by
// the window's thread; read by the window's thread.
extern std::atomic<bool> TcpBindOk;
extern std::atomic<bool> TcpBindFailed;
// TcpState: written by TTcpThread (every step), by TcpCreate (1, before TTcpThread starts) and
// by the window's thread (0 at shut-down); read by TTcpThread and the window's thread.
extern std::atomic<int32_t> TcpState;
// TcpDebugAccess: written by the engine thread when it reads the backup settings; read by
// TTcpThread (access rule) and the engine thread ("bugreport").
extern std::atomic<bool> TcpDebugAccess;

// The one-command slot between the control port and the engine thread. CommandText and
// CommandPending change together under `lock`: TTcpThread stores (a newer command replaces a
// pending one), the engine thread takes, the window's thread clears it in StartMainThread.
struct TCommandSlot {
  std::mutex lock;
  std::string CommandText;
  bool CommandPending = false;

  void Store(std::string text);
  // Takes the pending command into `text`; false (and `text` untouched) when none waits.
  bool Take(std::string& text);
  void Clear();
};
extern TCommandSlot CommandSlot;

// --- main window (engine/form1.cpp) ---
// MainStav: the window's state; written by the window's thread, and by TTcpThread (only the
// value 2, on "set shutdown 1"); read by the window's thread.
extern std::atomic<int32_t> MainStav;

// --- engine thread (engine/main_thread.cpp) ---
// MainThread: the engine thread object itself, declared with its class (engine/main_thread.h).
// StopRequested: written by the window's thread (StartMainThread, StopMainThread); read by the
// engine thread and the poll workers (a running job ends after its current request).
extern std::atomic<bool> StopRequested;
// PollThreadCount: the number of poll workers really created (a copy of
// TMainThread::Tables.PollThreads.Count); written by the engine thread when it grows or frees
// the pool (CreatePollThreads, FreePollThreads; reset by StartMainThread before the engine
// thread starts); read by the engine thread ("get num_thread") and the window's thread.
extern std::atomic<int32_t> PollThreadCount;
// PollThreadsCreated: true while the pool of poll workers exists; written by the engine thread
// (and reset by StartMainThread); read by the window's thread in StopMainThread.
extern std::atomic<bool> PollThreadsCreated;
// TrapListenerRuns: true while the trap listener runs; written by the engine thread (and reset
// by StartMainThread); read by the window's thread in StopMainThread.
extern std::atomic<bool> TrapListenerRuns;
// TrapHeartbeat: the trap listener's liveness counter; set to 100 by the trap listener on every
// pass, decreased once a second by the engine thread (atomic operations on both sides).
extern std::atomic<int32_t> TrapHeartbeat;
// TrapRestartCountdown: decreased once a second by the engine thread, set by the trap listener.
extern std::atomic<int32_t> TrapRestartCountdown;
// TrapRestartPeriod: seconds; written by the engine thread (state 0, and ScheduleDevices with
// the shortest period of the enabled trap-mode devices); read by the trap listener.
extern std::atomic<int32_t> TrapRestartPeriod;
// PollsHandled, TrapsHandled: polls and traps handled since StartMainThread (which resets
// them); increased (ProcessResult, ProcessTraps) and read (heartbeat row) by the engine thread.
extern std::atomic<uint32_t> PollsHandled;
extern std::atomic<uint32_t> TrapsHandled;
// Citac61s: the 61-second counter; set by StartMainThread, counted by the engine thread.
extern std::atomic<int32_t> Citac61s;

}  // namespace kv
