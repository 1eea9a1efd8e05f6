/*
 * Appends reports of crashes and exceptions, each with a stack trace, to one log file in the
 * program folder. Ordinary code goes through Report, which takes the lock and rebuilds the path.
 * The signal handler takes no lock and uses the path already in the buffer, so
 * InstallCrashReporter fills it before setting the handlers.
 */
#include "platform/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace kv {

namespace {
std::mutex g_lock;
std::string g_program = "program";
char g_path[4096] = "";  // kept in a plain buffer for the signal handler

void WriteAll(int fd, const char* s, size_t n) {
  while (n > 0) {
    // One write may take only part of the text, so the loop goes on from where it stopped and
    // gives up on an error.
    ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void WriteStr(int fd, const char* s) {
  WriteAll(fd, s, strlen(s));
}

// Call with g_lock held: it reads g_program and rewrites g_path.
void Refresh() {
  std::string p = ProgramFolder() + g_program + ".crash.log";
  snprintf(g_path, sizeof g_path, "%s", p.c_str());
}

void Report(const std::string& cause) {
  // Held until the trace is written, so reports from two threads do not mix.
  std::lock_guard<std::mutex> lock(g_lock);
  Refresh();
  int fd = open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string head = "---- " + FormatLocaleDateTime(Now()) + " " + g_program + " thread " +
                     CurrentThreadName() + "\n" + cause + "\n";
  WriteAll(fd, head.data(), head.size());
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, fd);
  close(fd);
}

void OnSignal(int sig) {
  // Only async-signal-safe calls from here on.
  int fd = open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteStr(fd, "---- fatal signal ");
    WriteStr(fd, strsignal(sig));
    WriteStr(fd, " in thread ");
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    WriteStr(fd, name);
    WriteStr(fd, "\n");
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    close(fd);
  }
  // With the default action back, raising the signal again ends the process by that same signal,
  // so its parent sees the true cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnTerminate() {
  std::string what = "std::terminate";
  // Null when terminate was called with no exception in flight; the text then stays as it is.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what += ": " + std::string(ex.what());
    } catch (...) {
      what += ": unknown exception";
    }
  }
  Report(what);
  // Raises SIGABRT, so once the handlers are installed a second entry follows from OnSignal.
  std::abort();
}
}  // namespace

void InstallCrashReporter(const std::string& programName) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_program = programName;
    Refresh();
  }
  // backtrace() loads libgcc on first use; do it now, not inside a signal handler.
  void* frames[2];
  backtrace(frames, 2);
  std::set_terminate(OnTerminate);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void ReportException(const std::string& where, const std::string& what) {
  Report("exception in " + where + ": " + what);
}

void ReportCurrentException(const char* where) noexcept {
  try {
    try {
      // Rethrows the exception being handled to learn its type, so call this only from a catch
      // block; elsewhere a bare throw ends in std::terminate.
      throw;
    } catch (const std::exception& e) {
      ReportException(where, e.what());
    } catch (...) {
      ReportException(where, "unknown exception");
    }
  } catch (...) {
    // The reporter itself failed (no memory): nothing is left to report with.
  }
}

std::string WriteBugReport(const std::string& reason) {
  Report("bug report: " + reason);
  return CrashLogPath();
}

std::string CrashLogPath() {
  std::lock_guard<std::mutex> lock(g_lock);
  Refresh();
  return g_path;
}

}  // namespace kv
