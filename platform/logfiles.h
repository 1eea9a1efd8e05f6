// The log files of every program. A line is the local date and time (the locale's short date
// and long time), one blank, the text in the ANSI code page, and CR LF. A CR or LF inside the
// text is written as the two characters "\r" or "\n", so that a text from outside (a message
// from the database, a router's name) cannot end its line and forge the next. Each line opens,
// appends to and closes its file; nothing stays open between lines and every error is
// swallowed (the line is lost, the caller is not told). Files grow without limit here; since
// nothing is held open, an outside rotation by renaming (logrotate) is safe.
//
// A line that reports an error (IsErrorLogLine) is also written to standard error as
// "<file>: <text>", so that a service's journal holds it even when the folder of the program
// cannot be written.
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
// Whether a log text reports an error: it holds a word that begins with "err" (ERR, Err,
// Error, ERROR, without regard to case) or the misspelt "EER", or says that something
// "can not" be done or was "not queued".
bool IsErrorLogLine(std::string_view text);
// The text of one line as written (without the line end), for the given time.
std::string FormatLogLine(double when, std::string_view text);
// `text` with every CR written as "\r" and every LF as "\n".
std::string VisibleLineBreaks(std::string_view text);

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
