// The log files of every program. A line is the local date and time (the locale's short date
// and long time), one blank, the text in the ANSI code page, and CR LF. Each line opens,
// appends to and closes its file; nothing stays open between lines and every error is
// swallowed (the line is lost, the caller is not told). Files grow without limit.
//
//   PELRIX.log     engine              WriteLog, WriteEmptyLogLine
//   pelrixtcp.log  engine              WriteTcpLog
//   sms_email.log  engine              WriteSmsMailLog
//   trap.log       engine              WriteTrapLog
//   AvailKVL.log   engine              WriteAvailLog, WriteAvailEmptyLogLine
//   WacthKVL.log   watchdog service    WatchLog, WatchLogEmptyLine   (spelled so)
//
// The files lie in ProgramFolder().
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The one line writer: appends "<date time> <text>\r\n" to `fileName` in the program's folder.
void AppendLogLine(const std::string& fileName, std::string_view text);
// Appends a bare "\r\n" (the start of a program run).
void AppendEmptyLogLine(const std::string& fileName);
// The text of one line as written (without the line end), for the given time.
std::string FormatLogLine(double when, std::string_view text);

void WriteLog(std::string_view text);
void WriteEmptyLogLine();
void WriteTcpLog(std::string_view text);
void WriteSmsMailLog(std::string_view text);
void WriteTrapLog(std::string_view text);
void WriteAvailLog(std::string_view text);
void WriteAvailEmptyLogLine();
void WatchLog(std::string_view text);
void WatchLogEmptyLine();

}  // namespace kv
