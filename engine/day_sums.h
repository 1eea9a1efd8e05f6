// Today's running sums of every device rebuilt from today's rows of table stats when the
// engine starts during a day.
//
// Thread rule: engine thread only.
#pragma once

namespace kv {

class TMainThread;

// True when the database connection could be made.
bool RebuildDaySums(TMainThread& t);

}  // namespace kv
