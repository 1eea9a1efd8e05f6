/*
 * Turns trap records marked Valid into readings, new devices, coordinate updates or events.
 * ProcessTraps walks the slots and gives each filled record to ProcessTrap, which finds the device
 * by MAC and chooses one outcome; an unknown MAC goes through AddTrapDevice, which writes the
 * database row before the in-memory records. The parsing and statement-building functions work on
 * plain values without the engine context. TrapLimits holds the per-minute counts shared by all
 * records. Every way out of ProcessTrap gives the record back once, through Release or
 * ProcessResult, and nothing may read it after that.
 */
#include "engine/traps/trap_processing.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/alerts/alert_rows.h"
#include "engine/alerts/mac_conflicts.h"
#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/results/poll_results.h"
#include "engine/traps/trap_listener.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kv {

namespace {

std::string Quoted(std::string_view text, const TSqlEscape& escape) {
  return "\"" + escape(text) + "\"";
}

// "%3.3f" with "." whatever the locale.
std::string Fixed3(double v) {
  // The one caller passes an integer divided by 1000, so 64 bytes are ample; much larger doubles
  // would need a bigger buffer.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

}  // namespace

// Digits are required before the point and, if there is a point, after it: "-5" and "+3.25" pass,
// while "", "-", ".5", "5." and "1e3" fail.
bool IsPlainNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (digits == 0) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    size_t fraction = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++fraction;
    if (fraction == 0) return false;
  }
  return i == t.size();
}

// Both forms occur: AddTrapDevice keeps the trap's raw bytes in the device record, while the
// INSERT writes the converted text.
bool TrapCommunityMatches(std::string_view trapCommunity, std::string_view deviceCommunity) {
  return trapCommunity == deviceCommunity || RouterTextToUtf8(trapCommunity) == deviceCommunity;
}

void TTrapLimits::Roll(double now) {
  // Time is in days, so 45000.5 becomes minute 64800720. The test below is for a different minute,
  // not a later one, so a clock set back also starts new counts.
  const auto minute = static_cast<int64_t>(std::floor(now * 1440.0));
  if (minute == minute_) return;
  if (unlogged_ > 0)
    WriteLog("Trap lines not written in the last minute (too many sources): " +
             IntToStr(static_cast<int64_t>(unlogged_)));
  minute_ = minute;
  logged_.clear();
  added_ = 0;
  unlogged_ = 0;
}

// One set holds the keys of all kinds, so they share the cap. A key refused by the cap is not
// stored and counts again at each call: unlogged_ is a number of lines, not of sources.
bool TTrapLimits::LogOnce(const std::string& key, double now) {
  Roll(now);
  if (logged_.count(key) != 0) return false;
  if (logged_.size() >= kMaxLoggedTrapSourcesPerMinute) {
    ++unlogged_;
    return false;
  }
  logged_.insert(key);
  return true;
}

// The place is taken before the caller runs its INSERT, so a failed statement uses one up too. A
// limit of 0 grants nothing.
bool TTrapLimits::TakeNewDevice(double now, int32_t limit) {
  Roll(now);
  if (added_ >= limit) return false;
  ++added_;
  return true;
}

void TTrapLimits::Reset() {
  // No real minute equals INT64_MIN, so the next call of Roll starts a fresh minute.
  minute_ = INT64_MIN;
  logged_.clear();
  added_ = 0;
  unlogged_ = 0;
}

TTrapLimits& TrapLimits() {
  static TTrapLimits limits;
  return limits;
}

std::optional<int32_t> TrapPeriodMinutes(std::string_view period) {
  int64_t v = 0;
  // Ten digits at most keep v below 10^10, so the 64-bit sum cannot overflow. Leading zeros count
  // towards the length.
  if (period.empty() || period.size() > 10) return std::nullopt;
  for (char c : period) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // The upper bound is 35791394 minutes, the largest value whose seconds still fit 32 bits; "0" is
  // refused as well.
  if (v < 1 || v > INT32_MAX / 60) return std::nullopt;
  return static_cast<int32_t>(v);
}

TTrapAddDecision NewDeviceGroup(bool companiesRead, size_t companyCount, std::string_view addtrapEn,
                                std::string_view defaultGroup) {
  TTrapAddDecision d;
  if (!companiesRead || companyCount > 1) return d;
  if (companyCount == 0) {
    d.add = true;
    d.group = 1;
    return d;
  }
  // Only the exact text "0" forbids adding; an empty value allows it.
  if (addtrapEn == "0") return d;
  d.add = true;
  int64_t g = 0;
  // An unusable group does not stop the device from being added: "12" gives group 12, while "",
  // "12.5" or a number beyond 32 bits leaves the group unset.
  if (IsPlainNumber(defaultGroup) && defaultGroup.find('.') == std::string_view::npos &&
      TryStrToInt64(defaultGroup, g) && g >= INT32_MIN && g <= INT32_MAX)
    d.group = static_cast<int32_t>(g);
  return d;
}

TTrapDeviceValues TrapDeviceValuesOf(const TSnmpThread& record, const std::string& mac,
                                     std::optional<int32_t> group) {
  TTrapDeviceValues v;
  v.mac = mac;
  v.community = record.Community;
  v.group = group;
  v.period = record.data.period;
  v.pref1 = record.Pref1;
  v.agent = record.OldTrapHost;
  v.sender = record.GetRemoteSinIP;
  v.signalq = record.data.signalq;
  v.uptimeReceived = record.data_rec.uptime;
  v.uptime = record.data.uptime;
  v.temp = record.data.temp;
  v.voltage = record.data.voltage;
  return v;
}

// The column list and the value list grow side by side. An optional column must append to both in
// the same place, or the later values land in the wrong columns.
std::string NewDeviceInsert(const TTrapDeviceValues& v, const TSqlEscape& escape) {
  std::string columns = "INSERT INTO devices (mac,community,trap,group_id,period,new,new_time";
  std::string values = Quoted(v.mac, escape) + "," + Quoted(RouterTextToUtf8(v.community), escape) +
                       ",1," + (v.group ? IntToStr(*v.group) : "null") + ",";
  std::optional<int32_t> period = TrapPeriodMinutes(v.period);
  values += (period ? IntToStr(*period) : "null") + ",1,Now()";

  columns += v.pref1 == 0 ? ",hostname" : v.pref1 == 1 ? ",hostname_alt" : ",hostname_alt2";
  // A trap that passed an address translation carries an agent address that is not ours to
  // reach; the device then gets the placeholder address.
  values += "," + Quoted(v.agent == v.sender ? std::string_view(v.agent) : "0.0.0.0", escape);

  int32_t quality = 0;
  // Only whole numbers from -31 to -1 are written, such as "-17"; for "0" or "-32" the column is
  // left out of the statement.
  if (IsPlainNumber(v.signalq) && TryStrToInt(v.signalq, quality) && quality >= -31 &&
      quality <= -1) {
    columns += ",last_quality";
    values += "," + IntToStr(quality);
  }
  int64_t uptime = 0;
  // The division drops the remainder: "12345" hundredths is written as 123 seconds.
  if (v.uptimeReceived && IsPlainNumber(v.uptime) && TryStrToInt64(v.uptime, uptime)) {
    columns += ",uptime";
    values += "," + IntToStr(uptime / 100);
  }
  // The temperature decides both columns: without it the voltage is not written either. A
  // temperature that is not a plain number becomes null, and a voltage of "12345" becomes 12.345.
  if (!v.temp.empty()) {
    columns += ",last_temp,last_volt";
    values += "," + (IsPlainNumber(v.temp) ? v.temp : std::string("null"));
    values += "," + Fixed3(StrToIntDef(v.voltage, 0) / 1000.0);
  }
  return columns + ") VALUES (" + values + ")";
}

std::string CoordinatesUpdate(std::string_view latitude, std::string_view longitude,
                              std::string_view mac, const TSqlEscape& escape) {
  // The pair is escaped as one text and its parts are not checked as numbers: "50.1" and "14.4"
  // give "50.1,14.4".
  std::string pair(latitude);
  pair += ",";
  pair += longitude;
  return "UPDATE devices SET coordinates=" + Quoted(pair, escape) +
         " where mac=" + Quoted(mac, escape);
}

namespace {

// Columns of tbl_companies (reference_tables.cpp) that the new-device rule reads.
constexpr size_t kCompanyDefaultGroup = 21;
// AddTrapDevice checks the column count against this index alone, so it must stay the higher of
// the two.
constexpr size_t kCompanyAddtrapEn = 22;

// The address (0, 1, 2) that a SIM number names: "1" the second, any other non-empty value
// except "0" the third, empty or "0" the first.
int32_t AddressOfSim(const std::string& numSim) {
  if (numSim.empty() || numSim == "0") return 0;
  return numSim == "1" ? 1 : 2;
}

// The address in use gets answer state 0, the others 255 (no answer seen).
void SetAddressStates(THist& h, int32_t inUse) {
  h.StavOdpovedi1 = inUse == 0 ? 0 : 255;
  h.StavOdpovedi2 = inUse == 1 ? 0 : 255;
  h.StavOdpovedi3 = inUse == 2 ? 0 : 255;
}

// Returns the record to the listener; nothing of it may be read afterwards.
void Release(TSnmpThread& record) {
  // The release order keeps the reads and writes made on the record before this store.
  record.Valid.store(false, std::memory_order_release);
}

// Keeps the counter modulo 2^32: "4294967301" gives 5, and text that does not parse gives 0.
uint32_t Low32(const std::string& counter) {
  return static_cast<uint32_t>(static_cast<uint64_t>(StrToInt64Def(counter, 0)) & 0xFFFFFFFFu);
}

// Adds the device that an unknown MAC announces, when the companies allow it: the row in
// `devices`, its device record and its state record. The index of the new device record, or
// -1 when nothing was added.
int32_t AddTrapDevice(TEngineContext& t, TSnmpThread& record, const std::string& mac) {
  TEngineTables& tb = t.Tables;
  const TDataDb& c = tb.tbl_companies;
  // The table is held column first, c[column][row], so the length of the first column is the
  // number of companies.
  const size_t rows = c.empty() ? 0 : c[0].size();
  const bool columns = c.size() > kCompanyAddtrapEn;
  // A table with rows but too few columns is passed on as not read, so nothing is added and no
  // absent column is indexed. With no rows the column count does not matter.
  TTrapAddDecision decision =
      NewDeviceGroup(tb.CompaniesRead && (rows == 0 || columns), rows,
                     rows == 1 && columns ? c[kCompanyAddtrapEn][0] : std::string(),
                     rows == 1 && columns ? c[kCompanyDefaultGroup][0] : std::string());
  if (!decision.add || t.Db.MyDBThread == nullptr) return -1;
  // A flood of traps from made-up MACs must not fill the device table (and the pool, and the
  // outage rows of devices that never send again) in seconds.
  const TDateTime now = Now();
  // Asked only after the companies have allowed the device, so refused traps use up no places.
  if (!TrapLimits().TakeNewDevice(now, kMaxNewTrapDevicesPerMinute)) {
    if (TrapLimits().LogOnce("new " + record.GetRemoteSinIP, now))
      WriteLog("Trap device not added, more than " + IntToStr(kMaxNewTrapDevicesPerMinute) +
               " new devices this minute: MAC " + mac + " from " + record.GetRemoteSinIP);
    return -1;
  }

  const TTrapDeviceValues v = TrapDeviceValuesOf(record, mac, decision.group);
  TMyDB& db = *t.Db.MyDBThread;
  const std::string insert =
      NewDeviceInsert(v, [&db](std::string_view s) { return db.EscapeString(s); });
  // The executor may open a new connection on the way (the old one is gone then): the id is
  // asked of the connection that ran the statement.
  if (!t.Db.ExecQueryRepair(insert, true) || t.Db.MyDBThread == nullptr) {
    WriteLog("Err " + insert);
    return -1;
  }

  TMainDbRec dev;
  dev.id = t.Db.MyDBThread->GetLastInsertID();
  dev.group = decision.group.value_or(0);
  dev.community = record.Community;
  const std::string address = v.agent == v.sender ? v.agent : "0.0.0.0";
  (v.pref1 == 0 ? dev.ip1 : v.pref1 == 1 ? dev.ip2 : dev.ip3) = address;
  dev.trap = true;
  dev.enabled = true;
  dev.mac = mac;
  std::optional<int32_t> period = TrapPeriodMinutes(record.data.period);
  // Without a usable period in the trap, the device record takes the monitor's default, while the
  // row in the table gets null.
  dev.perioda = PeriodSeconds(period ? *period : t.Settings.PeriodaMonitor);
  std::string model, version;
  SplitDescription(record.data.description, model, version);
  dev.product = record.data.uni_name.empty() ? model : record.data.uni_name;
  dev.firmware = version;
  dev.location = record.data.location;
  // The SIM number chooses the counters and the address state, whereas pref1 chose the address
  // field above; the two can name different addresses.
  const int32_t sim = AddressOfSim(record.data.num_sim);
  uint32_t& rx = sim == 0 ? dev.last_rx : sim == 1 ? dev.last_rx2 : dev.last_rx3;
  uint32_t& tx = sim == 0 ? dev.last_tx : sim == 1 ? dev.last_tx2 : dev.last_tx3;
  rx = Low32(record.data.rx);
  tx = Low32(record.data.tx);

  // Taken before push_back, this is the position the device will have. The state record is linked
  // to it first, because dev is moved from when it is stored.
  const auto index = static_cast<int32_t>(tb.MainDb.size());
  AddGroupIfMissing(t, dev.group);
  bool found = false;
  dev.IdxHist = FindOrAddDeviceState(t, dev, index, found);
  tb.MainDb.push_back(std::move(dev));
  ++tb.MainDbVersion;
  // Fetched only after FindOrAddDeviceState, which may add to Hist and so invalidate earlier
  // references.
  THist& h = tb.Hist[static_cast<size_t>(tb.MainDb.back().IdxHist)];
  h.Timeout = TrapSilenceSeconds(tb.MainDb.back().perioda);
  SetAddressStates(h, sim);
  // The new count is published last, once the device and its state are complete.
  t.DelkaMainDb.store(static_cast<int32_t>(tb.MainDb.size()), std::memory_order_release);
  return index;
}

void ProcessTrap(TEngineContext& t, TSnmpThread& record, uint16_t y, uint16_t m, uint16_t d,
                 TDateTime now) {
  TEngineTables& tb = t.Tables;
  const std::string mac = MacBytesToText(record.data.mac);
  // Both parts must have arrived; a trap with only one of them goes on as an ordinary trap.
  const bool coordinates = record.data_rec.latitude && record.data_rec.longitude;
  int32_t idx = DeviceIndexOfMac(t, mac);
  if (idx < 0) {
    if (coordinates) {
      WriteLog("Unknown trap coordinate " + mac);
      Release(record);
      return;
    }
    // A device added here skips the community check below, since its community was taken from this
    // very trap.
    idx = AddTrapDevice(t, record, mac);
    if (idx < 0) {
      Release(record);
      return;
    }
  } else if (static_cast<size_t>(idx) < tb.MainDb.size() &&
             !TrapCommunityMatches(record.Community,
                                   tb.MainDb[static_cast<size_t>(idx)].community)) {
    // Whoever knows a router's MAC could otherwise forge its readings, its place and its events.
    if (TrapLimits().LogOnce("community " + record.GetRemoteSinIP, now))
      WriteLog("Trap dropped, community is not the device's: MAC " + mac + " from " +
               record.GetRemoteSinIP);
    Release(record);
    return;
  } else if (coordinates) {
    // Without a connection a temporary TMyDB does the escaping, and ExecQueryRepair still gets its
    // chance to run the statement. The pointer is used only while the text is built, before the
    // connection may be replaced.
    TMyDB* db = t.Db.MyDBThread.get();
    const std::string update = CoordinatesUpdate(
        record.data.latitude, record.data.longitude, mac, [db](std::string_view s) {
          return db != nullptr ? db->EscapeString(s) : TMyDB().EscapeString(s);
        });
    if (!t.Db.ExecQueryRepair(update, true)) WriteLog("Err " + update);
    Release(record);
    return;
  }
  // Guards all the indexing below, for found and newly added devices alike.
  if (static_cast<size_t>(idx) >= tb.MainDb.size() ||
      tb.MainDb[static_cast<size_t>(idx)].IdxHist < 0 ||
      static_cast<size_t>(tb.MainDb[static_cast<size_t>(idx)].IdxHist) >= tb.Hist.size()) {
    WriteLog("Err IMainDb=" + IntToStr(idx));
    Release(record);
    return;
  }

  TMainDbRec& dev = tb.MainDb[static_cast<size_t>(idx)];
  THist& hist = tb.Hist[static_cast<size_t>(dev.IdxHist)];
  // Worked out now because the event at the end needs it after the record has been released.
  const int32_t address = AddressOfSim(record.data.num_sim);
  // A device just added has trap and enabled set, so its first trap is also processed as a
  // reading. A disabled device in trap mode still has its countdown restarted, but yields no
  // reading.
  if (dev.trap) {
    // Every trap restarts the device's silence countdown; a period it reports becomes its own.
    if (std::optional<int32_t> period = TrapPeriodMinutes(record.data.period))
      dev.perioda = PeriodSeconds(*period);
    hist.Timeout = TrapSilenceSeconds(dev.perioda);
    SetAddressStates(hist, address);
    if (dev.enabled) {
      TrapsHandled.fetch_add(1, std::memory_order_acq_rel);
      record.IdxHistDb = dev.IdxHist;
      record.TimeOut = false;
      // ProcessResult takes the record back (clears Valid); the listener may refill it at once,
      // so nothing of it is touched here afterwards.
      ProcessResult(t, record, y, m, d, now);
      return;
    }
  }
  // Decided before Release because it reads the record. A latitude without a longitude raises no
  // event.
  const bool event = dev.enabled && !dev.trap && !record.data_rec.latitude;
  Release(record);
  if (event) AddEventRows(t, 5, "\"" + FormatSqlDateTime(now) + "\"", idx, address, "");
}

}  // namespace

void ProcessTraps(TEngineContext& t) {
  if (!t.Db.DBThreadPripojena) return;
  // The clock is read once, so all records of this walk are handled with the same date and time.
  const TDateTime now = Now();
  int y = 0, m = 0, d = 0;
  DecodeDate(now, y, m, d);
  const int32_t count = std::clamp(TrapSlotCount.load(std::memory_order_acquire), 0, kMaxTrapSlots);
  for (int32_t i = 0; i < count; ++i) {
    TSnmpThread* record = TrapSlots[static_cast<size_t>(i)].get();
    // The acquire load makes the fields written before the flag was set visible here; empty slots
    // and records still with the listener are passed over.
    if (record == nullptr || !record->Valid.load(std::memory_order_acquire)) continue;
    // If reconnecting fails, the remaining records keep Valid set and wait for a later call.
    if (!t.Db.DBThreadPripojena && !t.Db.ConnectDatabase()) return;
    ProcessTrap(t, *record, static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                static_cast<uint16_t>(d), now);
  }
}

}  // namespace kv
