// TReading: one answered result read once, at the boundary, from the texts of its record into
// numbers and into the value forms of its statements. The steps of the result processing
// (engine/results/poll_results.cpp) work on it and never read a received text again, apart
// from the few texts that go into a statement as texts (names, location, identity numbers).
//
// Readings that differ on purpose stay apart: the uptime of the state record and of `stats`
// is the low 32 bits of the counter in seconds, that of `devices` the whole counter; the
// status is an integer for the technology count, a number or null for `last_status` and the
// level form for `stats`; the connection counter is compared and kept as the text received.
//
// Thread rule: a value; the engine thread makes it from a record it holds (poll_worker.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/alerts/limits.h"

namespace kv {

class TMyDB;
class TSnmpThread;

// How a trap's period text changes the device's period.
enum class TPeriodChange : uint8_t {
  Null,     // empty or "0": period=null
  Minutes,  // a number of minutes from 1 to 2^31-1
  Keep,     // any other text: the stored period stays
};

struct TReading {
  // --- the active SIM ---
  bool simReported = false;  // the router reported its SIM number (num_sim)
  int32_t simNumber = 0;     // that number (0 when it is none)

  // --- counters ---
  bool hasRx = false;          // an rx value came (a polled answer without one is none)
  uint32_t rx = 0, tx = 0;     // the interface counters, their low 32 bits
  std::string connectText;     // the connection counter as received (last_connect)
  uint32_t connect = 0;        // its low 32 bits (the state record's connection count)
  uint32_t uptimeSeconds = 0;  // low 32 bits of the uptime in 1/100 s, in seconds
  int64_t uptimeWhole = 0;     // the whole uptime in seconds (the devices row)

  // --- radio ---
  int32_t level = 0;  // the signal level, 0 when it is none
  int32_t tech = 0;   // the status (technology), 0 when it is none
  bool hasCell = false;
  int32_t cell = 0;         // the cell read as hexadecimal
  bool hasSwitch1 = false;  // the router's own switch counter came as a number
  uint32_t switch1 = 0;     // its low 32 bits

  // --- the optional groups as stored ---
  bool quality = false;  // a quality in -31 .. -1 came
  int32_t q = 0;
  bool temp = false;  // the temperature group applies
  int32_t t = 0;      // the temperature, rounded
  double volts = 0;   // the voltage in volts
  // --- and as supervised ---
  TSensorValues supervised;

  // --- MAC ---
  std::string macText;  // the received MAC as text, empty when none came

  // --- statement forms, each made once ---
  std::string connectPlain;  // PlainForm of the connection counter (last_connect)
  std::string plmnForm, channelForm, levelForm, connectForm, disconnectForm;
  std::string statusForm;                                    // number or null (last_status)
  std::string statusLevelForm;                               // the level form (stats.status)
  std::array<std::array<std::string, 2>, 5> neighbourForms;  // channel, level of n1 .. n5

  // --- trap records: the period ---
  TPeriodChange period = TPeriodChange::Keep;
  int64_t periodMinutes = 0;
};

// A counter received as decimal text (signed or unsigned) as its low 32 bits; 0 when it is no
// number.
uint32_t Low32(std::string_view text);

// A cell text read as hexadecimal (up to 8 digits) as signed 32-bit; 0 when it is none.
int32_t CellFromHex(std::string_view text);

// Reads the record's values; `db` is the connection the statements will run on (for the
// escaping of the one text form, connectPlain).
TReading ReadAnswer(TMyDB* db, const TSnmpThread& record);

}  // namespace kv
