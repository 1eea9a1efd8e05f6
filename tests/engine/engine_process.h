// The engine program KVarlon run as a child process from its own scratch folder (its logs and
// pelrix.ini lie beside the program), for the tests that talk to it as other programs would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_testing.h"
#include "platform/files.h"
#include "platform/temp_folder.h"

extern char** environ;

namespace kv::testing {

// A folder holding a copy of the engine program and a pelrix.ini.
class EngineFolder {
 public:
  explicit EngineFolder(const std::string& ini) {
    std::filesystem::copy_file(KV_KVARLON_PATH, dir_ / "KVarlon");
    WriteFileBytes(dir_ / "pelrix.ini", ini);
  }
  const std::string& Path() const { return dir_.Path(); }
  std::string Program() const { return dir_ / "KVarlon"; }
  std::vector<std::string> Log() const { return LogTexts(dir_.Path(), "PELRIX.log"); }
  std::vector<std::string> TcpLog() const { return LogTexts(dir_.Path(), "pelrixtcp.log"); }
  bool LogHas(const std::string& line) const { return CountOf(Log(), line) > 0; }

 private:
  ScopedTempFolder dir_;
};

// The running program. The destructor ends it (SIGTERM, then SIGKILL) when it still runs.
class EngineProcess {
 public:
  // `display`: the X display for the window, or empty to run headless.
  EngineProcess(const EngineFolder& folder, const std::vector<std::string>& args,
                const std::string& display = "") {
    std::vector<std::string> argv = {folder.Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("DISPLAY=", 0) != 0) env.push_back(v);
    }
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    // The X and font libraries keep their caches until exit.
    env.push_back("ASAN_OPTIONS=detect_leaks=" + std::string(display.empty() ? "1" : "0"));
    std::vector<char*> cargv, cenv;
    for (auto& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    for (auto& s : env) cenv.push_back(s.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = folder.Path() + "output.txt";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~EngineProcess() {
    if (!Running()) return;
    kill(pid_, SIGTERM);
    if (Wait(5000) == kStillRunning) {
      kill(pid_, SIGKILL);
      Wait(5000);
    }
  }
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  static constexpr int kStillRunning = -1000;

  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0 || done_) return false;
    Reap(WNOHANG);
    return !done_;
  }
  // The exit code (128 + signal for a signal), or kStillRunning after `ms`.
  int Wait(int ms) {
    WaitUntil([&] { return !Running(); }, ms);
    return done_ ? code_ : kStillRunning;
  }
  void Signal(int sig) {
    if (Running()) kill(pid_, sig);
  }

 private:
  void Reap(int flags) {
    int status = 0;
    if (waitpid(pid_, &status, flags) == pid_) {
      done_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  pid_t pid_ = -1;
  bool done_ = false;
  int code_ = 0;
};

}  // namespace kv::testing
