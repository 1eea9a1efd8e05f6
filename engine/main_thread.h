// TMainThread: the engine thread. One thread runs the whole monitoring cycle as a state
// machine in a loop of 5 ms turns, and executes the control-port commands.
//
// DESIGN. Each turn (Turn) does, in this order:
//   1. a command waiting in the command slot is taken out and run (HandleCommand);
//   2. one step of the state machine (Stav):
//        0    start: log the start, read the start delay                        -> 1
//        1    wait for the start delay, or for a manual start ("set start_mon 1"); then
//             the demo data, the rebuild of today's sums, the trap listener    -> 2 or 101
//        2    read the settings, the devices and the reference tables, size the pool of
//             poll workers, arm the countdowns                                 -> 3 or 100
//        3    scanning: day change, traps, dispatch, results, time-out queue   -> 202 on stop
//        100  wait 10 s after a failed read of the devices                         -> 2
//        101  wait 10 s after a failed rebuild of the day sums                     -> 1
//        202  free the poll workers on a stop request                              -> 203
//        203  final
//   3. once at least 1000 ms have passed since they last ran, the timed jobs (TimedJobs, one
//      ordered list in main_thread.cpp);
//   4. the turn's writes go to the database writer as one batch (TDbWriter::EndTurn), and
//      what the writer reported is taken: its table-failure mails are sent, and a device
//      whose day row it could not write inserts it again at its next answer.
// The thread is created and started by StartMainThread and stopped and freed by
// StopMainThread, both on the window's thread.
//
// Ownership: the engine thread owns its database connection and settings (its two bases, as
// they were built first), the database writer (DbWriter, a thread with its own connection
// that writes what the engine hands it, engine/core/db_writer.h) and everything else it keeps
// in memory in one member, Tables (engine/core/engine_tables.h): the device tables, the
// reference tables and the pool of workers. The engine thread never waits on the database for a
// write; its reads wait for the writer to catch up, and fail at once while the writer's
// connection is lost or stalled, so that polling and the control port go on.
// The units of the monitoring cycle are free functions that take the engine thread.
//
// Thread rule: everything here belongs to the engine thread, except the fields marked
// "shared", which are atomics: the window's thread reads Stav, DelkaMainDb and
// DoMonitoringuZbyva for display, and the window may set StartMonRucne. The worker records
// in Tables.PollThreads are shared with their workers by the rule of poll_worker.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/db_writer.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_db.h"
#include "engine/core/engine_tables.h"
#include "engine/core/settings.h"
#include "engine/delivery/pending_messages.h"
#include "engine/maintenance/backup_import.h"
#include "engine/maintenance/maintenance.h"
#include "platform/thread.h"

namespace kv {

// The states of the engine thread (the values of Stav).
enum TMainState : uint8_t {
  kStavStart = 0,
  kStavStartDelay = 1,
  kStavReadTables = 2,
  kStavScanning = 3,
  kStavRetryTables = 100,
  kStavRetryDaySums = 101,
  kStavStopping = 202,
  kStavStopped = 203,
};

class TMainThread : public TThread {
 public:
  TMainThread();
  ~TMainThread() override;

  // One turn of the loop without its 5 ms sleep. The thread body calls it; tests drive it
  // directly (with a ManualClock) on an engine thread that was never started.
  void Turn();

  // --- the parts, each owned here (declared before the context that refers to them) ---
  TEngineDatabase Db;            // the one connection and its executor
  TMonitoringSettings Settings;  // the scan keys
  TEngineTables Tables;          // everything else the engine keeps in memory
  // What the parts are handed: the three above and the shared state fields.
  TEngineContext Ctx{Db, Settings, Tables};
  TBackupImport Backup{Db};              // the daily backup and CSV import
  TMaintenance Maintenance{Db, Backup};  // the monthly work and the conversion start

  // --- engine thread only ---
  uint32_t TmereniMainThread = 0;  // tick count of entering the current waiting state
  uint32_t TLastTick = 0;          // tick count at which the timed jobs last ran
  uint32_t DelayMainThread = 0;    // the start delay in ms
  int32_t DbIdxOd = 0;             // cleared when scanning starts
  uint32_t CasStartMonitor = 0;    // tick count at which scanning started
  uint16_t OldSecZaloha = 99;      // backup timing
  uint16_t CitacCteniIni = 10;     // the 11-second counter
  int32_t Time1S = 300;            // the 301-second counter
  // The alert rows handed to the senders in this run and what became of them
  // (engine/delivery/pending_messages.h).
  TDeliveryBook Delivery;

  // The database writer (engine/core/db_writer.h): started by StartMainThread before the loop,
  // stopped by StopMainThread after it. Without one (an engine thread driven by tests) the
  // writes run at once on the engine's connection.
  std::unique_ptr<TDbWriter> DbWriter;
  // Creates and starts the writer with the spool's bound of the settings file, and sends the
  // engine's writes to it.
  void StartWriter();
  // Stops the writer (its stop waits for the spool within TDbWriter::kStopMs) and writes
  // on this connection again.
  void StopWriter();

 protected:
  void Execute() override;

  // The steps of the state machine.
  void Stav0Start();
  void Stav1WaitStartDelay();
  // The start delay has ended (or a manual start came): what the engine does before it reads
  // its tables.
  void EndStartDelay();
  // State 2: the tables are read and scanning starts; a failure leads to state 100.
  void Stav2ReadTables();
  // State 3: one turn of scanning.
  void Stav3Scan();
  // The re-reading of settings, devices and reference tables (state 2 and the 301-second
  // job). True when the devices were read; `first` is state 2's reading.
  bool ReadAllTables(bool first);
  // The jobs that run once a second in every state, in their order.
  void TimedJobs();
  // The 301-second job (state 3 only).
  void Job301s();
  // The 61-second job: the MAC notice, the availability conversion, the heartbeat row.
  void Job61s();
};

// The heartbeat row of table wd_info: "update", and when it changed no row, "insert" (one
// write with both, TDbStatement::ifNoRow). Only while the trap listener is alive
// (TrapHeartbeat above 0) and the database is connected.
void WriteHeartbeat(TEngineContext& t);

// MainThread: created and freed by the window's thread (StartMainThread, StopMainThread);
// while it exists the window's thread reads its display fields (Ctx.Stav, Ctx.DelkaMainDb,
// Ctx.DoMonitoringuZbyva) and the engine thread runs in it.
extern std::unique_ptr<TMainThread> MainThread;

// Starts the engine: resets the globals shared with its threads, then creates and starts
// MainThread. Window's thread only.
void StartMainThread();

// Stops the engine and frees everything of it, each object only after the threads that use it
// have ended. Nothing happens when no engine thread exists. Window's thread only.
void StopMainThread();

}  // namespace kv
