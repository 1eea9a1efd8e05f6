#include "engine/core/settings.h"

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"

namespace kv {

namespace {
// pelrix.ini and its copy hold the database and mail passwords.
constexpr int kOwnerOnly = 0600;
}  // namespace

bool CopyFileBlocks(const std::string& from, const std::string& to, int mode) {
  BinaryFile src;
  if (!src.OpenRead(from)) {
    WriteLog("ERR reset " + from);
    return false;
  }
  int64_t size = src.Size();
  // The copy is made beside the destination and renamed over it once complete, so that a
  // reader never sees a part of it and a failed copy (a full disk) leaves the old file whole.
  ReplacementFile dst;
  if (!(mode >= 0 ? dst.Open(to, static_cast<mode_t>(mode)) : dst.Open(to))) {
    WriteLog("ERR AssignFile,rewrite " + to);
    src.Close();
    return false;
  }
  bool ok = size >= 0;
  bool writeFailed = false;
  char block[8194];
  int64_t copied = 0;
  while (ok && copied < size) {
    int64_t n = src.Read(block, sizeof block);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!dst.Write(block, static_cast<size_t>(n))) {
      WriteLog("ERR BlockWrite");
      writeFailed = true;
    }
    copied += n;
  }
  if (!src.Close()) ok = false;
  if (!ok) WriteLog("ERR FileSize(FromF),BlockRead");
  if (!ok || writeFailed) return false;  // the destination stays as it was
  if (!dst.Commit()) {
    WriteLog("ERR BlockWrite");
    return false;
  }
  return true;
}

void BackupIniFile(bool startupLines) {
  const std::string bak = IniBackupPath();
  if (startupLines) WriteLog("Create backup file pelrix_ini.bak...");
  if (FileExists(bak) && FileIsReadOnly(bak)) {
    if (!SetFileReadOnly(bak, false))
      WriteLog("ERR FileSetAttr");
    else if (startupLines)
      WriteLog("Attr Read Only - removed");
  }
  if (!CopyFileBlocks(IniFilePath(), bak, kOwnerOnly))
    WriteLog("Copy ERROR");
  else if (startupLines)
    WriteLog("Copy OK");
  // The copy holds the database password: owner read only.
  if (!SetFileReadOnly(bak, true))
    WriteLog("ERR FileSetAttr");
  else if (startupLines)
    WriteLog("Attr Read Only set up");
}

void RestoreIniFile() {
  const std::string bak = IniBackupPath();
  if (!FileExists(bak)) return;
  TIniFile copy(bak);
  if (copy.SectionExists("Monitoring") && copy.SectionExists("Database")) {
    WriteLog("PELRIX.INI file recovery from pelrix_ini.bak...");
    const bool ok = CopyFileBlocks(bak, IniFilePath(), kOwnerOnly);
    WriteLog(ok ? "..OK" : "..ERROR");
    // Edits of the settings file made since the copy are gone: say so, naming both files.
    if (ok) WriteLog("Settings file " + IniFilePath() + " replaced by its copy " + bak);
  } else {
    WriteLog("Bak file " + bak + " not found");
  }
}

bool IniFileComplete() {
  TIniFile ini(IniFilePath());
  return ini.SectionExists("Monitoring") && ini.SectionExists("Database");
}

void ReadMonitoringSettings(TMonitoringSettings& s, bool startupLines) {
  if (IniFileComplete())
    BackupIniFile(startupLines);
  else
    RestoreIniFile();
  TIniFile ini(IniFilePath());
  const auto def = [](const char* key) {
    return SettingDefaultInt(SettingsProgram::Engine, "Monitoring", key);
  };
  s.MaxPokusuMonitor = ini.ReadInteger("Monitoring", "SnmpAttempt", def("SnmpAttempt"));
  s.PeriodaMonitor = ini.ReadInteger("Monitoring", "PeriodMonitor", def("PeriodMonitor"));
  s.TimeOutSnmp = ini.ReadInteger("Monitoring", "SnmpTimeOut", def("SnmpTimeOut"));
  s.DatumCteniDescr = ini.ReadInteger("Monitoring", "DateReadingDesrc", def("DateReadingDesrc"));
  if (!ini.SectionExists("Monitoring")) {
    ini.WriteInteger("Monitoring", "SnmpAttempt", s.MaxPokusuMonitor);
    ini.WriteInteger("Monitoring", "PeriodMonitor", s.PeriodaMonitor);
    ini.WriteInteger("Monitoring", "SnmpTimeOut", s.TimeOutSnmp);
    ini.WriteInteger("Monitoring", "DateReadingDesrc", s.DatumCteniDescr);
  }
}

int32_t ReadStartDelay() {
  TIniFile ini(IniFilePath());
  int32_t v =
      ini.ReadInteger("Monitoring", "StartDelay",
                      SettingDefaultInt(SettingsProgram::Engine, "Monitoring", "StartDelay"));
  if (!ini.ValueExists("Monitoring", "StartDelay")) ini.WriteInteger("Monitoring", "StartDelay", v);
  return v;
}

}  // namespace kv
