#include "platform/service.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kv {

namespace {

// The loop's turn: timers fire at most this much late.
constexpr uint32_t kTurnMs = 5;

// The service whose Run is active, for the signal handler.
std::atomic<TService*> g_running{nullptr};

void OnStopSignal(int) {
  if (TService* s = g_running.load()) s->RequestStop();
}

std::mutex g_pathsLock;
std::string g_unitFolder;  // empty: default
bool g_systemctlSet = false;
std::string g_systemctl;

// Quotes the program path of a unit's ExecStart: within double quotes, backslash and quote
// escaped, "%" doubled so that systemd takes it literally ("$" is not expanded in the path).
std::string UnitQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string WantsLinkPath(const TService& svc) {
  return ServiceUnitFolder() + "multi-user.target.wants/" + svc.Name() + ".service";
}

// Runs `systemctl daemon-reload` when there is a systemctl; false when it ran and failed.
bool DaemonReload() {
  std::string ctl = SystemctlPath();
  if (ctl.empty()) return true;
  TProcessInformation pi;
  if (!RunProgram("\"" + ctl + "\" daemon-reload", pi)) return false;
  uint32_t code = 1;
  if (!WaitForProgram(pi, code)) return false;
  return code == 0;
}

}  // namespace

// ---------------------------------------------------------------- timer

TServiceTimer::TServiceTimer(TService& owner) : owner_(owner) {
  start_.store(GetTickCount());
  owner_.AddTimer(this);
}

TServiceTimer::~TServiceTimer() {
  owner_.RemoveTimer(this);
}

void TServiceTimer::SetInterval(uint32_t ms) {
  if (interval_.exchange(ms, std::memory_order_acq_rel) != ms)
    start_.store(GetTickCount(), std::memory_order_release);
}

void TServiceTimer::SetEnabled(bool on) {
  if (on && !enabled_.load(std::memory_order_acquire))
    start_.store(GetTickCount(), std::memory_order_release);
  enabled_.store(on, std::memory_order_release);
}

void TServiceTimer::Poll() {
  if (!Enabled()) return;
  uint32_t now = GetTickCount();
  uint32_t interval = Interval();
  if (TicksBetween(start_.load(std::memory_order_acquire), now) < interval) return;
  start_.store(now, std::memory_order_release);
  if (OnTimer) OnTimer();
}

// ---------------------------------------------------------------- service

TService::TService(std::string name, std::string displayName)
    : name_(std::move(name)), displayName_(std::move(displayName)) {}

TService::~TService() = default;

void TService::AddTimer(TServiceTimer* t) {
  std::lock_guard<std::mutex> lock(timersLock_);
  timers_.push_back(t);
}

void TService::RemoveTimer(TServiceTimer* t) {
  std::lock_guard<std::mutex> lock(timersLock_);
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

void TService::ProcessRequests(bool waitForRequests) {
  do {
    std::vector<TServiceTimer*> timers;
    {
      std::lock_guard<std::mutex> lock(timersLock_);
      timers = timers_;
    }
    for (TServiceTimer* t : timers) {
      if (Terminated()) break;
      t->Poll();
    }
    if (!waitForRequests || Terminated()) break;
    Sleep(kTurnMs);
  } while (!Terminated());
}

int TService::Run() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;  // blocking calls of other threads go on undisturbed
  sigemptyset(&sa.sa_mask);
  struct sigaction oldTerm {
  }, oldInt{};
  TService* expected = nullptr;
  bool ownSignals = g_running.compare_exchange_strong(expected, this);
  if (ownSignals) {
    sigaction(SIGTERM, &sa, &oldTerm);
    sigaction(SIGINT, &sa, &oldInt);
  }
  bool started = true;
  DoStart(started);
  int rc = 1;
  if (started) {
    DoExecute();
    bool stopped = true;
    DoStop(stopped);
    rc = 0;
  }
  if (ownSignals) {
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    g_running.store(nullptr);
  }
  return rc;
}

// ---------------------------------------------------------------- registration

TServiceSwitches ParseServiceSwitches(const std::vector<std::string>& args) {
  bool install = false, uninstall = false, silent = false;
  for (const std::string& a : args) {
    std::string_view s = a;
    if (!s.empty() && (s[0] == '/' || s[0] == '-')) s.remove_prefix(1);
    if (SameText(s, "INSTALL"))
      install = true;
    else if (SameText(s, "UNINSTALL"))
      uninstall = true;
    else if (SameText(s, "SILENT"))
      silent = true;
  }
  TServiceSwitches sw;
  sw.silent = silent;
  if (install)
    sw.action = TServiceAction::Install;
  else if (uninstall)
    sw.action = TServiceAction::Uninstall;
  return sw;
}

std::string ServiceUnitFolder() {
  std::lock_guard<std::mutex> lock(g_pathsLock);
  if (!g_unitFolder.empty()) return g_unitFolder;
  const char* env = getenv("KV_SYSTEMD_UNIT_DIR");
  if (env && *env) return IncludeTrailingPathDelimiter(env);
  return "/etc/systemd/system/";
}

void SetServiceUnitFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_pathsLock);
  g_unitFolder = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
}

std::string SystemctlPath() {
  {
    std::lock_guard<std::mutex> lock(g_pathsLock);
    if (g_systemctlSet) return g_systemctl;
  }
  if (const char* env = getenv("KV_SYSTEMCTL")) return env;
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

void SetSystemctlPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_pathsLock);
  g_systemctlSet = true;
  g_systemctl = path;
}

void ResetSystemctlPath() {
  std::lock_guard<std::mutex> lock(g_pathsLock);
  g_systemctlSet = false;
  g_systemctl.clear();
}

std::string ServiceUnitPath(const TService& svc) {
  return ServiceUnitFolder() + svc.Name() + ".service";
}

std::string ServiceUnitText(const TService& svc, const std::string& programPath) {
  std::string t;
  t += "# Written by \"" + ExtractFileName(programPath) + " INSTALL\"; removed by UNINSTALL.\n";
  t += "[Unit]\n";
  t += "Description=" + svc.DisplayName() + "\n";
  t += "\n[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + UnitQuote(programPath) + "\n";
  t += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";  // the engine's trap port 162
  // The service stops its engine itself; systemd signals only the service and cleans up
  // whatever is left once it has ended.
  t += "KillMode=mixed\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

bool UnitCanNameProgram(const std::string& programPath) {
  return !programPath.empty() && programPath.find_first_of("\"\\\r\n") == std::string::npos;
}

bool InstallService(const TService& svc, const std::string& programPath, bool silent) {
  const std::string folder = ServiceUnitFolder();
  const std::string unit = ServiceUnitPath(svc);
  if (!UnitCanNameProgram(programPath)) {
    fprintf(stderr,
            "%s: the program path %s cannot be named in a systemd unit (it holds a double "
            "quote, a backslash or a line break); move the program to another folder and "
            "install again. No unit was written.\n",
            svc.Name().c_str(), programPath.c_str());
    return false;
  }
  if (!ForceDirectories(folder) || !WriteFileBytes(unit, ServiceUnitText(svc, programPath))) {
    fprintf(stderr, "%s: the unit file %s could not be written: %s\n", svc.Name().c_str(),
            unit.c_str(), strerror(errno));
    return false;
  }
  chmod(unit.c_str(), 0644);
  const std::string link = WantsLinkPath(svc);
  ForceDirectories(ExtractFilePath(link));
  unlink(link.c_str());
  if (symlink(("../" + svc.Name() + ".service").c_str(), link.c_str()) != 0) {
    fprintf(stderr, "%s: the service could not be enabled (%s): %s\n", svc.Name().c_str(),
            link.c_str(), strerror(errno));
    return false;
  }
  if (!DaemonReload()) fprintf(stderr, "%s: systemctl daemon-reload failed\n", svc.Name().c_str());
  if (!silent) printf("Service %s installed successfully (%s)\n", svc.Name().c_str(), unit.c_str());
  return true;
}

bool UninstallService(const TService& svc, bool silent) {
  const std::string unit = ServiceUnitPath(svc);
  const std::string link = WantsLinkPath(svc);
  unlink(link.c_str());
  RemoveDir(ExcludeTrailingPathDelimiter(ExtractFilePath(link)));  // only when empty
  if (!FileExists(unit)) {
    fprintf(stderr, "%s: the service is not installed (%s is missing)\n", svc.Name().c_str(),
            unit.c_str());
    return false;
  }
  if (!DeleteFile(unit)) {
    fprintf(stderr, "%s: the unit file %s could not be removed: %s\n", svc.Name().c_str(),
            unit.c_str(), strerror(errno));
    return false;
  }
  if (!DaemonReload()) fprintf(stderr, "%s: systemctl daemon-reload failed\n", svc.Name().c_str());
  if (!silent) printf("Service %s uninstalled successfully\n", svc.Name().c_str());
  return true;
}

int RunServiceApplication(TService& svc, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  TServiceSwitches sw = ParseServiceSwitches(args);
  switch (sw.action) {
    case TServiceAction::Install:
      return InstallService(svc, ProgramPath(), sw.silent) ? 0 : 1;
    case TServiceAction::Uninstall:
      return UninstallService(svc, sw.silent) ? 0 : 1;
    case TServiceAction::Run:
      break;
  }
  return svc.Run();
}

}  // namespace kv
