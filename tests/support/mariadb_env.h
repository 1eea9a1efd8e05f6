// The connection data of the private test server that the `mariadb` fixture started
// (tests/support/mariadb_fixture.sh writes them to KV_MARIADB_ENV_FILE), and helpers for the
// tests that need to act on that server as its administrator.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace kv::testing {

struct MariaDbEnv {
  bool ok = false;  // false when the fixture has not run (no env file)
  std::string host, user, password, name, socket, datadir, fixture, stateDir;
  unsigned port = 3306;

  // The pelrix.ini lines of section [Database] for the engine's user.
  std::string DatabaseSection() const {
    return "[Database]\r\nServer=" + host + "\r\nUser=" + user + "\r\nPassword=" + password +
           "\r\nName=" + name + "\r\n";
  }
  // Runs SQL as root over the unix socket with the command-line client; its exit status.
  int RootSql(const std::string& sql, const std::string& db = "") const {
    std::string cmd = "mariadb --no-defaults -uroot --socket='" + socket + "' " + db + " -e \"" +
                      sql + "\" >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  // Marks a table of the engine's database as crashed, the way the server marks a table it
  // found damaged: the table is flushed (closed) and the "crashed" bit of the state in its
  // index file (Aria .MAI or MyISAM .MYI) is set. The next statement on it fails with error
  // 145 until it is repaired. True when the bit was set.
  bool MarkTableCrashed(const std::string& table) const {
    if (RootSql("FLUSH TABLES " + table, LowerCase(name)) != 0) return false;
    std::string dir = datadir + "/" + LowerCase(name) + "/" + table;
    // The state's "changed" flags: one byte at 26 (MyISAM), two bytes at 26 (Aria, big-endian).
    struct {
      const char* ext;
      long offset;
    } forms[] = {{".MAI", 27}, {".MYI", 26}};
    for (auto& f : forms) {
      std::fstream io(dir + f.ext, std::ios::in | std::ios::out | std::ios::binary);
      if (!io) continue;
      char b = 0;
      io.seekg(f.offset);
      if (!io.get(b)) return false;
      b = static_cast<char>(b | 0x02);
      io.seekp(f.offset);
      io.put(b);
      return static_cast<bool>(io.flush());
    }
    return false;
  }
  static std::string LowerCase(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  }
  // Stops and starts the server on the same data (the fixture's "restart").
  int Restart() const {
    std::string cmd = "'" + fixture + "' restart '" + stateDir + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
};

inline MariaDbEnv ReadMariaDbEnv(const std::string& path = KV_MARIADB_ENV_FILE) {
  MariaDbEnv e;
  std::ifstream in(path);
  if (!in) return e;
  std::map<std::string, std::string> kv;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  e.host = kv["KV_DB_HOST"];
  e.user = kv["KV_DB_USER"];
  e.password = kv["KV_DB_PASSWORD"];
  e.name = kv["KV_DB_NAME"];
  e.socket = kv["KV_DB_SOCKET"];
  e.datadir = kv["KV_DB_DATADIR"];
  e.fixture = kv["KV_DB_FIXTURE"];
  e.stateDir = kv["KV_DB_STATE_DIR"];
  if (!kv["KV_DB_PORT"].empty()) e.port = static_cast<unsigned>(std::stoul(kv["KV_DB_PORT"]));
  e.ok = !e.host.empty() && !e.user.empty();
  return e;
}

}  // namespace kv::testing
