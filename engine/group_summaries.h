// The group summaries: one row of table summary per group and report period.
//
// Thread rule: engine thread only.
#pragma once

namespace kv {

class TMainThread;

// Once per tick of the timed jobs.
void WriteGroupSummaries(TMainThread& t);

}  // namespace kv
