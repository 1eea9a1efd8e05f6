#include "platform/datetime.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace kv {

namespace {
const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{&kSystemClock};

// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Splits a value into whole days and milliseconds of the day, rounding to the millisecond.
void Split(TDateTime t, int64_t& days, int64_t& msOfDay) {
  int64_t totalMs = static_cast<int64_t>(std::llround(t * 86400000.0));
  days = totalMs >= 0 ? totalMs / 86400000 : -((-totalMs + 86399999) / 86400000);
  msOfDay = totalMs - days * 86400000;
}

struct tm ToTm(TDateTime t) {
  struct tm tmv {};
  int y, mo, d, h, mi, s, ms;
  DecodeDate(t, y, mo, d);
  DecodeTime(t, h, mi, s, ms);
  tmv.tm_year = y - 1900;
  tmv.tm_mon = mo - 1;
  tmv.tm_mday = d;
  tmv.tm_hour = h;
  tmv.tm_min = mi;
  tmv.tm_sec = s;
  tmv.tm_isdst = -1;
  return tmv;
}
}  // namespace

TDateTime SystemClock::Now() const {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm lt;
  localtime_r(&ts.tv_sec, &lt);
  int64_t days = DaysFromCivil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) + kUnixEpochDays;
  double ms = ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000.0 + ts.tv_nsec / 1000000;
  return static_cast<double>(days) + ms / 86400000.0;
}

uint32_t SystemClock::TickCount() const {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SetClock(const Clock* clock) {
  g_clock.store(clock ? clock : &kSystemClock);
}
const Clock& CurrentClock() {
  return *g_clock.load();
}
TDateTime Now() {
  return CurrentClock().Now();
}
TDateTime Date() {
  return DateOf(Now());
}
uint32_t GetTickCount() {
  return CurrentClock().TickCount();
}

uint32_t TicksBetween(uint32_t start, uint32_t end) {
  return end - start;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  out = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime t = 0;
  TryEncodeDate(year, month, day, t);
  return t;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  return ((hour * 60.0 + min) * 60.0 + sec + msec / 1000.0) / 86400.0;
}

void DecodeDate(TDateTime t, int& year, int& month, int& day) {
  int64_t days, ms;
  Split(t, days, ms);
  CivilFromDays(days - kUnixEpochDays, year, month, day);
}

void DecodeTime(TDateTime t, int& hour, int& min, int& sec, int& msec) {
  int64_t days, ms;
  Split(t, days, ms);
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int>(ms % 60);
  ms /= 60;
  min = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

TDateTime DateOf(TDateTime t) {
  int64_t days, ms;
  Split(t, days, ms);
  return static_cast<double>(days);
}

TDateTime TimeOf(TDateTime t) {
  int64_t days, ms;
  Split(t, days, ms);
  return ms / 86400000.0;
}

int DayOfWeek(TDateTime t) {
  int64_t days, ms;
  Split(t, days, ms);
  // 1899-12-30 was a Saturday (7).
  int64_t w = ((days % 7) + 7 + 6) % 7;  // 0 = Sunday
  return static_cast<int>(w) + 1;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
  time_t tt = static_cast<time_t>(unixSeconds);
  struct tm lt;
  localtime_r(&tt, &lt);
  int64_t days = DaysFromCivil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) + kUnixEpochDays;
  return static_cast<double>(days) + ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) / 86400.0;
}

int64_t DateTimeToUnix(TDateTime t) {
  struct tm tmv = ToTm(t);
  return static_cast<int64_t>(mktime(&tmv));
}

std::string FormatSqlDateTime(TDateTime t) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(t, y, mo, d);
  DecodeTime(t, h, mi, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

std::string FormatSqlDate(TDateTime t) {
  int y, mo, d;
  DecodeDate(t, y, mo, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  return buf;
}

std::string FormatLocaleDateTime(TDateTime t) {
  struct tm tmv = ToTm(t);
  int64_t days, ms;
  Split(t, days, ms);
  char buf[128];
  size_t n = strftime(buf, sizeof buf, ms == 0 ? "%x" : "%x %X", &tmv);
  return std::string(buf, n);
}

std::string FormatRfc822(TDateTime t) {
  struct tm tmv = ToTm(t);
  time_t tt = mktime(&tmv);  // normalises and fills tm_gmtoff for the local zone
  struct tm lt;
  localtime_r(&tt, &lt);
  static const char* kDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long off = lt.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDay[lt.tm_wday],
                lt.tm_mday, kMon[lt.tm_mon], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec,
                sign, off / 60, off % 60);
  return buf;
}

void Sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kv
