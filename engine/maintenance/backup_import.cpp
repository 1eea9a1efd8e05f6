#include "engine/maintenance/backup_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>

#include "engine/core/device_table.h"
#include "engine/core/globals.h"
#include "engine/core/settings.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kv {

namespace {

constexpr const char* kDefaultDataFolder = "/opt/lampp/var/mysql/pelrix";
constexpr int kHeartbeatEveryLines = 1000;

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string DayName(TDateTime t) {
  int y, m, d;
  DecodeDate(t, y, m, d);
  return IntToStr(y) + TwoDigits(m) + TwoDigits(d);
}

std::string MonthName(TDateTime t) {
  int y, m, d;
  DecodeDate(t, y, m, d);
  return IntToStr(y) + TwoDigits(m);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(ExcludeTrailingPathDelimiter(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> SplitCsvLineFields(const std::string& line) {
  std::vector<std::string> out;
  SplitCsvLine(line, out);
  return out;
}

// A CSV text as the program's text: valid UTF-8 stays, anything else is read in the ANSI code
// page. Where that gives no valid UTF-8 either (a UTF-8 locale takes the bytes as they are),
// they are read as Windows-1250 (utf8.h), so that the statement stays UTF-8.
std::string CsvText(const std::string& s) {
  if (IsValidUtf8(s)) return s;
  std::string t = AnsiToUtf8(s);
  return IsValidUtf8(t) ? t : RouterTextToUtf8(s);
}

bool IdentifierChars(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool NumericColumnType(const std::string& type) {
  std::string t = LowerCase(type);
  for (const char* n : {"int", "decimal", "numeric", "float", "double", "real", "bit", "year"})
    if (t.find(n) != std::string::npos) return true;
  return false;
}

// The copies hold what the database holds, passwords among them: like the server's own data
// folder they are closed to other users (owner read-write, group read).
constexpr unsigned kCopyFileMode = 0640;
constexpr unsigned kCopyFolderMode = 0750;

// Copies one file of the data folder in blocks of 1 MiB (the settings copy keeps its small
// blocks; these files can be gigabytes) into `folder` as the new file `name` (`to` is its path,
// for the log). The failure lines are those of the settings copy.
// `made` tells whether the new file was made (and so is this run's own).
bool CopyBackupFile(const std::string& from, PrivateFolder& folder, const std::string& name,
                    const std::string& to, bool& made) {
  constexpr size_t kBlock = 1 << 20;
  made = false;
  BinaryFile src;
  if (!src.OpenRead(from)) {
    WriteLog("ERR reset " + from);
    return false;
  }
  int64_t size = src.Size();
  BinaryFile dst;
  if (!folder.IsOpen() || !folder.CreateNew(name, kCopyFileMode, dst)) {
    // A name that is there already (a file made in advance, a planted link) is never opened:
    // what it leads to could be anybody's.
    if (folder.IsOpen() && errno == EEXIST)
      WriteLog("Backup file exists already, not overwritten: " + to);
    WriteLog("ERR AssignFile,rewrite " + to);
    return false;
  }
  made = true;
  std::vector<char> block(kBlock);
  bool ok = size >= 0, writeFailed = false;
  for (int64_t copied = 0; ok && copied < size;) {
    int64_t n = src.Read(block.data(), block.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!dst.Write(block.data(), static_cast<size_t>(n))) {
      WriteLog("ERR BlockWrite");
      writeFailed = true;
      break;
    }
    copied += n;
  }
  if (!src.Close()) ok = false;
  if (!dst.Close()) writeFailed = true;
  if (!ok) WriteLog("ERR FileSize(FromF),BlockRead");
  return ok && !writeFailed;
}

// Reads an import file whole. Only a regular file of the engine's own user or of root is
// read, and not through a link: a file that another account put into the import folder would
// otherwise set any column of any device (communities among them). A refused file is logged.
bool ReadImportFile(const std::string& path, std::string& out) {
  out.clear();
  BinaryFile f;
  if (!f.OpenReadTrusted(path)) {
    if (errno == EPERM || errno == ELOOP || errno == EINVAL)
      WriteLog("Import file refused (a link, or not a file of the engine's user or root): " + path);
    return false;
  }
  char buf[65536];
  for (;;) {
    int64_t n = f.Read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Control characters of a name from a file, made harmless for one log line.
std::string ForLog(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

}  // namespace

void ListFilesWithSize(TFileList& list, const std::string& folder, const std::string& mask,
                       int64_t& total) {
  std::string base = folder.empty() ? folder : IncludeTrailingPathDelimiter(folder);
  std::vector<DirEntry> entries;
  if (!ListDirectory(base, entries)) return;
  for (const auto& e : entries) {
    if (e.isDir || !e.isFile || !MatchesMask(e.name, mask)) continue;
    std::string path = base + e.name;
    list.push_back(path);
    int64_t size = FileSize(path);
    if (size < 0)
      WriteLog("Can not determine size of file " + path);
    else
      total += size;
  }
  for (const auto& e : entries) {
    if (!e.isDir || e.isLink || (!e.name.empty() && e.name[0] == '.')) continue;
    ListFilesWithSize(list, base + e.name, mask, total);
  }
}

void DeleteFolder(const std::string& folder) {
  if (IsLink(folder)) {
    if (!DeleteFile(ExcludeTrailingPathDelimiter(folder)))
      WriteLog("Error by delete of file " + folder);
    return;
  }
  if (!DirectoryExists(folder)) {
    WriteLog("Directory " + folder + " (for delete) not exitst.");
    return;
  }
  std::string base = IncludeTrailingPathDelimiter(folder);
  std::vector<DirEntry> entries;
  ListDirectory(base, entries);
  for (const auto& e : entries) {
    std::string path = base + e.name;
    if (e.isDir && !e.isLink) {
      DeleteFolder(path);
    } else if (!DeleteFile(path)) {
      WriteLog("Error by delete of file " + path);
    }
  }
  if (!RemoveDir(ExcludeTrailingPathDelimiter(folder)))
    WriteLog("Error by delete of directory " + folder);
}

TDateTime NextBackupTime(const std::string& text, TDateTime now) {
  size_t colon = text.find(':');
  std::string hs = colon == std::string::npos ? text : text.substr(0, colon);
  std::string ms = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  int32_t h = StrToIntDef(hs, 2);
  int32_t m = StrToIntDef(ms, 0);
  TDateTime t = DateOf(now) + (h * 60.0 + m) / 1440.0;
  if (now > t) t += 1;
  return t;
}

bool TBackupImport::ReadBackupSettings() {
  try {
    TIniFile ini(IniFilePath());
    TcpDebugAccess.store(ini.ReadInteger("Monitoring", "debug", 0) != 0, std::memory_order_release);
    if (!ini.ValueExists("Database", "BackupTime")) return false;
    DestBackup = ToNativePath(ini.ReadString("Database", "DestBackup", ""));
    std::string text = ini.ReadString("Database", "BackupTime", "2:00");
    TDateTime now = Now();
    // A clock set back (say from a wrong year) would leave the next backup far ahead; it is
    // never more than a day away, so it is computed again.
    if (text != MinulyCasZalohy || CasProvedeniZalohy - now > 1) {
      CasProvedeniZalohy = NextBackupTime(text, now);
      MinulyCasZalohy = text;
    }
    return true;
  } catch (...) {
    ReportCurrentException("ReadBackupSettings");
    WriteLog("ERR GenTimeBackup");
    return false;
  }
}

std::string TBackupImport::BackupBase() const {
  return DestBackup.empty() ? ProgramFolder() : DestBackup;
}

void TBackupImport::BackupHeartbeat() {
  db_.QueryLog("update wd_info set time=Now(),num_trap=" +
               IntToStr(TrapsHandled.load(std::memory_order_acquire)) +
               ",num_poll=" + IntToStr(PollsHandled.load(std::memory_order_acquire)) + ",backup=1");
}

void TBackupImport::RunBackup() {
  try {
    TDateTime now = Now();
    if (now < CasProvedeniZalohy) return;
    // After the clock jumped forward the next backup is still only one: the time moves on by
    // whole days until it lies in the future.
    double days = std::floor(now - CasProvedeniZalohy) + 1;
    CasProvedeniZalohy += days;
    WriteLog("Start backup");
    if (DeleteOldMacConflictFiles) DeleteOldMacConflictFiles();

    if (db_.DBThreadPripojena || db_.ConnectDatabase()) BackupHeartbeat();

    TFileList files;
    bool monthly = false;
    DailyBackupAndImport(files, monthly);
    int y, m, d;
    DecodeDate(now, y, m, d);
    if (d == 1 && monthly && MonthlyMaintenance) MonthlyMaintenance(files, now);
  } catch (...) {
    ReportCurrentException("RunBackup");
    WriteLog("ERR - Backup");
  }
}

void TBackupImport::DailyBackupAndImport(TFileList& files, bool& monthlyAllowed) {
  WriteLog("ImportAllDevices...START");
  ImportCsvFiles();
  WriteLog("ImportAllDevices...END");
  monthlyAllowed = false;

  int64_t total = 0;
  files.clear();
  if (!ListDataFolderFiles(files, total)) return;

  if (total > 0) {
    int64_t freeBytes = DiskFree(BackupBase());
    WriteLog("Free space : " + IntToStr(freeBytes));
    WriteLog("Backup files : " + IntToStr(total));
    // free / total against 1.1 and 2.2, in whole numbers so that the bounds are exact.
    __int128 free10 = static_cast<__int128>(freeBytes) * 10;
    if (free10 < static_cast<__int128>(total) * 11) {
      std::string msg = "There is not enough disk space for daily backup (" + DestBackup + ").";
      WriteLog(msg);
      if (AddSystemEventRows) AddSystemEventRows(11, msg);
      return;
    }
    if (free10 < static_cast<__int128>(total) * 22) {
      std::string msg =
          "There is not enough disk space for the next monthly backup (" + DestBackup + ").";
      WriteLog(msg);
      if (AddSystemEventRows) AddSystemEventRows(11, msg);
    } else {
      monthlyAllowed = true;
    }
  } else {
    WriteLog("LengthAll=0");
  }

  // The copy holds what this run wrote before it (the import, the disk-space alert rows):
  // those come first, then the flush, then the copy.
  FlushTables();
  WriteLog("Backup files count = " + IntToStr(static_cast<int64_t>(files.size())));
  std::string previousDaily;
  if (CopyToBackupFolder(files, previousDaily, false)) {
    WriteLog("Day - Backup of database");
    DeleteFolder(previousDaily);
    DeleteOlderDailyFolders();
  }
}

void TBackupImport::FlushTables() {
  if (!db_.DBThreadPripojena && !db_.ConnectDatabase()) return;
  WriteLog("FLUSH start");
  // Every table of the database, so that the copy of the data folder is whole.
  if (!db_.ExecQueryRepair("FLUSH TABLES", true)) WriteLog("ERR FLUSH");
  WriteLog("FLUSH end");
}

void TBackupImport::DeleteOlderDailyFolders() {
  // Only the folders this backup names: in the folder of the base, base's name part followed
  // by eight digits of a date before today (the monthly yyyymm copies have six).
  const std::string base = BackupBase();
  const std::string folder = ExtractFilePath(base);
  const std::string prefix = ExtractFileName(base);
  const std::string today = DayName(Date());
  std::vector<DirEntry> entries;
  if (!ListDirectory(folder.empty() ? std::string("./") : folder, entries)) return;
  for (const auto& e : entries) {
    if (!e.isDir || e.isLink || e.name.size() != prefix.size() + 8 ||
        e.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string date = e.name.substr(prefix.size());
    int32_t y = 0, m = 0, d = 0;
    TDateTime t;
    if (date.find_first_not_of("0123456789") != std::string::npos ||
        !TryStrToInt(date.substr(0, 4), y) || !TryStrToInt(date.substr(4, 2), m) ||
        !TryStrToInt(date.substr(6, 2), d) || !TryEncodeDate(y, m, d, t) || date >= today)
      continue;
    DeleteFolder(folder + e.name);
  }
}

bool TBackupImport::CopyToBackupFolder(const TFileList& files, std::string& previousDaily,
                                       bool monthly) {
  TDateTime today = Date();
  std::string base = BackupBase();
  previousDaily = base + DayName(today - 1);
  std::string target = base + (monthly ? MonthName(today) : DayName(today));
  bool ok = true;

  // The folder part of the base (the base itself when it ends in "/"), then the target.
  std::string baseFolder = ExtractFilePath(base);
  try {
    if (!baseFolder.empty() && !DirectoryExists(baseFolder)) {
      WriteLog("MkDir " + baseFolder);
      if (!ForceDirectories(baseFolder)) {
        WriteLog("ERR MkDir" + baseFolder);
        ok = false;
      } else {
        SetFileMode(baseFolder, kCopyFolderMode);
      }
    }
  } catch (...) {
    ReportCurrentException("CopyToBackupFolder");
    WriteLog("ERR Base " + base);
    ok = false;
  }
  bool madeNow = false;
  try {
    if (!DirectoryExists(target)) {
      WriteLog("MkDir " + target);
      if (!ForceDirectories(target)) {
        WriteLog("ERR MkDir" + target);
        ok = false;
      } else {
        madeNow = true;
      }
    }
  } catch (...) {
    ReportCurrentException("CopyToBackupFolder");
    WriteLog("ERR DirNew " + target);
    ok = false;
  }

  // The copies are written only into a folder of the engine's own user that nobody else may
  // write in: one that it made just now, or one of its user that is closed to others.
  PrivateFolder folder;
  if (!folder.Open(target, madeNow, kCopyFolderMode)) {
    // A folder that could not be made has had its line already.
    if (errno == EPERM || errno == ELOOP || errno == ENOTDIR)
      WriteLog("ERR Backup folder " + target +
               " is not the engine's own (another owner, a link, or writable by others)");
    ok = false;
  }
  std::string into = IncludeTrailingPathDelimiter(target);
  std::set<std::string> madeThisRun;
  for (const std::string& source : files) {
    const std::string name = ExtractFileName(source);
    std::string dest = into + name;
    WriteLog("Copy start " + source);
    // Two files of one name (from sub-folders of the data folder) end as one: the later one
    // replaces the copy this run has just made, never a file that was there before.
    if (madeThisRun.count(name) != 0) folder.Remove(name);
    bool made = false;
    const bool copied = CopyBackupFile(source, folder, name, dest, made);
    if (made) madeThisRun.insert(name);
    if (!copied) {
      WriteLog("ERR Copy " + source + " " + dest);
      ok = false;
    }
    // A large data folder would otherwise outlast the watchdog's patience with the flag set.
    if (db_.DBThreadPripojena) BackupHeartbeat();
  }
  return ok;
}

bool TBackupImport::ListDataFolderFiles(TFileList& list, int64_t& total) {
  total = 0;
  try {
    TIniFile ini(IniFilePath());
    std::string folder =
        ToNativePath(ini.ReadString("Database", "DirDatabase", kDefaultDataFolder));
    if (!DirectoryExists(folder)) {
      WriteLog("Directory not exists:" + folder);
      return false;
    }
    ListFilesWithSize(list, folder, "*.*", total);
    return true;
  } catch (...) {
    ReportCurrentException("ListDataFolderFiles");
    return false;
  }
}

bool TBackupImport::ListImportFiles(TFileList& list, int64_t& total) {
  total = 0;
  try {
    TIniFile ini(IniFilePath());
    std::string folder =
        ToNativePath(ini.ReadString("Database", "DirImportCSV", ProgramFolder() + "import"));
    if (!DirectoryExists(folder)) {
      WriteLog("Directory not exists:" + folder);
      return true;
    }
    ListFilesWithSize(list, folder, "*.csv", total);
    return true;
  } catch (...) {
    ReportCurrentException("ListImportFiles");
    return false;
  }
}

void TBackupImport::ImportCsvFiles() {
  TFileList files;
  int64_t total = 0;
  if (!ListImportFiles(files, total)) return;
  for (const std::string& path : files) {
    WriteLog("Import file start: " + path);
    ImportCsvFile(path);
    WriteLog("Import file stop: ");
  }
}

int32_t TBackupImport::FindDeviceByAddress(const std::string& column, const std::string& value) {
  if (column != "hostname" || !DeviceIdByFirstAddress) return -1;
  return DeviceIdByFirstAddress(value);
}

void TBackupImport::ImportCsvFile(const std::string& path) {
  try {
    std::string data;
    if (!ReadImportFile(path, data)) {
      WriteLog("Error by import from file : " + path);
      return;
    }
    std::vector<std::string> lines = CsvFileLines(data);
    if (lines.size() < 2) return;

    // The header must name columns of `devices`, nothing else, before any line is applied.
    if (!db_.DBThreadPripojena && !db_.ConnectDatabase()) return;
    std::set<std::string> columns, numeric;
    if (!db_.ExecQueryRepair("SHOW COLUMNS FROM devices", true)) {
      WriteLog("Error by import from file : " + path);
      return;
    }
    PMYSQL_RES res = db_.MyDBThread->StoreResult();
    while (db_.MyDBThread->FetchRow(res) != nullptr) {
      std::string name = LowerCase(db_.MyDBThread->GetMyRow(0));
      columns.insert(name);
      if (NumericColumnType(db_.MyDBThread->GetMyRow(1))) numeric.insert(name);
    }
    db_.MyDBThread->FreeMyResult(res);
    std::vector<std::string> names;
    std::string refused;
    if (!CsvHeaderNames(lines[0], columns, names, refused)) {
      WriteLog("Column not in table devices: " + ForLog(refused));
      WriteLog("Error by import from file : " + path);
      return;
    }

    auto find = [this](const std::string& column, const std::string& value) {
      return FindDeviceByAddress(column, value);
    };
    auto escape = [this](std::string_view text) { return db_.MyDBThread->EscapeString(text); };
    // Every line that is not applied says which and why (its number counts the header as 1).
    auto skipped = [&](size_t n, const std::string& why) {
      WriteLog("Import line " + IntToStr(static_cast<int64_t>(n + 1)) + " of " + path +
               " skipped: " + why);
    };
    for (size_t n = 1; n < lines.size(); ++n) {
      if (n % kHeartbeatEveryLines == 0) BackupHeartbeat();
      if (!db_.DBThreadPripojena || !db_.MyDBThread) {
        skipped(n, "no database connection");
        continue;
      }
      std::string why;
      std::string sql = CsvLineUpdate(names, numeric, lines[n], find, escape, &why);
      if (sql.empty())
        skipped(n, why);
      else if (!db_.QueryLog(sql))
        skipped(n, "the update failed");
    }
  } catch (...) {
    ReportCurrentException("ImportCsvFile");
    WriteLog("Error by import from file : " + path);
  }
}

std::vector<std::string> CsvFileLines(std::string data) {
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  return SplitLines(data);
}

bool CsvHeaderNames(const std::string& header, const std::set<std::string>& columns,
                    std::vector<std::string>& names, std::string& refused) {
  names.clear();
  for (const std::string& h : SplitCsvLineFields(header)) {
    std::string name = LowerCase(h);
    if (!IdentifierChars(h) || columns.count(name) == 0) {
      refused = h;
      names.clear();
      return false;
    }
    names.push_back(name);
  }
  return true;
}

std::string CsvLineUpdate(const std::vector<std::string>& names,
                          const std::set<std::string>& numeric, const std::string& line,
                          const TCsvDeviceLookup& findDevice, const TCsvEscape& escape,
                          std::string* why) {
  std::vector<std::string> fields = SplitCsvLineFields(line);
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (Trim(line).empty()) return refuse("the line is empty");
  if (fields.size() != names.size() || fields.size() < 2)
    return refuse(IntToStr(static_cast<int64_t>(fields.size())) + " fields, the header has " +
                  IntToStr(static_cast<int64_t>(names.size())));
  // An empty key names no device: by the device table it would pick one without a first
  // address, by the column every row whose key is empty.
  if (Trim(fields[0]).empty()) return refuse("its " + names[0] + " is empty");
  auto value = [&](const std::string& column, const std::string& field) -> std::string {
    if (field.empty() && numeric.count(column) != 0) return "null";
    return "\"" + escape(CsvText(field)) + "\"";
  };
  std::string sql = "update devices set ";
  for (size_t i = 1; i < names.size(); ++i) {
    if (i > 1) sql += ",";
    sql += "`" + names[i] + "`=" + value(names[i], fields[i]);
  }
  int32_t id = findDevice ? findDevice(names[0], fields[0]) : -1;
  if (id >= 0)
    sql += " where device_id=" + IntToStr(id);
  else
    sql += " where `" + names[0] + "`=" + value(names[0], fields[0]);
  return sql;
}

int32_t FindDeviceByAddress(const std::vector<TMainDbRec>& MainDb, const std::string& column,
                            const std::string& value) {
  if (column != "hostname") return -1;
  for (const TMainDbRec& dev : MainDb)
    if (dev.ip1 == value) return static_cast<int32_t>(dev.id);
  return -1;
}

}  // namespace kv
