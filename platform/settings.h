// The settings file pelrix.ini that every program shares, and its read-only copy
// pelrix_ini.bak: their paths and the table of every key with its type and the default each
// program uses, so that all programs read the same defaults from one place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// ProgramFolder() + "pelrix.ini" / "pelrix_ini.bak".
std::string IniFilePath();
std::string IniBackupPath();

enum class SettingType { Text, Integer };
enum class SettingsProgram { Engine, Watchdog, Prepwiz };

struct SettingKey {
  const char* section;
  const char* key;
  SettingType type;
  // Defaults; nullptr where the program does not use the key.
  const char* engine;
  const char* watchdog;
  const char* prepwiz;
};

// The placeholder host names: the engine and the watchdog share one, the availability
// conversion has its own. The .invalid domain never resolves.
constexpr const char* kPlaceholderDbServer = "mysql-server.invalid";
constexpr const char* kPlaceholderAvailDbServer = "db-server.invalid";

const std::vector<SettingKey>& SettingKeys();
// The row of a key (section and key without regard to case), or nullptr.
const SettingKey* FindSettingKey(std::string_view section, std::string_view key);
// The default that `program` uses for the key; empty when there is none.
std::string SettingDefault(SettingsProgram program, std::string_view section, std::string_view key);
// The default as a number (0 when the key has none or is not a number).
int SettingDefaultInt(SettingsProgram program, std::string_view section, std::string_view key);

}  // namespace kv
