/*
 * Turns a log text into one appended line: the named writers pick the file, AppendLogLine formats
 * and converts the text, AppendRaw puts the bytes on disk. Lines that IsErrorLogLine recognises
 * are copied to standard error as well. Exceptions stop in the two append functions, so a caller
 * needs no handling of its own.
 */
#include "platform/logfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>

#include "platform/crash.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kv {

namespace {
// Folder and name are joined without a separator, so ProgramFolder() has to end with one.
void AppendRaw(const std::string& fileName, const std::string& bytes) {
  std::string path = ProgramFolder() + fileName;
  // O_APPEND moves every write to the current end of the file, also when another process has just
  // extended it.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write call per line, so that lines of concurrent writers do not interleave.
  ssize_t w = write(fd, bytes.data(), bytes.size());
  (void)w;
  close(fd);
}
// The copy of an error line on standard error, in one write call.
void CopyToStderr(const std::string& fileName, std::string_view text) {
  std::string line = fileName + ": ";
  line += text;
  line += '\n';
  ssize_t w = write(STDERR_FILENO, line.data(), line.size());
  (void)w;
}

// A plain substring search that respects letter case; it knows no word boundaries.
bool HasWord(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace

bool IsErrorLogLine(std::string_view text) {
  // Written as i + 3 so that a text shorter than three characters skips the loop instead of
  // wrapping the unsigned size.
  for (size_t i = 0; i + 3 <= text.size(); ++i) {
    // A letter in front means the middle of a word: "Terrain" is passed over, while "1err" still
    // counts.
    if (i > 0 && std::isalpha(static_cast<unsigned char>(text[i - 1]))) continue;
    auto low = [&](size_t k) { return std::tolower(static_cast<unsigned char>(text[i + k])); };
    if (low(0) == 'e' && low(1) == 'r' && low(2) == 'r') return true;
    if (text.compare(i, 3, "EER") == 0) return true;
  }
  return HasWord(text, "can not ") || HasWord(text, "Can not ") || HasWord(text, "not queued");
}

// Backslashes already in the text are not doubled, so the result cannot be turned back without
// doubt.
std::string VisibleLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string FormatLogLine(double when, std::string_view text) {
  std::string line = FormatLocaleDateTime(when);
  line += ' ';
  line += VisibleLineBreaks(text);
  return line;
}

void AppendLogLine(const std::string& fileName, std::string_view text) {
  try {
    // The line end is added after the breaks in the text were replaced, so it is the only one in
    // the line.
    AppendRaw(fileName, Utf8ToAnsi(FormatLogLine(Now(), text)) + "\r\n");
    // AppendRaw returns quietly when the file cannot be opened, so the copy is still made then; an
    // exception above skips it.
    if (IsErrorLogLine(text)) CopyToStderr(fileName, VisibleLineBreaks(text));
  } catch (...) {
    // A lost log line (no memory for it) is not worth stopping for.
    ReportCurrentException("AppendLogLine");
  }
}

void AppendEmptyLogLine(const std::string& fileName) {
  try {
    AppendRaw(fileName, "\r\n");
  } catch (...) {
    ReportCurrentException("AppendEmptyLogLine");
  }
}

void WriteLog(std::string_view text) {
  AppendLogLine("PELRIX.log", text);
}
void WriteEmptyLogLine() {
  AppendEmptyLogLine("PELRIX.log");
}
void WriteTcpLog(std::string_view text) {
  AppendLogLine("pelrixtcp.log", text);
}
void WriteSmsMailLog(std::string_view text) {
  AppendLogLine("sms_email.log", text);
}
void WriteTrapLog(std::string_view text) {
  AppendLogLine("trap.log", text);
}
void WriteAvailLog(std::string_view text) {
  AppendLogLine("AvailKVL.log", text);
}
void WriteAvailEmptyLogLine() {
  AppendEmptyLogLine("AvailKVL.log");
}
void WatchLog(std::string_view text) {
  AppendLogLine("WacthKVL.log", text);
}
void WatchLogEmptyLine() {
  AppendEmptyLogLine("WacthKVL.log");
}

}  // namespace kv
