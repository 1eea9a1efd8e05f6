// The base of the protocol clients (SNMP request client, SMTP client): the settings that
// every client has. Each client sets its own port and time-out in its constructor.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

class TSocketClient {
 public:
  virtual ~TSocketClient() = default;

  std::string TargetHost = "127.0.0.1";  // server host name or address
  std::string TargetPort = "0";          // server port as text
  std::string IPInterface = "0.0.0.0";   // local address to bind
  int32_t Timeout = 5000;                // milliseconds per wait
  std::string UserName;                  // credentials; not every client uses them
  std::string Password;
};

}  // namespace kv
