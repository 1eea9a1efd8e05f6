// Child processes, in the manner of the Windows process functions that the watchdog service
// uses to start, watch and end the engine.
//
// A command line is one text that is split into arguments the way Windows splits it (double
// quotes group, the backslash rules of the C runtime); the first argument names the program
// (searched on PATH when it holds no "/"). The child gets the caller's environment and working
// folder, no descriptor beyond standard input, output and error, the default disposition of
// the usual signals, an empty signal mask and a process group of its own.
//
// A TProcessInformation holds the child's id, or 0 when no process is tracked. A child stays
// the caller's until it is reaped: ProgramEnded reaps one that has ended, KillProgram ends and
// reaps it, and ReleaseProgram stops tracking it without ending it (it is reaped in the
// background once it ends, so no zombie stays behind).
//
// Thread rule: the functions may be called from any thread; one record must not be used by
// two threads at once (the caller's lock serialises them).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct TProcessInformation {
  pid_t ProcessId = 0;  // 0: no process tracked
};

// The Windows exit code of a process that is still active.
constexpr uint32_t kStillActive = 259;

// Splits a command line into its arguments by the Windows rules: blanks and tabs separate;
// the program name (first argument) ends at the first blank outside double quotes and takes
// no backslash escapes; in the other arguments 2n backslashes before a double quote give n
// backslashes and the quote opens or closes a quoted part, 2n+1 give n backslashes and a
// literal quote, backslashes not before a quote are kept, and two double quotes inside a
// quoted part give one literal quote.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Empties the record (as ReleaseProgram), then starts the command line as a new process.
// True when the process was created; the record then holds it. A program that cannot be
// found or executed gives false, with errno telling why (ENOENT, EACCES ...).
bool RunProgram(const std::string& commandLine, TProcessInformation& pi);

// When a process is tracked: kills it (SIGKILL), waits until it has ended and empties the
// record. Otherwise nothing.
void KillProgram(TProcessInformation& pi);

// No process tracked: true with exitCode 1. The process still runs, or its state cannot be
// read: false. Otherwise the ended process is reaped, exitCode is its exit status (128 + the
// signal number when a signal ended it), the record is emptied: true.
bool ProgramEnded(TProcessInformation& pi, uint32_t& exitCode);

// Waits until the tracked process has ended, reaps it and empties the record; exitCode as for
// ProgramEnded. No process tracked: true with exitCode 1. False when it cannot be waited for.
bool WaitForProgram(TProcessInformation& pi, uint32_t& exitCode);

// Stops tracking the process without ending it and empties the record.
void ReleaseProgram(TProcessInformation& pi);

// Reaps every released process that has ended meanwhile; the number still running.
size_t ReapReleasedPrograms();

}  // namespace kv
