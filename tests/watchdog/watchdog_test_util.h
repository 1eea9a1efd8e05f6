// Helpers of the watchdog's tests: a program folder with the engine stand-in as "KVarlon",
// the service log read back as texts, and waiting for conditions.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/text.h"

namespace kv::watchdog::testing {

inline bool WaitUntil(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

// The lines of a log file in the program folder.
inline std::vector<std::string> LogLines(const std::string& path) {
  std::string bytes;
  ReadFileBytes(path, bytes);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// A line "<date time> <text>" carries the text.
inline bool LineIs(const std::string& line, const std::string& text) {
  return line.size() > text.size() && line.ends_with(" " + text);
}

// The folder where the service program "lives": the engine stand-in linked in as KVarlon,
// its control file and event log.
class EngineFolder {
 public:
  EngineFolder() {
    std::filesystem::create_symlink(KV_FAKE_ENGINE_PATH, dir / "KVarlon");
    setenv("KV_FAKE_ENGINE_CTL", (dir / "engine.ctl").c_str(), 1);
    setenv("KV_FAKE_ENGINE_LOG", (dir / "engine.log").c_str(), 1);
    SetMode("hold");
  }
  ~EngineFolder() {
    // No stand-in outlives its test.
    for (pid_t pid : Pids()) kill(pid, SIGKILL);
  }
  const std::string& Path() const { return dir.Path(); }
  std::string operator/(const std::string& n) const { return dir / n; }
  void SetMode(const std::string& mode) { WriteFileBytes(dir / "engine.ctl", mode + "\n"); }
  void RemoveEngine() { DeleteFile(dir / "KVarlon"); }

  std::vector<std::string> Events() const {
    std::string bytes;
    ReadFileBytes(dir / "engine.log", bytes);
    std::vector<std::string> out;
    for (auto& l : SplitLines(bytes)) out.push_back(l);
    return out;
  }
  // The ids of the stand-ins started so far, in order.
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> pids;
    for (auto& e : Events())
      if (e.find(" start") != std::string::npos)
        pids.push_back(StrToIntDef(e.substr(0, e.find(' ')), 0));
    return pids;
  }
  bool HasEvent(pid_t pid, const std::string& what) const {
    for (auto& e : Events())
      if (e == IntToStr(pid) + " " + what) return true;
    return false;
  }
  std::vector<std::string> Log() const { return LogLines(dir / "WacthKVL.log"); }
  int CountLog(const std::string& text) const {
    int n = 0;
    for (auto& l : Log()) n += LineIs(l, text) ? 1 : 0;
    return n;
  }
  // Index of the first log line with the text at or after `from`, or -1.
  int FindLog(const std::string& text, int from = 0) const {
    auto lines = Log();
    for (size_t i = from; i < lines.size(); ++i)
      if (LineIs(lines[i], text)) return static_cast<int>(i);
    return -1;
  }

 private:
  ScopedTempFolder dir;
};

// True while `pid` names a process (a zombie counts as gone).
inline bool ProcessAlive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::string stat;
  ReadFileBytes("/proc/" + IntToStr(pid) + "/stat", stat);
  size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z';
}

}  // namespace kv::watchdog::testing
