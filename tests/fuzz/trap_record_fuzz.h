// The body of the trap fuzz target, shared by the libFuzzer program and by the corpus replay
// test. The input is one datagram as it reaches the trap port. It is decoded as the listener
// decodes it and, when it carries bindings, filled into a trap record that held another trap
// before and into a fresh one; then the statements that the engine builds from a record (the
// INSERT of a new device, the coordinates UPDATE) are built with the client's escaping.
// Beside the sanitizers' findings: a value of the previous trap left in the record (the two
// records differ), and a statement in which a value of the trap is not one quoted literal,
// a plain number or null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/mydb.h"
#include "engine/alerts/mac_conflicts.h"
#include "engine/core/oid_table.h"
#include "engine/core/poll_worker.h"
#include "engine/traps/trap_listener.h"
#include "engine/traps/trap_processing.h"
#include "platform/utf8.h"
#include "protocols/snmpsend.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/sql_literals.h"

namespace kv {

namespace fuzz_trap {

constexpr std::string Toid::*kTexts[] = {
    &Toid::rx,         &Toid::tx,         &Toid::plmn,       &Toid::cell,        &Toid::channel,
    &Toid::level,      &Toid::channel_n1, &Toid::level_n1,   &Toid::channel_n2,  &Toid::level_n2,
    &Toid::channel_n3, &Toid::level_n3,   &Toid::channel_n4, &Toid::level_n4,    &Toid::channel_n5,
    &Toid::level_n5,   &Toid::uptime,     &Toid::connect,    &Toid::disconnect,  &Toid::status,
    &Toid::switch1,    &Toid::mac,        &Toid::uni_oid,    &Toid::description, &Toid::location,
    &Toid::sn,         &Toid::imei,       &Toid::esn,        &Toid::ping,        &Toid::period,
    &Toid::latitude,   &Toid::longitude,  &Toid::signalq,    &Toid::num_sim,     &Toid::temp,
    &Toid::voltage,    &Toid::uni_name,
};
constexpr bool ToidRec::*kFlags[] = {
    &ToidRec::rx,         &ToidRec::tx,       &ToidRec::plmn,       &ToidRec::cell,
    &ToidRec::channel,    &ToidRec::level,    &ToidRec::channel_n1, &ToidRec::level_n1,
    &ToidRec::channel_n2, &ToidRec::level_n2, &ToidRec::channel_n3, &ToidRec::level_n3,
    &ToidRec::channel_n4, &ToidRec::level_n4, &ToidRec::channel_n5, &ToidRec::level_n5,
    &ToidRec::uptime,     &ToidRec::connect,  &ToidRec::disconnect, &ToidRec::status,
    &ToidRec::switch1,    &ToidRec::mac,      &ToidRec::uni_oid,    &ToidRec::description,
    &ToidRec::location,   &ToidRec::sn,       &ToidRec::imei,       &ToidRec::esn,
    &ToidRec::ping,       &ToidRec::period,   &ToidRec::latitude,   &ToidRec::longitude,
    &ToidRec::signalq,    &ToidRec::num_sim,  &ToidRec::temp,       &ToidRec::voltage,
};

// A record as a trap of another device left it: every value set.
inline void Soil(TSnmpThread& r) {
  for (auto f : kTexts) r.data.*f = "old";
  for (auto f : kFlags) r.data_rec.*f = true;
  r.data.mac = std::string("\x02\x00\x5e\x10\x00\x01", 6);
  r.Pref1 = 2;
  r.Odezva = 77;
  r.DotazSwitch1 = true;
  r.Community = "old";
  r.OldTrapSpec = 9;
  r.OldTrapHost = "10.9.9.9";
  r.GetRemoteSinIP = "10.9.9.9";
}

inline void CheckSame(const TSnmpThread& a, const TSnmpThread& b) {
  for (auto f : kTexts) KV_FUZZ_CHECK(a.data.*f == b.data.*f, "a value of the previous trap kept");
  for (auto f : kFlags)
    KV_FUZZ_CHECK(a.data_rec.*f == b.data_rec.*f, "a flag of the previous trap kept");
  KV_FUZZ_CHECK(a.Pref1 == b.Pref1 && a.Odezva == b.Odezva && a.DotazSwitch1 == b.DotazSwitch1,
                "a state of the previous trap kept");
  KV_FUZZ_CHECK(a.Community == b.Community && a.OldTrapSpec == b.OldTrapSpec &&
                    a.OldTrapHost == b.OldTrapHost && a.GetRemoteSinIP == b.GetRemoteSinIP,
                "a header of the previous trap kept");
}

// A value: one quoted literal, a plain number, null or Now().
inline bool SkipValue(std::string_view s, size_t& pos) {
  return SkipSqlLiteral(s, pos) || SkipSqlNumber(s, pos) || SkipSqlWord(s, pos, "null") ||
         SkipSqlWord(s, pos, "Now()");
}

inline void CheckInsert(const std::string& sql) {
  size_t pos = 0;
  KV_FUZZ_CHECK(SkipSqlWord(sql, pos, "INSERT INTO devices ("), "insert head");
  size_t close = sql.find(')', pos);
  KV_FUZZ_CHECK(close != std::string::npos, "insert columns");
  std::string_view cols(sql.data() + pos, close - pos);
  size_t columns = 1;
  for (char c : cols) {
    KV_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ',',
                  "insert column name");
    columns += c == ',';
  }
  pos = close;
  KV_FUZZ_CHECK(SkipSqlWord(sql, pos, ") VALUES ("), "insert values");
  size_t values = 0;
  for (;;) {
    KV_FUZZ_CHECK(SkipValue(sql, pos), "an insert value that is not a literal, number or null");
    ++values;
    if (SkipSqlWord(sql, pos, ",")) continue;
    break;
  }
  KV_FUZZ_CHECK(SkipSqlWord(sql, pos, ")") && pos == sql.size(), "insert tail");
  KV_FUZZ_CHECK_TEXT(values == columns, "insert values do not match its columns", sql);
  KV_FUZZ_CHECK_TEXT(IsValidUtf8(sql), "insert not UTF-8", sql);
}

inline void CheckCoordinates(const std::string& sql) {
  size_t pos = 0;
  KV_FUZZ_CHECK(SkipSqlWord(sql, pos, "UPDATE devices SET coordinates=") &&
                    SkipSqlLiteral(sql, pos) && SkipSqlWord(sql, pos, " where mac=") &&
                    SkipSqlLiteral(sql, pos) && pos == sql.size(),
                "coordinates update shape");
}

}  // namespace fuzz_trap

inline void FuzzTrapRecordOne(const uint8_t* data, size_t size) {
  static TSnmpThread used(false, 1);
  static TSNMPRec snmp;  // the listener keeps one record for every datagram
  std::string datagram(reinterpret_cast<const char*>(data), size);
  if (!snmp.DecodeBuf(datagram) || snmp.MIBCount() == 0) return;

  // The datagram's source address, always a dotted quad; the agent address inside the trap is
  // taken for the device only when it is the same (the seeds' agents are 10.0.0.x).
  const std::string sender = (size & 1) ? "10.0.0.7" : "192.0.2.7";
  fuzz_trap::Soil(used);
  const bool handed = FillTrapRecord(snmp, sender, used);
  TSnmpThread fresh(false, 2);
  KV_FUZZ_CHECK(FillTrapRecord(snmp, sender, fresh) == handed, "records disagree on hand-over");
  fuzz_trap::CheckSame(used, fresh);
  if (!handed) return;

  TMyDB noConnection;
  auto escape = [&noConnection](std::string_view s) { return noConnection.EscapeString(s); };
  const std::string mac = MacBytesToText(used.data.mac);
  KV_FUZZ_CHECK(IsValidUtf8(mac), "MAC text not UTF-8");
  const TTrapDeviceValues v =
      TrapDeviceValuesOf(used, mac, (size & 2) ? std::optional<int32_t>(3) : std::nullopt);
  fuzz_trap::CheckInsert(NewDeviceInsert(v, escape));
  if (used.data_rec.latitude && used.data_rec.longitude)
    fuzz_trap::CheckCoordinates(
        CoordinatesUpdate(used.data.latitude, used.data.longitude, mac, escape));
  (void)TrapPeriodMinutes(used.data.period);
}

}  // namespace kv
