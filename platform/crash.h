// The crash reporter of every program. A fatal signal, or an exception that escapes a thread
// body, writes a report (time, program, thread, cause, backtrace) to <program>.crash.log in the
// program's folder. Where a piece of code catches its own faults and goes on, it reports them
// through ReportException and the program continues.
#pragma once

#include <string>

namespace kv {

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT and std::terminate.
// `programName` names the report file. Call once, early in main.
void InstallCrashReporter(const std::string& programName);

// Writes a report for an exception that was caught; the program goes on.
void ReportException(const std::string& where, const std::string& what);

// For a catch (...) block of code that goes on after a fault: reports the exception being
// handled (the text of a std::exception, else "unknown exception") with ReportException.
// Never throws; a report that cannot be made (no memory) is dropped.
void ReportCurrentException(const char* where) noexcept;

// Writes a report on request (with the calling thread's backtrace); the program goes on.
// Returns the report file's path.
std::string WriteBugReport(const std::string& reason);

// The report file's path.
std::string CrashLogPath();

}  // namespace kv
