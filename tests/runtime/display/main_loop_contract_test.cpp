// The main-loop contract, run against the plain loop and the Tk-driven loop alike.
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/main_loop.h"
#include "runtime/plain_main_loop.h"
#include "runtime/tk/tk_main_loop.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

// Declared without a body: adding a loop type to the list needs a specialisation, or the tests do
// not link.
template <typename Loop>
std::unique_ptr<Loop> make_loop();

template <>
std::unique_ptr<PlainMainLoop> make_loop<PlainMainLoop>() {
  return std::make_unique<PlainMainLoop>();
}

template <>
std::unique_ptr<TkMainLoop> make_loop<TkMainLoop>() {
  // Null means the type cannot be tested here, and SetUp turns it into a skip, as it does when
  // create() itself returns null.
  if (!std::getenv("DISPLAY")) return nullptr;
  return TkMainLoop::create();
}

template <typename Loop>
class MainLoopContract : public ::testing::Test {
 protected:
  // Each test gets a loop of its own, so timers left behind by one cannot fire in another.
  void SetUp() override {
    loop_ = make_loop<Loop>();
    if (!loop_) GTEST_SKIP() << "no display";
  }
  std::unique_ptr<Loop> loop_;
};

using Loops = ::testing::Types<PlainMainLoop, TkMainLoop>;
TYPED_TEST_SUITE(MainLoopContract, Loops);

TYPED_TEST(MainLoopContract, OneShotRunsOnceAndRepeatingRunsUntilCancelled) {
  auto& loop = *this->loop_;
  int once = 0, repeated = 0, negative = 0;
  // The returned handle is dropped and the callback still has to run: letting go of a handle does
  // not cancel the call.
  loop.schedule(0.01, [&] { ++once; });
  // A negative delay is accepted and runs once, like a delay of zero.
  loop.schedule(-5, [&] { ++negative; });
  ScheduledCall ticking = loop.schedule(
      0.01, [&] { ++repeated; }, true);
  loop.run_for(150ms);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(negative, 1);
  // About fifteen ticks fit into 150 ms; asking for three leaves room for a slow machine.
  EXPECT_GE(repeated, 3);
  ticking.cancel();
  // Cancelling twice must do no harm.
  ticking.cancel();
  int after_cancel = repeated;
  loop.run_for(60ms);
  EXPECT_EQ(repeated, after_cancel);
}

TYPED_TEST(MainLoopContract, CancelledBeforeFiringNeverRuns) {
  auto& loop = *this->loop_;
  bool ran = false;
  ScheduledCall call = loop.schedule(0.02, [&] { ran = true; });
  call.cancel();
  loop.run_for(60ms);
  EXPECT_FALSE(ran);
}

TYPED_TEST(MainLoopContract, ErrorsAreSwallowed) {
  auto& loop = *this->loop_;
  int one_shot = 0, repeating = 0;
  loop.schedule(0, [&] {
    ++one_shot;
    throw std::runtime_error("boom");
  });
  ScheduledCall call = loop.schedule(
      0.01,
      [&] {
        ++repeating;
        throw std::runtime_error("again");
      },
      true);
  loop.post([] { throw std::runtime_error("posted"); });
  loop.run_for(100ms);
  call.cancel();
  EXPECT_EQ(one_shot, 1);
  // A second run shows that throwing does not end the repetition.
  EXPECT_GE(repeating, 2);
}

// Counts matches by resuming one character after each hit, so overlapping ones count too.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TYPED_TEST(MainLoopContract, AnEscapingErrorIsLoggedOnceAndTheLoopGoesOn) {
  auto& loop = *this->loop_;
  // Messages of this loop's own: the process-wide log holds back a repeat of another test's.
  const std::string suffix = ::testing::UnitTest::GetInstance()->current_test_info()->type_param();
  // The loop type's name in the text keeps the messages of the two typed runs apart.
  const std::string posted = "posted broke in " + suffix;
  const std::string once = "timer broke in " + suffix;
  const std::string ticking = "ticking timer broke in " + suffix;
  bool later_work = false, later_timer = false;
  int ticks = 0;
  ::testing::internal::CaptureStderr();
  loop.post([&] { throw std::runtime_error(posted); });
  loop.post([&] { later_work = true; });
  loop.schedule(0, [&] { throw std::runtime_error(once); });
  // Due after the failing work, so it runs only if the loop survived.
  loop.schedule(0.03, [&] { later_timer = true; });
  ScheduledCall call = loop.schedule(
      0.005,
      [&] {
        ++ticks;
        throw std::runtime_error(ticking);
      },
      true);
  loop.run_for(150ms);
  call.cancel();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(later_work);
  EXPECT_TRUE(later_timer);
  // Several failing ticks are needed for the single log line checked below to mean anything.
  EXPECT_GE(ticks, 5);
  // (A count of lines held back earlier in this process may follow the message.)
  EXPECT_EQ(occurrences(written, "[brimble-dictate] main loop task failed: " + posted), 1u)
      << written;
  EXPECT_EQ(occurrences(written, "[brimble-dictate] timer callback failed: " + once), 1u)
      << written;
  // A timer failing on every tick is one line, not one per tick.
  EXPECT_EQ(occurrences(written, ticking), 1u) << written;
}

TYPED_TEST(MainLoopContract, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
  auto& loop = *this->loop_;
  std::vector<int> seen;
  std::atomic<bool> all_on_main{true};
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      loop.post([&, i] {
        if (!loop.is_main_thread()) all_on_main = false;
        seen.push_back(i);
      });
  });
  // All fifty posts are queued before the loop starts. Only callbacks touch the vector, so it
  // needs no lock.
  worker.join();
  loop.run_for(50ms);
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(all_on_main);
}

TYPED_TEST(MainLoopContract, RunOnMainThreadReturnsResultsAndErrors) {
  auto& loop = *this->loop_;
  // The loop is not running at this point, so queueing the call and waiting for it would never
  // finish.
  EXPECT_EQ(run_on_main_thread(loop, [] { return 7; }), 7);  // inline on the main thread
  std::atomic<int> value{0};
  std::atomic<bool> error_seen{false};
  std::thread worker([&] {
    value = run_on_main_thread(loop, [&] { return loop.is_main_thread() ? 42 : -1; });
    try {
      // The exception must reach the waiting thread with its type and message intact.
      run_on_main_thread(loop, []() -> int { throw std::invalid_argument("bad"); });
    } catch (const std::invalid_argument& e) {
      error_seen = std::string(e.what()) == "bad";
    }
    // Ends run_for early; the 5000 ms below are only an upper limit.
    loop.quit();
  });
  loop.run_for(5000ms);
  worker.join();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(error_seen);
}

// The wait gives up after 30 ms of a 150 ms block, yet the call stays queued and runs later.
// Whatever it captures by reference must therefore outlive the timeout, as late_run does here.
TYPED_TEST(MainLoopContract, RunOnMainThreadTimesOutWhileTheMainThreadIsBusy) {
  auto& loop = *this->loop_;
  std::atomic<bool> busy{false}, timed_out{false}, late_run{false};
  loop.schedule(0, [&] {
    busy = true;
    std::this_thread::sleep_for(150ms);  // the main thread is blocked
  });
  std::thread worker([&] {
    while (!busy) std::this_thread::yield();
    try {
      run_on_main_thread(
          loop, [&] { late_run = true; }, 0.03);
    } catch (const MainThreadTimeout& e) {
      timed_out = std::string(e.what()) == "timed out waiting for the main thread";
    }
  });
  loop.run_for(400ms);
  worker.join();
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(late_run);
}

TYPED_TEST(MainLoopContract, ScheduleSoonFromAWorker) {
  auto& loop = *this->loop_;
  std::atomic<bool> ran{false};
  // The post may land before or after the loop starts; either way the callback runs on the main
  // thread.
  std::thread worker([&] { schedule_soon(loop, [&] { ran = loop.is_main_thread(); }); });
  loop.run_for(100ms);
  worker.join();
  EXPECT_TRUE(ran);
}

TYPED_TEST(MainLoopContract, CancelFromAnotherThread) {
  auto& loop = *this->loop_;
  std::atomic<int> ticks{0};
  ScheduledCall call = loop.schedule(
      0.005, [&] { ++ticks; }, true);
  // Waits for two ticks, so the cancel hits a timer that is already repeating.
  std::thread worker([&] {
    while (ticks < 2) std::this_thread::sleep_for(1ms);
    call.cancel();
  });
  loop.run_for(100ms);
  worker.join();
  int after = ticks;
  loop.run_for(50ms);
  EXPECT_EQ(ticks, after);
}

TEST(TkMainLoop, FailsCleanlyWithoutADisplay) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string previous = saved ? saved : "";
  ::setenv("DISPLAY", ":9999", 1);  // nothing listens there
  std::string error;
  auto loop = TkMainLoop::create(&error);
  // Put back before the expectations, and unset if it was unset, so later tests see the
  // environment they started with.
  if (saved)
    ::setenv("DISPLAY", previous.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  EXPECT_EQ(loop, nullptr);
  EXPECT_NE(error.find("Tk_Init"), std::string::npos) << error;
}

}  // namespace
}  // namespace sonavel
