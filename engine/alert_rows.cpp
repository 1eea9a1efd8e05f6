/*
 * Gives the TMainThread forms of the alert-row calls: adding rows has no effect, the counter
 * searches give -1, and only ResetMessageCounters changes shared state, the two counter lists in
 * t.Tables.
 */
#include "engine/alert_rows.h"

#include "engine/main_thread.h"

namespace kv {

void AddEventRows(TMainThread&, int32_t, const std::string&, int32_t, int32_t, const std::string&) {
}

void AddSystemEventRows(TMainThread&, int32_t, const std::string&) {}

bool ApplyMessageLimits(TMainThread&, std::string& emailMark, std::string& smsMark, int32_t) {
  // Marks "0" and "1" give true; neither mark is changed here.
  return emailMark == "1" || smsMark == "1";
}

int32_t FindMailCounter(const TMainThread&, int32_t) {
  return -1;
}
int32_t FindSmsCounter(const TMainThread&, int32_t) {
  return -1;
}

std::string CompanyOfUser(const TMainThread&, const std::string&) {
  return "";
}

void ResetMessageCounters(TMainThread& t) {
  // The entries stay in both lists; only count and alarm mark start over.
  for (TWatchWarning& w : t.Tables.MailCounters) w.Num = 0, w.Alarm = false;
  for (TWatchWarning& w : t.Tables.SmsCounters) w.Num = 0, w.Alarm = false;
}

std::string EventMessageText(int32_t, const std::string& companyMessage,
                             const std::string& identification, const std::string&) {
  return companyMessage + ":" + identification;
}

std::string UnescapeStoredMessage(const std::string& message) {
  return message;
}

}  // namespace kv
