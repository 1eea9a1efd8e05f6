/*
 * Moves statements from the engine thread to the database through a turn batch, a spool bounded in
 * bytes, and rounds taken from the spool's front. EndTurn fills the spool, Execute takes a round
 * from it, WriteRound sends that round, and PutBack returns what a lost connection left over. The
 * mutex covers the spool, its byte count, the probe numbers and the reports, while Away reads two
 * atomics so that it needs no lock. Bytes are added and subtracted at every move in or out of the
 * spool, always before the statement is moved from or erased.
 */
#include "engine/core/db_writer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "platform/inifile.h"
#include "platform/logfiles.h"
#include "platform/numtext.h"
#include "platform/settings.h"

namespace kv {

namespace {

constexpr const char kStatsInsert[] = "INSERT INTO stats (";
constexpr const char kValues[] = " VALUES ";

// A plain kept `stats` row, which a round merges with the others of its column list into one
// multi-row INSERT; `cut` gets where " VALUES " begins.
bool MergeableStats(const TDbStatement& s, size_t& cut) {
  // A statement with any follow-up text stays alone: in a joined INSERT the server's answer covers
  // all rows together, so a rule belonging to one row could not be applied.
  if (!s.keep || !s.otherwise.empty() || !s.ifNoRow.empty() || !s.singly.empty()) return false;
  if (s.sql.rfind(kStatsInsert, 0) != 0) return false;
  cut = s.sql.find(kValues);
  return cut != std::string::npos;
}

// Rounds to the nearest second: 5499 ms gives 5 and 5500 ms gives 6.
std::string Seconds(uint64_t ms) {
  return FormatUInt(static_cast<uint32_t>((ms + 500) / 1000));
}

}  // namespace

size_t ReadSpoolBytes() {
  TIniFile ini(IniFilePath());
  int64_t v = 0;
  // A missing key reads as an empty text, which is no number; that, zero and negative values all
  // fall through to the default, so the bound never becomes 0, which would drop every statement.
  if (StrictToInt64(ini.ReadString("Database", "SpoolBytes", ""), v) && v > 0)
    return static_cast<size_t>(v);
  return static_cast<size_t>(SettingDefaultInt(SettingsProgram::Engine, "Database", "SpoolBytes"));
}

TDbWriter::TDbWriter(size_t spoolBytes, int compression)
    : TThread("TDbWriter"), bound_(spoolBytes) {
  // Set here because the connection is opened only later, by Execute on the writer thread.
  db_.CompressionOverride = compression;
}

TDbWriter::~TDbWriter() {
  // The thread uses this object's members, so it must have ended before they are destroyed. With a
  // bound of 0 it gets no time to empty the spool; after an earlier Stop this call returns at
  // once.
  Stop(0);
}

uint64_t TDbWriter::NowMs() {
  using namespace std::chrono;
  // Never 0, which means "no round".
  return static_cast<uint64_t>(
             duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
         1;
}

void TDbWriter::Add(TDbStatement statement) {
  turn_.push_back(std::move(statement));
}

// The start is loaded once and before the clock is read, so the difference cannot go below zero on
// the steady clock, and a round that ends in between cannot turn the start into 0 halfway through
// the test.
bool TDbWriter::Away() const {
  if (lost_.load(std::memory_order_acquire)) return true;
  const uint64_t start = roundStartMs_.load(std::memory_order_acquire);
  return start != 0 && NowMs() - start > kStallMs;
}

void TDbWriter::EndTurn() {
  const bool away = Away();
  const uint64_t start = roundStartMs_.load(std::memory_order_acquire);
  // A lost connection is reported by the writer thread, so only a stall is logged here, and
  // stallLogged_ limits it to one line until a turn ends with the writer no longer away.
  if (away && !lost_.load(std::memory_order_acquire) && !stallLogged_) {
    WriteLog("DB writer: no answer from the server for " + Seconds(NowMs() - start) +
             " s, statements kept in the spool");
    stallLogged_ = true;
  } else if (!away) {
    stallLogged_ = false;
  }
  if (turn_.empty()) return;
  {
    std::lock_guard<std::mutex> lk(m_);
    for (TDbStatement& s : turn_) {
      // The spooled mark stays with the statement, so PutBack does not count it a second time and
      // WriteRound can later count it as replayed.
      if (away && s.keep && !s.spooled) {
        s.spooled = true;
        counts_.spooled.fetch_add(1, std::memory_order_relaxed);
      }
      // Bytes() has to be read before the move empties the statement; otherwise the total would
      // drift from what the spool holds.
      spoolBytes_ += s.Bytes();
      spool_.push_back(std::move(s));
    }
    EnforceBound();
  }
  turn_.clear();
  wake_.notify_one();
}

void TDbWriter::EnforceBound() {
  // A single statement larger than the whole bound is dropped too, since the loop stops only when
  // the total fits or the spool is empty. The count is kept for one summary line later instead of
  // a line per statement.
  while (spoolBytes_ > bound_ && !spool_.empty()) {
    spoolBytes_ -= spool_.front().Bytes();
    spool_.pop_front();
    ++droppedUnlogged_;
    counts_.dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

bool TDbWriter::CatchUp(uint32_t boundMs) {
  EndTurn();
  // Tested after EndTurn, so the turn's writes are handed over even when the caller is told to
  // give up.
  if (Away()) return false;
  std::unique_lock<std::mutex> lk(m_);
  // Each call waits for its own number. If ping 4 is in flight when this call takes number 5, the
  // end of ping 4 does not satisfy it, because that ping may have been sent before this turn's
  // statements were written.
  const uint64_t probe = ++probeWanted_;
  wake_.notify_one();
  // busy_ is needed beside the empty spool: the statements of a round leave the spool before they
  // are written.
  auto caughtUp = [&] { return spool_.empty() && !busy_ && probeDone_ >= probe; };
  auto roundWaits = [&] {
    const uint64_t start = roundStartMs_.load(std::memory_order_acquire);
    return start != 0 && NowMs() - start > kCatchUpRoundMs;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!caughtUp() && !lost_.load(std::memory_order_acquire) && !stopping_ && !roundWaits()) {
    // Woken by each round's end; looks at the round in flight every 100 ms.
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    done_.wait_for(lk, std::min<std::chrono::steady_clock::duration>(
                           end - now, std::chrono::milliseconds(100)));
  }
  // lost_ is tested again because the connect step of Execute also empties the spool of statements
  // that are not kept and marks the probes done when the server cannot be reached.
  return caughtUp() && !lost_.load(std::memory_order_acquire);
}

void TDbWriter::TakeReports(std::vector<std::string>& mails,
                            std::vector<uint32_t>& dayRowsMissing) {
  std::lock_guard<std::mutex> lk(m_);
  // Swapping under the lock keeps the hold short. Whatever the caller's lists held before the call
  // is discarded by the clear, not delivered.
  mails.swap(mails_);
  mails_.clear();
  dayRowsMissing.swap(dayRowsMissing_);
  dayRowsMissing_.clear();
}

// The counters are loaded one after another without the lock, so a round that ends meanwhile may
// show in some and not in others.
TDbWriter::TCounts TDbWriter::Counts() const {
  TCounts c;
  c.written = counts_.written.load(std::memory_order_relaxed);
  c.spooled = counts_.spooled.load(std::memory_order_relaxed);
  c.replayed = counts_.replayed.load(std::memory_order_relaxed);
  c.dropped = counts_.dropped.load(std::memory_order_relaxed);
  c.refused = counts_.refused.load(std::memory_order_relaxed);
  c.roundTrips = counts_.roundTrips.load(std::memory_order_relaxed);
  return c;
}

// Leaves out the round in flight, whose bytes were subtracted when it was taken.
size_t TDbWriter::SpoolBytes() const {
  std::lock_guard<std::mutex> lk(m_);
  return spoolBytes_;
}

void TDbWriter::Stop(uint32_t boundMs) {
  if (stopped_) return;
  stopped_ = true;
  EndTurn();
  std::deque<TDbStatement> left;
  {
    std::unique_lock<std::mutex> lk(m_);
    stopping_ = true;
    wake_.notify_all();
    // Ends early when everything is written, when the thread has left its loop, or when it was
    // never started and so nobody would empty the spool.
    done_.wait_for(lk, std::chrono::milliseconds(boundMs),
                   [&] { return (spool_.empty() && !busy_) || exited_ || !Started(); });
    // Given up: a new connection is not tried, and the round in flight is cut off.
    giveUp_.store(true, std::memory_order_release);
    // giveUp_ is set first, so that when the cut-off query fails the writer finds MayConnect false
    // and does not open a new connection. Without the shutdown a writer blocked on a silent server
    // could hold up WaitFor below.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    wake_.notify_all();
  }
  Terminate();
  if (Started()) WaitFor();
  // Only after WaitFor, because until then the connection belongs to the writer thread.
  db_.CloseDatabase();
  {
    std::lock_guard<std::mutex> lk(m_);
    left.swap(spool_);
    spoolBytes_ = 0;
  }
  if (droppedUnlogged_ > 0)
    WriteLog("DB spool full: the " + FormatUInt(droppedUnlogged_) + " oldest statements dropped");
  droppedUnlogged_ = 0;
  size_t notWritten = 0;
  for (const TDbStatement& s : left) {
    if (!s.keep) continue;
    WriteLog("ERR " + s.sql);
    ++notWritten;
  }
  if (notWritten > 0)
    WriteLog("DB writer: " + FormatUInt(notWritten) + " statements not written at the stop");
}

void TDbWriter::PutBack(std::deque<TDbStatement>& work) {
  // Walks backwards because each statement goes to the front: with A, B, C in work and D in the
  // spool, C, B and A are pushed in turn and the spool reads A, B, C, D.
  for (auto it = work.rbegin(); it != work.rend(); ++it) {
    if (!it->keep) {
      if (it->errLine) WriteLog("ERR " + it->sql);
      continue;
    }
    if (!it->spooled) {
      it->spooled = true;
      counts_.spooled.fetch_add(1, std::memory_order_relaxed);
    }
    spoolBytes_ += it->Bytes();
    spool_.push_front(std::move(*it));
  }
  work.clear();
  // If the spool is now over its bound, the statements just put back are the first to go, as they
  // are the oldest.
  EnforceBound();
}

void TDbWriter::CountWritten(size_t n) {
  counts_.written.fetch_add(n, std::memory_order_relaxed);
  if (replaying_) replayWritten_ += n;
}

void TDbWriter::CountRefused(size_t n) {
  counts_.refused.fetch_add(n, std::memory_order_relaxed);
  if (replaying_) replayRefused_ += n;
}

bool TDbWriter::WriteRound(std::deque<TDbStatement>& work) {
  struct TUnit {
    std::string sql;
    std::vector<size_t> items;
  };
  // Each pass settles every unit before the first failure and, unless the connection is lost, the
  // failed one as well. So work shrinks each time and the loop ends.
  while (!work.empty()) {
    // The round: one text per statement, the stats rows of one column list joined.
    std::vector<TUnit> units;
    std::unordered_map<std::string, size_t> statsUnit;
    for (size_t i = 0; i < work.size(); ++i) {
      const TDbStatement& s = work[i];
      size_t cut = 0;
      // "INSERT INTO stats (a) VALUES (1)" followed by the same with (2) becomes one unit ending
      // in "VALUES (1),(2)". The joined row takes the place of the first row with its column list,
      // ahead of other statements that stood between them.
      if (MergeableStats(s, cut)) {
        std::string columns = s.sql.substr(0, cut);
        auto it = statsUnit.find(columns);
        if (it != statsUnit.end()) {
          TUnit& u = units[it->second];
          u.sql += ',';
          u.sql.append(s.sql, cut + sizeof(kValues) - 1, std::string::npos);
          u.items.push_back(i);
          continue;
        }
        statsUnit.emplace(std::move(columns), units.size());
      }
      units.push_back({s.sql, {i}});
    }
    std::string query;
    for (const TUnit& u : units) {
      // The separator goes between texts only, so the query holds exactly units.size() statements,
      // the number ExecBatch is given.
      if (!query.empty()) query += ";\n";
      query += u.sql;
    }
    std::vector<int32_t> affected;
    size_t ok = 0;
    if (db_.DBThreadPripojena && db_.MyDBThread) {
      counts_.roundTrips.fetch_add(1, std::memory_order_relaxed);
      ok = db_.MyDBThread->ExecBatch(query, units.size(), affected);
    }
    std::vector<bool> done(work.size(), false);
    std::vector<TDbStatement> heartbeatInserts;
    size_t written = 0;
    // ok is the count of units that succeeded from the front. With five units and ok = 2, units 0
    // and 1 are done, unit 2 is run again alone, and units 3 and 4 go into the next pass.
    for (size_t k = 0; k < ok; ++k) {
      for (size_t i : units[k].items) {
        done[i] = true;
        if (work[i].spooled) counts_.replayed.fetch_add(1, std::memory_order_relaxed);
      }
      written += units[k].items.size();
      const TDbStatement& first = work[units[k].items.front()];
      // An UPDATE that touched no row gets its INSERT later. Looking at the first item is enough,
      // since a unit with several items holds only rows without such a text.
      if (!first.ifNoRow.empty() && k < affected.size() && affected[k] == 0) {
        TDbStatement insert;
        insert.sql = first.ifNoRow;
        heartbeatInserts.push_back(std::move(insert));
      }
    }
    CountWritten(written);

    std::deque<TDbStatement> left;
    bool lost = false;
    if (ok < units.size()) {
      // The failed statement alone, by its rule; the round goes on after it.
      const TUnit& u = units[ok];
      TDbStatement failed;
      // A joined INSERT is rebuilt with its rows as single statements, so that one bad row need
      // not cost the others.
      if (u.items.size() > 1) {
        failed.sql = u.sql;
        failed.keep = true;
        for (size_t i : u.items) failed.singly.push_back(work[i].sql);
      } else {
        failed = work[u.items.front()];
      }
      std::vector<TDbStatement> rest;
      bool dayRowMissing = false;
      const uint64_t refusedBefore = db_.Refused;
      const bool wrote = db_.RunStatement(failed, rest, dayRowMissing);
      // Refused is a running total, so the difference belongs to this statement alone. If 1 of 10
      // joined rows is refused, 9 count as written; the test two steps on keeps the unsigned
      // subtraction from wrapping.
      const size_t refused = static_cast<size_t>(db_.Refused - refusedBefore);
      if (dayRowMissing && failed.dayDevice != 0) {
        std::lock_guard<std::mutex> lk(m_);
        dayRowsMissing_.push_back(failed.dayDevice);
      }
      for (size_t i : u.items) done[i] = true;
      if (wrote) {
        for (size_t i : u.items)
          if (work[i].spooled) counts_.replayed.fetch_add(1, std::memory_order_relaxed);
        CountRefused(refused);
        CountWritten(u.items.size() > refused ? u.items.size() - refused : 0);
      } else {
        lost = true;
        // The remainder of the failed statement enters left before the untouched units are
        // appended below, which keeps the original order for PutBack.
        for (TDbStatement& r : rest) {
          r.spooled = failed.spooled;
          left.push_back(std::move(r));
        }
      }
    }
    for (const TDbStatement& insert : heartbeatInserts) {
      std::vector<TDbStatement> rest;
      bool missing = false;
      db_.RunStatement(insert, rest, missing);
    }
    {
      std::lock_guard<std::mutex> lk(m_);
      for (std::string& mail : db_.MailsForEngine) mails_.push_back(std::move(mail));
    }
    db_.MailsForEngine.clear();
    for (size_t i = 0; i < work.size(); ++i)
      if (!done[i]) left.push_back(std::move(work[i]));
    work.swap(left);
    if (lost) return false;
  }
  return true;
}

void TDbWriter::Execute() {
  while (true) {
    // Connected first: a lost connection is opened again every kRetryMs while there is
    // something to write.
    if (!db_.DBThreadPripojena || !db_.MyDBThread) {
      bool pending;
      {
        std::lock_guard<std::mutex> lk(m_);
        // With no statement and no probe waiting, no connection is tried here.
        pending = !spool_.empty() || probeWanted_ > probeDone_;
      }
      if (giveUp_.load(std::memory_order_acquire)) break;
      if (pending && db_.ConnectDatabase()) {
        lost_.store(false, std::memory_order_release);
      } else if (pending) {
        // The exchange tells the first failed attempt from the repeats, and outage_ keeps the
        // start already noted when a round lost the connection.
        if (!lost_.exchange(true, std::memory_order_acq_rel) && !outage_) {
          outage_ = true;
          outageStartMs_ = NowMs();
        }
        std::unique_lock<std::mutex> lk(m_);
        // The statements that are not kept are not held for the server's return.
        std::deque<TDbStatement> keep;
        for (TDbStatement& s : spool_) {
          if (s.keep) {
            keep.push_back(std::move(s));
          } else {
            spoolBytes_ -= s.Bytes();
            if (s.errLine) WriteLog("ERR " + s.sql);
          }
        }
        spool_.swap(keep);
        probeDone_ = probeWanted_;  // the read that asked fails: the writer is away
        done_.notify_all();
        // A stop waits here too: the server may come back within the stop's bound.
        wake_.wait_for(lk, std::chrono::milliseconds(kRetryMs),
                       [&] { return giveUp_.load(std::memory_order_acquire); });
        continue;
      }
    }
    if (outage_ && !lost_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lk(m_);
      WriteLog("DB writer: the server is back after " + Seconds(NowMs() - outageStartMs_) + " s, " +
               FormatUInt(spool_.size()) + " statements spooled");
      if (droppedUnlogged_ > 0)
        WriteLog("DB spool full: the " + FormatUInt(droppedUnlogged_) +
                 " oldest statements dropped");
      droppedUnlogged_ = 0;
      outage_ = false;
      replaying_ = true;
      replayWritten_ = replayRefused_ = 0;
    }

    std::deque<TDbStatement> work;
    {
      std::unique_lock<std::mutex> lk(m_);
      // stopping_ only ends the wait: a non-empty spool is still written round by round until it
      // is empty or giveUp_ is set.
      wake_.wait(lk, [&] { return !spool_.empty() || stopping_ || probeWanted_ > probeDone_; });
      if (giveUp_.load(std::memory_order_acquire)) break;
      if (spool_.empty() && probeWanted_ > probeDone_) {
        // Step 7: the ping, timed as a round.
        const uint64_t probe = probeWanted_;
        busy_ = true;
        socket_ = db_.MyDBThread ? db_.MyDBThread->Socket() : -1;
        const uint64_t pingStart = NowMs();
        roundStartMs_.store(pingStart, std::memory_order_release);
        lk.unlock();
        const bool answered = db_.MyDBThread && db_.MyDBThread->Ping() == 0;
        if (!answered) db_.CloseDatabase();  // opened again, as an outage, by the connect step
        lk.lock();
        if (answered && NowMs() - pingStart > kStallMs && !outage_) {
          WriteLog("DB writer: the server is back after " + Seconds(NowMs() - pingStart) + " s, " +
                   FormatUInt(spool_.size()) + " statements spooled");
          replaying_ = true;
          replayWritten_ = replayRefused_ = 0;
        }
        roundStartMs_.store(0, std::memory_order_release);
        socket_ = -1;
        busy_ = false;
        probeDone_ = probe;
        done_.notify_all();
        continue;
      }
      // Reached with an empty spool only when a stop woke the wait, so this is the normal end.
      if (spool_.empty()) break;
      size_t bytes = 0;
      while (!spool_.empty() &&
             (work.empty() || bytes + spool_.front().sql.size() <= kRoundBytes)) {
        bytes += spool_.front().sql.size();
        spoolBytes_ -= spool_.front().Bytes();
        work.push_back(std::move(spool_.front()));
        spool_.pop_front();
      }
      busy_ = true;
      socket_ = db_.MyDBThread ? db_.MyDBThread->Socket() : -1;
      roundStartMs_.store(NowMs(), std::memory_order_release);
    }
    const uint64_t start = roundStartMs_.load(std::memory_order_acquire);
    const bool ok = WriteRound(work);
    const uint64_t took = NowMs() - start;
    {
      std::lock_guard<std::mutex> lk(m_);
      roundStartMs_.store(0, std::memory_order_release);
      socket_ = -1;
      busy_ = false;
      if (!ok) {
        size_t kept = 0;
        for (const TDbStatement& s : work) kept += s.keep ? 1 : 0;
        if (!outage_) {
          outage_ = true;
          // A round that waited past the stall limit dates the outage from its own start: after 7
          // s of waiting the later "back after" line includes those 7 s. A quicker failure dates
          // it from now.
          outageStartMs_ = took > kStallMs ? start : NowMs();
          WriteLog("DB writer: connection lost, " + FormatUInt(kept) +
                   " statements kept in the spool");
        }
        lost_.store(true, std::memory_order_release);
        PutBack(work);
        // A replay cut short is abandoned; the next reconnection starts its tallies from zero.
        replaying_ = false;
      } else if (took > kStallMs && !outage_) {
        // A stall that ended: what was handed over meanwhile is written now.
        WriteLog("DB writer: the server is back after " + Seconds(took) + " s, " +
                 FormatUInt(spool_.size()) + " statements spooled");
        replaying_ = true;
        replayWritten_ = replayRefused_ = 0;
      }
      // The replay ends at the first round that leaves the spool empty, so statements handed over
      // during it are part of its tallies.
      if (replaying_ && spool_.empty()) {
        WriteLog("DB writer: spool replayed, " + FormatUInt(replayWritten_) +
                 " statements written, " + FormatUInt(replayRefused_) + " refused");
        replaying_ = false;
      }
      done_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lk(m_);
  busy_ = false;
  // Lets a Stop that is still waiting return without using up its bound.
  exited_ = true;
  done_.notify_all();
}

}  // namespace kv
