// The hand-over ring: its bound, its wrap and one producer beside one consumer.
#include "platform/ring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kv {
namespace {

struct TEntry {
  std::string text;
  int number = 0;
};

TEST(SpscRing, HoldsOneLessThanItsSlotsAndWraps) {
  TSpscRing<TEntry, 5> ring;
  ring.Reset(3);  // start near the end so that both indices wrap
  EXPECT_EQ(ring.Front(), nullptr);
  ring.Drop();  // nothing to drop
  EXPECT_EQ(ring.ReadIdx(), 3);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ring.Push({"e" + std::to_string(i), i})) << i;
  EXPECT_TRUE(ring.Full());
  EXPECT_EQ(ring.Waiting(), 4);
  bool called = false;
  EXPECT_FALSE(ring.PushWith([&](TEntry&) { called = true; }));
  EXPECT_FALSE(called);  // a full ring never touches the slot the consumer may still read
  for (int i = 0; i < 4; ++i) {
    const TEntry* e = ring.Front();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, "e" + std::to_string(i));
    EXPECT_EQ(ring.Front(), e);  // stays until dropped
    ring.Drop();
    if (i == 0) {
      EXPECT_TRUE(ring.Push({"after", 9}));
    }
  }
  ASSERT_NE(ring.Front(), nullptr);
  EXPECT_EQ(ring.Front()->text, "after");
  ring.Drop();
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.ReadIdx(), ring.WriteIdx());
}

TEST(SpscRing, OneProducerOneConsumerLoseNothing) {
  static TSpscRing<TEntry, 200> ring;
  constexpr int kCount = 50000;
  std::thread consumer([] {
    for (int next = 0; next < kCount;) {
      const TEntry* e = ring.Front();
      if (!e) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_EQ(e->number, next);
      ASSERT_EQ(e->text, "entry " + std::to_string(next));
      ring.Drop();
      ++next;
    }
  });
  for (int i = 0; i < kCount;) {
    if (ring.PushWith([&](TEntry& s) {
          s.text = "entry " + std::to_string(i);
          s.number = i;
        }))
      ++i;
    else
      std::this_thread::yield();
  }
  consumer.join();
  EXPECT_TRUE(ring.Empty());
}

}  // namespace
}  // namespace kv
