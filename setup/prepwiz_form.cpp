#include "setup/prepwiz_form.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/text.h"
#include "setup/fOdpoved.h"
#include "setup/installedit.h"

namespace kv {

namespace {

void Message(const std::string& text) {
  ShowMessage(text);
}

std::string PadTwo(std::string s) {
  while (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

std::string CurrentFolder() {
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  return ec ? std::string() : dir;
}

constexpr int kLabelLeft = 24, kLabelWidth = 220, kEditLeft = 260;
constexpr int kFirstRow = 52, kRowStep = 34, kRowHeight = 24;

}  // namespace

const std::vector<std::string>& TimeZoneItems() {
  static const std::vector<std::string> kItems = {
      "GMT-12:00", "GMT-11:00", "GMT-10:00", "GMT-09:00", "GMT-08:00", "GMT-07:00", "GMT-06:00",
      "GMT-05:00", "GMT-04:00", "GMT-03:00", "GMT-02:00", "GMT-01:00", "GMT",       "GMT+01:00",
      "GMT+02:00", "GMT+03:00", "GMT+04:00", "GMT+05:00", "GMT+06:00", "GMT+07:00", "GMT+08:00",
      "GMT+09:00", "GMT+10:00", "GMT+11:00", "GMT+12:00", "GMT+13:00"};
  return kItems;
}

TForm4::TForm4(std::vector<std::string> args) : args_(std::move(args)) {
  SetCaption("K-Varlon Installation");
  SetBorderStyle(TBorderStyle::Dialog);
  SetPosition(TFormPosition::ScreenCenter);
  SetClientSize(450, 408);
  TFont base;  // Tahoma 8 pt
  SetFont(base);
  for (TControl* c : Controls()) c->SetFont(base);

  TFont heading = base;
  heading.size = 13;
  heading.bold = true;
  Label1.SetFont(heading);
  Label1.SetCaption("Determine your ip address...");
  Label1.SetBounds(16, 12, 420, 26);

  TFont editFont = base;
  editFont.size = 10;
  editFont.bold = true;
  struct Row {
    TLabel* label;
    const char* caption;
    TEdit* edit;
    int width;
  };
  const Row rows[] = {{&lBackup, "Backup Time HH:MM", &eHod, 36},
                      {&lPocPokusu, "Number of attempts", &ePocPokusu, 60},
                      {&lPerioda, "Monitoring Period [min]", &ePerioda, 60},
                      {&lTimeout, "Timeout [s]", &eTimeout, 60},
                      {&lStartDelay, "Start delay [s]", &eStartDelay, 60},
                      {&lHeslo, "Default community", &eHeslo, 150},
                      {&lZone, "Timezone", nullptr, 0},
                      {&lPing, "Ping length", &ePing, 60}};
  int y = kFirstRow;
  for (const Row& r : rows) {
    r.label->SetCaption(r.caption);
    r.label->SetBounds(kLabelLeft, y + 4, kLabelWidth, 16);
    if (r.edit) {
      r.edit->SetBounds(kEditLeft, y, r.width, kRowHeight);
      r.edit->SetFont(editFont);
    }
    y += kRowStep;
  }
  TFont colonFont = editFont;
  lColon.SetFont(colonFont);
  lColon.SetCaption(":");
  lColon.SetBounds(kEditLeft + 40, kFirstRow + 2, 8, 20);
  eMin.SetBounds(kEditLeft + 50, kFirstRow, 36, kRowHeight);
  eMin.SetFont(editFont);
  cZone.SetBounds(kEditLeft, kFirstRow + 6 * kRowStep, 120, kRowHeight);
  cZone.SetItems(TimeZoneItems());
  chDemoData.SetCaption("Demo data");
  chDemoData.SetBounds(kLabelLeft, kFirstRow + 8 * kRowStep, 150, 20);
  Button1.SetCaption("Continue");
  Button1.SetBounds(185, 362, 80, 28);
  Button1.OnClick = [this] { Button1Click(); };

  // Every numeric edit of the dialog is decimal, may be empty and has no range (the defaults
  // of TNumEdit).
  eHod.SetText("02");
  eMin.SetText("00");
  ePocPokusu.SetText("00");
  ePerioda.SetText("15");
  eTimeout.SetText("10");
  eStartDelay.SetText("30");
  eHeslo.SetText("public");
  ePing.SetText("20");

  OpenDialog1.title = "Please locate the file my.ini..";
  // The server's configuration is called my.cnf on this platform.
  OpenDialog1.filter = "my.cnf|my.cnf";

  Timer1.OnTimer = [this] { Timer1Timer(); };
  FormCreate();
}

void TForm4::FormCreate() {
  stav = 1;
  hostname = "localhost";
}

void TForm4::Timer1Timer() {
  switch (stav) {
    case 1: {
      Timer1.SetEnabled(false);
      const std::string arg1 = args_.empty() ? std::string() : args_[0];
      const std::string name = ExtractFileName(arg1);
      if (name == "config.inc.php") {
        EditFileByArguments();
        stav = 3;
      } else if (name == "pelrix.ini" && args_.size() == 1) {
        EditFileByArguments();
        stav = 2;
      } else if (name == "httpd.conf") {
        InsertAfterSendfileLine(arg1, "HostnameLookups on");
        stav = 3;
      } else {
        EditFileByArguments();
        stav = 3;
      }
      Timer1.SetEnabled(true);
      Label1.Hide();
      break;
    }
    case 2:
      Timer1.SetEnabled(false);
      FindMyIniDataDir();
      LoadSettingsForm();
      break;
    case 3:
      Close();
      break;
    default:
      break;
  }
}

void TForm4::EditFileByArguments() {
  if (!kv::EditFileByArguments(args_, hostname, Message)) exitCode = 1;
}

void TForm4::InsertAfterSendfileLine(const std::string& path, const std::string& lineText) {
  if (kv::InsertAfterSendfileLine(path, lineText, Message) == TInsertResult::Failed) exitCode = 1;
}

std::string TForm4::SettingsPath() const {
  const std::string arg1 = args_.empty() ? std::string() : args_[0];
  return ExtractFilePath(arg1).empty() ? ProgramFolder() + arg1 : arg1;
}

std::string TForm4::ReadSettingsValue(const std::string& section, const std::string& key,
                                      const std::string& def) {
  const std::string path = SettingsPath();
  if (!FileExists(path)) {
    Message(FileNotExistsMessage(path));
    return def;
  }
  return TIniFile(path).ReadString(section, key, def);
}

void TForm4::WriteSettingsValue(const std::string& section, const std::string& key,
                                const std::string& value) {
  const std::string path = SettingsPath();
  if (!FileExists(path)) {
    Message(FileNotExistsMessage(path));
    exitCode = 1;
    return;
  }
  if (!TIniFile(path).WriteString(section, key, value)) {
    Message("File " + path + " can not be written.");
    exitCode = 1;
  }
}

void TForm4::FindMyIniDataDir() {
  const std::string startFolder = CurrentFolder();
  std::string candidate;
  for (;;) {
    candidate = MyIniPath;
    if (!FileExists(candidate)) candidate = IncludeTrailingPathDelimiter(startFolder) + "my.cnf";
    if (!FileExists(candidate) && OpenDialog1.Execute()) candidate = OpenDialog1.fileName;
    if (FileExists(candidate)) break;
    if (!AskYesNo("If the file my.ini is not found, it will not be able to perform database "
                  "backup. New search?"))
      break;
  }
  std::string dir;
  switch (ReadMyIniDataDir(candidate, dir)) {
    case MyIniResult::NoSection:
      Message(kMsgNoMysqldSection);
      break;
    case MyIniResult::NoDataDir:
      Message(kMsgNoDataDir);
      break;
    case MyIniResult::Ok:
      WriteSettingsValue("Database", "DirDatabase", dir);
      break;
  }
}

void TForm4::LoadSettingsForm() {
  const std::string backup = ReadSettingsValue("Database", "BackupTime", "02:00");
  const size_t colon = backup.find(':');
  if (colon == std::string::npos) {
    eHod.SetText("00");
    eMin.SetText(PadTwo(backup));
  } else {
    eHod.SetText(PadTwo(backup.substr(0, colon)));
    eMin.SetText(PadTwo(backup.substr(colon + 1)));
  }
  ePocPokusu.SetText(ReadSettingsValue("Monitoring", "SnmpAttempt", "3"));
  ePerioda.SetText(ReadSettingsValue("Monitoring", "PeriodMonitor", "15"));
  eTimeout.SetValue(StrToIntDef(ReadSettingsValue("Monitoring", "SnmpTimeout", "10000"), 10000) /
                    1000);
  eStartDelay.SetValue(StrToIntDef(ReadSettingsValue("Monitoring", "StartDelay", "30000"), 30000) /
                       1000);
  eHeslo.SetText(ReadSettingsValue("web", "default_community", "public"));
  const std::string zone = ReadSettingsValue("web", "timezone", "GMT-2");
  const int64_t n = StrToIntDef(zone.size() > 3 ? zone.substr(3) : std::string(), 0);
  cZone.SetItemIndex(n >= -12 && n <= 13 ? static_cast<int>(n + 12) : -1);
  ePing.SetText(ReadSettingsValue("web", "ping_count", "20"));
}

void TForm4::Button1Click() {
  WriteSettingsValue("Database", "BackupTime", eHod.Text() + ":" + eMin.Text());
  WriteSettingsValue("Monitoring", "SnmpAttempt", ePocPokusu.Text());
  WriteSettingsValue("Monitoring", "PeriodMonitor", ePerioda.Text());
  WriteSettingsValue("Monitoring", "SnmpTimeout", IntToStr(int64_t{eTimeout.Value()} * 1000));
  WriteSettingsValue("Monitoring", "StartDelay", IntToStr(int64_t{eStartDelay.Value()} * 1000));
  WriteSettingsValue("Monitoring", "WriteDemoData", chDemoData.Checked() ? "1" : "0");
  WriteSettingsValue("web", "default_community", eHeslo.Text());
  const int n = cZone.ItemIndex() - 12;
  std::string zone = "GMT";
  if (n > 0) zone += "+" + IntToStr(n);
  if (n < 0) zone += IntToStr(n);
  WriteSettingsValue("web", "timezone", zone);
  WriteSettingsValue("web", "ping_count", ePing.Text());
  Close();
}

}  // namespace kv
