// Helpers of the engine's unit tests: a scratch program folder for the logs and pelrix.ini,
// a free TCP port, a control-port client and waiting for a condition. Tests only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine_context.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/temp_folder.h"
#include "platform/text.h"

namespace kv::testing {

// The parts a context refers to, owned by a test (the engine thread owns its own).
struct TTestEngineParts {
  TEngineDatabase OwnDb;
  TMonitoringSettings OwnSettings;
  TEngineTables OwnTables;
};

// An engine context with parts of its own, for the tests of the folders below the engine
// thread: handed to a part as it is, with Db, Settings and Tables as in any context.
struct TTestEngine : TTestEngineParts, TEngineContext {
  TTestEngine() : TEngineContext(OwnDb, OwnSettings, OwnTables) {}
};

// A TCP port that nothing listens on right now.
inline int FreeTcpPort() {
  TTCPBlockSocket s;
  s.Bind("127.0.0.1", "0");
  return s.GetLocalSinPort();
}

// Polls `cond` every 5 ms for up to `ms` milliseconds of real time.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The lines of a log file in the program folder, each without its date and time (the text
// after the first two blanks of "<date> <time> <text>") and without CR LF.
inline std::vector<std::string> LogTexts(const std::string& folder, const std::string& file) {
  std::string data;
  std::vector<std::string> out;
  if (!ReadFileBytes(folder + file, data)) return out;
  for (const std::string& line : SplitLines(data)) {
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    out.push_back(b == std::string::npos ? std::string() : line.substr(b + 1));
  }
  return out;
}

inline int CountOf(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines) n += l == text ? 1 : 0;
  return n;
}

// A client of the control port, optionally from a given local address.
class ControlClient {
 public:
  bool Connect(int port, const std::string& from = "") {
    if (!from.empty() && !sock_.Bind(from, "0")) return false;
    return sock_.Connect("127.0.0.1", IntToStr(port));
  }
  bool Send(const std::string& s) { return sock_.SendString(s); }
  // One line without CR LF; empty on time-out or when the server closed the connection.
  std::string Line(int timeoutMs = 3000) { return sock_.RecvString(timeoutMs); }
  // Everything that arrives within `timeoutMs` (raw bytes, line ends kept).
  std::string Raw(int timeoutMs) { return sock_.RecvPacket(timeoutMs); }
  int LastError() const { return sock_.LastError(); }
  // True when the server has closed the connection (read returns end of stream).
  bool ClosedByServer(int timeoutMs = 3000) {
    std::string s = sock_.RecvPacket(timeoutMs);
    return s.empty() && sock_.LastError() != kSockTimeout;
  }
  void Close() { sock_.CloseSocket(); }
  TTCPBlockSocket& Socket() { return sock_; }

 private:
  TTCPBlockSocket sock_;
};

}  // namespace kv::testing
