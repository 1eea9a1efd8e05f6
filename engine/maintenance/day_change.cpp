/*
 * Acts when the whole day number of the clock differs from OldNowAccount and returns at once
 * otherwise. On a new day it clears the message counters, zeroes the account pairs whose start day
 * equals today's day of the month, and writes each changed record to its devices row when
 * connected. OldNowAccount is stored last, which closes the day for later calls.
 */
#include "engine/maintenance/day_change.h"

#include <cmath>

#include "engine/alerts/alert_rows.h"
#include "engine/core/engine_context.h"
#include "platform/datetime.h"
#include "platform/numtext.h"

namespace kv {

std::string AccountsUpdateSql(const THist& h) {
  return "UPDATE devices SET rx_account=" + FormatInt(h.RxAccount) +
         ",tx_account=" + FormatInt(h.TxAccount) + ",rx_account_alt=" + FormatInt(h.RxAccount_alt) +
         ",tx_account_alt=" + FormatInt(h.TxAccount_alt) +
         ",rx_account_alt2=" + FormatInt(h.RxAccount_alt2) +
         ",tx_account_alt2=" + FormatInt(h.TxAccount_alt2) + " WHERE device_id=" + FormatUInt(h.id);
}

void HandleDayChange(TEngineContext& t) {
  const TDateTime now = Now();
  const auto d = static_cast<int32_t>(std::floor(now));
  if (d == t.OldNowAccount) return;
  ResetMessageCounters(t);
  int year, month, dom;
  DecodeDate(now, year, month, dom);
  TEngineTables& tb = t.Tables;
  for (THist& h : tb.Hist) {
    // The sign test comes first: cast to size_t, -1 would become a huge index.
    if (h.IdxMain < 0 || static_cast<size_t>(h.IdxMain) >= tb.MainDb.size()) continue;
    const TMainDbRec& dev = tb.MainDb[static_cast<size_t>(h.IdxMain)];
    // One flag for three SIMs, so a record with several resets is written once.
    bool reset = false;
    if (dev.accounting_start == dom) {
      h.RxAccount = h.TxAccount = 0;
      reset = true;
    }
    if (dev.accounting_start_alt == dom) {
      h.RxAccount_alt = h.TxAccount_alt = 0;
      reset = true;
    }
    if (dev.accounting_start_alt2 == dom) {
      h.RxAccount_alt2 = h.TxAccount_alt2 = 0;
      reset = true;
    }
    if (!reset || !t.Db.DBThreadPripojena) continue;
    t.Db.Write(AccountsUpdateSql(h), true);
  }
  t.OldNowAccount = d;
}

}  // namespace kv
