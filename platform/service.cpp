#include "platform/service.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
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

namespace {

// The value of "--user=NAME", or of "--user" followed by NAME; `i` moves past a value taken
// from the next argument. False when args[i] is not the option.
bool UserOption(const std::vector<std::string>& args, size_t& i, std::string& name) {
  const std::string& a = args[i];
  if (a.starts_with("--user=")) {
    name = a.substr(7);
    return true;
  }
  if (a != "--user") return false;
  name.clear();
  if (i + 1 < args.size()) name = args[++i];
  return true;
}

bool IsSwitch(std::string_view s, const char* name) {
  if (!s.empty() && (s[0] == '/' || s[0] == '-')) s.remove_prefix(1);
  return SameText(s, name);
}

}  // namespace

bool ServiceArgumentsValid(const std::vector<std::string>& args, std::string& wrong) {
  bool install = false, user = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name;
    if (UserOption(args, i, name)) {
      // An account name as useradd takes it: no blank, quote or path in it.
      if (name.empty() || name.find_first_of(" \t\"'/:\\") != std::string::npos) {
        wrong = "--user needs an account name";
        return false;
      }
      user = true;
    } else if (IsSwitch(args[i], "INSTALL")) {
      install = true;
    } else if (!IsSwitch(args[i], "UNINSTALL") && !IsSwitch(args[i], "SILENT")) {
      wrong = "unknown argument " + args[i];
      return false;
    }
  }
  if (user && !install) {
    wrong = "--user is an option of INSTALL";
    return false;
  }
  return true;
}

TServiceSwitches ParseServiceSwitches(const std::vector<std::string>& args) {
  bool install = false, uninstall = false, silent = false;
  std::string user;
  for (size_t i = 0; i < args.size(); ++i) {
    if (UserOption(args, i, user)) continue;
    std::string_view s = args[i];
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
  sw.user = user;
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

std::string ServiceUnitText(const TService& svc, const std::string& programPath,
                            const std::string& user, const std::string& databaseUnit) {
  const std::string folder = ExcludeTrailingPathDelimiter(ExtractFilePath(programPath));
  std::string t;
  t += "# Written by \"" + ExtractFileName(programPath) + " INSTALL\"; removed by UNINSTALL.\n";
  t += "[Unit]\n";
  t += "Description=" + svc.DisplayName() + "\n";
  t += "After=network.target";
  if (!databaseUnit.empty()) t += " " + databaseUnit;
  t += "\n";
  // The database on this machine starts first when there is one; the service still starts
  // (and retries its connection) when the database does not come up.
  if (!databaseUnit.empty()) t += "Wants=" + databaseUnit + "\n";
  t += "\n[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + UnitQuote(programPath) + "\n";
  // (Its group is the account's own, systemd's default.)
  if (!user.empty()) t += "User=" + user + "\n";
  // The engine's trap port 162 is the one privilege the service needs; the engine that the
  // service starts inherits it.
  t += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  t += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
  t += "NoNewPrivileges=yes\n";
  // The system is read-only to the service, except the program's folder (logs, pelrix.ini
  // and its copy, the import folder) and what ProtectSystem=full leaves writable (/var, /srv
  // and /opt, where the backup folder and the database's data folder lie).
  t += "ProtectSystem=full\n";
  t += "ProtectHome=read-only\n";
  t += "ReadWritePaths=" + UnitQuote(folder) + "\n";
  t += "PrivateTmp=yes\n";
  t += "PrivateDevices=yes\n";
  t += "ProtectKernelTunables=yes\n";
  t += "ProtectKernelModules=yes\n";
  t += "ProtectKernelLogs=yes\n";
  t += "ProtectControlGroups=yes\n";
  t += "ProtectClock=yes\n";
  t += "ProtectHostname=yes\n";
  t += "RestrictSUIDSGID=yes\n";
  t += "RestrictRealtime=yes\n";
  t += "RestrictNamespaces=yes\n";
  t += "LockPersonality=yes\n";
  // IPv4 for SNMP, SMTP, the gateway and the control port; local sockets for the database
  // and name lookups; netlink for the lookups' interface list.
  t += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n";
  t += "SystemCallArchitectures=native\n";
  // The service stops its engine itself; systemd signals only the service and cleans up
  // whatever is left once it has ended.
  t += "KillMode=mixed\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

std::string FindDatabaseUnit(const std::vector<std::string>& names) {
  std::vector<std::string> folders = {ServiceUnitFolder()};
  const char* env = getenv("KV_SYSTEMD_UNIT_PATH");
  std::string list = env ? env : "/etc/systemd/system:/lib/systemd/system:/usr/lib/systemd/system";
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    if (end > pos) folders.push_back(IncludeTrailingPathDelimiter(list.substr(pos, end - pos)));
    pos = end + 1;
  }
  for (const std::string& name : names)
    for (const std::string& f : folders)
      if (FileExists(f + name)) return name;
  return "";
}

std::string LogrotateFolder() {
  const char* env = getenv("KV_LOGROTATE_DIR");
  if (env && *env) return IncludeTrailingPathDelimiter(env);
  return "/etc/logrotate.d/";
}

std::string LogrotateText(const std::string& programName, const std::string& folder,
                          const std::string& user) {
  std::string t;
  t += "# Written by \"" + programName + " INSTALL\"; removed by UNINSTALL.\n";
  t += "# The programs open, append to and close their logs for every line, so a log renamed\n";
  t += "# away is never written again and the next line makes a new one: no copytruncate, no\n";
  t += "# create, no signal.\n";
  t += "\"" + IncludeTrailingPathDelimiter(folder) + "*.log\" {\n";
  t += "\tweekly\n";
  t += "\tmaxsize 50M\n";
  t += "\trotate 8\n";
  t += "\tcompress\n";
  t += "\tdelaycompress\n";
  t += "\tmissingok\n";
  t += "\tnotifempty\n";
  t += "\tnocreate\n";
  if (!user.empty()) {
    // The folder belongs to the account: logrotate works in it as that account.
    std::string group = user;
    if (struct passwd* pw = getpwnam(user.c_str()))
      if (struct group* gr = getgrgid(pw->pw_gid)) group = gr->gr_name;
    t += "\tsu " + user + " " + group + "\n";
  }
  t += "}\n";
  return t;
}

namespace {

// Makes the system account `user` with a group of its own, no home folder of its own and no
// login shell; a member of group mysql where that exists (the backup reads the database's
// data folder). KV_USERADD names another program (tests).
bool CreateServiceUser(const std::string& user, const std::string& folder) {
  const char* env = getenv("KV_USERADD");
  std::string cmd = "\"" + std::string(env && *env ? env : "/usr/sbin/useradd") +
                    "\" --system --user-group --no-create-home --home-dir \"" + folder +
                    "\" --shell /usr/sbin/nologin";
  if (getgrnam("mysql") != nullptr) cmd += " --groups mysql";
  cmd += " " + user;
  TProcessInformation pi;
  if (!RunProgram(cmd, pi)) return false;
  uint32_t code = 1;
  return WaitForProgram(pi, code) && code == 0;
}

// Gives the program's folder and the files the service writes in it to the account, so that
// the service can write its logs and replace pelrix.ini and its copy (the programs stay
// root's). Only root may do so; another caller is told what to do.
void GiveFolderTo(const std::string& folder, const std::string& user, const std::string& svcName) {
  struct passwd* pw = getpwnam(user.c_str());
  if (pw == nullptr) return;
  if (geteuid() != 0) {
    fprintf(stderr, "%s: not root: give %s to %s yourself (chown)\n", svcName.c_str(),
            folder.c_str(), user.c_str());
    return;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  auto give = [&](const std::string& path) {
    if (lchown(path.c_str(), uid, gid) != 0 && errno != ENOENT)
      fprintf(stderr, "%s: %s could not be given to %s: %s\n", svcName.c_str(), path.c_str(),
              user.c_str(), strerror(errno));
  };
  give(folder);
  const std::string dir = IncludeTrailingPathDelimiter(folder);
  for (const char* name : {"pelrix.ini", "pelrix_ini.bak", "MySqlDirDef.ini", "import"})
    give(dir + name);
  std::vector<DirEntry> entries;
  ListDirectory(dir, entries);
  for (const DirEntry& e : entries)
    if (e.isFile && !e.isLink && MatchesMask(e.name, "*.log")) give(dir + e.name);
}

}  // namespace

bool UnitCanNameProgram(const std::string& programPath) {
  return !programPath.empty() && programPath.find_first_of("\"\\\r\n") == std::string::npos;
}

bool InstallService(const TService& svc, const std::string& programPath, bool silent,
                    const TInstallOptions& options) {
  const std::string folder = ServiceUnitFolder();
  const std::string unit = ServiceUnitPath(svc);
  const std::string programFolder = ExcludeTrailingPathDelimiter(ExtractFilePath(programPath));
  if (!UnitCanNameProgram(programPath)) {
    fprintf(stderr,
            "%s: the program path %s cannot be named in a systemd unit (it holds a double "
            "quote, a backslash or a line break); move the program to another folder and "
            "install again. No unit was written.\n",
            svc.Name().c_str(), programPath.c_str());
    return false;
  }
  if (!options.user.empty()) {
    if (getpwnam(options.user.c_str()) == nullptr) {
      if (!options.createUser) {
        fprintf(stderr, "%s: the account %s does not exist. No unit was written.\n",
                svc.Name().c_str(), options.user.c_str());
        return false;
      }
      if (!CreateServiceUser(options.user, programFolder) ||
          getpwnam(options.user.c_str()) == nullptr) {
        fprintf(stderr, "%s: the account %s could not be created (useradd). No unit was written.\n",
                svc.Name().c_str(), options.user.c_str());
        return false;
      }
      if (!silent) printf("Account %s created\n", options.user.c_str());
    }
    GiveFolderTo(programFolder, options.user, svc.Name());
  }
  const std::string text =
      ServiceUnitText(svc, programPath, options.user, FindDatabaseUnit(options.databaseUnits));
  if (!ForceDirectories(folder) || !WriteFileBytes(unit, text)) {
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
  if (!options.logrotateName.empty()) {
    const std::string rotate = LogrotateFolder() + options.logrotateName;
    if (!ForceDirectories(LogrotateFolder()) ||
        !WriteFileBytes(rotate,
                        LogrotateText(ExtractFileName(programPath), programFolder, options.user))) {
      fprintf(stderr, "%s: the logrotate file %s could not be written: %s\n", svc.Name().c_str(),
              rotate.c_str(), strerror(errno));
    } else {
      chmod(rotate.c_str(), 0644);
    }
  }
  if (!DaemonReload()) fprintf(stderr, "%s: systemctl daemon-reload failed\n", svc.Name().c_str());
  if (!silent) printf("Service %s installed successfully (%s)\n", svc.Name().c_str(), unit.c_str());
  return true;
}

bool UninstallService(const TService& svc, bool silent, const TInstallOptions& options) {
  const std::string unit = ServiceUnitPath(svc);
  // The account stays: files it owns (logs, backups) may outlive the service.
  if (!options.logrotateName.empty()) unlink((LogrotateFolder() + options.logrotateName).c_str());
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

int RunServiceApplication(TService& svc, int argc, char** argv, const TInstallOptions& options) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  TServiceSwitches sw = ParseServiceSwitches(args);
  TInstallOptions install = options;
  if (!sw.user.empty()) {
    install.user = sw.user;
    install.createUser = false;
  }
  switch (sw.action) {
    case TServiceAction::Install:
      return InstallService(svc, ProgramPath(), sw.silent, install) ? 0 : 1;
    case TServiceAction::Uninstall:
      return UninstallService(svc, sw.silent, install) ? 0 : 1;
    case TServiceAction::Run:
      break;
  }
  return svc.Run();
}

}  // namespace kv
