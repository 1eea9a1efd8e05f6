// The first scan turn of a new calendar day: message counters cleared, traffic accounts of
// the SIMs whose accounting day has come restarted.
//
// Thread rule: engine thread only.
#pragma once

#include <string>

namespace kv {

struct TEngineContext;
struct THist;

// The update of a device's six account counters to the record's values.
std::string AccountsUpdateSql(const THist& h);

// Every turn of the scanning state; nothing while the day is unchanged.
void HandleDayChange(TEngineContext& t);

}  // namespace kv
