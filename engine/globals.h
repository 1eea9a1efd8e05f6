// The engine's globals that more than one thread touches, in one place, each with who writes
// it and who reads it. Flags and ring indices are atomics: written with release and read with
// acquire ordering. Everything else here is written before the reading threads start, or is
// owned by one thread (as said on its line).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/mailthread.h"

namespace kv {

// --- system-alert settings and log switches (engine/engine_db.cpp) ---
// EventsCfg: written by the engine thread at each database connection; read by the engine
// thread only (its values are copied into the queued mails).
extern TEventsCfg EventsCfg;
// LogTrap: written by the engine thread at connection; read by the trap listener.
extern std::atomic<bool> LogTrap;
// LogThread: written by the engine thread at connection; read by the poll workers.
extern std::atomic<bool> LogThread;
// LogEmailSms: written by the engine thread at connection; read by the mail and SMS senders.
extern std::atomic<bool> LogEmailSms;

// --- the mail ring (engine/mailthread.cpp) ---
// MailRing: entries written by the engine thread (PripravZpravu) before it publishes
// MailWriteIdx; read by the mail thread after it has read MailWriteIdx.
extern std::array<TDefVyslZpravaMail, kMailRingSize> MailRing;
// MailWriteIdx: written by the engine thread (release); read by the mail thread (acquire).
extern std::atomic<int32_t> MailWriteIdx;
// MailReadIdx: written by the mail thread (release); read by the engine thread (acquire).
extern std::atomic<int32_t> MailReadIdx;

}  // namespace kv
