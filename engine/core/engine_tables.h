// TEngineTables: everything the engine thread keeps in memory, in one object that the engine
// thread (TMainThread::Tables) owns: the device and device-state tables, the lookup of state
// records by device id, the reference tables, the group list, the accounting-change lists, the
// pool of poll workers and the spare record for silent trap-mode devices.
//
// Thread rule: only the engine thread reads or writes these members. The one exception is a
// worker record of PollThreads, which is shared with its worker thread by the hand-over rule
// of poll_worker.h. The pool is emptied (workers stopped, waited for and freed) in state 202,
// and as a last resort by this object's destructor, which runs after the engine thread has
// ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/device_table.h"
#include "engine/core/poll_worker.h"
#include "engine/core/reference_tables.h"

namespace kv {

// One company's messages of one channel counted today.
struct TWatchWarning {
  int32_t companies_id = 0;
  int32_t Num = 0;     // messages of that channel counted today
  bool Alarm = false;  // the limit was passed and the notice rows were written
};

struct TEngineTables {
  TEngineTables();
  ~TEngineTables();
  TEngineTables(const TEngineTables&) = delete;
  TEngineTables& operator=(const TEngineTables&) = delete;

  // --- device tables (device_table.cpp) ---
  std::vector<TMainDbRec> MainDb;  // the device table, in device_id order
  std::vector<THist> Hist;         // the device-state table; never shrinks while running
  // State index by device id: kept in step with Hist (FindOrAddDeviceState appends to both;
  // whoever else appends a THist, e.g. the rebuild of the day sums, calls AddHist).
  std::unordered_map<uint32_t, int32_t> HistIndexById;
  int32_t CelkemIPDb = 0;  // number of non-empty addresses
  // Device-table indices whose accounting day changed at the last re-read, per SIM.
  std::vector<int32_t> idx_account_start, idx_account_start_alt, idx_account_start_alt2;

  // Raised whenever MainDb is rebuilt or grows, so that lookups cached on it (MacIndex) know
  // when to rebuild.
  uint32_t MainDbVersion = 0;
  // Device-table index by MAC text (the first device with it), valid for MainDbVersion
  // MacIndexVersion (mac_conflicts.cpp, DeviceIndexOfMac).
  std::unordered_map<std::string, int32_t> MacIndex;
  uint32_t MacIndexVersion = UINT32_MAX;
  size_t MacIndexSize = 0;

  // Appends a state record and indexes it by id; returns its index.
  int32_t AddHist(THist h);
  // Empties the state table and its index.
  void ClearHist();
  // The state index of a device id, or -1.
  int32_t HistIndexOf(uint32_t id) const;

  // --- reference tables (reference_tables.cpp) ---
  TDataDb tbl_users, tbl_user_group, tbl_log, tbl_groups, tbl_companies;
  TDataDb tbl_dev_account, tbl_dev_account_alt, tbl_dev_account_alt2;
  std::vector<TGroupsPar> ParGroups;
  // The limits of each group_id text of tbl_groups, parsed when the groups are read
  // (ParseGroupLimits).
  std::unordered_map<std::string, TGroupLimits> GroupLimits;
  // Row of each device id in tbl_dev_account, _alt, _alt2, rebuilt when ReadAccountCounters
  // reads them (a lookup for every new state record, not a scan).
  std::array<std::unordered_map<std::string, size_t>, 3> DevAccountRow;
  // The last read of tbl_companies succeeded (a trap from an unknown MAC adds a device only
  // then; after a failed read the kept copy may be stale).
  bool CompaniesRead = false;

  // --- daily message counters (alert_rows.cpp), one entry per company with a limit, in the
  // order of first use; cleared by the day change ---
  std::vector<TWatchWarning> MailCounters, SmsCounters;

  // --- poll workers (poll_worker.cpp, scheduler.cpp) ---
  TPollThreads PollThreads;
  // The record handed to ProcessResult for a trap-mode device that stayed silent.
  TSnmpThread SpareSnmpThread{false};
};

}  // namespace kv
