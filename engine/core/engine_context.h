// TEngineContext: what a part of the engine works on, handed to it instead of the whole
// engine thread: the connection with its executor, the scan settings, the tables in memory,
// and the few state fields that the parts share with the engine thread's state machine.
//
// Ownership: the engine thread (TMainThread, engine/main_thread.h) owns the connection, the
// settings and the tables as its members and builds one context over them; the context holds
// references to those and owns the state fields. A test builds its own (engine_testing.h).
//
// Thread rule: everything here belongs to the engine thread, except the fields marked
// "shared", which are atomics: the window's thread reads Stav, DelkaMainDb and
// DoMonitoringuZbyva for display, and the control port's command "set start_mon 1" (run on
// the engine thread) and the window may set StartMonRucne.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "engine/core/engine_db.h"
#include "engine/core/engine_tables.h"
#include "engine/core/settings.h"
#include "platform/datetime.h"

namespace kv {

struct TEngineContext {
  TEngineContext(TEngineDatabase& db, TMonitoringSettings& settings, TEngineTables& tables)
      : Db(db), Settings(settings), Tables(tables) {}
  TEngineContext(const TEngineContext&) = delete;
  TEngineContext& operator=(const TEngineContext&) = delete;

  TEngineDatabase& Db;            // the engine's one connection and its executor
  TMonitoringSettings& Settings;  // the scan keys of section Monitoring
  TEngineTables& Tables;          // the device, state and reference tables, the worker pool

  // --- shared ---
  std::atomic<uint8_t> Stav{0};                 // the state; read by the window and "stat_mon"
  std::atomic<bool> StartMonRucne{false};       // manual start requested
  std::atomic<int32_t> DelkaMainDb{0};          // number of devices read
  std::atomic<uint32_t> DoMonitoringuZbyva{0};  // seconds left before monitoring (state 1)

  // --- engine thread only ---
  int32_t MaxPerioda = 60;               // the largest device period in seconds (at least 60)
  std::deque<int32_t> FrontaProVyslane;  // poll queue: device-state indices waiting for a worker
  std::deque<int32_t> FrontaTimeoutu;    // time-out queue: indices whose poll got no answer
  int32_t NumMonitorActiv = 0;           // polls in progress (queued or handed out)
  // The schedule clock: milliseconds of the tick count in 64 bits, from the first reading on
  // (ScheduleNowMs in engine/polling/scheduler.h). The polls' slots are times on this clock.
  int64_t ScheduleMs = 0;
  uint32_t ScheduleTick = 0;
  bool ScheduleClockRuns = false;
  int32_t OldNowAccount = 0;  // today's day number when the accounts were last reset
  // The clock as the result processing saw it: the time of the latest result, and the latest
  // time seen before the clock last went back (0: it never did). Days up to that one may have
  // day rows written before the clock went back.
  TDateTime LatestResultTime = 0;
  TDateTime ClockBackFrom = 0;
};

}  // namespace kv
