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
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_db.h"

namespace kv {

struct TEngineContext;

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

}  // namespace kv
