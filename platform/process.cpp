/*
 * Starts child programs from a command line, then polls, awaits, kills or releases them. A
 * TProcessInformation holds the process id, with 0 for no program, and is cleared once the child
 * is reaped or released, so an old id is not used again. Released children go to a list shared
 * under a mutex; RunProgram, KillProgram and ProgramEnded each sweep it, so finished ones do not
 * stay as zombies.
 */
#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

extern char** environ;

namespace kv {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Children that are no longer tracked but not yet reaped.
std::mutex g_releasedLock;
std::vector<pid_t> g_released;

uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  // A program ended by a signal reports 128 plus its number, as shells do: SIGKILL, 9, gives 137.
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

}  // namespace

// The program name and the arguments follow different rules: in the name a backslash is an
// ordinary character, in an argument it can escape a quote. A blank command line gives an empty
// list.
std::vector<std::string> SplitCommandLine(std::string_view cl) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = cl.size();
  while (i < n && IsBlank(cl[i])) ++i;
  if (i >= n) return out;

  // The program name: quotes group, nothing is escaped.
  std::string prog;
  bool inQuotes = false;
  for (; i < n; ++i) {
    if (cl[i] == '"') {
      inQuotes = !inQuotes;
    } else if (IsBlank(cl[i]) && !inQuotes) {
      break;
    } else {
      prog += cl[i];
    }
  }
  out.push_back(std::move(prog));

  for (;;) {
    while (i < n && IsBlank(cl[i])) ++i;
    if (i >= n) break;
    std::string arg;
    inQuotes = false;
    while (i < n) {
      char c = cl[i];
      if (IsBlank(c) && !inQuotes) break;
      if (c == '\\') {
        size_t bs = 0;
        while (i < n && cl[i] == '\\') {
          ++bs;
          ++i;
        }
        // Backslashes are special only before a quote. Three and a quote give one backslash and a
        // literal quote; two and a quote give one backslash, and the quote then opens or closes a
        // part. In any other place all of them are kept.
        if (i < n && cl[i] == '"') {
          arg.append(bs / 2, '\\');
          if (bs % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to open or close a quoted part.
        } else {
          arg.append(bs, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes a doubled quote stands for one and the part stays open: "a""b" gives a"b.
        if (inQuotes && i + 1 < n && cl[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        inQuotes = !inQuotes;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // Added even when empty, so that "" on the command line passes an empty argument.
    out.push_back(std::move(arg));
  }
  return out;
}

// Returns how many released programs are still running; WNOHANG keeps it from waiting for them.
size_t ReapReleasedPrograms() {
  std::lock_guard<std::mutex> lock(g_releasedLock);
  g_released.erase(std::remove_if(g_released.begin(), g_released.end(),
                                  [](pid_t pid) {
                                    int st;
                                    pid_t r = waitpid(pid, &st, WNOHANG);
                                    // Reaped, or not ours any more: drop it either way.
                                    return r == pid || (r < 0 && errno == ECHILD);
                                  }),
                   g_released.end());
  return g_released.size();
}

// The program goes on running; only its id moves to the list to be reaped later.
void ReleaseProgram(TProcessInformation& pi) {
  if (pi.ProcessId != 0) {
    std::lock_guard<std::mutex> lock(g_releasedLock);
    g_released.push_back(pi.ProcessId);
  }
  pi = TProcessInformation{};
}

bool RunProgram(const std::string& commandLine, TProcessInformation& pi) {
  // A child still held in `pi` is handed to the list before its id would be overwritten. When the
  // start fails, `pi` is therefore empty.
  ReleaseProgram(pi);
  ReapReleasedPrograms();
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) {
    errno = EINVAL;
    return false;
  }
  std::vector<char*> argv;
  // These pointers lead into `args`, which must not change until the spawn call is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // The posix_spawn functions return their error instead of setting errno, so it is copied for the
  // caller.
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    errno = e;
    return false;
  }
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = e;
    return false;
  }
  // No handle of ours is inherited (sockets, log files, the database connection).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t mask;
  sigemptyset(&mask);
  // A blocked signal mask is inherited by the new program; an empty one lets it receive its
  // signals.
  posix_spawnattr_setsigmask(&attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, sig);
  // Ignored signals would stay ignored in the new program, so these go back to their default
  // action.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child leader of a new group, so a Ctrl-C at our terminal does not reach it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  // A name without a slash is searched in PATH; one with a slash is taken as a path.
  int rc = args[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ)
               : posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0 || pid <= 0) {
    errno = rc != 0 ? rc : ECHILD;
    return false;
  }
  pi.ProcessId = pid;
  return true;
}

void KillProgram(TProcessInformation& pi) {
  ReapReleasedPrograms();
  if (pi.ProcessId == 0) return;
  kill(pi.ProcessId, SIGKILL);
  int st;
  // SIGKILL cannot be caught, so this waits for the end and reaps the child; a signal that
  // interrupts the wait only repeats it.
  while (waitpid(pi.ProcessId, &st, 0) < 0 && errno == EINTR) {
  }
  pi = TProcessInformation{};
}

bool ProgramEnded(TProcessInformation& pi, uint32_t& exitCode) {
  ReapReleasedPrograms();
  if (pi.ProcessId == 0) {
    // No program counts as ended, with code 1.
    exitCode = 1;
    return true;
  }
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pi.ProcessId, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    exitCode = kStillActive;
    return false;
  }
  // `exitCode` is not set in this case and `pi` keeps its id.
  if (r < 0) return false;  // the state cannot be read
  exitCode = ExitCodeOf(st);
  // Once reaped, the id may be given to another process, so it must not be kept.
  pi = TProcessInformation{};
  return true;
}

bool WaitForProgram(TProcessInformation& pi, uint32_t& exitCode) {
  if (pi.ProcessId == 0) {
    exitCode = 1;
    return true;
  }
  int st = 0;
  pid_t r;
  do {
    // Without WNOHANG this blocks until the program ends, unlike ProgramEnded.
    r = waitpid(pi.ProcessId, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  exitCode = ExitCodeOf(st);
  pi = TProcessInformation{};
  return true;
}

}  // namespace kv
