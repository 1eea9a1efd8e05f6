// The ports, user and mail folder of the SMTP servers that the `smtp` fixture started
// (tests/support/smtp_fixture.sh writes them as KEY=value lines, e.g. KV_SMTP_OPEN_PORT).
#pragma once

#include <fstream>
#include <map>
#include <string>

namespace kv::testing {

// The KEY=value lines of `path`; empty when the fixture has not run.
inline std::map<std::string, std::string> ReadSmtpEnv(const std::string& path) {
  std::map<std::string, std::string> env;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

}  // namespace kv::testing
