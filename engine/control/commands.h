// The control-port commands, run by the engine thread at the top of a turn.
//
// A command is a verb, one blank and the rest; verbs and item names are compared exactly.
//   get <item>[;<item>...]       one answer line, the answer items joined by ";":
//                                  stat_mon          the engine state
//                                  num_mon_station   the number of devices
//                                  num_thread        the number of poll workers
//                                  <section>.<key>   the value in pelrix.ini (a missing key, and
//                                                    a key that holds a password, give only the
//                                                    item and a blank)
//                                  anything else     the item and a blank
//   set start_mon 1              start monitoring without waiting for the start delay
//   set bugreport 1              a crash report (only with remote access switched on)
//   set send_sms <phone> <company> <text>   an SMS through the company's gateway: "OK" when
//                                queued, "error" when refused, nothing for an unknown company
//   set <section>.<key> <value>  writes the key; answered with the target and the value, or
//                                "error" for an installation key (IsInstallationSettingsKey),
//                                a key or value that is too long or cannot be one line
//   set <other> <value>          answered "error"
// Everything else that does not fit is ignored without an answer. The answer is one line,
// written with TcpSendLine (which adds CR LF). "set shutdown 1" never reaches here: the control
// port answers it itself.
//
// Thread rule: the engine thread only. The settings file is opened and closed per key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_db.h"

namespace kv {

struct TEngineContext;

// Runs one command and sends its answer, if it has one.
void HandleCommand(TEngineContext& thread, const std::string& CommandText);

// Runs one command and returns its answer line (without CR LF), or nothing when the command
// gets no answer. HandleCommand is this plus TcpSendLine.
std::optional<std::string> ExecuteCommand(TEngineContext& thread, const std::string& CommandText);

// "set send_sms <value>": the value is a phone number, a blank, a company id, a blank and the
// text (which may hold blanks). The company id is read as a decimal number (0 when it is not
// one) and looked up in the companies table held in memory; the text is queued for the SMS
// sender to that number through the company's gateway. "OK" when queued, "error" when the SMS
// sender refused it (an unusable number, a full ring); nothing when a blank is missing or the
// company is not in the table.
std::optional<std::string> SendSmsCommand(const TDataDb& tbl_companies, const std::string& value);

// The items of a "get": the text split at ";", each item trimmed of blanks and control
// characters at both ends; items that are empty after trimming are left out.
std::vector<std::string> SplitCommandItems(const std::string& text);

// Splits at the first blank: false (and both outputs untouched) when the text holds none.
bool SplitFirstWord(const std::string& text, std::string& first, std::string& rest);

// Appends `item` to `answer`, with ";" between items.
void AppendAnswerItem(std::string& answer, const std::string& item);

// Keys of pelrix.ini beside the engine; each call opens and closes the file.
// True only when both the section and the key exist.
bool SettingsKeyExists(const std::string& section, const std::string& key);
// The stored value; empty for a missing key.
std::string ReadSettingsKey(const std::string& section, const std::string& key);
// Writes the key (creating section and key when missing); false when the file could not be
// read or written (a full disk), in which case it stays as it was.
bool WriteSettingsKey(const std::string& section, const std::string& key, const std::string& value);

// True for the keys that belong to the installation and are changed only in the settings
// file (by hand or by Prepwiz), never by "set": those that carry or route a password (the
// database connection, the server and the account of the system mails), name a file or a
// folder (the backup, the data and the import folders), or open the control port to others
// (Monitoring.debug, Monitoring.ControlGroup). Names compare without regard to case and blanks
// at their ends, as in the settings file.
bool IsInstallationSettingsKey(const std::string& section, const std::string& key);

// True for the keys whose values are never told over the control port (the database and
// SMTP passwords); names compare without regard to case, as in the settings file.
bool IsSecretSettingsKey(const std::string& section, const std::string& key);

}  // namespace kv
