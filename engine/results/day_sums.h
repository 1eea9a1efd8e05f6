// Today's running sums of a device and its row of table `day`.
//
// Every answered result adds to the sums kept in the device's state record (THist): latency,
// level, traffic per address, cells, cell and technology changes, signal quality,
// temperature and voltage; the result processing then rewrites the device's `day` row from
// them (the functions below are its steps). When the engine starts during a day,
// RebuildDaySums fills the same sums from today's rows of table `stats`, with the same
// meanings, so that the `day` rows go on from what was measured before the start.
//
// Thread rule: engine thread only (the state records are its own).
//
// Failure model: unreadable numbers take their defaults; a failed select of the rebuild leaves
// the state table empty and the day sums start from zero.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace kv {

struct TEngineContext;
class TMyDB;
struct THist;

// The day reset at the first result of a new day: the counts and sums of the day go to 0,
// Vyslane to 1 (this request), the cell table is emptied, the previous cell and technology
// are forgotten (so the first answer of the day starts the cell table as after a start), the
// day row is due for insertion and CasPoslPrijem := now. Minima and maxima are left; the first
// value of the day sets them.
void ResetDaySums(THist& h, TDateTime now);

// The day change of a state record to a day whose row may have been written already, before
// the engine's clock went back: the day reset, then the day's sums as stored for the device,
// so that its row goes on from them and is never overwritten by a fresh day's sums. The sums
// come from the device's rows of `stats` of that day, read as RebuildDaySums reads them; when
// the day row is there, the request counts follow from its availability and packet loss (the
// numbers of answers over them), its switch counts are taken as they are, and it is not
// inserted again. Vyslane counts this request too. False when a select failed (then only the
// day reset was made, and the failure is logged).
bool TakeStoredDaySums(TEngineContext& t, THist& h, TDateTime now);

// The latency of an answer into the day's sum. The sums are 64 bits wide (a day of 32-bit
// readings never reaches their limit), so every average is the true one.
void AddDayLatency(THist& h, int32_t ms);

// A level that is not 0 into the day's sum, count, minimum and maximum.
void AddDayLevel(THist& h, int32_t level);

// Packet loss of the day in per cent: 100 - Prijate x 100 / Vyslane; 0 when Vyslane is 0.
double DayLoss(const THist& h);
// Availability of the day: Prijate x 100 / VyslaneAvail; 0 when VyslaneAvail is below 1.
double DayAvailability(const THist& h);

// The bytes of one answer into the day's sums and the accounts of address index `pref`
// (0, 1, any other value the third), and one answer of that index.
void AddDayTraffic(THist& h, int32_t pref, uint32_t rxDiff, uint32_t txDiff);

// The per-address counters of connections, cell switches and technology changes.
int32_t& DayConnections(THist& h, int32_t pref);
int32_t& DaySwitches(THist& h, int32_t pref);
int32_t& DayTechChanges(THist& h, int32_t pref);

// The router's own switch counter into the day's switch count of address index `pref`,
// counted by differences as the traffic counters are: the increase since its previous report
// (modulo 2^32); a counter that went back was started again by the router (a reboot) and
// counts its whole value. The first report of the state record sets the count to the
// router's value.
void CountRouterSwitches(THist& h, int32_t pref, uint32_t counter);

// A cell the router moved into: its count grows, or it takes the next free entry of the
// ten; an eleventh distinct cell of the day is not recorded.
void CountDayCell(THist& h, int32_t cell);
// The cell of the first entry with the highest count, as decimal; "null" when none.
std::string MostFrequentCell(const THist& h);

// A signal quality (-31 .. -1) and a temperature with its voltage (volts) into the day's
// sums; the first value of the day sets minimum and maximum.
void AddDayQuality(THist& h, int32_t q);
void AddDayTempVolt(THist& h, int32_t t, double volts);

// Today's `day` statements of an answer: the insert (only while the row is still to be
// inserted) and the update. `tempColumns`/`tempValues`/`tempUpdate` and the quality ones are
// the prepared optional parts (empty when the group does not apply); each starts with ",".
struct TDayStatements {
  std::string insert;
  std::string update;
};
struct TDayOptional {
  std::string tempColumns, tempValues, tempUpdate;
  std::string qualColumns, qualValues, qualUpdate;
};
// Prepares the optional parts from the day's sums (call after AddDayQuality/AddDayTempVolt).
void PrepareDayQuality(const THist& h, TDayOptional& o);
void PrepareDayTempVolt(const THist& h, TDayOptional& o);
TDayStatements BuildDayStatements(const THist& h, uint32_t targetId, uint16_t year, uint16_t month,
                                  uint16_t day, double availability, double loss,
                                  const TDayOptional& o);

// Runs today's day statements: the insert without logging its failure (a row that exists
// already refuses it), then the update only when the insert failed or was not prepared.
// True when the insert made the row or found it there (refused as a duplicate): the caller
// then clears the ProvestInsert of the device whose row it is.
// With a database writer both go to it as one write (the writer follows the same rule and
// reports a row it could write neither way, whose device then inserts it again): true when
// there was an insert. `deviceId` is the device whose row it is.
bool RunDayStatements(TEngineContext& t, const std::string& insert, const std::string& update,
                      uint32_t deviceId = 0);

// One row of today's `stats` as the rebuild reads it.
struct TStatsRow {
  uint32_t device_id = 0;
  int32_t latency = 0, level = 0, status = 0, alt = 0;
  bool cellNull = true, tempNull = true, qualityNull = true;
  int32_t cell = 0, temp = 0, quality = 0;
  uint32_t rx_diff = 0, tx_diff = 0, connect = 0, disconnect = 0, uptime = 0;
  double voltage = 0;
  TDateTime time = 0;  // the row's date-time
  int32_t secs = 0;    // its seconds since midnight
};
// The first row of a device: a new state record from it.
THist DaySumsFromFirstRow(const TStatsRow& r);
// A further row of the same device into its record.
void AddRowToDaySums(THist& h, const TStatsRow& r);

// At the start of monitoring, before the first reading of the devices: empties the device
// and state tables and rebuilds the state records from today's `stats` rows. False when no
// connection could be made (the caller logs and retries); a failed select still gives true.
bool RebuildDaySums(TEngineContext& t);

}  // namespace kv
