// The engine's side of the settings file: the read-only copy pelrix_ini.bak that it makes
// after every good database connection and restores from when sections have gone missing,
// and the scan keys that the engine thread reads at the start of scanning and every 301 s.
//
// Only the engine thread calls these. Every failure is logged to PELRIX.log and changes
// nothing else: the engine goes on with the settings it read.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// The scan keys of section Monitoring, owned by the engine thread.
struct TMonitoringSettings {
  int32_t MaxPokusuMonitor = 3;  // SnmpAttempt: poll attempts per period
  int32_t PeriodaMonitor = 15;   // PeriodMonitor: minutes, for devices without a period
  int32_t TimeOutSnmp = 10000;   // SnmpTimeOut: ms
  int32_t DatumCteniDescr = 0;   // DateReadingDesrc: read and written back only
};

// Copies `from` to `to` in blocks of 8194 bytes. False when the source cannot be opened, the
// destination cannot be created, a read or close fails, or a block could not be written
// (each failed block is logged and the copy goes on). The copy replaces `to` only when it is
// complete (ReplacementFile): after any failure `to` is as it was, and a reader of `to` never
// sees a part of the copy. A `mode` of 0 or more is the copy's mode from its first byte on
// (else it takes the mode of the file it replaces).
bool CopyFileBlocks(const std::string& from, const std::string& to, int mode = -1);

// Copies pelrix.ini to pelrix_ini.bak and leaves the copy read-only. `startupLines` shows
// the lines that are meant for the start-up only (until the devices were first read).
void BackupIniFile(bool startupLines);

// Copies pelrix_ini.bak back over pelrix.ini when the copy holds both sections Monitoring
// and Database, and logs which file was replaced by which; nothing happens when there is no
// copy. Both files hold the database password: the copy is made owner-only (0600, then
// read-only), and so is the restored settings file (0600), whatever mode either had.
void RestoreIniFile();

// True when pelrix.ini holds both sections Monitoring and Database.
bool IniFileComplete();

// The copy rule (backup when the settings file is complete, else restore), then the four
// scan keys into `s`; when section Monitoring is missing they are written into it.
void ReadMonitoringSettings(TMonitoringSettings& s, bool startupLines);

// StartDelay of section Monitoring in ms (30000); the key is written when it is missing.
int32_t ReadStartDelay();

}  // namespace kv
