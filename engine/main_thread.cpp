#include "engine/main_thread.h"

#include <algorithm>
#include <cmath>

#include "engine/alerts/alert_rows.h"
#include "engine/alerts/mac_conflicts.h"
#include "engine/control/commands.h"
#include "engine/core/device_table.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/core/reference_tables.h"
#include "engine/delivery/mailthread.h"
#include "engine/delivery/pending_messages.h"
#include "engine/maintenance/avail_conversion.h"
#include "engine/maintenance/backup_import.h"
#include "engine/maintenance/day_change.h"
#include "engine/maintenance/demo_data.h"
#include "engine/maintenance/maintenance.h"
#include "engine/maintenance/restart_state.h"
#include "engine/polling/scheduler.h"
#include "engine/results/day_sums.h"
#include "engine/results/group_summaries.h"
#include "engine/results/no_answer.h"
#include "engine/traps/trap_listener.h"
#include "engine/traps/trap_processing.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "protocols/snmpsend.h"

namespace kv {

std::unique_ptr<TMainThread> MainThread;

namespace {

constexpr uint32_t kTurnMs = 5;
constexpr uint32_t kTimedJobsMs = 1000;
constexpr uint32_t kRetryMs = 10000;

// Decreases a counter shared with another thread when it is above 0.
void CountDown(std::atomic<int32_t>& c) {
  int32_t v = c.load(std::memory_order_acquire);
  while (v > 0 && !c.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
  }
}

// A scan key that makes no sense (a period under a minute, a time-out or an attempt count
// under 1) is read as its default, so that no period or time-out divides by zero.
void SaneMonitoringSettings(TMonitoringSettings& s) {
  auto def = [](const char* key) {
    return SettingDefaultInt(SettingsProgram::Engine, "Monitoring", key);
  };
  if (s.PeriodaMonitor < 1) s.PeriodaMonitor = def("PeriodMonitor");
  if (s.TimeOutSnmp <= 0) s.TimeOutSnmp = def("SnmpTimeOut");
  if (s.MaxPokusuMonitor < 1) s.MaxPokusuMonitor = def("SnmpAttempt");
}

// The timed jobs, once a second in every state, in this order. Each counter set to N acts on
// its (N+1)-th tick.
struct TTimedJob {
  const char* what;
  void (*run)(TMainThread& t);
};

}  // namespace

TMainThread::TMainThread() : TThread("TMainThread") {
  Ctx.OldNowAccount = static_cast<int32_t>(Date());
  // The backup's call points into the rest of the engine.
  Backup.DeviceIdByFirstAddress = [this](const std::string& address) {
    return FindDeviceByAddress(Tables.MainDb, "hostname", address);
  };
  Backup.AddSystemEventRows = [this](int32_t, const std::string& text) {
    AddSystemEventRows(Ctx, 11, text);
  };
  Backup.DeleteOldMacConflictFiles = [] { DeleteOldMacConflictFiles(); };
  Backup.MonthlyMaintenance = [this](const TFileList& files, TDateTime now) {
    Maintenance.MonthlyMaintenance(files, now);
  };
}

TMainThread::~TMainThread() {
  // The owner stops the thread first (StopMainThread); this is the last resort, before the
  // members that the thread body uses go.
  Terminate();
  WaitFor();
}

void TMainThread::Execute() {
  while (!Terminated()) {
    Sleep(kTurnMs);
    Turn();
  }
}

void TMainThread::Turn() {
  std::string command;
  if (CommandSlot.Take(command)) HandleCommand(Ctx, command);

  switch (Ctx.Stav.load(std::memory_order_relaxed)) {
    case kStavStart:
      Stav0Start();
      break;
    case kStavStartDelay:
      Stav1WaitStartDelay();
      break;
    case kStavReadTables:
      Stav2ReadTables();
      break;
    case kStavScanning:
      Stav3Scan();
      break;
    case kStavRetryTables:
      if (TicksBetween(TmereniMainThread, GetTickCount()) > kRetryMs)
        Ctx.Stav.store(kStavReadTables, std::memory_order_release);
      break;
    case kStavRetryDaySums:
      if (TicksBetween(TmereniMainThread, GetTickCount()) > kRetryMs)
        Ctx.Stav.store(kStavStartDelay, std::memory_order_release);
      break;
    case kStavStopping:
      // A poll still retrying keeps its failure: its held-back `fails` row goes in now.
      WriteHeldBackFails(Ctx);
      FreePollThreads(Tables.PollThreads);
      Ctx.Stav.store(kStavStopped, std::memory_order_release);
      break;
    default:  // kStavStopped: final
      break;
  }

  if (TicksBetween(TLastTick, GetTickCount()) >= kTimedJobsMs) TimedJobs();

  if (DbWriter) {
    DbWriter->EndTurn();
    std::vector<std::string> mails;
    std::vector<uint32_t> dayRowsMissing;
    DbWriter->TakeReports(mails, dayRowsMissing);
    if (EventsCfg.GlobalLog)
      for (const std::string& m : mails) Db.SystemMail(m);
    for (uint32_t id : dayRowsMissing) {
      const int32_t i = Tables.HistIndexOf(id);
      if (i >= 0) Tables.Hist[static_cast<size_t>(i)].ProvestInsert = true;
    }
  }
}

void TMainThread::StartWriter() {
  if (DbWriter) return;
  DbWriter = std::make_unique<TDbWriter>(ReadSpoolBytes());
  DbWriter->Start();
  Db.Writer = DbWriter.get();
}

void TMainThread::StopWriter() {
  if (!DbWriter) return;
  DbWriter->Stop();
  Db.Writer = nullptr;
  DbWriter.reset();
}

void TMainThread::Stav0Start() {
  Db.PrvniCteniDevices = true;
  Db.DBThreadPripojena = false;
  LogTrap.store(false, std::memory_order_release);
  LogThread.store(false, std::memory_order_release);
  LogEmailSms.store(false, std::memory_order_release);
  TrapRestartPeriod.store(3600, std::memory_order_release);
  WriteLog("");
  WriteLog("Start pelrix 002");
  WriteLog("Start status (0)");
  Tables.ClearHist();
  Ctx.Stav.store(kStavStartDelay, std::memory_order_release);
  TmereniMainThread = GetTickCount();
  TLastTick = TmereniMainThread;
  // A negative delay in the settings file means no delay.
  DelayMainThread = static_cast<uint32_t>(std::max<int32_t>(0, ReadStartDelay()));
  Ctx.DoMonitoringuZbyva.store(DelayMainThread / 1000, std::memory_order_release);
  WriteLog("End status=0 (Next=1)");
}

void TMainThread::Stav1WaitStartDelay() {
  uint32_t elapsed = TicksBetween(TmereniMainThread, GetTickCount());
  if (elapsed >= DelayMainThread || Ctx.StartMonRucne.load(std::memory_order_acquire)) {
    EndStartDelay();
    return;
  }
  Ctx.DoMonitoringuZbyva.store((DelayMainThread - elapsed) / 1000, std::memory_order_release);
}

void TMainThread::EndStartDelay() {
  Ctx.DoMonitoringuZbyva.store(0, std::memory_order_release);
  LoadDemoData(Db);
  if (RebuildDaySums(Ctx)) {
    Maintenance.CheckMissingAvailability();
    Ctx.Stav.store(kStavReadTables, std::memory_order_release);
    TrapSlotCount.store(300, std::memory_order_release);
    CreateTrapSlots();
    StartTrapListener();
    TrapListenerRuns.store(true, std::memory_order_release);
    WriteLog("End status=1 (Next=2)");
  } else {
    WriteLog("ERROR by reading stats");
    Ctx.Stav.store(kStavRetryDaySums, std::memory_order_release);
    TmereniMainThread = GetTickCount();
  }
  WriteLog(Db.DBThreadPripojena ? "DB1 connect ------- yes" : "DB1 connect --------- NO");
}

bool TMainThread::ReadAllTables(bool first) {
  ReadMonitoringSettings(Settings, Db.PrvniCteniDevices);
  SaneMonitoringSettings(Settings);
  ReadModelNames();
  if (!ReadDevices(Ctx)) return false;
  ReadUsers(Ctx);
  ReadUserGroups(Ctx);
  ReadGroups(Ctx);
  ReadCompanies(Ctx);
  Ctx.DelkaMainDb.store(static_cast<int32_t>(Tables.MainDb.size()), std::memory_order_release);
  SnmpDefaultTimeout.store(Settings.TimeOutSnmp, std::memory_order_release);
  int32_t n = NeededPollThreads(Ctx);
  int32_t have = PollThreadCount.load(std::memory_order_acquire);
  if (first || n != have) WriteLog("NumUsedThread=" + IntToStr(n));
  // The pool grows when more workers are needed and keeps its size otherwise.
  CreatePollThreads(Tables.PollThreads, n);
  return true;
}

void TMainThread::Stav2ReadTables() {
  Ctx.StartMonRucne.store(false, std::memory_order_release);
  Ctx.NumMonitorActiv = 0;
  CasStartMonitor = GetTickCount();
  TmereniMainThread = CasStartMonitor;
  // The traffic accounts are read once, before the first reading of the devices; a failed
  // read is retried with the whole state, so that no account is written back as 0.
  bool ok = !Db.PrvniCteniDevices || ReadAccountCounters(Ctx);
  if (ok) ok = ReadAllTables(true);
  if (!ok) {
    WriteLog("Error by reading of database.");
    Ctx.Stav.store(kStavRetryTables, std::memory_order_release);
    TmereniMainThread = GetTickCount();
    return;
  }
  // What the engine kept only in memory before its last stop, rebuilt from what it stored.
  if (Db.PrvniCteniDevices) RebuildStateAtStart(Ctx);
  Db.PrvniCteniDevices = false;
  DbIdxOd = 0;
  WriteLog("Scaning start");
  if (!Db.DBThreadPripojena) {
    WriteLog("Try connect db");
    Db.ConnectDatabase();
  }
  Ctx.Stav.store(kStavScanning, std::memory_order_release);
  Time1S = 300;
  ArmPollCountdowns(Ctx);
}

void TMainThread::Stav3Scan() {
  HandleDayChange(Ctx);
  ProcessTraps(Ctx);
  DispatchPolls(Ctx);
  CollectPollResults(Ctx);
  ProcessTimeoutQueue(Ctx);
  if (StopRequested.load(std::memory_order_acquire))
    Ctx.Stav.store(kStavStopping, std::memory_order_release);
}

void TMainThread::Job301s() {
  if (Ctx.Stav.load(std::memory_order_relaxed) != kStavScanning) return;
  if (Time1S > 0) {
    --Time1S;
    return;
  }
  Time1S = 300;
  if (Backup.ReadBackupSettings()) Backup.RunBackup();
  if (!ReadAllTables(false)) {
    WriteLog("Error by Reading Devices");
    return;
  }
  if (!Db.DBThreadPripojena) {
    WriteLog("Try connect db");
    Db.ConnectDatabase();
  }
}

void TMainThread::Job61s() {
  if (Citac61s.load(std::memory_order_acquire) > 0) {
    CountDown(Citac61s);
    return;
  }
  Citac61s.store(60, std::memory_order_release);
  SendMacConflictNotice(Ctx);
  if (Maintenance.ConvAvailActive) {
    Maintenance.ReadConvAvailTime();
    Maintenance.StartAvailConversion();
  }
  Maintenance.CheckAvailConversionEnd();
  WriteHeartbeat(Ctx);
}

void TMainThread::TimedJobs() {
  static const TTimedJob kTimedJobs[] = {
      {"every 301 s, scanning only: backup check, re-read of settings and tables",
       [](TMainThread& t) { t.Job301s(); }},
      {"every 1 s: device schedule", [](TMainThread& t) { ScheduleDevices(t.Ctx); }},
      {"every 1 s: trap listener restart countdown",
       [](TMainThread&) { CountDown(TrapRestartCountdown); }},
      {"every 1 s: group summaries", [](TMainThread& t) { WriteGroupSummaries(t.Ctx); }},
      {"every 1 s: trap listener liveness countdown",
       [](TMainThread&) { CountDown(TrapHeartbeat); }},
      {"every 61 s: MAC-conflict notice, availability conversion, heartbeat row",
       [](TMainThread& t) { t.Job61s(); }},
      {"mark the time of this run", [](TMainThread& t) { t.TLastTick = GetTickCount(); }},
      {"every 11 s: delivery of pending messages",
       [](TMainThread& t) {
         if (t.CitacCteniIni > 0) {
           --t.CitacCteniIni;
         } else {
           t.CitacCteniIni = 10;
           DeliverPendingMessages(t.Db, t.Tables.tbl_companies, t.Tables.tbl_users, t.Delivery);
         }
       }},
  };
  for (const TTimedJob& job : kTimedJobs) job.run(*this);
}

void WriteHeartbeat(TEngineContext& t) {
  if (TrapHeartbeat.load(std::memory_order_acquire) <= 0 || !t.Db.DBThreadPripojena) return;
  std::string polls = IntToStr(PollsHandled.load(std::memory_order_acquire));
  std::string traps = IntToStr(TrapsHandled.load(std::memory_order_acquire));
  TDbStatement s;
  s.sql = "update wd_info set time=Now(),num_trap=" + traps + "," + "num_poll=" + polls + "," +
          "backup=0";
  s.ifNoRow =
      "insert into wd_info (time,num_poll,num_trap) values (Now()," + polls + "," + traps + ")";
  t.Db.Write(std::move(s));
}

void StartMainThread() {
  if (MainThread) return;
  CommandSlot.Clear();
  StopRequested.store(false, std::memory_order_release);
  Citac61s.store(60, std::memory_order_release);
  TrapHeartbeat.store(10, std::memory_order_release);
  PollsHandled.store(0, std::memory_order_release);
  TrapsHandled.store(0, std::memory_order_release);
  PollThreadsCreated.store(false, std::memory_order_release);
  TrapListenerRuns.store(false, std::memory_order_release);
  PollThreadCount.store(0, std::memory_order_release);
  // The device table starts empty with the new engine object.
  StartSmsMailThreads();
  MainThread = std::make_unique<TMainThread>();
  MainThread->StartWriter();
  MainThread->Start();
}

void StopMainThread() {
  if (!MainThread) return;
  StopRequested.store(true, std::memory_order_release);
  if (PollThreadsCreated.load(std::memory_order_acquire)) {
    // The engine thread frees its poll workers itself (states 202, 203); a thread that has left
    // its loop counts as done.
    while (MainThread->Ctx.Stav.load(std::memory_order_acquire) != kStavStopped &&
           !MainThread->Finished())
      Sleep(kTurnMs);
  }
  MainThread->Terminate();
  MainThread->WaitFor();
  // The senders end before the connection closes, so that the rows of every message they
  // got accepted are marked; those still queued keep their 1 for the next start.
  StopSmsMailThreads();
  FinishDelivery(MainThread->Db, MainThread->Delivery);
  // What the engine handed to the writer is written (within the writer's stop bound) before
  // the engine's own connection closes.
  MainThread->StopWriter();
  if (MainThread->Db.DBThreadPripojena) MainThread->Db.CloseDatabase();
  // The queues, the tables, the groups and the pool (already empty, or freed here if the
  // engine thread never reached its stop state) go with the engine object.
  MainThread.reset();
  if (TrapListenerRuns.load(std::memory_order_acquire)) {
    StopTrapListener();
    FreeTrapSlots();
    TrapListenerRuns.store(false, std::memory_order_release);
  }
  // A conversion still running is stopped before the senders go.
  StopAvailThread();
  StopSmsMailThreads();
}

}  // namespace kv
