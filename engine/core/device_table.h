// The device table and the device-state table.
//
// The device table (TEngineTables::MainDb) holds one TMainDbRec per row of table `devices`; it
// is rebuilt whole on every successful ReadDevices. The device-state table
// (TEngineTables::Hist) holds one THist per device ever seen since the engine thread started:
// run-time state and today's running sums, kept across re-reads. Each TMainDbRec names its
// THist by index (IdxHist), each THist its TMainDbRec (IdxMain, -1 while the device is not in
// the table). A THist is never removed while the engine runs, so a state index stays valid
// for the queues, the workers and the result processing.
//
// Thread rule: both tables belong to the engine thread alone; poll workers get copies of what
// they need through their hand-over records.
//
// Failure model: a failed select leaves the device table as it was and logs; unreadable
// numbers take their defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace kv {

struct TEngineContext;

// The slot of a device that falls due at the next run of the schedule.
constexpr int64_t kDueNow = INT64_MIN;

// Periods, in one place: every period the engine computes (a device's period from its
// minutes, the default period, a period a trap reports, a trap-mode device's allowed silence)
// goes through these two, in 64 bits and clamped, so that no period, and no period plus the
// trap-mode grace, leaves 32 bits.
constexpr int32_t kTrapGraceSeconds = 60;
constexpr int32_t kMaxPeriodSeconds = (INT32_MAX - kTrapGraceSeconds) / 60 * 60;
// `minutes` x 60 clamped to kMaxPeriodSeconds; 0 for none (0 or negative), which the caller
// replaces by the default period.
int32_t PeriodSeconds(int64_t minutes);
// How long a trap-mode device with period `perioda` (seconds) may stay silent: the period
// (at least 0, at most kMaxPeriodSeconds) plus 60 s.
int32_t TrapSilenceSeconds(int32_t perioda);

// One device as read from table `devices`.
struct TMainDbRec {
  uint32_t id = 0;  // device_id
  int32_t group = 0;
  std::string ip1, ip2, ip3;  // hostname, hostname_alt, hostname_alt2
  std::string community;
  std::string last_connect;
  uint32_t last_rx = 0, last_tx = 0;
  std::string last_connect2;
  uint32_t last_rx2 = 0, last_tx2 = 0;
  bool last_rx2_NULL = false;  // last_rx2 is SQL NULL (or the text "NULL")
  std::string last_connect3;
  uint32_t last_rx3 = 0, last_tx3 = 0;
  bool Hotovo = false;    // the poll of this device is done
  bool Dotazano = false;  // the device has been asked
  std::string product, firmware, location;
  int32_t IdxHist = 0;     // index of the device's THist
  int32_t IdTimeout = -1;  // slot in the time-out queue; -1 after a read
  bool ReadMsg3 = true;    // the third request is due
  std::string mac;
  bool trap = false;    // trap-mode device: reports by trap, not polled
  int32_t perioda = 0;  // period in seconds
  bool enabled = false;
  int32_t health = 0, health_alt = 0, health_alt2 = 0;
  std::string description;
  uint8_t accounting_start = 1, accounting_start_alt = 1, accounting_start_alt2 = 1;
  bool read_location = false, read_gps = false, read_temp_volt = false;
  int32_t num_send_avail = 0, num_fails_msg = 0;
  uint8_t snmp_prot = 0;
  std::string v3_username;
  uint8_t v3_authentication = 0;  // 0 none, 1 MD5, 2 SHA1
  std::string v3_authpsw;
  uint8_t v3_privacy = 0;  // 0 none, 1 DES, 2 AES
  std::string v3_privpsw;
};

// A cell seen today with its number of answers.
struct TBunka {
  int32_t cell = 0;
  int32_t count = 0;
};

// The run-time state and today's sums of one device ("day" = since local midnight).
struct THist {
  uint32_t id = 0;  // device_id
  int32_t IdxMain = -1;
  int32_t Pref1 = 0;
  double avail = 0;
  uint32_t connect = 0, disconnect = 0;
  uint32_t uptime = 0;
  bool Pripojeno = false;
  bool vypadek = false;
  uint8_t StavOdpovedi1 = 0, StavOdpovedi2 = 0, StavOdpovedi3 = 0;  // 255 = no answer seen yet
  uint8_t StavSledovaniUro = 0, StavSledovaniMaxDat = 0, StavSledovaniTemp = 0;
  uint8_t StavSledovaniVolt = 0, StavSledovaniQuality = 0, StavSledovaniTraffic = 0;
  uint8_t StavSledovaniTraffic_alt = 0, StavSledovaniTraffic_alt2 = 0;
  uint8_t MinulyStavOdpovedi1 = 0, MinulyStavOdpovedi2 = 0, MinulyStavOdpovedi3 = 0;
  int32_t MinulyPocVypadkuMsg = 0;
  int32_t MinulySendAvail = 0;
  uint32_t DobaRozpojeni = 0;
  int32_t PacketLoss = 0;
  int32_t Vyslane = 0;
  int32_t Prijate = 0;
  int32_t VyslaneAvail = 0;
  // The day's sums of 32-bit readings are 64 bits wide: a day of any readings never reaches
  // their limits.
  int64_t LevelSum = 0;
  int32_t LevPocet = 0, LevelMin = 0, LevelMax = 0;
  int64_t LatencySum = 0;
  int64_t TempSum = 0;
  int32_t TempMin = 0, TempMax = 0, TempNum = 0;
  double VoltSum = 0, VoltMin = 0, VoltMax = 0;
  int64_t QualitySum = 0;
  int32_t QualityMin = 0, QualityMax = 0, QualityNum = 0;
  int32_t PocetSpojeni = 0, PocPrepnuti = 0, PocPrepTech = 0;
  int32_t PocetSpojeni2 = 0, PocPrepnuti2 = 0, PocPrepTech2 = 0;
  int32_t PocetSpojeni3 = 0, PocPrepnuti3 = 0, PocPrepTech3 = 0;
  int32_t MinTech = -1;
  int32_t MinBunka = -1;
  // The router's own switch counter at its previous report (Switch1Seen: there was one); kept
  // across the day reset, as the counter runs on.
  uint32_t LastSwitch1 = 0;
  bool Switch1Seen = false;
  int64_t SumaRx = 0, SumaTx = 0, SumaRx2 = 0, SumaTx2 = 0, SumaRx3 = 0, SumaTx3 = 0;
  int64_t RxAccount = 0, TxAccount = 0, RxAccount_alt = 0, TxAccount_alt = 0;
  int64_t RxAccount_alt2 = 0, TxAccount_alt2 = 0;
  int32_t NejBunka = 0;
  bool KontrolovatUptime = false;
  bool ProvestInsert = false;
  std::array<TBunka, 10> Bunky{};  // Bunky[0] is the first entry
  uint8_t PocBunek = 0;            // entries of Bunky in use (0..10)
  TDateTime CasPoslPrijem = 0;
  TDateTime CasVysilani = 0;
  int32_t PocSim1 = 0, PocSim2 = 0, PocSim3 = 0;
  int32_t Timeout = 0;  // polled: seconds to the next poll; trap mode: seconds it may be silent
  // Polled: the slot of the next poll on the engine's schedule clock (ms), kDueNow when the
  // device falls due at the next run of the schedule and its slots start there.
  int64_t NextPollMs = kDueNow;
  bool SeenTrapMode = false;  // the mode the schedule saw last (trap mode or polled)
  bool NastavCasovac = false;
  bool MonitorActiv = false;  // a poll of the device is under way
  int32_t PocDotazu = 0;      // hand-outs of the current poll
  std::string SqlTimeout, SqlLossUp, SqlLossIns;
  bool ReadDescription = false;
  int32_t PocVypadku = 0;
  int32_t PocVypadkuMsg = 0;
  uint8_t aktivni_sim = 0;
  uint8_t accounting_start = 0, accounting_start_alt = 0, accounting_start_alt2 = 0;
  int32_t TimeDelay = 0;
  bool JeVypadekMsg = false;
  // The device's index is in the poll queue or held by a worker: it is not appended again.
  // Set by the scheduler when it queues the index, cleared when the dispatch drops the entry
  // or when the worker's result is collected.
  bool Queued = false;
};

// Re-reads table `devices` into the device table (see device_table.cpp). True when the
// connection could be made and the select succeeded; false leaves the table as it was.
bool ReadDevices(TEngineContext& t);

// The state index of `device` (appended when new); `found` tells which.
int32_t FindOrAddDeviceState(TEngineContext& t, const TMainDbRec& device, int32_t index,
                             bool& found);

// Appends a ParGroups entry for the group when none has that IdGroup.
void AddGroupIfMissing(TEngineContext& t, int32_t group);

// Decimal text padded to at least two digits with a leading "0".
std::string TwoDigit(uint16_t value);

// Trims the line, empties `list`, then adds each piece before a ";" (empty ones too) and the
// rest after the last ";" when not empty.
void SplitCsvLine(const std::string& line, std::vector<std::string>& list);

}  // namespace kv
