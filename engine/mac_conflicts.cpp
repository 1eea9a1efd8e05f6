#include "engine/mac_conflicts.h"

#include "engine/main_thread.h"

namespace kv {

std::string MacConflictFileName() {
  return "";
}
std::string MacConflictFileNameOf(uint16_t, uint16_t, uint16_t) {
  return "";
}
void AppendMacConflict(const std::string&, const std::string&, const std::string&,
                       const std::string&) {}
int32_t DeviceIndexOfMac(const TMainThread&, const std::string&) {
  return -1;
}
std::string MacBytesToText(const std::string&) {
  return "";
}
void DeleteOldMacConflictFiles() {}
void SendMacConflictNotice(TMainThread&) {}
bool QueueMacConflictSms(const std::string&, const std::string&, const std::string&,
                         const std::string&) {
  return false;
}

}  // namespace kv
