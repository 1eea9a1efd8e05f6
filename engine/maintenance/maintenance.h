// The engine's monthly clean-up and the daily start of the availability conversion.
//
// On the first of a month, after the daily backup and only when the destination had room,
// MonthlyMaintenance makes the monthly copy of the data folder and, when that copy succeeded,
// deletes the measurement rows older than the previous month (`stats`, `fails`) and the day
// rows older than twelve months (`day`), then optimises the three tables. The deletes run in
// chunks with the backup heartbeat between them, so that a large table does not outlast the
// watchdog.
//
// The conversion: CheckMissingAvailability, once when monitoring starts, notes whether rows of
// `stats` lack their availability; then every 61 s ReadConvAvailTime and StartAvailConversion
// start the conversion thread at [Database] ConvAvailTime, and CheckAvailConversionEnd frees it
// once it has cleared AvailConversionBusy. The conversion runs at most once per start.
//
// Ownership and thread rule: one TMaintenance belongs to the engine thread and is used only
// there, on the engine's connection. Every statement is logged with its result; a failure
// does not stop the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_db.h"
#include "engine/maintenance/avail_conversion.h"
#include "engine/maintenance/backup_import.h"

namespace kv {

class TMaintenance {
 public:
  TMaintenance(TEngineDatabase& db, TBackupImport& backup) : db_(db), backup_(backup) {}

  // The monthly copy into base + yyyymm, and on its success the deletes and optimisations
  // with the bounds taken from `now`.
  void MonthlyMaintenance(const TFileList& files, TDateTime now);
  // Sets ConvAvailActive when rows of `stats` have no availability.
  void CheckMissingAvailability();
  // [Database] ConvAvailTime ("4:00") into ConvAvailHod and ConvAvailMin; a value that is not
  // "hours:minutes" gives 99 and 99, a time that never comes.
  void ReadConvAvailTime();
  // Starts the conversion thread when it is pending and now is the conversion minute.
  void StartAvailConversion();
  // When the conversion thread was started and has finished its run: stops and frees it.
  void CheckAvailConversionEnd();
  // Runs `sql` through the executor; logs "OK : " + sql or "ERR " + sql.
  bool RunLogged(const std::string& sql);

  // The bounds of the monthly deletes for `now`: stats and fails keep the previous and the
  // current month ("2017-12-01 00:00:00"), day keeps twelve months and the current one
  // ("2017-1-01"); numbers without leading zeros, as the statements have always been written.
  static std::string StatsBound(TDateTime now);
  static std::string DayBound(TDateTime now);

  uint16_t ConvAvailHod = 0;  // hour and minute of the conversion
  uint16_t ConvAvailMin = 0;
  bool ConvAvailActive = false;  // rows without availability found, conversion still to start
  bool ConvAvailRun = false;     // the conversion thread was started and is to be freed

  // For tests: called with the conversion thread before it starts (the port, a batch hook).
  std::function<void(TAvailThread&)> ConfigureAvailThread;
  // Rows a monthly DELETE removes per statement.
  int32_t DeleteChunk = 50000;

 private:
  // A DELETE in chunks of DeleteChunk rows with the backup heartbeat between them, logged once
  // as RunLogged logs it.
  bool RunDeleteLogged(const std::string& sql);
  void Optimize(const std::string& table);

  TEngineDatabase& db_;
  TBackupImport& backup_;
};

}  // namespace kv
