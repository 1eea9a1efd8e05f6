#include "engine/mac_conflicts.h"

#include "engine/main_thread.h"

namespace kv {

int32_t DeviceIndexOfMac(TMainThread& t, const std::string& mac) {
  TEngineTables& tb = t.Tables;
  if (tb.MacIndexVersion != tb.MainDbVersion || tb.MacIndexSize != tb.MainDb.size()) {
    tb.MacIndex.clear();
    for (size_t i = 0; i < tb.MainDb.size(); ++i)
      if (!tb.MainDb[i].mac.empty()) tb.MacIndex.emplace(tb.MainDb[i].mac, static_cast<int32_t>(i));
    tb.MacIndexVersion = tb.MainDbVersion;
    tb.MacIndexSize = tb.MainDb.size();
  }
  auto it = tb.MacIndex.find(mac);
  return it == tb.MacIndex.end() ? -1 : it->second;
}

std::string MacBytesToText(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size() * 3);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i > 0) out += ':';
    const auto b = static_cast<unsigned char>(raw[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

void SendMacConflictNotice(TMainThread&) {}

}  // namespace kv
