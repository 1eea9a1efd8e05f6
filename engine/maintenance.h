// The monthly maintenance and the start of the availability conversion.
//
// Thread rule: engine thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/datetime.h"

namespace kv {

class TMainThread;

// Called by RunBackup on day 1 when the free space allowed it.
void MonthlyMaintenance(TMainThread& t, std::vector<std::string>& files, TDateTime now);
// Once when monitoring starts, after the rebuild of the day sums.
void CheckMissingAvailability(TMainThread& t);
// Every 61 s while ConvAvailActive, in this order.
void ReadConvAvailTime(TMainThread& t);
void StartAvailConversion(TMainThread& t);

}  // namespace kv
