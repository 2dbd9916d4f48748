/*
 * Tests BoundedQueue and Latch, single-threaded and across threads. For the queue: try_push
 * refuses and counts each item when the queue is full, pops come out in FIFO order, and close
 * refuses new pushes while consumers drain what is left. Once drained, pops return nullopt at
 * once, and timed pops return nullopt at their deadline, even a deadline on another clock. For the
 * latch: wait blocks until the count reaches zero, extra count-downs stop at zero, and timed waits
 * report whether zero was reached.
 */
#include "lib/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace qov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BoundedQueue, FifoUpToCapacityThenDrops) {
  BoundedQueue<int> q(3);
  EXPECT_EQ(q.capacity(), 3u);
  // Pushing 1 to 5 into capacity 3: the first three fit, and 4 and 5 are refused and counted by
  // dropped().
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(q.try_push(i), i <= 3) << i;
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.dropped(), 2u);
  EXPECT_EQ(q.pop(), 1);
  EXPECT_TRUE(q.try_push(6));  // room again
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), 3);
  EXPECT_EQ(q.pop(), 6);
  EXPECT_EQ(q.try_pop(), std::nullopt);

  // A capacity of zero refuses every push.
  BoundedQueue<int> none(0);
  EXPECT_FALSE(none.try_push(1));
}

TEST(BoundedQueue, CloseRefusesPushesButHandsOutWhatIsLeft) {
  BoundedQueue<std::string> q(4);
  ASSERT_TRUE(q.try_push("a"));
  ASSERT_TRUE(q.try_push("b"));
  q.close();
  // Closing twice is allowed.
  q.close();
  EXPECT_TRUE(q.closed());
  EXPECT_FALSE(q.try_push("c"));
  EXPECT_EQ(q.pop(), "a");
  EXPECT_EQ(q.pop_for(1s), "b");
  // Closed and drained: no waiting at all.
  auto start = Clock::now();
  EXPECT_EQ(q.pop(), std::nullopt);
  // With the queue closed and empty, pop_until returns at once despite its 10 s deadline. The 5 s
  // bound leaves room for a slow machine.
  EXPECT_EQ(q.pop_until(Clock::now() + 10s), std::nullopt);
  EXPECT_LT(Clock::now() - start, 5s);  // not the 10 s asked for
}

TEST(BoundedQueue, PopUntilTimesOutWhenNothingComes) {
  BoundedQueue<int> q(1);
  auto start = Clock::now();
  EXPECT_EQ(q.pop_until(start + 50ms), std::nullopt);
  // The wait is never shorter than the deadline asked for.
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(q.pop_until(std::chrono::system_clock::now() - 1s), std::nullopt);  // past deadline, other clock
}

TEST(BoundedQueue, BlockedConsumersWakeOnPushAndOnClose) {
  BoundedQueue<int> q(2);
  std::optional<int> got;
  std::thread consumer([&] { got = q.pop_until(Clock::now() + 10s); });
  // The sleep lets the consumer block in pop_until before the push, so the wake-up path is what
  // gets exercised. A consumer that has not blocked yet just finds the item.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(q.try_push(42));
  consumer.join();
  EXPECT_EQ(got, 42);

  std::vector<std::thread> waiters;
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // Each waiter blocked on the empty queue gets nullopt when it is closed, and each such
      // return is counted.
      if (!q.pop()) ++ended;
    });
  }
  std::this_thread::sleep_for(20ms);
  q.close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(ended, 4);
}

TEST(BoundedQueue, ManyProducersAndConsumersLoseNothingAccepted) {
  // unique_ptr items make the queue move each item in and out, since a copy would not compile.
  BoundedQueue<std::unique_ptr<int>> q(64);  // move-only items
  constexpr int kProducers = 4, kPerProducer = 5000;
  std::atomic<int> accepted{0};
  std::mutex mu;
  std::multiset<int> received;
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      // A consumer stops only when pop returns nullopt, which happens after close once the queue
      // is empty.
      while (auto item = q.pop()) {
        std::lock_guard lock(mu);
        received.insert(**item);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // try_push may refuse while all 64 slots are full, so only accepted values are counted.
        if (q.try_push(std::make_unique<int>(p * kPerProducer + i))) ++accepted;
      }
    });
  }
  for (auto& t : producers) t.join();
  q.close();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(static_cast<int>(received.size()), accepted.load());
  // Every attempt is either accepted or dropped: 4 × 5000 = 20000 in all.
  EXPECT_EQ(accepted.load() + static_cast<int>(q.dropped()), kProducers * kPerProducer);
  // Each accepted value arrives exactly once.
  EXPECT_EQ(std::set<int>(received.begin(), received.end()).size(), received.size());
}

TEST(Latch, ReleasesWaitersWhenAllCountDown) {
  Latch latch(3);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      latch.wait();
      ++released;
    });
  }
  latch.count_down();
  latch.count_down();
  // After two of three count-downs no waiter may pass. The sleep gives a wrongly released waiter
  // time to show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(latch.count(), 1);
  EXPECT_FALSE(latch.try_wait());
  // The final count-down comes from another thread, so the release must cross threads.
  std::thread last([&] { latch.count_down(); });
  last.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(latch.try_wait());
}

TEST(Latch, TimedWaitAndEdgeCounts) {
  Latch latch(2);
  auto start = Clock::now();
  EXPECT_FALSE(latch.wait_until(start + 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
  // Counting down 5 from 2 leaves 0, not a negative count.
  latch.count_down(5);  // past zero stays at zero
  EXPECT_EQ(latch.count(), 0);
  EXPECT_TRUE(latch.wait_for(0ms));
  latch.count_down();
  EXPECT_EQ(latch.count(), 0);

  // A latch built at zero is open from the start, so both waits return at once.
  Latch open(0);
  EXPECT_TRUE(open.wait_until(Clock::now()));
  open.wait();

  Latch many(100);
  std::vector<std::thread> threads;
  // A hundred threads count down at once, and the count must reach zero within the time-out.
  for (int i = 0; i < 100; ++i) threads.emplace_back([&] { many.count_down(); });
  EXPECT_TRUE(many.wait_for(10s));
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace qov
