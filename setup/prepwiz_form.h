// TForm4: the main form of Prepwiz. Each run edits the one file named by the first argument
// and closes; run with the settings file pelrix.ini alone, the form becomes the settings
// dialog (backup time, polling settings, the web front end's defaults) after recording the
// MySQL data folder found in the server's configuration.
//
// The work runs from Timer1 (10 ms), one step a tick, selected by `stav`: 1 dispatch by the
// file name, 2 prepare the settings dialog and wait for "Continue", 3 close. Messages go to
// the message box and the program waits for them.
//
// Thread rule: main thread only, as every form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "setup/cNumEdit.h"

namespace kv {

class TForm4 : public TForm {
 public:
  // `args` are the program's arguments without the program name; args[0] is the file.
  explicit TForm4(std::vector<std::string> args);

  // Step of the timer-driven run: 1 dispatch, 2 settings dialog, 3 close.
  int32_t stav = 1;
  // The program's exit code: 1 once a file could not be read or written.
  int exitCode = 0;
  // The host written by the "localhost" replacement.
  std::string hostname = "localhost";
  // The MySQL server's configuration looked at first, before the current folder's my.cnf.
  std::string MyIniPath = "/opt/lampp/etc/my.cnf";

  TTimer Timer1{10, true};
  TLabel Label1{*this};
  TLabel lBackup{*this};
  TNumEdit eHod{*this};
  TLabel lColon{*this};
  TNumEdit eMin{*this};
  TLabel lPocPokusu{*this};
  TNumEdit ePocPokusu{*this};
  TLabel lPerioda{*this};
  TNumEdit ePerioda{*this};
  TLabel lTimeout{*this};
  TNumEdit eTimeout{*this};
  TLabel lStartDelay{*this};
  TNumEdit eStartDelay{*this};
  TLabel lHeslo{*this};
  TEdit eHeslo{*this};
  TLabel lZone{*this};
  TComboBox cZone{*this};
  TLabel lPing{*this};
  TNumEdit ePing{*this};
  TCheckBox chDemoData{*this};
  TButton Button1{*this};
  TOpenDialog OpenDialog1;

  void FormCreate();
  // One step of the run (see `stav`).
  void Timer1Timer();

  // The edits of the installation (see setup/installedit.h), with messages in the box.
  void EditFileByArguments();
  void InsertAfterSendfileLine(const std::string& path, const std::string& lineText);

  // The settings file: argument 1, the program's folder put in front of a bare name.
  std::string SettingsPath() const;
  // The key's value, or `def` when the key is missing. A missing file shows
  // "File <path> not exists." and gives `def`, so the dialog still shows the defaults.
  std::string ReadSettingsValue(const std::string& section, const std::string& key,
                                const std::string& def);
  // Writes the key when the file exists; otherwise shows the same message and writes nothing.
  void WriteSettingsValue(const std::string& section, const std::string& key,
                          const std::string& value);

  // Finds the MySQL server's configuration (asking the user when needed) and records its data
  // folder + "pelrix" as [Database] DirDatabase.
  void FindMyIniDataDir();
  // Fills the controls from the settings file.
  void LoadSettingsForm();
  // "Continue": writes every value of the dialog and closes the form.
  void Button1Click();

 private:
  std::vector<std::string> args_;
};

// The 26 time zones of the dialog, "GMT-12:00" to "GMT+13:00"; index - 12 is the offset.
const std::vector<std::string>& TimeZoneItems();

}  // namespace kv
