// Sending real version-1 traps with net-snmp's snmptrap, for the trap tests.
#pragma once

#include <cstdlib>
#include <string>

namespace kv::testing {

// Runs "snmptrap -v 1 -c <community> 127.0.0.1:<port> <enterprise> <agent> 6 <specific> 12345
// <bindings>" (bindings in snmptrap's "OID type value" form, already quoted for the shell);
// true when snmptrap succeeded. The uptime argument is the trap's own time stamp, not kind 17.
inline bool SendSnmpTrap(const std::string& port, const std::string& enterprise,
                         const std::string& agent, const std::string& bindings,
                         const std::string& community = "public", int specific = 1) {
  std::string cmd = std::string("mkdir -p '") + KV_SNMPTRAP_DIR +
                    "' && MIBS= SNMP_PERSISTENT_DIR='" + KV_SNMPTRAP_DIR + "' snmptrap -v 1 -c '" +
                    community + "' 127.0.0.1:" + port + " " + enterprise + " " + agent + " 6 " +
                    std::to_string(specific) + " 12345 " + bindings + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kv::testing
