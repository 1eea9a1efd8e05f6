// A stand-in for the engine in the watchdog's tests: started as "KVarlon service", it behaves
// as the file named by KV_FAKE_ENGINE_CTL says (first word of its first line):
//   hold        bind TCP 0.0.0.0:65031 and listen until killed (a failed bind ends it, as it
//               ends an engine that the service started)
//   exit <ms>   the same, but exit with code 3 after <ms> milliseconds
//   noport      never bind; run until killed
// Each event is appended to the file named by KV_FAKE_ENGINE_LOG as "<pid> <event>", the
// first one "<pid> start <arguments>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/socket.h"

namespace {

void Event(const std::string& text) {
  const char* path = getenv("KV_FAKE_ENGINE_LOG");
  if (!path) return;
  std::ofstream out(path, std::ios::app);
  out << getpid() << " " << text << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  kv::InitSockets();
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  Event("start " + args);
  std::string mode = "hold";
  long ms = 0;
  if (const char* ctl = getenv("KV_FAKE_ENGINE_CTL")) {
    std::ifstream in(ctl);
    std::string line;
    if (std::getline(in, line)) {
      std::istringstream words(line);
      words >> mode >> ms;
    }
  }
  kv::TTCPBlockSocket listener;
  if (mode != "noport") {
    if (!listener.Bind("0.0.0.0", "65031") || !listener.Listen(4)) {
      Event("bindfail");
      return 1;
    }
    Event("listening");
  }
  if (mode == "exit") {
    usleep(static_cast<useconds_t>(ms) * 1000);
    Event("exit");
    return 3;
  }
  for (;;) pause();
}
