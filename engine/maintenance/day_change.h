// The first scan turn of a new calendar day: message counters cleared, traffic accounts of
// the SIMs whose accounting day has come restarted.
//
// Thread rule: engine thread only.
#pragma once

namespace kv {

struct TEngineContext;

// Every turn of the scanning state; nothing while the day is unchanged.
void HandleDayChange(TEngineContext& t);

}  // namespace kv
