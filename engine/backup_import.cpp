/*
 * Reports no backup time and performs no backup or import.
 */
#include "engine/backup_import.h"

#include "engine/main_thread.h"

namespace kv {

bool ReadBackupSettings(TMainThread&) {
  return false;
}

void RunBackup(TMainThread&) {}

void DailyBackupAndImport(TMainThread&, std::vector<std::string>&, bool& monthlyAllowed) {
  // Overwrites the caller's value; `files` stays as passed.
  monthlyAllowed = false;
}

}  // namespace kv
