// The service frame: how a program in the manner of a Windows service runs on Linux.
//
// The program runs in the foreground as a systemd service (Type=simple). TService::Run calls
// the start handler, then the execute handler, which normally calls ProcessRequests to run the
// service's timers on the calling (main) thread until the stop is requested; then the stop
// handler. SIGTERM and SIGINT request the stop while Run is active; any thread may request it
// with RequestStop.
//
// Registration: the switches INSTALL and UNINSTALL (optionally with SILENT; "/", "-" or
// nothing in front, any letter case) write or remove the unit file <Name>.service in the unit
// folder, enable or disable it for multi-user.target and run `systemctl daemon-reload` when
// systemctl exists. The unit folder (default /etc/systemd/system/) and the systemctl program
// can be redirected, by SetServiceUnitFolder / SetSystemctlPath or by the environment
// variables KV_SYSTEMD_UNIT_DIR and KV_SYSTEMCTL (an empty KV_SYSTEMCTL: none), so that tests
// never touch the machine's systemd. With TInstallOptions, INSTALL also sets up the service's
// account (useradd, KV_USERADD in tests), a logrotate file (KV_LOGROTATE_DIR) and the order
// after a database unit found in the machine's unit folders (KV_SYSTEMD_UNIT_PATH).
//
// Thread rule: timers are created, fired and destroyed with their service on the thread that
// calls Run; SetInterval, SetEnabled, RequestStop and Terminated may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kv {

class TService;

// A periodic timer of a service's loop. It fires OnTimer on the loop's thread once Interval
// milliseconds of the tick count have passed since it was enabled, since its interval was
// changed, or since it last fired. Changing the interval to the value it has, or enabling an
// enabled timer, restarts nothing.
class TServiceTimer {
 public:
  explicit TServiceTimer(TService& owner);
  ~TServiceTimer();
  TServiceTimer(const TServiceTimer&) = delete;
  TServiceTimer& operator=(const TServiceTimer&) = delete;

  void SetInterval(uint32_t ms);
  uint32_t Interval() const { return interval_.load(std::memory_order_acquire); }
  void SetEnabled(bool on);
  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }

  std::function<void()> OnTimer;

 private:
  friend class TService;
  // Fires when due; called by the loop.
  void Poll();

  TService& owner_;
  std::atomic<uint32_t> interval_{1000};
  std::atomic<bool> enabled_{false};
  std::atomic<uint32_t> start_{0};  // tick count from which the running period counts
};

class TService {
 public:
  TService(std::string name, std::string displayName);
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& DisplayName() const { return displayName_; }

  // Runs the service: DoStart; when it accepts, DoExecute and then DoStop. Installs the
  // SIGTERM/SIGINT handlers for its duration. 0 when the service ran and stopped, 1 when the
  // start was refused.
  int Run();

  // Asks the service to stop (async-signal-safe).
  void RequestStop() { stop_.store(true, std::memory_order_release); }
  bool Terminated() const { return stop_.load(std::memory_order_acquire); }

  // Fires the timers that are due. With `waitForRequests`, keeps doing so every few
  // milliseconds until the stop is requested; otherwise once.
  void ProcessRequests(bool waitForRequests);

 protected:
  // The handlers. DoStart sets `started` false to refuse the start; DoStop is called after
  // DoExecute returned. The default DoExecute runs ProcessRequests(true).
  virtual void DoStart(bool& started) { started = true; }
  virtual void DoExecute() { ProcessRequests(true); }
  virtual void DoStop(bool& stopped) { stopped = true; }

 private:
  friend class TServiceTimer;
  void AddTimer(TServiceTimer* t);
  void RemoveTimer(TServiceTimer* t);

  std::string name_;
  std::string displayName_;
  std::atomic<bool> stop_{false};
  std::mutex timersLock_;
  std::vector<TServiceTimer*> timers_;
};

enum class TServiceAction { Run, Install, Uninstall };
struct TServiceSwitches {
  TServiceAction action = TServiceAction::Run;
  bool silent = false;
  std::string user;  // --user=NAME (or --user NAME): the service's account; empty: the default
};
// The switches among the program's arguments (without the program name). INSTALL wins over
// UNINSTALL when both are given; other arguments are ignored.
TServiceSwitches ParseServiceSwitches(const std::vector<std::string>& args);
// False, with the reason in `wrong`, when an argument is none of the switches, --user lacks
// its name, or --user comes without INSTALL.
bool ServiceArgumentsValid(const std::vector<std::string>& args, std::string& wrong);

// What INSTALL sets up beyond the unit itself.
struct TInstallOptions {
  // The account the service runs as (User=, with its own group). Empty: root, no User= line. The
  // default account is created (useradd --system) when missing; an account named by --user must
  // exist.
  std::string user;
  bool createUser = false;
  // Units of a local database server, the first that exists is named in After= and Wants=.
  std::vector<std::string> databaseUnits;
  // The logrotate file for the program's *.log files (in LogrotateFolder()); empty: none.
  std::string logrotateName;
};
// Where INSTALL looks for the database units: the unit folder, then the machine's unit
// folders (KV_SYSTEMD_UNIT_PATH, a colon-separated list, replaces the machine's).
std::string FindDatabaseUnit(const std::vector<std::string>& names);
// The folder of logrotate's files (default /etc/logrotate.d/, KV_LOGROTATE_DIR moves it).
std::string LogrotateFolder();
// The text of the logrotate file for the *.log files of `folder`, rotated as `user` and its
// group (nothing named: as root).
std::string LogrotateText(const std::string& programName, const std::string& folder,
                          const std::string& user);

// The unit folder with a trailing "/".
std::string ServiceUnitFolder();
// Empty restores the default (the environment, then /etc/systemd/system/).
void SetServiceUnitFolder(const std::string& folder);
// The systemctl program that daemon-reload runs, or empty when there is none.
std::string SystemctlPath();
// Sets the program (empty: none). Call ResetSystemctlPath to return to the default.
void SetSystemctlPath(const std::string& path);
void ResetSystemctlPath();

// The full path of the service's unit file.
std::string ServiceUnitPath(const TService& svc);
// The text of the unit file that runs `programPath` in the foreground: as `user` when one is
// given, with the capability for the trap port, after `databaseUnit` when one is given, and
// with the hardening a network service takes (the system read-only except the program's own
// folder, where its logs and settings are written; no new privileges; private /tmp and
// devices; kernel and control groups protected).
std::string ServiceUnitText(const TService& svc, const std::string& programPath,
                            const std::string& user = {}, const std::string& databaseUnit = {});

// False for a program path that a unit's ExecStart cannot name: systemd refuses a double
// quote, a backslash or a line break in the program path however it is quoted.
bool UnitCanNameProgram(const std::string& programPath);

// Writes the unit for `programPath`, enables it for multi-user.target and reloads systemd.
// A path that UnitCanNameProgram refuses is reported on standard error and nothing is
// written. The unit file is replaced as a whole (ReplaceFileBytes).
// Unless `silent`, reports the success on standard output; failures always go to standard
// error. True when the unit was written and enabled (a failing daemon-reload is reported but
// does not undo that).
// With `options`: the account first (created when asked and missing; the program's folder and
// its settings and log files are given to it, so that the service can write them), then the
// unit, then the logrotate file.
bool InstallService(const TService& svc, const std::string& programPath, bool silent,
                    const TInstallOptions& options = {});
// Disables and removes the unit and reloads systemd. False when there was no unit to remove
// or it could not be removed.
bool UninstallService(const TService& svc, bool silent, const TInstallOptions& options = {});

// The whole switch handling for a service program's main: INSTALL and UNINSTALL register or
// remove the service and return its exit code; otherwise the service runs.
// `options` are INSTALL's defaults; --user replaces their account.
int RunServiceApplication(TService& svc, int argc, char** argv,
                          const TInstallOptions& options = {});

}  // namespace kv
