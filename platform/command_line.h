// The command-line conventions every program of the system shares: "--help" and "--version"
// as the first argument answer on standard output and end the program with 0 before anything
// starts; wrong arguments print the usage on standard error and end it with 2; a program whose
// work needs a window and has no display says so instead of waiting for a dialog nobody sees.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The system's version, shared by every program.
const char* ProgramVersion();

// The usage of one program: its name and the text after "usage: " (lines after the first
// are printed as they are).
struct TProgramUsage {
  const char* name;
  const char* usage;
};

// When args[0] is "--help" or "--version": prints the usage or "<name> <version>" on standard
// output and returns 0, which the program returns at once. Otherwise -1: go on.
int AnswerInfoSwitches(const TProgramUsage& usage, const std::vector<std::string>& args);

// Prints "<name>: <why>" and the usage on standard error; returns 2, the program's exit code.
int UsageError(const TProgramUsage& usage, const std::string& why);

// True when the program has a display for its windows. Otherwise prints "<name>: <what> needs
// a display (DISPLAY is not set or cannot be opened); nothing was done" on standard error and
// returns false; the program then ends with 1.
bool RequireDisplay(const TProgramUsage& usage, const std::string& what);

}  // namespace kv
