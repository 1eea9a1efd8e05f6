#include "engine/control/commands.h"

#include "engine/control/tcp_server.h"
#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/delivery/pending_messages.h"
#include "engine/delivery/sms_sender.h"
#include "platform/crash.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace kv {

namespace {

// Splits "section.key" at the first "."; false when the text holds none.
bool SplitSectionKey(const std::string& item, std::string& section, std::string& key) {
  size_t dot = item.find('.');
  if (dot == std::string::npos) return false;
  section = item.substr(0, dot);
  key = item.substr(dot + 1);
  return true;
}

// A key that can be written as one line of the settings file without touching any other
// line or key: a section name, no line break or other control byte (NUL included) in any
// part (the file's writer trims only the ends), no bracket in the section name, no "=" in the
// key name, no key that opens with "[" (its line would read as a section header and hide the
// keys of that section), and none that opens with ";" or "#" (its line would be a comment:
// answered as written, yet never read).
bool WritableSettingsKey(const std::string& section, const std::string& key,
                         const std::string& value) {
  std::string s = Trim(section), k = Trim(key), v = Trim(value);
  auto hasControl = [](const std::string& t) {
    for (char c : t)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
  };
  return !s.empty() && !k.empty() && !hasControl(s) && !hasControl(k) && !hasControl(v) &&
         s.find_first_of("[]") == std::string::npos && k.find('=') == std::string::npos &&
         k[0] != '[' && k[0] != ';' && k[0] != '#';
}

// The longest section.key and value a "set" writes: far above any key of the settings, and
// small enough that no client grows the file by more than a line of this size per command.
constexpr size_t kMaxSettingsTargetBytes = 255;
constexpr size_t kMaxSettingsValueBytes = 1024;

std::string GetItem(TEngineContext& t, const std::string& item) {
  if (item == "stat_mon") return item + " " + IntToStr(t.Stav.load(std::memory_order_acquire));
  if (item == "num_mon_station")
    return item + " " + IntToStr(t.DelkaMainDb.load(std::memory_order_acquire));
  if (item == "num_thread")
    return item + " " + IntToStr(PollThreadCount.load(std::memory_order_acquire));
  std::string section, key;
  if (SplitSectionKey(item, section, key) && !IsSecretSettingsKey(section, key) &&
      SettingsKeyExists(section, key))
    return item + " " + ReadSettingsKey(section, key);
  return item + " ";
}

std::optional<std::string> SetTarget(TEngineContext& t, const std::string& target,
                                     const std::string& value) {
  if (target == "send_sms") return SendSmsCommand(t.Tables.tbl_companies, value);
  if (target == "start_mon") {
    if (value != "1") return std::nullopt;
    t.StartMonRucne.store(true, std::memory_order_release);
    return std::string("start_mon 1");
  }
  if (target == "bugreport") {
    if (TcpDebugAccess.load(std::memory_order_acquire) && value == "1") {
      std::string path = WriteBugReport("bugreport requested on the control port");
      WriteLog("Bug report written to " + path);
    }
    return std::nullopt;
  }
  std::string section, key;
  if (SplitSectionKey(target, section, key)) {
    if (target.size() > kMaxSettingsTargetBytes || value.size() > kMaxSettingsValueBytes) {
      WriteLog("ERR set: key or value too long (" + IntToStr(static_cast<int64_t>(value.size())) +
               " bytes)");
      return std::string("error");
    }
    if (IsInstallationSettingsKey(section, key)) {
      WriteLog("ERR set " + Trim(target) + ": kept in the settings file only");
      return std::string("error");
    }
    if (!WritableSettingsKey(section, key, value)) {
      WriteLog("ERR set " + Trim(target) + ": not a single settings line");
      return std::string("error");
    }
    // A key that did not reach the file is no success for the client.
    if (!WriteSettingsKey(section, key, value)) {
      WriteLog("ERR set " + Trim(target));
      return std::string("error");
    }
    return target + " " + value;
  }
  return std::string("error");
}

}  // namespace

std::optional<std::string> SendSmsCommand(const TDataDb& tbl_companies, const std::string& value) {
  std::string number, rest, company, text;
  if (!SplitFirstWord(value, number, rest) || !SplitFirstWord(rest, company, text))
    return std::nullopt;
  const std::string id = IntToStr(StrToIntDef(company, 0));
  const size_t rows = DataDbRows(tbl_companies);
  for (size_t r = 0; r < rows; ++r) {
    if (DataDbCell(tbl_companies, companies_col::company_id, r) != id) continue;
    TQueueResult q = TSmsMailThread::PripravZpravu(
        text, number, DataDbCell(tbl_companies, companies_col::sms_hostname, r),
        DataDbCell(tbl_companies, companies_col::sms_port, r));
    return std::string(q == TQueueResult::Queued ? "OK" : "error");
  }
  return std::nullopt;
}

std::vector<std::string> SplitCommandItems(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t semi = text.find(';', start);
    std::string item = Trim(std::string_view(text).substr(
        start, semi == std::string::npos ? std::string::npos : semi - start));
    if (!item.empty()) items.push_back(std::move(item));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return items;
}

bool SplitFirstWord(const std::string& text, std::string& first, std::string& rest) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  first = text.substr(0, blank);
  rest = text.substr(blank + 1);
  return true;
}

void AppendAnswerItem(std::string& answer, const std::string& item) {
  if (!answer.empty()) answer += ";";
  answer += item;
}

bool SettingsKeyExists(const std::string& section, const std::string& key) {
  TIniFile ini(IniFilePath());
  return ini.SectionExists(section) && ini.ValueExists(section, key);
}

std::string ReadSettingsKey(const std::string& section, const std::string& key) {
  return TIniFile(IniFilePath()).ReadString(section, key, "");
}

bool WriteSettingsKey(const std::string& section, const std::string& key,
                      const std::string& value) {
  return TIniFile(IniFilePath()).WriteString(section, key, value);
}

bool IsSecretSettingsKey(const std::string& section, const std::string& key) {
  std::string s = Trim(section), k = Trim(key);
  return (SameText(s, "Database") && SameText(k, "Password")) ||
         (SameText(s, "WarningCfg") && SameText(k, "SmtpPsw"));
}

bool IsInstallationSettingsKey(const std::string& section, const std::string& key) {
  // section, key
  static const char* const kKeys[][2] = {
      // the database connection, and the folders that the backup and the import read and write
      {"Database", "Server"},
      {"Database", "User"},
      {"Database", "Password"},
      {"Database", "Name"},
      {"Database", "DestBackup"},
      {"Database", "DirDatabase"},
      {"Database", "DirImportCSV"},
      // who may reach the control port
      {"Monitoring", "debug"},
      {"Monitoring", "ControlGroup"},
      // the server and the account of the system mails
      {"WarningCfg", "SmtpHostname"},
      {"WarningCfg", "SmtpPort"},
      {"WarningCfg", "SmptUser"},
      {"WarningCfg", "SmtpPsw"},
  };
  std::string s = Trim(section), k = Trim(key);
  for (const auto& e : kKeys)
    if (SameText(s, e[0]) && SameText(k, e[1])) return true;
  return false;
}

std::optional<std::string> ExecuteCommand(TEngineContext& thread, const std::string& CommandText) {
  std::string verb, rest;
  if (!SplitFirstWord(CommandText, verb, rest)) return std::nullopt;
  if (verb == "get") {
    std::string answer;
    for (const std::string& item : SplitCommandItems(rest))
      AppendAnswerItem(answer, GetItem(thread, item));
    if (answer.empty()) return std::nullopt;
    return answer;
  }
  if (verb == "set") {
    std::string target, value;
    if (!SplitFirstWord(rest, target, value)) return std::nullopt;
    return SetTarget(thread, target, value);
  }
  return std::nullopt;
}

void HandleCommand(TEngineContext& thread, const std::string& CommandText) {
  if (auto answer = ExecuteCommand(thread, CommandText)) TcpSendLine(*answer);
}

}  // namespace kv
