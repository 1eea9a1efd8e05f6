// TSpscRing: the bounded queue by which one thread hands entries to another without a lock
// (the engine's mail and SMS queues, the watchdog's mail queue).
//
// N slots, numbered 0 .. N-1, with a write index and a read index that each wrap from N-1 to
// 0. Equal indices mean empty, so at most N-1 entries wait: the slot at the write index is
// always the producer's, the slot at the read index (while the ring is not empty) the
// consumer's.
//
// Ordering, the one rule of every ring: the producer fills the entry at the write index
// completely and then publishes the advanced write index with release ordering; the consumer
// reads the write index with acquire ordering before it reads an entry, and publishes the
// advanced read index with release ordering only after its last use of the entry; the
// producer reads the read index with acquire ordering for its full test.
//
// Thread rule: exactly one producer thread (Push) and one consumer thread (Front, Drop) at a
// time. Waiting may be called from either side. Reset only while neither side runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kv {

template <class T, int32_t N>
class TSpscRing {
  static_assert(N >= 2, "a ring needs at least two slots");

 public:
  static constexpr int32_t kSize = N;
  static constexpr int32_t kCapacity = N - 1;

  static constexpr int32_t Next(int32_t i) { return i + 1 >= N ? 0 : i + 1; }

  // --- producer ---
  // True when kCapacity entries wait (nothing more can be pushed now).
  bool Full() const {
    return Next(write_.load(std::memory_order_relaxed)) == read_.load(std::memory_order_acquire);
  }
  // Fills the free slot through `fill(T&)` and publishes it; false (and `fill` not called)
  // when the ring is full.
  template <class Fill>
  bool PushWith(Fill&& fill) {
    int32_t w = write_.load(std::memory_order_relaxed);
    int32_t next = Next(w);
    if (next == read_.load(std::memory_order_acquire)) return false;
    fill(slots_[w]);
    write_.store(next, std::memory_order_release);
    return true;
  }
  bool Push(const T& entry) {
    return PushWith([&](T& slot) { slot = entry; });
  }

  // --- consumer ---
  // The oldest waiting entry, or nullptr when the ring is empty. It stays valid and
  // unchanged until Drop.
  const T* Front() const {
    int32_t r = read_.load(std::memory_order_relaxed);
    if (write_.load(std::memory_order_acquire) == r) return nullptr;
    return &slots_[r];
  }
  // Releases the oldest entry to the producer; nothing on an empty ring.
  void Drop() {
    int32_t r = read_.load(std::memory_order_relaxed);
    if (write_.load(std::memory_order_acquire) == r) return;
    read_.store(Next(r), std::memory_order_release);
  }
  // The read index as the consumer sees it (it changes only by Drop).
  int32_t ReadIdx() const { return read_.load(std::memory_order_acquire); }
  int32_t WriteIdx() const { return write_.load(std::memory_order_acquire); }

  // --- either side ---
  int32_t Waiting() const {
    int32_t w = write_.load(std::memory_order_acquire);
    int32_t r = read_.load(std::memory_order_acquire);
    return (w - r + N) % N;
  }
  bool Empty() const { return Waiting() == 0; }

  // Empties the ring with both indices at `at` (0 normally; tests start elsewhere to cross
  // the wrap). Only while neither side runs.
  void Reset(int32_t at = 0) {
    write_.store(at, std::memory_order_release);
    read_.store(at, std::memory_order_release);
  }
  // The slot i, for tests and diagnosis while neither side runs.
  const T& Slot(int32_t i) const { return slots_[i]; }

 private:
  std::array<T, N> slots_{};
  std::atomic<int32_t> write_{0};
  std::atomic<int32_t> read_{0};
};

}  // namespace kv
