/*
 * Checks how errors that escape a callback or task end up as log lines. A report is keyed by place
 * and message, repeats are held back for an interval, different errors share a cap per time
 * window, and the next written line carries the number held back. Most tests drive a log with a
 * hand-set clock and an in-memory list. The last one goes through run_guarded and the process-wide
 * log, and reads standard error instead.
 */
#include "common/escaped_errors.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

// A log on a clock the test sets, writing into a list.
struct RecordingLog {
  // Both callbacks capture this, so the object must stay where it was built; a copy or move would
  // leave them pointing at the old one. The log is declared last, so the clock, mutex and list
  // exist before it and outlive it.
  explicit RecordingLog(EscapedErrorLog::Limits limits = {})
      : log([this](std::string_view line) { record(line); }, [this] { return now; }, limits) {}

  void record(std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }

  double now = 100.0;
  std::mutex mutex;
  std::vector<std::string> lines;
  EscapedErrorLog log;
};

TEST(EscapedErrorLogTest, ARepeatingErrorIsWrittenOncePerIntervalWithTheHeldBackCount) {
  RecordingLog rec;  // repeats every 10 s at most
  // A 33 ms timer failing the same way for just under ten seconds: one line.
  for (int tick = 0; tick < 300; ++tick) {
    // The last tick falls at 100 + 299 * 0.033 = 109.867, still inside the ten seconds. The first
    // report is written and the other 299 are counted.
    rec.now = 100.0 + tick * 0.033;
    rec.log.report("timer callback", "boom");
  }
  EXPECT_EQ(rec.lines, std::vector<std::string>{"timer callback failed: boom"});
  // Exactly ten seconds after the written line is late enough to write again. That line takes the
  // count of 299 and starts a new interval, so the report at 110.5 is held back.
  rec.now = 110.0;
  rec.log.report("timer callback", "boom");
  rec.now = 110.5;
  rec.log.report("timer callback", "boom");
  EXPECT_EQ(rec.lines,
            (std::vector<std::string>{"timer callback failed: boom",
                                      "timer callback failed: boom (299 more error lines not "
                                      "logged)"}));
}

// The clock stands still here. Sharing just the place or just the message still gives a new line;
// the last two reports match both and are dropped.
TEST(EscapedErrorLogTest, PlaceAndMessageTogetherMakeARepeat) {
  RecordingLog rec;
  rec.log.report("timer callback", "a");
  rec.log.report("timer callback", "b");
  rec.log.report("main loop task", "a");
  rec.log.report("timer callback", "a");
  rec.log.report("main loop task", "a");
  EXPECT_EQ(rec.lines,
            (std::vector<std::string>{"timer callback failed: a", "timer callback failed: b",
                                      "main loop task failed: a"}));
}

TEST(EscapedErrorLogTest, DifferentErrorsAreCappedPerWindowAndTheCountFollows) {
  // With three lines per window, errors 0 to 2 are written and 3, 4 and 5 are held back. At 160 a
  // new window opens, error 6 reports those three, and error 7 has no count because it was already
  // given out.
  RecordingLog rec({.repeat_seconds = 10.0, .window_seconds = 60.0, .lines_per_window = 3});
  for (int i = 0; i < 5; ++i) rec.log.report("task", "error " + std::to_string(i));
  rec.now = 150.0;  // still inside the first minute
  rec.log.report("task", "error 5");
  rec.now = 160.0;  // the next minute
  rec.log.report("task", "error 6");
  rec.log.report("task", "error 7");
  EXPECT_EQ(rec.lines,
            (std::vector<std::string>{
                "task failed: error 0", "task failed: error 1", "task failed: error 2",
                "task failed: error 6 (3 more error lines not logged)", "task failed: error 7"}));
}

TEST(EscapedErrorLogTest, ReportsFromManyThreadsStayWithinTheLimit) {
  RecordingLog rec;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) rec.log.report("worker", "same failure");
    });
  for (auto& thread : threads) thread.join();
  // The clock does not move, so 2000 reports from four threads leave one line. The list is read
  // without the mutex because the threads have been joined.
  EXPECT_EQ(rec.lines, std::vector<std::string>{"worker failed: same failure"});
}

// An error with an empty message, for which the log line must fall back to the kind.
class QuietError : public Error {
 public:
  QuietError() : Error("") {}
  const char* kind() const noexcept override { return "QuietError"; }
};

TEST(RunGuardedTest, AnEscapingErrorBecomesOneRedactedLineAndGoesNoFurther) {
  // With the variable unset, the key in the last case cannot be found by comparing it with the
  // configured one.
  testing::ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
  struct Case {
    const char* place;  // distinct per case: the process-wide log holds back repeats
    std::function<void()> work;
    const char* expected;  // nullptr: nothing is written
  };
  const std::vector<Case> cases = {
      {"guarded ok", [] {}, nullptr},
      {"guarded message", [] { throw std::runtime_error("  disk full \n"); },
       "[brimble-dictate] guarded message failed: disk full\n"},
      {"guarded kind", [] { throw QuietError(); },
       "[brimble-dictate] guarded kind failed: QuietError\n"},
      {"guarded foreign", [] { throw 42; }, "[brimble-dictate] guarded foreign failed: Error\n"},
      {"guarded key", [] { throw std::runtime_error("bad key sk-abc123def456"); },
       "[brimble-dictate] guarded key failed: bad key [OpenAI key hidden]\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // True means the work ran to its end, false that an exception was caught. The capture
    // surrounds just this call, so a successful case must leave it empty.
    bool finished = run_guarded(c.place, c.work);
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(finished, c.expected == nullptr) << c.place;
    EXPECT_EQ(written, c.expected ? c.expected : "") << c.place;
  }
}

}  // namespace
}  // namespace sonavel
