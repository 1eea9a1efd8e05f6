// The reference tables: the small configuration tables of the database held in memory as
// column lists (users, subscriptions, groups, companies, the traffic accounts) and the list of
// device groups with their summary state. Re-read with the device table; a failed read keeps
// the last good copy, so the alert code goes on with it.
//
// Thread rule: the tables belong to the engine thread alone (members of TEngineTables).
//
// Failure model: without a connection the readers return at once; a failed select logs and
// leaves the table's lists as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_db.h"

namespace kv {

struct TEngineContext;
struct TEngineTables;

// One device group: its summary period and the samples of the running summary.
struct TGroupsPar {
  int32_t IdGroup = 0;
  int32_t Perioda = 0;  // report period of the group summary in seconds
  int32_t Time = 0;     // seconds counted towards the next summary
  int32_t PocVzorku = 0;
  int32_t VzorkuLoss = 0;
  std::set<std::string> SeznamId;      // state indices (decimal) seen in the period, each once
  std::set<std::string> SeznamOnline;  // the same for those that answered
  int64_t OdezvaPrum = 0;              // latency sum (64-bit: many answers of a large group)
  int64_t UrovenPrum = 0;              // level sum
  double Loss = 0;
};

// The limits of one group as supervised, read from its tbl_groups row once, when the groups
// are read (ParseGroupLimits). A limit that is missing (NULL, empty, no number) is not
// supervised; so is a level, traffic or voltage limit of 0. Decimals are read as numbers and
// truncated where the quantity is an integer.
struct TGroupLimits {
  bool found = false;                       // the group is in tbl_groups
  int64_t max_fails_msg = 2;                // messages after failures
  int32_t level_limit = 0;                  // 0: not supervised
  int64_t traffic_limit[3] = {0, 0, 0};     // per address index; 0 or less: not supervised
  std::optional<int32_t> temp_lo, temp_hi;  // none: that side is not supervised
  double volt_lo = 0, volt_hi = 0;          // 0: that side is not supervised
  std::optional<int32_t> qual_lo;           // none: not supervised
};

// "select " + columns joined by "," + " from " + rest, run with QueryLog; on success the
// first columns.size() lists of `table` hold the rows (the table grows to that many lists).
// On failure the lists keep their contents, `error` holds the client's error text, false.
bool SelectColumns(TEngineContext& t, const std::string& rest,
                   const std::vector<std::string>& columns, std::string& error, TDataDb& table);

// The same for a complete statement with `columnCount` columns.
bool SelectStatement(TEngineContext& t, const std::string& statement, int32_t columnCount,
                     std::string& error, TDataDb& table);

// Each ensures the connection first and does nothing without it; true when the select
// succeeded.
bool ReadUsers(TEngineContext& t);
bool ReadUserGroups(TEngineContext& t);
bool ReadGroups(TEngineContext& t);
bool ReadCompanies(TEngineContext& t);

// Once, before the first ReadDevices: the three traffic-account tables and the six account
// counters of every state record. False when any select failed (the counters then stay as
// they were and the start of scanning is retried).
bool ReadAccountCounters(TEngineContext& t);

// Index of the ParGroups entry with that IdGroup, or -1.
int32_t FindGroupIndex(const TEngineContext& t, int32_t group);

// Reads every row of tbl_groups into GroupLimits, the first row of a group_id text winning
// (ReadGroups calls it after each good read; a test that fills tbl_groups itself calls it).
void ParseGroupLimits(TEngineTables& tables);

// The limits of `group` (the row whose group_id is its decimal text), parsed when the groups
// were read; `found` false when there is none.
const TGroupLimits& GroupLimitsOf(const TEngineTables& tables, int32_t group);

}  // namespace kv
