// The body of the control-port command fuzz target, shared by the libFuzzer program and by
// the corpus replay test. The input is a series of commands as the control port hands them
// over (each piece of data one command), separated by the byte 0xFF (which no text converted
// from the ANSI code page holds). They run on an engine thread that is never started, beside a
// settings file with passwords and a companies table with one SMS gateway. Beside the
// sanitizers' findings: a password told, a "set" that changed another key of the file or
// wrote a key that does not read back, and an SMS queued that the modem could not take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/control/commands.h"
#include "engine/core/globals.h"
#include "engine/delivery/pending_messages.h"
#include "engine/delivery/sms_sender.h"
#include "engine/main_thread.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_check.h"

namespace kv {

namespace fuzz_command {

constexpr const char* kIni =
    "[Monitoring]\r\n"
    "SnmpTimeOut=10000\r\n"
    "StartDelay=30000\r\n"
    "[Database]\r\n"
    "Server=127.0.0.1\r\n"
    "Password=topsecret\r\n"
    "[WarningCfg]\r\n"
    "SmtpHostname=smtp.example\r\n"
    "SmtpPsw=mailsecret\r\n"
    "; a comment\r\n"
    "[Paths]\r\n"
    "Log=\"/var/log/kv\"\r\n";

struct Key {
  const char* section;
  const char* key;
  const char* value;
};
constexpr Key kKeys[] = {
    {"Monitoring", "SnmpTimeOut", "10000"},
    {"Monitoring", "StartDelay", "30000"},
    {"Database", "Server", "127.0.0.1"},
    {"Database", "Password", "topsecret"},
    {"WarningCfg", "SmtpHostname", "smtp.example"},
    {"WarningCfg", "SmtpPsw", "mailsecret"},
    {"Paths", "Log", "/var/log/kv"},
};

struct State {
  ScopedTempFolder dir;
  std::unique_ptr<TMainThread> engine;
  State() {
    SetProgramFolder(dir.Path());
    engine = std::make_unique<TMainThread>();
    engine->Ctx.Stav.store(1);
    engine->Ctx.DelkaMainDb.store(120);
    TcpDebugAccess.store(false);
    engine->Tables.tbl_companies.assign(29, {});
    for (auto& col : engine->Tables.tbl_companies) col.emplace_back();
    engine->Tables.tbl_companies[companies_col::company_id].back() = "12";
    engine->Tables.tbl_companies[companies_col::sms_hostname].back() = "10.0.0.12";
    engine->Tables.tbl_companies[companies_col::sms_port].back() = "4001";
  }
};

inline std::string Unquoted(std::string v) {
  v = Trim(v);
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace fuzz_command

inline void FuzzCommandOne(const uint8_t* data, size_t size) {
  static fuzz_command::State state;
  using fuzz_command::kKeys;
  if (!WriteFileBytes(IniFilePath(), fuzz_command::kIni)) return;
  SmsRing.Reset();
  std::string values[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i) values[i] = kKeys[i].value;
  bool secretTyped = false;

  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < 64; ++n) {
    size_t cut = in.find('\xff');
    const std::string command(in.substr(0, cut));
    secretTyped = secretTyped || command.find("topsecret") != std::string::npos ||
                  command.find("mailsecret") != std::string::npos;

    std::optional<std::string> answer = ExecuteCommand(state.engine->Ctx, command);

    if (answer && !secretTyped)
      KV_FUZZ_CHECK(answer->find("topsecret") == std::string::npos &&
                        answer->find("mailsecret") == std::string::npos,
                    "a password told");

    // The keys that carry or route a password stay the installation's, whatever was sent.
    if (command.rfind("set ", 0) == 0) {
      TIniFile ini(IniFilePath());
      KV_FUZZ_CHECK(ini.ReadString("Database", "Server", "") == "127.0.0.1" &&
                        ini.ReadString("Database", "Password", "") == "topsecret" &&
                        ini.ReadString("WarningCfg", "SmtpHostname", "") == "smtp.example" &&
                        ini.ReadString("WarningCfg", "SmtpPsw", "") == "mailsecret",
                    "an installation key changed over the control port");
    }

    // A "set" of a settings key: the key reads back as written, nothing else changed.
    std::string verb, rest, target, value, section, key;
    if (answer && *answer != "error" && SplitFirstWord(command, verb, rest) && verb == "set" &&
        SplitFirstWord(rest, target, value) && target.find('.') != std::string::npos &&
        target != "send_sms") {
      section = Trim(target.substr(0, target.find('.')));
      key = Trim(target.substr(target.find('.') + 1));
      TIniFile ini(IniFilePath());
      for (size_t i = 0; i < std::size(kKeys); ++i) {
        if (SameText(section, kKeys[i].section) && SameText(key, kKeys[i].key))
          values[i] = fuzz_command::Unquoted(value);
        KV_FUZZ_CHECK(ini.ReadString(kKeys[i].section, kKeys[i].key, "\x01missing") == values[i],
                      "a set changed another key of the file");
      }
      if (!key.empty())
        KV_FUZZ_CHECK(ini.ReadString(section, key, "\x01missing") == fuzz_command::Unquoted(value),
                      "a set key does not read back");
    }

    // What reached the SMS ring is what the modem can take.
    while (const TDefVyslZprava* e = SmsRing.Front()) {
      KV_FUZZ_CHECK(UsableSmsNumber(e->Cislo), "an SMS queued to an unusable number");
      for (char c : e->Obsah)
        KV_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\r' || c == '\n',
                      "a control byte in a queued SMS");
      KV_FUZZ_CHECK(e->Obsah.find('\\') == std::string::npos, "a backslash in a queued SMS");
      KV_FUZZ_CHECK(ConvertCharset(e->Obsah, "UTF-8", kSmsCharset).size() < kAtLineMax,
                    "a queued SMS longer than one command line");
      SmsRing.Drop();
    }

    if (cut == std::string_view::npos) break;
    in = in.substr(cut + 1);
  }
}

}  // namespace kv
