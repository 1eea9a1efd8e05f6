#include "engine/core/oid_table.h"

#include <cctype>
#include <charconv>
#include <mutex>
#include <vector>

#include "engine/core/globals.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/text.h"

namespace kv {

namespace {

// Where a kind's value goes: its Toid text and its ToidRec flag; none for kinds not stored
// this way.
struct TOidEntry {
  const char* oid;
  std::string Toid::*field;
  bool ToidRec::*flag;
};

const TOidEntry kOidTable[kOidKindCount + 1] = {
    {"", nullptr, nullptr},
    {"1.3.6.1.2.1.2.2.1.10.2", &Toid::rx, &ToidRec::rx},
    {"1.3.6.1.2.1.2.2.1.16.2", &Toid::tx, &ToidRec::tx},
    {"1.3.6.1.4.1.32473.4.2.0", &Toid::plmn, &ToidRec::plmn},
    {"1.3.6.1.4.1.32473.4.3.0", &Toid::cell, &ToidRec::cell},
    {"1.3.6.1.4.1.32473.4.4.0", &Toid::channel, &ToidRec::channel},
    {"1.3.6.1.4.1.32473.4.5.0", &Toid::level, &ToidRec::level},
    {"1.3.6.1.4.1.32473.4.6.0", &Toid::channel_n1, &ToidRec::channel_n1},
    {"1.3.6.1.4.1.32473.4.7.0", &Toid::level_n1, &ToidRec::level_n1},
    {"1.3.6.1.4.1.32473.4.8.0", &Toid::channel_n2, &ToidRec::channel_n2},
    {"1.3.6.1.4.1.32473.4.9.0", &Toid::level_n2, &ToidRec::level_n2},
    {"1.3.6.1.4.1.32473.4.10.0", &Toid::channel_n3, &ToidRec::channel_n3},
    {"1.3.6.1.4.1.32473.4.11.0", &Toid::level_n3, &ToidRec::level_n3},
    {"1.3.6.1.4.1.32473.4.12.0", &Toid::channel_n4, &ToidRec::channel_n4},
    {"1.3.6.1.4.1.32473.4.13.0", &Toid::level_n4, &ToidRec::level_n4},
    {"1.3.6.1.4.1.32473.4.14.0", &Toid::channel_n5, &ToidRec::channel_n5},
    {"1.3.6.1.4.1.32473.4.15.0", &Toid::level_n5, &ToidRec::level_n5},
    {"1.3.6.1.4.1.32473.4.16.0", &Toid::uptime, &ToidRec::uptime},
    {"1.3.6.1.4.1.32473.4.17.0", &Toid::connect, &ToidRec::connect},
    {"1.3.6.1.4.1.32473.4.18.0", &Toid::disconnect, &ToidRec::disconnect},
    {"1.3.6.1.4.1.32473.4.1.0", &Toid::status, &ToidRec::status},
    {"1.3.6.1.4.1.32473.5.1.10.0", &Toid::switch1, &ToidRec::switch1},
    {"1.3.6.1.2.1.2.2.1.6.1", &Toid::mac, &ToidRec::mac},
    {"1.3.6.1.2.1.1.1.0", &Toid::description, &ToidRec::description},
    {"1.3.6.1.2.1.1.6.0", &Toid::location, &ToidRec::location},
    {"1.3.6.1.4.1.32473.6.3.0", &Toid::sn, &ToidRec::sn},
    {"1.3.6.1.4.1.32473.6.4.0", &Toid::imei, &ToidRec::imei},
    {"1.3.6.1.4.1.32473.6.5.0", &Toid::esn, &ToidRec::esn},
    {"1.3.6.1.4.1.32473.4.21.0", nullptr, nullptr},  // 28: response time, into Odezva
    {"1.3.6.1.4.1.32473.4.22.0", &Toid::period, &ToidRec::period},
    {"1.3.6.1.4.1.32473.4.19.0", nullptr, nullptr},  // 30: SIM in use, into num_sim and Pref1
    {"1.3.6.1.4.1.32473.7.1.0", nullptr, nullptr},   // 31: GPS group, not stored
    {"1.3.6.1.4.1.32473.7.2.0", nullptr, nullptr},   // 32: latitude, converted
    {"1.3.6.1.4.1.32473.7.3.0", nullptr, nullptr},   // 33: longitude, converted
    {"1.3.6.1.4.1.32473.7.4.0", nullptr, nullptr},   // 34 .. 39: GPS group, not stored
    {"1.3.6.1.4.1.32473.7.5.0", nullptr, nullptr},
    {"1.3.6.1.4.1.32473.7.6.0", nullptr, nullptr},
    {"1.3.6.1.4.1.32473.7.7.0", nullptr, nullptr},
    {"1.3.6.1.4.1.32473.7.8.0", nullptr, nullptr},
    {"1.3.6.1.4.1.32473.7.9.0", nullptr, nullptr},
    {"1.3.6.1.4.1.32473.4.26.0", &Toid::signalq, &ToidRec::signalq},
    {"1.3.6.1.4.1.32473.3.3.0", &Toid::temp, &ToidRec::temp},
    {"1.3.6.1.4.1.32473.3.4.0", &Toid::voltage, &ToidRec::voltage},
    {"1.3.6.1.2.1.1.2.0", &Toid::uni_oid, &ToidRec::uni_oid},
};

constexpr size_t kModelCount = kLastModelIndex - kFirstModelIndex + 1;

// The model names in use, by the last arc of the sysObjectID (2 .. 38), under their lock.
struct TModelNames {
  std::mutex lock;
  std::vector<std::string> names;
  TModelNames() {
    for (int32_t i = kFirstModelIndex; i <= kLastModelIndex; ++i)
      names.push_back(DefaultModelName(i));
  }
};

TModelNames& Models() {
  static TModelNames models;
  return models;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number read strictly: optional sign, digits, optional "." and digits, at least one
// digit, nothing else. On failure `errorPos` is the 1-based position of the first character
// that breaks the form (one past the end when the text ends too early).
bool ReadStrictDecimal(std::string_view s, double& out, size_t& errorPos) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (i < s.size() || digits == 0) {
    errorPos = i + 1;
    return false;
  }
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  auto r = std::from_chars(body.data(), body.data() + body.size(), out, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    errorPos = 1;
    return false;
  }
  return true;
}

}  // namespace

std::string_view OidOfKind(int32_t kind) {
  if (kind < 1 || kind > kOidKindCount) return {};
  return kOidTable[kind].oid;
}

int32_t OidKindOf(std::string_view oid) {
  for (int32_t k = 1; k <= kOidKindCount; ++k)
    if (oid == kOidTable[k].oid) return k;
  return -1;
}

TOidField OidFieldOfKind(int32_t kind) {
  if (kind < 1 || kind > kOidKindCount) return {};
  return {kOidTable[kind].field, kOidTable[kind].flag};
}

std::string DefaultModelName(int32_t index) {
  if (index < kFirstModelIndex || index > kLastModelIndex) return {};
  // "CR" for cellular router, then the arc; the generation marker after the first model.
  std::string name = std::string("CR-") + (index < 10 ? "0" : "") + IntToStr(index);
  if (index > kFirstModelIndex) name += index <= 20 ? " V2" : " V3";
  return name;
}

std::string ModelName(int32_t index) {
  if (index < kFirstModelIndex || index > kLastModelIndex) return {};
  TModelNames& m = Models();
  std::lock_guard<std::mutex> g(m.lock);
  return m.names[static_cast<size_t>(index - kFirstModelIndex)];
}

std::string FirstModelName() {
  return ModelName(kFirstModelIndex);
}

std::string ModelNamesPath() {
  return ProgramFolder() + "models.ini";
}

void ReadModelNames() {
  std::vector<std::string> names;
  names.reserve(kModelCount);
  const bool file = FileExists(ModelNamesPath());
  TIniFile ini(ModelNamesPath());
  for (int32_t i = kFirstModelIndex; i <= kLastModelIndex; ++i) {
    std::string name = file ? Trim(ini.ReadString("Models", IntToStr(i), "")) : std::string();
    names.push_back(name.empty() ? DefaultModelName(i) : name);
  }
  TModelNames& m = Models();
  std::lock_guard<std::mutex> g(m.lock);
  m.names.swap(names);
}

std::string ModelFromObjectId(std::string_view oid) {
  if (oid.size() <= 20) return {};
  return ModelName(StrToIntDef(oid.substr(20), 0));
}

void SplitDescription(std::string_view description, std::string& model, std::string& version) {
  model.clear();
  version.clear();
  const size_t n = description.size();
  // A matcher run from the end for digit "." digit "." digit: state 1 waits for a "." that is
  // followed by a digit, 2 needs a digit, 3 a ".", 4 a digit to succeed.
  int state = 1;
  for (size_t k = n; k-- > 0;) {
    char c = description[k];
    switch (state) {
      case 1:
        if (c == '.' && k + 1 < n && IsDigit(description[k + 1])) state = 2;
        break;
      case 2:
        state = IsDigit(c) ? 3 : 1;
        break;
      case 3:
        state = c == '.' ? 4 : 1;
        break;
      case 4:
        if (IsDigit(c)) {
          version = std::string(description.substr(k));
          if (k > 0) model = std::string(description.substr(0, k - 1));
          return;
        }
        state = 1;
        break;
    }
  }
}

int32_t FirmwareVersionNumber(std::string_view version) {
  if (version.size() < 5) return 0;
  std::string digits{version[0], version[2], version[4]};
  int32_t v = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool GpsToDecimal(std::string_view text, std::string& result) {
  const bool log = LogThread.load(std::memory_order_acquire);
  if (text.size() < 3) {
    if (log) WriteTrapLog("Err format gps:" + std::string(text));
    result = "N/A";
    return false;
  }
  bool ok = true;
  const char hemisphere = text.back();
  const bool negative = hemisphere != 'N' && hemisphere != 'E';
  std::string_view body = text.substr(0, text.size() - 1);
  // Degrees are the characters before the two digits of whole minutes; with no "." at all
  // the degrees are empty and the reading fails.
  size_t dot = body.find('.');
  size_t split = dot == std::string_view::npos ? 0 : (dot >= 2 ? dot - 2 : 0);
  std::string_view degreesText = body.substr(0, split);
  std::string_view minutesText = body.substr(split);
  double minutes = 0, degrees = 0;
  size_t pos = 0;
  if (!ReadStrictDecimal(minutesText, minutes, pos)) {
    if (log) WriteTrapLog("Err format gps - code :" + IntToStr(pos) + " val=" + std::string(text));
    ok = false;
    minutes = 0;
  }
  if (!ReadStrictDecimal(degreesText, degrees, pos)) {
    if (log) WriteTrapLog("Err format gps - code :" + IntToStr(pos) + " val=" + std::string(text));
    ok = false;
    degrees = 0;
  }
  char buf[64];
  auto r =
      std::to_chars(buf, buf + sizeof buf, degrees + minutes / 60.0, std::chars_format::fixed, 15);
  result = (negative ? "-" : "") + std::string(buf, r.ec == std::errc() ? r.ptr : buf);
  return ok;
}

}  // namespace kv
