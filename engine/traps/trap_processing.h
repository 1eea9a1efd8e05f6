// Trap processing: the engine thread's side of the trap records that the listener fills.
//
// A trap names its device by MAC address. A trap from a MAC that is not in the device table may
// add the device to table `devices` (to the default group of the installation's one company);
// a trap with GPS coordinates updates the device's coordinates; a trap from a device in trap
// mode is that device's reading (ProcessResult); a trap from a device set up for polling
// raises event 5 (AddEventRows).
//
// Thread rule: engine thread only. A trap record belongs to the engine thread while its Valid
// flag is set; clearing Valid (release) returns it to the listener.
//
// Trust: a trap changes a known device only when it carries that device's community; other
// traps are logged once per source and minute and dropped (no reading, no coordinates, no
// event). Unknown MACs add at most kMaxNewTrapDevicesPerMinute devices a minute.
//
// Failure model: a failed statement is logged ("Err " and the statement) and the trap dropped;
// every value from a trap reaches SQL escaped inside quotes, or as a number that was parsed
// strictly and formatted here, or as the missing value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kv {

struct TEngineContext;
class TSnmpThread;

// Walks the trap records from the first to the last and handles every record with Valid set
// (see above). Runs on every turn of the scanning state, only while the database connection
// is open; a connection lost during the walk is opened again before the next record.
void ProcessTraps(TEngineContext& t);

// Escapes a text for use between double quotes in a statement (the client library's escaping).
using TSqlEscape = std::function<std::string(std::string_view)>;

// Whether a trap from an unknown MAC adds a device, and to which group (nullopt: the group is
// written as the missing value, the device record takes group 0).
struct TTrapAddDecision {
  bool add = false;
  std::optional<int32_t> group;
};

// The decision from table `companies`: `companiesRead` is false when its last read failed (then
// nothing is added); no company gives group 1; one company adds when its `addtrap_en` is not
// "0", with its `default_group`; two or more companies add nothing.
TTrapAddDecision NewDeviceGroup(bool companiesRead, size_t companyCount, std::string_view addtrapEn,
                                std::string_view defaultGroup);

// The values of a trap that the INSERT of a new device takes.
struct TTrapDeviceValues {
  std::string mac;        // as text, "02:00:5E:10:00:01"
  std::string community;  // as the trap carries it; written as a router text (utf8.h)
  std::optional<int32_t> group;
  std::string period;  // the trap's period text (minutes)
  int32_t pref1 = 0;   // the address column: 0 hostname, 1 hostname_alt, other hostname_alt2
  std::string agent;   // the agent address inside the trap
  std::string sender;  // the datagram's source address
  std::string signalq;
  bool uptimeReceived = false;
  std::string uptime;  // hundredths of a second
  std::string temp;
  std::string voltage;  // millivolts
};

// The values that a trap record gives its new device: `mac` as text, the `group` decided.
TTrapDeviceValues TrapDeviceValuesOf(const TSnmpThread& record, const std::string& mac,
                                     std::optional<int32_t> group);

// "INSERT INTO devices (mac,community,trap,group_id,period,new,new_time" + the optional columns
// + ") VALUES (" + the values + ")". The period is written when it is a positive number of
// minutes, else as null (the next read of the devices gives it the default period).
std::string NewDeviceInsert(const TTrapDeviceValues& v, const TSqlEscape& escape);

// "UPDATE devices SET coordinates=\"<lat>,<lon>\" where mac=\"<mac>\"".
std::string CoordinatesUpdate(std::string_view latitude, std::string_view longitude,
                              std::string_view mac, const TSqlEscape& escape);

// The trap's period text as minutes: a positive integer (at most what fits 32 bits as
// seconds), else nullopt.
std::optional<int32_t> TrapPeriodMinutes(std::string_view period);

// True when a trap's community is the device's: the same bytes, or the same text once the
// trap's bytes are read as a router text (the form in which the table stores it).
bool TrapCommunityMatches(std::string_view trapCommunity, std::string_view deviceCommunity);

// At most this many devices are added from traps in one minute; the traps of further unknown
// MACs in that minute are logged (once per source) and dropped, and add their device with a
// later trap.
constexpr int32_t kMaxNewTrapDevicesPerMinute = 100;
// A minute logs at most this many sources per kind of line; the rest are counted in one line
// at the start of the next minute.
constexpr size_t kMaxLoggedTrapSourcesPerMinute = 1000;

// The per-minute bounds of the trap processing, on the engine's clock (a minute is a minute of
// the calendar). Engine thread only.
class TTrapLimits {
 public:
  // True the first time in this minute that `key` (a kind of line and a source) is asked for:
  // the caller writes its log line then.
  bool LogOnce(const std::string& key, double now);
  // True while fewer than `limit` devices were taken in this minute; counts the one taken.
  bool TakeNewDevice(double now, int32_t limit);
  void Reset();

 private:
  void Roll(double now);

  int64_t minute_ = INT64_MIN;
  std::set<std::string> logged_;
  int32_t added_ = 0;
  uint64_t unlogged_ = 0;
};

// The engine's limits (trap_processing.cpp owns them; engine thread only). Tests reset them.
TTrapLimits& TrapLimits();

// True for a number written plainly: optional sign, digits, optional "." and digits. No
// blanks, no hexadecimal, no exponent, no inf or nan.
bool IsPlainNumber(std::string_view text);

}  // namespace kv
