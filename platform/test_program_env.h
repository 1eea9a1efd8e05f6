// Test helpers: what a test of a program's units sets up, in one place and undone in order.
//  - ScopedProgramFolder: the program folder (where logs, settings and crash reports go)
//    points at a given folder while the object lives;
//  - ScopedClock: a given clock (a ManualClock) is the program's clock while the object lives;
//  - TestProgramEnv: both at once, with a fresh scratch folder and a ManualClock of its own.
// Make them before any thread of the test starts, as SetClock and SetProgramFolder ask.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"

namespace kv {

class ScopedProgramFolder {
 public:
  explicit ScopedProgramFolder(const std::string& folder) { SetProgramFolder(folder); }
  ~ScopedProgramFolder() { SetProgramFolder(""); }
  ScopedProgramFolder(const ScopedProgramFolder&) = delete;
  ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;
};

class ScopedClock {
 public:
  explicit ScopedClock(const Clock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

class TestProgramEnv {
 public:
  explicit TestProgramEnv(TDateTime start = 45000.0, uint32_t ticks = 0)
      : clock(start, ticks), folder_(tmp.Path()), clockScope_(clock) {}

  ScopedTempFolder tmp;  // the program folder
  ManualClock clock;     // the program's clock

 private:
  ScopedProgramFolder folder_;
  ScopedClock clockScope_;
};

}  // namespace kv
