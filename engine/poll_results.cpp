#include "engine/poll_results.h"

#include "engine/globals.h"
#include "engine/main_thread.h"

namespace kv {

// Until the result processing is built, a finished record only ends its poll: the count of
// polls (answered ones), the device's poll no longer under way, the record taken back.
void ProcessResult(TMainThread& t, TSnmpThread& record, uint16_t, uint16_t, uint16_t, TDateTime) {
  if (!record.Valid.load(std::memory_order_acquire) ||
      record.Active.load(std::memory_order_acquire))
    return;
  if (!record.TimeOut && !record.Trap) PollsHandled.fetch_add(1, std::memory_order_acq_rel);
  auto& hist = t.Tables.Hist;
  if (record.IdxHistDb >= 0 && static_cast<size_t>(record.IdxHistDb) < hist.size()) {
    THist& h = hist[static_cast<size_t>(record.IdxHistDb)];
    if (h.MonitorActiv) {
      h.MonitorActiv = false;
      if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
    }
  }
  record.Valid.store(false, std::memory_order_release);
}

}  // namespace kv
