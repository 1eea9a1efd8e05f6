/*
 * Copies and prunes the measurement data once a month and starts the availability conversion at
 * its configured minute. The monthly path goes from the backup through chunked deletes to the
 * table optimisation, and ends early when the copy or the connection fails. The conversion path
 * passes through two flags: ConvAvailActive marks it as pending, ConvAvailRun as started and not
 * yet freed. The shared atomic AvailConversionBusy links it to the thread.
 */
#include "engine/maintenance/maintenance.h"

#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace kv {

std::string TMaintenance::StatsBound(TDateTime now) {
  int y, m, d;
  DecodeDate(now, y, m, d);
  if (--m == 0) {
    m = 12;
    --y;
  }
  return IntToStr(y) + "-" + IntToStr(m) + "-01 00:00:00";
}

std::string TMaintenance::DayBound(TDateTime now) {
  int y, m, d;
  DecodeDate(now, y, m, d);
  return IntToStr(y - 1) + "-" + IntToStr(m) + "-01";
}

bool TMaintenance::RunLogged(const std::string& sql) {
  if (db_.ExecQueryRepair(sql, true)) {
    WriteLog("OK : " + sql);
    return true;
  }
  WriteLog("ERR " + sql);
  return false;
}

bool TMaintenance::RunDeleteLogged(const std::string& sql) {
  std::string chunked = sql + " LIMIT " + IntToStr(DeleteChunk);
  for (;;) {
    if (!db_.ExecQueryRepair(chunked, true)) {
      WriteLog("ERR " + sql);
      return false;
    }
    // A count below the chunk size means no matching rows are left. With 120000 rows and chunks of
    // 50000 the passes remove 50000, 50000 and 20000, with two heartbeats between them; 100000
    // rows need a third pass that removes 0. DeleteChunk must stay above 0, since no count is
    // below 0 and the loop would not end.
    int32_t removed = db_.MyDBThread ? db_.MyDBThread->GetAffectedRows() : 0;
    if (removed < DeleteChunk) break;
    backup_.BackupHeartbeat();
  }
  WriteLog("OK : " + sql);
  return true;
}

void TMaintenance::Optimize(const std::string& table) {
  std::string line;
  if (db_.ExecQueryRepair("OPTIMIZE TABLE " + table, true)) {
    PMYSQL_RES res = db_.MyDBThread->StoreResult();
    if (db_.MyDBThread->FetchRow(res) != nullptr) {
      // OPTIMIZE TABLE answers with rows of four columns (table, operation, message type, text);
      // the first row becomes the log line.
      line = db_.MyDBThread->GetMyRow(0) + "," + db_.MyDBThread->GetMyRow(1) + "," +
             db_.MyDBThread->GetMyRow(2) + "," + db_.MyDBThread->GetMyRow(3);
    }
    db_.MyDBThread->FreeMyResult(res);
  }
  WriteLog(line);
}

void TMaintenance::MonthlyMaintenance(const TFileList& files, TDateTime now) {
  std::string previousDaily;
  if (!backup_.CopyToBackupFolder(files, previousDaily, true)) {
    WriteLog("ERR Backup month");
    // Old rows go only when a copy holds them.
    WriteLog("Monthly delete skipped: no monthly backup");
    return;
  }
  WriteLog("Backup month");
  if (!db_.DBThreadPripojena && !db_.ConnectDatabase()) {
    WriteLog("ERR - CONNECT to MySql server");
    return;
  }
  std::string b = StatsBound(now);
  RunDeleteLogged("DELETE FROM stats WHERE time<\"" + b + "\"");
  RunDeleteLogged("DELETE FROM fails WHERE time<\"" + b + "\"");
  RunDeleteLogged("DELETE FROM day WHERE date<\"" + DayBound(now) + "\"");
  Optimize("stats");
  Optimize("fails");
  Optimize("day");
}

void TMaintenance::CheckMissingAvailability() {
  if (!db_.DBThreadPripojena && !db_.ConnectDatabase()) return;
  if (!db_.ExecQueryRepair("select count(*) from stats where availability is NULL", true)) return;
  PMYSQL_RES res = db_.MyDBThread->StoreResult();
  std::vector<std::string> rows;
  while (db_.MyDBThread->FetchRow(res) != nullptr) rows.push_back(db_.MyDBThread->GetMyRow(0));
  db_.MyDBThread->FreeMyResult(res);
  // A count query yields exactly one row, so any other number means the read failed and the flag
  // stays as it was.
  if (rows.size() != 1) return;
  WriteLog("Stats availability NULL :" + rows[0]);
  if (rows[0] != "0") ConvAvailActive = true;
}

void TMaintenance::ReadConvAvailTime() {
  std::string text = TIniFile(IniFilePath()).ReadString("Database", "ConvAvailTime", "4:00");
  size_t colon = text.find(':');
  int32_t h = -1, m = -1;
  // The npos test has to come first: npos + 1 wraps to 0, and the minute would be parsed from the
  // whole text.
  if (colon == std::string::npos || !TryStrToInt(text.substr(0, colon), h) ||
      !TryStrToInt(text.substr(colon + 1), m) || h < 0 || h > 23 || m < 0 || m > 59) {
    ConvAvailHod = 99;
    ConvAvailMin = 99;
    WriteLog("Err by reading Time ConvAvailabilty");
    return;
  }
  ConvAvailHod = static_cast<uint16_t>(h);
  ConvAvailMin = static_cast<uint16_t>(m);
}

void TMaintenance::StartAvailConversion() {
  if (!ConvAvailActive) return;
  int h, m, s, ms;
  DecodeTime(Now(), h, m, s, ms);
  if (h != ConvAvailHod || m != ConvAvailMin) return;
  WriteLog("Start availability conversion..");
  ConvAvailActive = false;
  // Set before the thread starts: if set afterwards, it could overwrite the clearing by a quick
  // thread, and CheckAvailConversionEnd would wait forever.
  AvailConversionBusy.store(true, std::memory_order_release);
  ConvAvailRun = true;
  StartAvailThread(ConfigureAvailThread);
}

void TMaintenance::CheckAvailConversionEnd() {
  if (!ConvAvailRun || AvailConversionBusy.load(std::memory_order_acquire)) return;
  ConvAvailRun = false;
  StopAvailThread();
  WriteLog("End of process availability conversion");
}

}  // namespace kv
