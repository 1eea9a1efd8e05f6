/*
 * Gives the four entry points empty bodies, so each returns without touching its arguments.
 */
#include "engine/maintenance.h"

#include "engine/main_thread.h"

namespace kv {

void MonthlyMaintenance(TMainThread&, std::vector<std::string>&, TDateTime) {}

void CheckMissingAvailability(TMainThread&) {}

void ReadConvAvailTime(TMainThread&) {}

void StartAvailConversion(TMainThread&) {}

}  // namespace kv
