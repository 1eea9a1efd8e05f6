/*
 * Keeps one conflict list per day, announces today's list and clears away old ones.
 * AppendMacConflict, the notice and the sweep build file names through MacConflictFileNameOf, so
 * they agree on where a day's list lies. The existence of today's file is itself the sign that
 * there were conflicts; no other flag is kept. Separately, DeviceIndexOfMac answers MAC lookups
 * from a map cached in the engine's tables.
 */
#include "engine/alerts/mac_conflicts.h"

#include "engine/core/engine_context.h"
#include "engine/delivery/mailthread.h"
#include "engine/delivery/sms_sender.h"
#include "platform/crash.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/logfiles.h"
#include "platform/text.h"

namespace kv {

namespace {

// Columns of tbl_companies and tbl_users used by the notice.
constexpr size_t kCoSmsHostname = 6, kCoSmsPort = 7, kCoSmtpHostname = 8, kCoSmtpPort = 9,
                 kCoSmtpFrom = 10, kCoSmtpSub = 11, kCoSmtpUser = 12, kCoSmtpPsw = 13,
                 kCoTimeSend = 28;
// The phone is the highest users column the notice reads, as time_send is for companies, so a
// HasFirstRow check up to that column covers the others.
constexpr size_t kUsersEmail = 2, kUsersPhone = 3;

std::string ListFolder() {
  return ProgramFolder() + "LOG/";
}

// Pads with zeros on the left and never shortens: 3 at width 2 gives "03", 12 stays "12".
std::string Digits(unsigned v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Item 0 of column `col`; throws when the table has none (the notice then logs its fault).
const std::string& First(const TDataDb& table, size_t col) {
  // Both at() calls check their range, so a missing column and an empty one both throw.
  return table.at(col).at(0);
}

// True when every column up to `lastCol` has a first row.
bool HasFirstRow(const TDataDb& table, size_t lastCol) {
  // A table of 28 columns ends at index 27, so asking for column 28 must fail here, before the
  // loop reads it.
  if (table.size() <= lastCol) return false;
  for (size_t c = 0; c <= lastCol; ++c)
    if (table[c].empty()) return false;
  return true;
}

}  // namespace

std::string MacConflictFileNameOf(uint16_t year, uint16_t month, uint16_t day) {
  return ListFolder() + "Err" + std::to_string(year) + Digits(month, 2) + Digits(day, 2) + ".CSV";
}

std::string MacConflictFileName() {
  const std::string folder = ListFolder();
  if (!DirectoryExists(folder) && !ForceDirectories(folder)) {
    WriteLog("Error by creating of Directory " + folder);
    // The empty name is the failure signal; callers test it before touching a file.
    return "";
  }
  int y = 0, m = 0, d = 0;
  DecodeDate(Now(), y, m, d);
  return MacConflictFileNameOf(static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                               static_cast<uint16_t>(d));
}

void AppendMacConflict(const std::string& srcHostname, const std::string& srcMac,
                       const std::string& destHostname, const std::string& destMac) {
  // Declared outside the try so that the log line in the handler can name the file too.
  std::string name;
  try {
    name = MacConflictFileName();
    bool ok = !name.empty();
    if (ok) {
      // Header and first line are gathered here and go out in a single write.
      std::string bytes;
      BinaryFile f;
      if (FileExists(name)) {
        ok = f.OpenAppend(name);
      } else {
        ok = f.Create(name);
        bytes = "Time;SrcHostname;SrcMAC;DestHostname;DestMac\r\n";
      }
      bytes += Utf8ToAnsi(FormatLocaleDateTime(Now()) + ";" + srcHostname + ";" + srcMac + ";" +
                          destHostname + ";" + destMac) +
               "\r\n";
      // After a failed open or create the write is skipped.
      ok = ok && f.Write(bytes.data(), bytes.size());
      // Close stands first in the expression so that it runs even when an earlier step failed; its
      // own failure also counts as a lost line.
      ok = f.Close() && ok;
    }
    if (!ok) WriteLog("Error by writenig MAC conflict into file " + name);
  } catch (...) {
    // The exception ends here, so a list that cannot be written does not interrupt the caller's
    // work on the answer.
    ReportCurrentException("AppendMacConflict");
    WriteLog("Error by writenig MAC conflict into file " + name);
  }
}

int32_t DeviceIndexOfMac(TEngineContext& t, const std::string& mac) {
  TEngineTables& tb = t.Tables;
  // The size is compared as well as the version, so a table that grew or shrank also forces a
  // rebuild.
  if (tb.MacIndexVersion != tb.MainDbVersion || tb.MacIndexSize != tb.MainDb.size()) {
    tb.MacIndex.clear();
    // emplace keeps an entry that is already there, so of two devices with the same MAC the lower
    // index wins.
    for (size_t i = 0; i < tb.MainDb.size(); ++i)
      if (!tb.MainDb[i].mac.empty()) tb.MacIndex.emplace(tb.MainDb[i].mac, static_cast<int32_t>(i));
    tb.MacIndexVersion = tb.MainDbVersion;
    tb.MacIndexSize = tb.MainDb.size();
  }
  auto it = tb.MacIndex.find(mac);
  return it == tb.MacIndex.end() ? -1 : it->second;
}

std::string MacBytesToText(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size() * 3);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i > 0) out += ':';
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex. As
    // unsigned, 0xC3 splits into 0xC and 0x3 and gives "C3".
    const auto b = static_cast<unsigned char>(raw[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

void DeleteOldMacConflictFiles() {
  // Whole days: the newest list deleted is the one exactly 30 days back, and each round steps to
  // the day before.
  TDateTime day = DateOf(Now()) - 30;
  for (int i = 0; i < 1000; ++i, day -= 1) {
    int y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    std::string name = MacConflictFileNameOf(static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                                             static_cast<uint16_t>(d));
    // The first day without a list ends the sweep, so lists older than a gap stay.
    if (!FileExists(name)) return;
    // A failed delete is logged and the sweep goes on with the next older day.
    if (!DeleteFile(name)) WriteLog("Error by delete of file " + name);
  }
}

bool QueueMacConflictSms(const std::string& text, const std::string& phone,
                         const std::string& smsHostname, const std::string& smsPort) {
  return TSmsMailThread::PripravZpravu(text, phone, smsHostname, smsPort) == TQueueResult::Queued;
}

void SendMacConflictNotice(TEngineContext& t) {
  try {
    const TDataDb& co = t.Tables.tbl_companies;
    const TDataDb& users = t.Tables.tbl_users;
    // No company (a new installation) or, at the notice's minute, no user: nobody to tell. It
    // is the notice's fault line, without an exception and a crash report every 61 s.
    if (!HasFirstRow(co, kCoTimeSend)) {
      WriteLog("Error ObsluhaMacInfo");
      return;
    }
    const std::string when = First(co, kCoTimeSend);
    if (when.empty()) return;
    // This call also creates the LOG folder if needed, even on a day without conflicts.
    const std::string name = MacConflictFileName();
    if (name.empty() || !FileExists(name)) return;
    size_t colon = when.find(':');
    if (colon == std::string::npos) return;
    // Text that is not a number counts as 0, so "x:5" means 0:05 and "0:" means midnight.
    int32_t hour = StrToIntDef(when.substr(0, colon), 0);
    int32_t minute = StrToIntDef(when.substr(colon + 1), 0);
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(Now(), h, m, s, ms);
    // Nothing records that a notice went out. Two calls within the matching minute would queue it
    // twice; the job's 61-second period keeps them apart.
    if (h != hour || m != minute) return;

    // Checked only after the time matched, so an empty users table logs its fault at the notice's
    // minute and not on every run.
    if (!HasFirstRow(users, kUsersPhone)) {
      WriteLog("Error ObsluhaMacInfo");
      return;
    }
    const std::string text = "List of conflicts in the MAC address is in the file " + name + ".";
    const std::string& email = First(users, kUsersEmail);
    const std::string& smtpHost = First(co, kCoSmtpHostname);
    const std::string& smtpPort = First(co, kCoSmtpPort);
    int32_t port = StrToIntDef(smtpPort, 25);
    // The range check must precede the cast to 16 bits, where 70000 would wrap to 4464.
    if (port < 0 || port > 65535) port = 25;
    TMailThread::PripravZpravu(text, email, smtpHost, static_cast<uint16_t>(port),
                               First(co, kCoSmtpFrom), First(co, kCoSmtpSub),
                               First(co, kCoSmtpUser), First(co, kCoSmtpPsw));
    // The port is logged as the stored text, not as the number used, and the SMTP password is left
    // out.
    WriteLog("E-mail: " + text + "," + email + "," + smtpHost + "," + smtpPort + "," +
             First(co, kCoSmtpFrom) + "," + First(co, kCoSmtpSub) + "," + First(co, kCoSmtpUser));

    const std::string& phone = First(users, kUsersPhone);
    const std::string& smsHost = First(co, kCoSmsHostname);
    const std::string& smsPort = First(co, kCoSmsPort);
    QueueMacConflictSms(text, phone, smsHost, smsPort);
    WriteLog("SMS: " + text + "," + phone + "," + smsHost + "," + smsPort);
  } catch (...) {
    ReportCurrentException("SendMacConflictNotice");
    WriteLog("Error ObsluhaMacInfo");
  }
}

}  // namespace kv
