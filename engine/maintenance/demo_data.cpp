#include "engine/maintenance/demo_data.h"

#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kv {

void LoadDemoData(TEngineDatabase& db) {
  TIniFile ini(IniFilePath());
  if (ini.ReadInteger("Monitoring", "WriteDemoData", 0) == 0) return;
  WriteLog("Start writing demo data");
  if (!db.DBThreadPripojena && !db.ConnectDatabase()) {
    WriteLog("ERR connection to MySql server");
    WriteLog(db.MyDBThread ? db.MyDBThread->GetErrorText() : TMyDB().GetErrorText());
    return;
  }
  std::string path = ProgramFolder() + "demo_data.sql";
  std::string data;
  if (!ReadFileBytes(path, data)) {
    WriteLog("ERR demo data file " + path + " can not be read");
    return;
  }
  bool anyOk = false;
  for (const std::string& line : SplitLines(data)) {
    if (Trim(line).empty()) continue;
    // The script is UTF-8 (as sql/ ships it), whatever the locale of the process; bytes that
    // are not UTF-8 are read as Windows-1250, so no line is refused for its letters.
    if (db.ExecQueryRepair(RouterTextToUtf8(line), true)) {
      WriteLog("Demo data OK");
      anyOk = true;
    }
  }
  if (anyOk) ini.WriteInteger("Monitoring", "WriteDemoData", 0);
}

}  // namespace kv
