/*
 * Turns values reported by a trap into decisions and SQL text for the devices table; nothing here
 * runs a statement. Texts go through the caller's escape function into double quotes, while
 * numbers are checked or converted first and written bare. A value that fails its check becomes
 * null or loses its column, so the rest of the row can still be inserted.
 */
#include "engine/trap_processing.h"

#include <charconv>

#include "platform/text.h"

namespace kv {

namespace {

std::string Quoted(std::string_view text, const TSqlEscape& escape) {
  return "\"" + escape(text) + "\"";
}

// "%3.3f" with "." whatever the locale.
std::string Fixed3(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  // to_chars writes no terminating zero, so the end of the text comes from r.ptr.
  return std::string(buf, r.ptr);
}

}  // namespace

// Needs a digit on both sides of a point: "-12" and "+3.5" pass; "", ".5", "5." and "1e3" do not.
// NewDeviceInsert relies on this to write a temperature unquoted.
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

std::optional<int32_t> TrapPeriodMinutes(std::string_view period) {
  int64_t v = 0;
  // Ten digits at most keep the sum below far inside int64_t.
  if (period.empty() || period.size() > 10) return std::nullopt;
  for (char c : period) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // The upper bound, 35791394, lets the minutes be turned into seconds within int32_t.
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
  if (addtrapEn == "0") return d;
  d.add = true;
  int64_t g = 0;
  // A default group that is no whole int32_t number leaves the group unset, yet the device is
  // still added.
  if (IsPlainNumber(defaultGroup) && defaultGroup.find('.') == std::string_view::npos &&
      TryStrToInt64(defaultGroup, g) && g >= INT32_MIN && g <= INT32_MAX)
    d.group = static_cast<int32_t>(g);
  return d;
}

std::string NewDeviceInsert(const TTrapDeviceValues& v, const TSqlEscape& escape) {
  // Columns and values grow in two strings, so each optional column must be appended together with
  // its value, in the same order.
  std::string columns = "INSERT INTO devices (mac,community,trap,group_id,period,new,new_time";
  std::string values = Quoted(v.mac, escape) + "," + Quoted(v.community, escape) + ",1," +
                       (v.group ? IntToStr(*v.group) : "null") + ",";
  std::optional<int32_t> period = TrapPeriodMinutes(v.period);
  values += (period ? IntToStr(*period) : "null") + ",1,Now()";

  columns += v.pref1 == 0 ? ",hostname" : v.pref1 == 1 ? ",hostname_alt" : ",hostname_alt2";
  // A trap that passed an address translation carries an agent address that is not ours to
  // reach; the device then gets the placeholder address.
  values += "," + Quoted(v.agent == v.sender ? std::string_view(v.agent) : "0.0.0.0", escape);

  int32_t quality = 0;
  if (IsPlainNumber(v.signalq) && TryStrToInt(v.signalq, quality) && quality >= -31 &&
      quality <= -1) {
    columns += ",last_quality";
    values += "," + IntToStr(quality);
  }
  int64_t uptime = 0;
  if (v.uptimeReceived && IsPlainNumber(v.uptime) && TryStrToInt64(v.uptime, uptime)) {
    columns += ",uptime";
    // Integer division drops the remainder: 12345 is stored as 123.
    values += "," + IntToStr(uptime / 100);
  }
  // The temperature decides for both columns: "-" with voltage "12345" gives null,12.345, and an
  // unreadable voltage gives 0.000.
  if (!v.temp.empty()) {
    columns += ",last_temp,last_volt";
    values += "," + (IsPlainNumber(v.temp) ? v.temp : std::string("null"));
    values += "," + Fixed3(StrToIntDef(v.voltage, 0) / 1000.0);
  }
  return columns + ") VALUES (" + values + ")";
}

std::string CoordinatesUpdate(std::string_view latitude, std::string_view longitude,
                              std::string_view mac, const TSqlEscape& escape) {
  // Joined before quoting, so both coordinates form one literal such as "49.1,16.6".
  std::string pair(latitude);
  pair += ",";
  pair += longitude;
  return "UPDATE devices SET coordinates=" + Quoted(pair, escape) +
         " where mac=" + Quoted(mac, escape);
}

}  // namespace kv
