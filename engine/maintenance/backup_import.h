// The daily backup and CSV import of the engine.
//
// Once a day at [Database] BackupTime the engine marks its heartbeat row as "backup running",
// applies the CSV files of the import folder to table `devices`, raises the disk-space alerts,
// then flushes the tables and copies the files of the database's data folder into a dated
// folder (base + yyyymmdd), so that the copy holds what the run wrote before it, and keeps only
// the newest daily copy (every older daily folder is removed). When the destination has room for
// two more copies and it is the first of a month, the monthly work follows (MonthlyMaintenance).
// The free space of the destination decides: below 1.1 times the data no copy is made, below 2.2
// times no monthly copy; both are raised as disk-space alerts.
//
// Ownership and thread rule: one TBackupImport belongs to the engine thread and is used only
// there; it runs on the engine's own connection (the TEngineDatabase it is given) and blocks
// the scan loop while it works, which is why the heartbeat row carries the backup flag and is
// refreshed after every copied file and every 1000 CSV lines.
//
// Failure model: every step logs to PELRIX.log and goes on; a failed copy keeps yesterday's
// folder; a missing folder only logs. Listings and DeleteFolder never follow a symbolic link
// into another folder. CSV values reach SQL only through the client's escaping, and a file
// whose header names anything but a column of `devices` is refused whole; a line with an empty
// key is refused, and every line that is not applied is logged with its number and reason.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_db.h"
#include "platform/datetime.h"

namespace kv {

// Lists of files with their full paths.
using TFileList = std::vector<std::string>;

// Adds to `list` the regular files below `folder` whose names match `mask` (a folder's own
// files first, then its sub-folders whose names do not begin with "."), and their sizes to
// `total`. A size that cannot be read is logged "Can not determine size of file " + path and
// the file stays listed. Symbolic links to folders are not followed.
void ListFilesWithSize(TFileList& list, const std::string& folder, const std::string& mask,
                       int64_t& total);

// Deletes `folder` with everything below it. A symbolic link found inside is removed as a
// link; what it points to is left alone.
void DeleteFolder(const std::string& folder);

// The pieces of a CSV import that need no database (ImportCsvFile strings them together).
// Looks up a device for the key column of an import line: its device_id, or -1.
using TCsvDeviceLookup =
    std::function<int32_t(const std::string& column, const std::string& value)>;
// Escapes a text for use between double quotes in a statement (the client library's escaping).
using TCsvEscape = std::function<std::string(std::string_view text)>;

// The lines of an import file: a UTF-8 byte order mark dropped, then split at every line end.
std::vector<std::string> CsvFileLines(std::string data);
// The column names of a header line, lower case, when every field names one of `columns`
// (lower-case names of table `devices`) in letters, digits and "_"; else false, with the first
// field that does not in `refused`.
bool CsvHeaderNames(const std::string& header, const std::set<std::string>& columns,
                    std::vector<std::string>& names, std::string& refused);
// The UPDATE of table `devices` for one line under the header `names`: the first field picks
// the device (by `findDevice` when it knows it, else by its column), the others are set.
// Every field goes in quotes through `escape`, an empty one of a `numeric` column as null;
// texts that are not UTF-8 are read in the ANSI code page, or as Windows-1250 where that gives
// no UTF-8 either. Empty, with the reason in `why`, when the line has another number of fields
// than the header, or fewer than two, or its key field (the first) is empty.
std::string CsvLineUpdate(const std::vector<std::string>& names,
                          const std::set<std::string>& numeric, const std::string& line,
                          const TCsvDeviceLookup& findDevice, const TCsvEscape& escape,
                          std::string* why = nullptr);

class TBackupImport {
 public:
  explicit TBackupImport(TEngineDatabase& db) : db_(db) {}

  // Reads the debug flag and, when [Database] BackupTime exists, the backup folder prefix and
  // (when the time text changed) the next backup time. True when BackupTime exists.
  bool ReadBackupSettings();
  // The backup when its time has come: heartbeat, DailyBackupAndImport and, on the 1st of a
  // month with room for it, MonthlyMaintenance.
  void RunBackup();
  // The import, the listing of the data folder, the free-space check (its alert rows), the
  // flush and the daily copy, in that order.
  // `monthlyAllowed` is set when the destination has room for the monthly copy.
  void DailyBackupAndImport(TFileList& files, bool& monthlyAllowed);
  // Copies the listed files flat into base + yyyymm (monthly) or base + yyyymmdd of today;
  // `previousDaily` gets the name of yesterday's daily folder. True when every step and every
  // file succeeded.
  bool CopyToBackupFolder(const TFileList& files, std::string& previousDaily, bool monthly);
  // The data folder ([Database] DirDatabase) and the import folder ([Database] DirImportCSV,
  // *.csv). A missing folder logs "Directory not exists:" + folder. False when the listing
  // failed; a missing data folder counts as failed, so that no empty copy replaces a good one.
  bool ListDataFolderFiles(TFileList& list, int64_t& total);
  bool ListImportFiles(TFileList& list, int64_t& total);
  // Applies every CSV file of the import folder, and one file, to table `devices`.
  void ImportCsvFiles();
  void ImportCsvFile(const std::string& path);
  // The device_id of the first device whose first address equals `value` when `column` is
  // "hostname"; -1 otherwise or when no device has it.
  int32_t FindDeviceByAddress(const std::string& column, const std::string& value);

  // The base of the backup folder names: DestBackup as written, or the program's folder.
  std::string BackupBase() const;

  TDateTime CasProvedeniZalohy = 0;  // the next backup
  std::string MinulyCasZalohy;       // the BackupTime text it was computed from
  std::string DestBackup;            // the backup folder prefix as last read

  // --- call points into the rest of the engine, set by the owner ---
  // The first device of the device table whose first address is `address`: its device_id, or
  // -1 (FindDeviceByAddress).
  std::function<int32_t(const std::string& address)> DeviceIdByFirstAddress;
  // Alert rows of a system event for every subscribed user (AddSystemEventRows, kind 11).
  std::function<void(int32_t kind, const std::string& text)> AddSystemEventRows;
  // Removes the MAC-conflict lists that are too old (DeleteOldMacConflictFiles).
  std::function<void()> DeleteOldMacConflictFiles;
  // The monthly copy and clean-up (MonthlyMaintenance), with the data files and now.
  std::function<void(const TFileList& files, TDateTime now)> MonthlyMaintenance;

  // The heartbeat update with the backup flag set (also between the monthly deletes).
  void BackupHeartbeat();
  // "FLUSH TABLES" between "FLUSH start" and "FLUSH end" ("ERR FLUSH" when it fails), when
  // the connection can be had: right before the daily copy.
  void FlushTables();
  // Removes every daily folder (base + yyyymmdd) older than today's, and nothing else: only
  // folders of that name in the folder of the base, never through a symbolic link. Runs
  // after a good daily copy, so that a missed day leaves no folder behind for ever.
  void DeleteOlderDailyFolders();

 private:
  TEngineDatabase& db_;
};

struct TMainDbRec;

// The device_id of the first entry of the device table whose first address is `value`, when
// `column` is "hostname"; -1 otherwise or when none has it.
int32_t FindDeviceByAddress(const std::vector<TMainDbRec>& MainDb, const std::string& column,
                            const std::string& value);

// The next backup time after `now` for the time text "h:mm": today at that time, or tomorrow
// when now is later.
TDateTime NextBackupTime(const std::string& text, TDateTime now);

}  // namespace kv
