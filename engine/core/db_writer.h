// TDbWriter: the database writer. The engine thread never waits on the database for what it
// writes: its writes (TEngineDatabase::Write) go to this thread, which writes them on its own
// connection, in their order, many in one round trip.
//
// Threads and who owns what:
//   - The engine thread owns the writer (TMainThread::DbWriter), starts it before its own loop
//     and stops it after its loop has ended (StopWriter). It alone calls Add, EndTurn, CatchUp,
//     Away, TakeReports and Stop.
//   - The writer thread owns its connection (a TEngineDatabase of its own, with the engine's
//     repair, ping and reconnect rules) and the round it is writing.
//   - Shared under one mutex: the spool (the statements handed over and not yet taken, oldest
//     first, bounded in bytes), the round's start time, the reports for the engine (table
//     mails, day rows to insert again) and the counters.
//
// Hand-over, in this order:
//   1. the engine adds each write of its turn to the turn's batch (no lock, engine only);
//   2. at the end of the turn (EndTurn) the batch goes to the back of the spool under the
//      lock; when the spool then holds more than its bound, the oldest statements are dropped
//      and counted; the writer is woken;
//   3. the writer takes statements from the front of the spool (up to kRoundBytes) under the
//      lock, notes the round's start, and releases the lock;
//   4. without the lock it writes them: one query for the round, the round's `stats` rows as
//      one multi-row INSERT per column list; a statement that fails is run again alone by its
//      rule (TEngineDatabase::RunStatement: a crashed table is repaired and the statement run
//      again, a lost connection pinged and opened again, a day row's INSERT refused for its key
//      followed by its UPDATE, a multi-row INSERT by its single rows, anything else the server
//      refuses logged with "ERR " and dropped) and the round goes on after it;
//   5. when the connection is lost, what the round did not write goes back to the front of
//      the spool, in its order, the kept kinds only (what was measured or decided; every
//      other statement is logged with "ERR " and dropped); the writer opens the connection
//      again every kRetryMs and, once it is back, writes the spool from its front before
//      anything newer (the replay), each statement with the times it carries;
//   6. under the lock the writer clears the round's start and wakes a CatchUp that waits;
//   7. a CatchUp that finds the spool written asks for a ping: the writer pings the server as
//      a round of its own (a ping that waits counts as a stall) and wakes it.
//
// Stalls: a round that has waited longer than kStallMs (a frozen server, a full data folder)
// makes Away() true, as a lost connection does: the engine's reads then fail at once instead
// of waiting (CatchUp), and the statements handed over meanwhile count as spooled. The round
// itself is not given up, so what the server already received is written once.
//
// Log lines: "DB writer: connection lost, N statements kept in the spool", "DB writer: no
// answer from the server for N s, statements kept in the spool", "DB writer: the server is
// back after N s, N statements spooled", "DB writer: spool replayed, N statements written,
// N refused", "DB spool full: the N oldest statements dropped", and at a stop that could not
// write everything "DB writer: N statements not written at the stop" after each of them as
// "ERR " and the statement.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/engine_db.h"
#include "platform/thread.h"

namespace kv {

class TDbWriter final : public TThread {
 public:
  // The spool's bound when the settings name none ([Database] SpoolBytes, whose default in
  // the table of keys is this one): 64 MiB, about 20 minutes of 1,000 routers polled each
  // minute.
  static constexpr size_t kDefaultSpoolBytes = 64u << 20;
  // At most this many bytes of statements in one round trip (the server takes 16 MiB).
  static constexpr size_t kRoundBytes = 1u << 20;
  // A round that waits this long makes the writer count as away.
  static constexpr uint32_t kStallMs = 5000;
  // Between two attempts to open a lost connection.
  static constexpr uint32_t kRetryMs = 1000;
  // How long a read of the engine waits for the writer to catch up, and the longest a round
  // in flight may have waited for the server while it does (a round that waits longer may be
  // a stall that has just begun: the read gives up rather than hold the engine thread).
  static constexpr uint32_t kCatchUpMs = 2000;
  static constexpr uint32_t kCatchUpRoundMs = 1000;
  // How long a stop waits for the spool to be written.
  static constexpr uint32_t kStopMs = 20000;

  // `compression` as TEngineDatabase::CompressionOverride.
  explicit TDbWriter(size_t spoolBytes = kDefaultSpoolBytes, int compression = -1);
  // Stops the thread (Stop) if its owner has not.
  ~TDbWriter() override;
  TDbWriter(const TDbWriter&) = delete;
  TDbWriter& operator=(const TDbWriter&) = delete;

  // --- engine thread ---
  // A write of the current turn.
  void Add(TDbStatement statement);
  // Hands the turn's writes to the writer (steps 1-2).
  void EndTurn();
  // EndTurn, then waits until the writer has written everything handed to it and the server
  // has answered a ping on the writer's connection after that (so that the read that follows
  // does not meet a server that froze while the writer had nothing to write); false at once
  // while Away(), or when `boundMs` passes first.
  bool CatchUp(uint32_t boundMs = kCatchUpMs);
  // True while the connection is lost or a round has waited longer than kStallMs.
  bool Away() const;
  // The writer's table-failure mails and the devices whose day row could be written neither
  // way, since the last call.
  void TakeReports(std::vector<std::string>& mails, std::vector<uint32_t>& dayRowsMissing);
  // EndTurn, waits up to `boundMs` for everything to be written, then gives up on the server
  // (the round in flight is cut off), ends the thread and logs what was not written. Once.
  void Stop(uint32_t boundMs = kStopMs);

  // Counters (any thread): statements written, spooled (handed over or put back while away),
  // replayed (written after an outage), dropped for the bound, refused by the server.
  struct TCounts {
    uint64_t written = 0, spooled = 0, replayed = 0, dropped = 0, refused = 0, roundTrips = 0;
  };
  TCounts Counts() const;
  // The bytes in the spool now.
  size_t SpoolBytes() const;

 protected:
  void Execute() override;

 private:
  // The writer's connection: the engine's rules, and no new connection once a stop gave up.
  class TWriterDb final : public TEngineDatabase {
   public:
    explicit TWriterDb(const std::atomic<bool>& giveUp) : giveUp_(giveUp) {
      WriterConnection = true;
    }

   protected:
    bool MayConnect() override { return !giveUp_.load(std::memory_order_acquire); }

   private:
    const std::atomic<bool>& giveUp_;
  };

  // Steps 4-5 for `work` (taken from the spool, oldest first). True when all of it was
  // written or refused; false when the connection was lost, and `work` then holds what is
  // still to be written, in order.
  bool WriteRound(std::deque<TDbStatement>& work);
  // Puts `work` back at the front of the spool (lock held): the kept statements, counted as
  // spooled; every other one logged and dropped.
  void PutBack(std::deque<TDbStatement>& work);
  // Drops the oldest statements while the spool is over its bound (lock held).
  void EnforceBound();
  // Writer thread: counts one statement as written (and replayed while an outage is replayed).
  void CountWritten(size_t n);
  void CountRefused(size_t n);
  static uint64_t NowMs();

  const size_t bound_;
  std::atomic<bool> giveUp_{false};
  TWriterDb db_{giveUp_};

  // Engine thread only.
  std::vector<TDbStatement> turn_;
  bool stallLogged_ = false;
  bool stopped_ = false;

  // Shared under m_.
  mutable std::mutex m_;
  std::condition_variable wake_;  // the writer waits for statements or the stop
  std::condition_variable done_;  // CatchUp and Stop wait for the writer
  std::deque<TDbStatement> spool_;
  size_t spoolBytes_ = 0;
  bool stopping_ = false;
  bool busy_ = false;                         // the writer holds a round
  uint64_t probeWanted_ = 0, probeDone_ = 0;  // pings asked for by CatchUp, and answered
  int socket_ = -1;  // the round's connection socket, for the stop to cut it off
  std::vector<std::string> mails_;
  std::vector<uint32_t> dayRowsMissing_;
  bool exited_ = false;  // the writer thread has left its loop
  uint64_t droppedUnlogged_ = 0;
  struct {
    std::atomic<uint64_t> written{0}, spooled{0}, replayed{0}, dropped{0}, refused{0},
        roundTrips{0};
  } counts_;

  // Shared without the lock.
  std::atomic<bool> lost_{false};          // the connection is lost (writer writes)
  std::atomic<uint64_t> roundStartMs_{0};  // start of the round in flight, 0 when none

  // Writer thread only: the outage being replayed.
  bool outage_ = false;
  uint64_t outageStartMs_ = 0;
  bool replaying_ = false;
  uint64_t replayWritten_ = 0, replayRefused_ = 0;
};

// The spool's bound of the settings file ([Database] SpoolBytes), or the default when the key
// is missing or no positive number.
size_t ReadSpoolBytes();

}  // namespace kv
