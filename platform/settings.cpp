/*
 * Holds the one table of settings keys with the default of each program, and answers lookups in
 * it. A lookup finds the row by section and key, picks the column of the asking program and turns
 * a missing entry into empty text or 0. The table is constant and nothing here reads the settings
 * file itself; the file's two paths are only put together from the program's folder.
 */
#include "platform/settings.h"

#include "platform/files.h"
#include "platform/text.h"

namespace kv {

// The name is appended directly, so ProgramFolder() has to end with a separator.
std::string IniFilePath() {
  return ProgramFolder() + "pelrix.ini";
}
std::string IniBackupPath() {
  return ProgramFolder() + "pelrix_ini.bak";
}

namespace {
// Short names that keep the rows of the table below on one line.
constexpr SettingType T = SettingType::Text;
constexpr SettingType I = SettingType::Integer;
}  // namespace

// The table is built on the first call and lives until the program ends, so references and
// pointers to its rows stay valid. In a default, nullptr means that the program does not use the
// key, while "" is a default that happens to be empty.
const std::vector<SettingKey>& SettingKeys() {
  // section, key, type, engine, watchdog service, Prepwiz
  static const std::vector<SettingKey> kKeys = {
      {"Database", "Server", T, kPlaceholderDbServer, kPlaceholderDbServer, nullptr},
      {"Database", "User", T, "linux", "linux", "pelrix"},
      {"Database", "Password", T, "", "", ""},
      {"Database", "Name", T, "PELRIX", "PELRIX", "PELRIX"},
      // The engine's spool of writes while the database is away, in bytes (64 MiB).
      {"Database", "SpoolBytes", I, "67108864", nullptr, nullptr},
      {"Database", "BackupTime", T, "2:00", nullptr, "02:00"},
      {"Database", "DestBackup", T, "", nullptr, nullptr},
      {"Database", "ConvAvailTime", T, "4:00", nullptr, nullptr},
      {"Database", "DirDatabase", T, "/opt/lampp/var/mysql/pelrix", nullptr, nullptr},
      {"Database", "DirImportCSV", T, "import", nullptr, nullptr},  // below the engine's folder
      {"Monitoring", "SnmpAttempt", I, "3", nullptr, "3"},
      {"Monitoring", "PeriodMonitor", I, "15", nullptr, "15"},
      {"Monitoring", "SnmpTimeOut", I, "10000", nullptr, "10000"},
      {"Monitoring", "DateReadingDesrc", I, "0", nullptr, nullptr},
      {"Monitoring", "StartDelay", I, "30000", nullptr, "30000"},
      {"Monitoring", "WriteDemoData", I, "0", nullptr, "0"},
      {"Monitoring", "debug", I, "0", nullptr, nullptr},
      {"Monitoring", "ControlGroup", T, "", nullptr, nullptr},  // may use the control port
      {"Monitoring", "ReadLocation", T, nullptr, nullptr, "1"},
      {"WarningCfg", "enabled", T, "0", "1", nullptr},
      {"WarningCfg", "SmtpHostname", T, "", "", nullptr},
      {"WarningCfg", "SmtpPort", T, "", "", nullptr},
      {"WarningCfg", "SmtpFrom", T, "", "", nullptr},
      {"WarningCfg", "SmtpDest", T, "", "", nullptr},
      {"WarningCfg", "SmtpSub", T, "", "", nullptr},
      {"WarningCfg", "SmptUser", T, "", "", nullptr},
      {"WarningCfg", "SmtpPsw", T, "", "", nullptr},
      {"WarningCfg", "log_trap", T, "0", nullptr, nullptr},
      {"WarningCfg", "log_thread", T, "0", nullptr, nullptr},
      {"WarningCfg", "log_email_sms", T, "0", nullptr, nullptr},
      {"WarningCfg", "SmsHostname", T, nullptr, "", nullptr},
      {"WarningCfg", "SmsPort", T, nullptr, "", nullptr},
      {"WarningCfg", "WatchDogPeriod", I, nullptr, "300", nullptr},
      {"WarningCfg", "MsgStatusOff", T, nullptr, "failure", nullptr},
      {"WarningCfg", "MsgStatusOn", T, nullptr, "end failure", nullptr},
      {"WarningCfg", "MsgTraffic", T, nullptr, "traffic is exceeded", nullptr},
      {"WarningCfg", "MsgLevel", T, nullptr, "level decreased", nullptr},
      {"WarningCfg", "MsgTrapPoll", T, nullptr, "trap x polling conflict", nullptr},
      {"WarningCfg", "LevelLimit", I, nullptr, "-90", nullptr},
      {"WarningCfg", "TrafficLimit", I, nullptr, "1000000", nullptr},
      {"WarningCfg", "TrafficLimit_alt", I, nullptr, "1000000", nullptr},
      {"WarningCfg", "IdentDescr", I, nullptr, "1", nullptr},
      {"WarningCfg", "IdentLocation", I, nullptr, "1", nullptr},
      {"WarningCfg", "IdentIP", I, nullptr, "0", nullptr},
      {"WarningCfg", "IdentMac", I, nullptr, "0", nullptr},
      {"WarningCfg", "accounting_start", I, nullptr, "1", nullptr},
      {"WarningCfg", "accounting_start_alt", I, nullptr, "1", nullptr},
      {"web", "default_community", T, nullptr, nullptr, "public"},
      {"web", "timezone", T, nullptr, nullptr, "GMT-2"},
      {"web", "ping_count", T, nullptr, nullptr, "20"},
  };
  return kKeys;
}

// Scans the rows in order and returns the first match, so a second row with the same section and
// key would never be reached. The pointer leads into the static table and must not be freed.
const SettingKey* FindSettingKey(std::string_view section, std::string_view key) {
  for (const auto& k : SettingKeys())
    if (SameText(k.section, section) && SameText(k.key, key)) return &k;
  return nullptr;
}

// For Database/User the engine gets "linux" and Prepwiz "pelrix". An unknown key, a nullptr entry
// and an empty default all give the same empty text; a caller that must tell them apart needs
// FindSettingKey.
std::string SettingDefault(SettingsProgram program, std::string_view section,
                           std::string_view key) {
  const SettingKey* k = FindSettingKey(section, key);
  if (!k) return {};
  const char* v = program == SettingsProgram::Engine     ? k->engine
                  : program == SettingsProgram::Watchdog ? k->watchdog
                                                         : k->prepwiz;
  if (!v) return {};
  // The table holds only the folder's name; the engine needs it below its own folder, which is
  // known only at run time.
  if (program == SettingsProgram::Engine && SameText(key, "DirImportCSV"))
    return ProgramFolder() + v;
  return v;
}

// LevelLimit gives -90 for the watchdog and 0 for the engine, which has no entry there. A result
// of 0 can therefore also mean that no default exists.
int SettingDefaultInt(SettingsProgram program, std::string_view section, std::string_view key) {
  return StrToIntDef(SettingDefault(program, section, key), 0);
}

}  // namespace kv
