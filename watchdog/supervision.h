// The process and port operations by which the watchdog service starts, watches and ends the
// engine KVarlon. The engine is the program "KVarlon" in the service program's folder; it
// holds TCP port 65031 (its control port) while it runs.
//
// Thread rule: StartEngine and StopEngine take EngineProcessLock (globals.h) for the process
// operation and may be called from any thread; ControlPortFree and EngineCommandLine touch no
// shared state.
#pragma once

#include <string>

namespace kv::watchdog {

// The engine's control port.
inline constexpr const char* kControlPort = "65031";

// True when nobody holds TCP port 65031: a probe socket (linger on, 10000 ms) could be bound
// to 0.0.0.0:65031. Any fault gives false.
bool ControlPortFree();

// The engine's full path in double quotes, a blank and "service".
std::string EngineCommandLine();

// Starts the engine into EngineProcess; logs "Start : " or "ERR Start : " with the command
// line, the latter followed by the reason in brackets ("(No such file or directory)"). True
// when it was started.
bool StartEngine();

// Logs "Stop KVarlon.EXE" and kills the tracked engine process, if there is one.
void StopEngine();

}  // namespace kv::watchdog
