/*
 * These tests drive a PlainMainLoop by hand and check timers, cancellation and the hand-off of
 * work from other threads. Timer tests place callbacks with schedule() and turn the loop with
 * run_pending(), so the number of turns decides what has run. Hand-off tests call
 * run_on_main_thread() from the main thread itself or from a worker, in most cases through
 * on_worker(), which keeps the loop turning until the worker is done. Results, exceptions and
 * thread ids come back through locals captured by reference, read once the worker has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/main_loop.h"
#include "runtime/plain_main_loop.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

TEST(ScheduleTest, NegativeDelayActsAsZero) {
  struct Case {
    double delay;
    bool due_at_once;
  };
  for (Case c : {Case{-5.0, true}, Case{-0.001, true}, Case{0.0, true}, Case{60.0, false}}) {
    PlainMainLoop loop;
    int runs = 0;
    loop.schedule(c.delay, [&] { ++runs; });
    loop.run_pending();
    EXPECT_EQ(runs, c.due_at_once ? 1 : 0) << "delay " << c.delay;
  }
}

TEST(ScheduleTest, CancelStopsOnceAndLaterCancelsDoNothing) {
  int actions = 0;
  // A ScheduledCall can be built straight from a cancel action; the first cancel() runs it and the
  // second finds nothing left to do.
  ScheduledCall call([&] { ++actions; });
  call.cancel();
  call.cancel();
  EXPECT_EQ(actions, 1);

  PlainMainLoop loop;
  int runs = 0;
  ScheduledCall pending = loop.schedule(0, [&] { ++runs; });
  pending.cancel();
  pending.cancel();
  loop.run_pending();
  EXPECT_EQ(runs, 0);

  ScheduledCall fired = loop.schedule(0, [&] { ++runs; });
  loop.run_pending();
  // Cancelling after the one-shot has fired must neither run it again nor disturb the loop.
  fired.cancel();
  fired.cancel();
  loop.run_pending();
  EXPECT_EQ(runs, 1);
}

TEST(ScheduleTest, RaisingOneShotRunsOnceAndRepeatingKeepsRunning) {
  PlainMainLoop loop;
  int one_shot = 0, repeating = 0;
  loop.schedule(0, [&] {
    ++one_shot;
    throw std::runtime_error("one-shot");
  });
  ScheduledCall repeat = loop.schedule(
      0,
      [&] {
        ++repeating;
        throw std::runtime_error("repeating");
      },
      true);
  // Neither exception may leave run_pending(). The one-shot throws on the first turn and is gone,
  // while the repeating timer throws on each of the five turns and stays scheduled.
  for (int turn = 0; turn < 5; ++turn) loop.run_pending();
  EXPECT_EQ(one_shot, 1);
  EXPECT_EQ(repeating, 5);
  repeat.cancel();
  loop.run_pending();
  EXPECT_EQ(repeating, 5);
}

TEST(ScheduleTest, RepeatingTimerCancelledFromItsOwnCallback) {
  PlainMainLoop loop;
  int runs = 0;
  // Declared before the callback so that the lambda can capture it by reference; the handle is
  // assigned before the first turn runs the callback.
  ScheduledCall call;
  call = loop.schedule(
      0,
      [&] {
        if (++runs == 3) call.cancel();
      },
      true);
  for (int turn = 0; turn < 6; ++turn) loop.run_pending();
  EXPECT_EQ(runs, 3);
}

TEST(RunOnMainThreadTest, RunsInlineOnTheMainThreadBeforeTheLoopRuns) {
  PlainMainLoop loop;
  std::thread::id ran_on;
  int value = run_on_main_thread(loop, [&] {
    ran_on = std::this_thread::get_id();
    return 7;
  });
  EXPECT_EQ(value, 7);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RunOnMainThreadTest, TimesOutWhileTheMainThreadIsBusyAndStillRunsLater) {
  PlainMainLoop loop;
  std::atomic<bool> ran{false};
  std::string error;
  std::thread worker([&] {
    try {
      // The limit is 0.02 seconds. Timing out ends only the wait: the closure stays queued, which
      // is why the later run_pending() still sets `ran`.
      run_on_main_thread(
          loop, [&] { ran = true; }, 0.02);
    } catch (const MainThreadTimeout& e) {
      error = e.what();
    }
  });
  worker.join();  // the main thread stays busy for the whole wait
  EXPECT_EQ(error, "timed out waiting for the main thread");
  EXPECT_FALSE(ran);
  loop.run_pending();
  EXPECT_TRUE(ran);
}

// Runs `body` on a worker while the main thread turns the loop, then stops the loop.
template <typename Body>
void on_worker(PlainMainLoop& loop, Body body) {
  // quit() comes after the body, because the body's own hand-offs need the loop to be turning.
  std::thread worker([&] {
    body();
    loop.quit();
  });
  loop.run();
  worker.join();
}

class CustomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TEST(RunOnMainThreadTest, ResultsErrorsAndAbsentValuesReachTheCaller) {
  PlainMainLoop loop;
  const std::thread::id main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  std::string text;
  // Starts out filled, so an empty optional afterwards must have come from the call.
  std::optional<int> absent = 1;
  bool void_returned = false;
  std::string caught;
  on_worker(loop, [&] {
    text = run_on_main_thread(loop, [&] {
      ran_on = std::this_thread::get_id();
      return std::string("from main");
    });
    absent = run_on_main_thread(loop, [] { return std::optional<int>(); });
    run_on_main_thread(loop, [] {});
    void_returned = true;
    try {
      run_on_main_thread(loop, []() -> int { throw CustomError("bad insert"); });
    } catch (const CustomError& e) {
      caught = e.what();
    }
  });
  EXPECT_EQ(ran_on, main_id);
  EXPECT_EQ(text, "from main");
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(void_returned);
  EXPECT_EQ(caught, "bad insert");
}

TEST(ScheduleSoonTest, QueuesWorkFromAWorkerWithoutWaitingForIt) {
  PlainMainLoop loop;
  std::atomic<int> runs{0};
  on_worker(loop, [&] {
    schedule_soon(loop, [&] { ++runs; });
    // The hand-off returns once the timer is placed; the work runs on a later turn.
    run_on_main_thread(loop, [] {});
  });
  loop.run_pending();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace sonavel
