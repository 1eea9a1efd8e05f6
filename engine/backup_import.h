// The daily backup of the database files and the CSV import into table devices.
//
// Thread rule: engine thread only.
#pragma once

#include <string>
#include <vector>

namespace kv {

class TMainThread;

// True when [Database] BackupTime exists (also reads the debug switch of the control port).
bool ReadBackupSettings(TMainThread& t);
// The backup check of the 301-second job.
void RunBackup(TMainThread& t);
// Called by RunBackup: fills `files` with the data files; `monthlyAllowed` tells whether the
// monthly work may run.
void DailyBackupAndImport(TMainThread& t, std::vector<std::string>& files, bool& monthlyAllowed);

}  // namespace kv
