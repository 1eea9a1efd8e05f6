// Date-time values and the tick count.
//
// A TDateTime is the number of days since 30 December 1899, local time, with the time of day
// as the fraction; the arithmetic of the engine relies on that form (one second is 1/86400).
// The tick count is milliseconds of the monotonic clock cut to 32 bits: it wraps after about
// 49.7 days, and TicksBetween measures across the wrap.
//
// All "now" values come from the current Clock, which tests can replace with a ManualClock
// to drive timing rules without sleeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kv {

using TDateTime = double;

constexpr double kOneSecond = 1.0 / 86400.0;
constexpr double kOneMillisecond = 1.0 / 86400000.0;

// The source of "now" for the whole program. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TDateTime Now() const = 0;       // local time
  virtual uint32_t TickCount() const = 0;  // ms, wraps at 2^32
};

// The real clock: the system's local time and CLOCK_MONOTONIC.
class SystemClock : public Clock {
 public:
  TDateTime Now() const override;
  uint32_t TickCount() const override;
};

// A clock that only moves when told to; both the date-time and the tick count advance together.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TDateTime start = 45000.0, uint32_t ticks = 0)
      : now_ms_(static_cast<int64_t>(start * 86400000.0 + 0.5)), ticks_(ticks) {}
  TDateTime Now() const override { return now_ms_.load() / 86400000.0; }
  uint32_t TickCount() const override { return ticks_.load(); }
  void Advance(int64_t ms) {
    now_ms_ += ms;
    ticks_ += static_cast<uint32_t>(ms);
  }
  void Set(TDateTime t) { now_ms_ = static_cast<int64_t>(t * 86400000.0 + 0.5); }
  void SetTicks(uint32_t t) { ticks_ = t; }

 private:
  std::atomic<int64_t> now_ms_;
  std::atomic<uint32_t> ticks_;
};

// Replaces the program's clock (nullptr restores the system clock). The clock must outlive its
// use; tests set it before starting threads.
void SetClock(const Clock* clock);
const Clock& CurrentClock();

TDateTime Now();
TDateTime Date();  // today at midnight
uint32_t GetTickCount();

// Milliseconds from `start` to `end` of the tick count, correct across one wrap.
uint32_t TicksBetween(uint32_t start, uint32_t end);

// Date and time parts. Encode functions do not validate beyond what the calendar needs;
// TryEncodeDate returns false for impossible dates.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime t, int& year, int& month, int& day);
void DecodeTime(TDateTime t, int& hour, int& min, int& sec, int& msec);
TDateTime DateOf(TDateTime t);  // midnight of that day
TDateTime TimeOf(TDateTime t);  // fraction only
// Day of the week, 1 = Sunday .. 7 = Saturday (as the Windows helper).
int DayOfWeek(TDateTime t);
int DaysInMonth(int year, int month);

// Conversion to and from Unix time (seconds since 1970 UTC) through the local time zone.
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime t);

// "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD", the forms of SQL date-time literals.
std::string FormatSqlDateTime(TDateTime t);
std::string FormatSqlDate(TDateTime t);

// The locale's short date and long time ("%x %X"); the time part is left out only when the
// value is exactly midnight. Used for log lines.
std::string FormatLocaleDateTime(TDateTime t);

// RFC 822 date for mail headers, e.g. "Thu, 31 Dec 2026 08:30:00 +0100" (local offset).
std::string FormatRfc822(TDateTime t);

// Blocks the calling thread for `ms` milliseconds of real time.
void Sleep(uint32_t ms);

}  // namespace kv
