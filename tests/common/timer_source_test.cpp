// The real timer source the gesture machine uses outside tests, and the manual one tests use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/timer_source.h"
#include "support/fake_clock.h"

namespace sonavel {
namespace {

TEST(ThreadTimerSource, FiresOnItsOwnThreadNoEarlierThanAsked) {
  ThreadTimerSource timers("test-timer");
  std::mutex mutex;
  std::condition_variable signal;
  bool fired = false;
  std::thread::id fired_on;
  double fired_at = 0;
  const double armed_at = timers.now();
  timers.call_after(0.02, [&] {
    std::lock_guard lock(mutex);
    fired = true;
    fired_on = std::this_thread::get_id();
    fired_at = timers.now();
    signal.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(signal.wait_for(lock, std::chrono::seconds(10), [&] { return fired; }));
  EXPECT_NE(fired_on, std::this_thread::get_id());
  EXPECT_GE(fired_at - armed_at, 0.02);
}

TEST(ThreadTimerSource, ShutdownDropsPendingTimersAndIgnoresNewOnes) {
  std::atomic<int> fired{0};
  ThreadTimerSource timers;
  for (int i = 0; i < 5; ++i) timers.call_after(3600, [&] { ++fired; });
  timers.shutdown();  // returns promptly: the hour-long waits are woken, not waited out
  timers.call_after(0, [&] { ++fired; });
  timers.shutdown();
  EXPECT_EQ(fired.load(), 0);
}

TEST(ManualClock, FiresDueTimersInOrderAtTheirOwnTime) {
  ManualClock clock(1.0);
  std::vector<std::pair<int, double>> fired;
  clock.call_after(0.3, [&] { fired.emplace_back(3, clock.now()); });
  clock.call_after(0.1, [&] {
    fired.emplace_back(1, clock.now());
    clock.call_after(0.1, [&] { fired.emplace_back(2, clock.now()); });  // due at 1.2
  });
  clock.call_after(0.1, [&] { fired.emplace_back(4, clock.now()); });  // same time: armed later
  clock.advance_to(1.25);
  EXPECT_EQ(fired, (std::vector<std::pair<int, double>>{{1, 1.1}, {4, 1.1}, {2, 1.2}}));
  EXPECT_DOUBLE_EQ(clock.now(), 1.25);
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(0.05);
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
}  // namespace sonavel
