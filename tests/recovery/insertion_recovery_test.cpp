// The recovery panel's rows, countdown and bookkeeping over a fake view, clipboard and
// timers: time moves only when a test says so.
#include "recovery/insertion_recovery.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace sonavel {
namespace {

// Main-thread timers on a manual clock; cancelled timers never fire.
class FakeTimers {
 public:
  // The controller's clock reads this value, so timers and deadlines share one time line.
  double now = 0;

  // A negative delay counts as due now. The sequence number keeps timers with the same due time in
  // the order they were scheduled and makes each key unique, so emplace drops none.
  ScheduledCall schedule(double delay, std::function<void()> callback) {
    // The flag is shared by the handle and the queued entry. Cancelling only sets it; the entry
    // stays in the map until its time comes and is then thrown away.
    auto cancelled = std::make_shared<bool>(false);
    timers_.emplace(std::make_pair(now + std::max(0.0, delay), sequence_++),
                    Timer{std::move(callback), cancelled});
    return ScheduledCall([cancelled] { *cancelled = true; });
  }
  // Fires timers in due order up to and including t. The first entry is looked up afresh on each
  // pass, so a timer scheduled by a callback also fires if it falls within t.
  void advance_to(double t) {
    for (;;) {
      auto first = timers_.begin();
      if (first == timers_.end() || first->first.first > t) break;
      // The callback sees its own due time as the present, not the target; max keeps the clock
      // from running backwards.
      now = std::max(now, first->first.first);
      // Taken out of the map before the call, because the callback may schedule new timers.
      Timer timer = std::move(first->second);
      timers_.erase(first);
      if (!*timer.cancelled) timer.callback();
    }
    now = t;
  }
  // Cancelled entries still waiting in the map are not counted.
  size_t live() const {
    size_t n = 0;
    for (const auto& [key, timer] : timers_) n += *timer.cancelled ? 0 : 1;
    return n;
  }

 private:
  struct Timer {
    std::function<void()> callback;
    std::shared_ptr<bool> cancelled;
  };
  std::map<std::pair<double, int>, Timer> timers_;
  int sequence_ = 0;
};

// Kept outside the view because the controller owns its views and lets them go; the log adds up
// over several panels.
struct ViewLog {
  int made = 0;
  int closes = 0;
  std::vector<std::vector<InsertionFailure>> shows;
  InsertionRecoveryCallbacks callbacks;
};

class FakeView : public InsertionRecoveryView {
 public:
  explicit FakeView(ViewLog& log) : log_(log) {}
  // Stores a copy of the rows, so a test can look back at what was shown after the controller has
  // changed them.
  void show(const std::vector<InsertionFailure>& items) override { log_.shows.push_back(items); }
  void close() override { ++log_.closes; }

 private:
  ViewLog& log_;
};

class RecoveryTest : public ::testing::Test {
 protected:
  // The arguments are, in order, the view factory, the clipboard writer, the scheduler and the
  // clock. The factory keeps the callbacks, which lets a test act as the panel's buttons.
  RecoveryTest()
      : controller_(
            [this](InsertionRecoveryCallbacks callbacks) {
              ++log_.made;
              log_.callbacks = std::move(callbacks);
              return std::make_unique<FakeView>(log_);
            },
            [this](const std::string& text) {
              copied_.push_back(text);
              return clipboard_works_;
            },
            [this](double delay, std::function<void()> callback) {
              return timers_.schedule(delay, std::move(callback));
            },
            [this] { return timers_.now; }) {}

  // Needs at least one show. The reference points into the log and may dangle after the next show,
  // so a row needed for longer is copied.
  const std::vector<InsertionFailure>& last_shown() { return log_.shows.back(); }
  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    for (const auto& item : controller_.items()) out.push_back(item.id);
    return out;
  }

  // The controller is declared last, so the members its callbacks reach through this are built
  // before it and destroyed after it.
  FakeTimers timers_;
  ViewLog log_;
  std::vector<std::string> copied_;
  bool clipboard_works_ = true;
  InsertionRecoveryController controller_;
};

// Runs of spaces, tabs and line breaks become one space and the ends are trimmed. Text with
// nothing left gets a fixed word, so a row is never blank.
TEST(FailurePreviewTest, FoldsWhiteSpaceIntoOneLine) {
  struct Case {
    const char* text;
    const char* preview;
  } cases[] = {
      {"one", "one"},
      {"first line\nsecond\tline", "first line second line"},
      {"  lead and  trail \r\n", "lead and trail"},
      {"", "Dictation"},
      {" \n\t ", "Dictation"},
      {"café\n\n– naïve", "café – naïve"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_preview(c.text), c.preview) << c.text;
}

TEST(SecondsRemainingTest, RoundsUpAndStopsAtZero) {
  struct Case {
    double deadline, now;
    int seconds;
  } cases[] = {{10, 0.2, 10}, {10, 9.01, 1}, {10, 0, 10}, {10, 10, 0}, {10, 13.5, 0}, {5, 4.5, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(seconds_remaining(c.deadline, c.now), c.seconds) << c.deadline << " " << c.now;
}

// A failed copy comes first and hides the copy count; next comes kept, which replaces the seconds.
// A single copy is shown without a number unless the row is kept. Only the failure changes the
// colour.
TEST(CountdownTextTest, EveryStateAndColour) {
  struct Case {
    bool copy_failed;
    int copies;
    bool kept;
    int seconds;
    const char* text;
    bool error_colour;
  } cases[] = {
      {true, 0, true, 0, "Couldn’t copy · Kept", true},
      {true, 1, false, 6, "Couldn’t copy · 6s", true},
      {false, 2, true, 0, "Kept · copied 2×", false},
      {false, 0, true, 0, "Kept", false},
      {false, 1, false, 7, "Copied · 7s", false},
      {false, 3, false, 4, "Copied 3× · 4s", false},
      {false, 0, false, 10, "10s", false},
  };
  for (const auto& c : cases) {
    InsertionFailure item{1, "t", c.seconds, c.copy_failed, c.copies, c.kept};
    EXPECT_EQ(countdown_text(item), c.text);
    EXPECT_EQ(countdown_color(item), c.error_colour ? ERROR : ACCENT) << c.text;
  }
}

TEST(RowLabelsTest, ButtonsAndAccessibility) {
  EXPECT_EQ(copy_button_action(0).title, "Copy");
  EXPECT_EQ(copy_button_action(0).role, "primary");
  EXPECT_EQ(copy_button_action(2).title, "Copy again");
  EXPECT_EQ(copy_button_action(2).role, "secondary");
  EXPECT_TRUE(copy_button_action(2).enabled);
  EXPECT_EQ(keep_button_action(false).title, "Keep");
  EXPECT_TRUE(keep_button_action(false).enabled);
  EXPECT_EQ(keep_button_action(true).title, "Kept");
  EXPECT_FALSE(keep_button_action(true).enabled);

  // The spoken label carries the text as dictated, line break included, not the folded preview.
  InsertionFailure copied{1, "a\nb", 6, false, 2, false};
  EXPECT_EQ(copy_accessibility_label(copied), "Copied 2 times. Copy this failed dictation again");
  EXPECT_EQ(row_accessibility_label(copied),
            "Failed dictation: a\nb. Copied 2 times. 6 seconds remaining.");
  // This row has one copy and three seconds left, but the label mentions neither: the failure
  // replaces the count and keeping replaces the time.
  InsertionFailure failed{1, "x", 3, true, 1, true};
  EXPECT_EQ(row_accessibility_label(failed),
            "Failed dictation: x. Copy failed. Kept until the panel closes.");
}

// Rows sit 64 apart and the last has no 6-pixel gap after it, so n rows need 64n - 6: 58, 122,
// 250, 314. The panel adds 100 to the visible list, which stops growing at 250. Five rows thus
// keep the height at 350 while the document reaches 314.
TEST(PanelGeometryTest, GrowsToFourRowsThenScrolls) {
  struct Case {
    int rows, height, list, document;
    bool scrolls;
  } cases[] = {{1, 158, 58, 58, false},
               {2, 222, 122, 122, false},
               {4, 350, 250, 250, false},
               {5, 350, 250, 314, true}};
  for (const auto& c : cases) {
    PanelGeometry g = panel_geometry(c.rows);
    EXPECT_EQ(g.height, c.height) << c.rows;
    EXPECT_EQ(g.list_height, c.list) << c.rows;
    EXPECT_EQ(g.document_height, c.document) << c.rows;
    EXPECT_EQ(g.scrolls, c.scrolls) << c.rows;
  }
  EXPECT_EQ(row_top(0), 0);
  EXPECT_EQ(row_top(2), 128);
  // The origin is relative to the given rectangle: 1280 - 360 - 20 = 900 across, and 24 + 20 = 44
  // down.
  EXPECT_EQ(panel_origin(ScreenRect{0, 24, 1280, 776}), (ScreenPoint{900, 44}));
}

// No row also means no view and no timer left running.
TEST_F(RecoveryTest, EmptyTextShowsNothing) {
  controller_.present("");
  EXPECT_EQ(log_.made, 0);
  EXPECT_EQ(controller_.pending_count(), 0u);
  EXPECT_EQ(timers_.live(), 0u);
}

TEST_F(RecoveryTest, OneRowCountsDownAndGoesAfterTenSeconds) {
  controller_.present("hello there");
  ASSERT_EQ(log_.made, 1);
  ASSERT_EQ(last_shown().size(), 1u);
  EXPECT_EQ(countdown_text(last_shown()[0]), "10s");
  size_t shows = log_.shows.size();
  // 9.75 seconds remain, which rounds up, so the redraw still reads 10s.
  timers_.advance_to(0.25);
  EXPECT_EQ(log_.shows.size(), shows + 1);  // the quarter-second tick redraws
  EXPECT_EQ(countdown_text(last_shown()[0]), "10s");
  timers_.advance_to(9.5);
  EXPECT_EQ(countdown_text(last_shown()[0]), "1s");
  timers_.advance_to(9.99);
  EXPECT_EQ(controller_.pending_count(), 1u);
  // The deadline itself is included: the row is there at 9.99 and gone at 10.0, and the last row
  // takes the panel with it.
  timers_.advance_to(10.0);
  EXPECT_EQ(controller_.pending_count(), 0u);
  EXPECT_EQ(log_.closes, 1);
  EXPECT_FALSE(controller_.has_view());
  timers_.advance_to(11);  // the view's deferred release only
  EXPECT_EQ(timers_.live(), 0u);
}

// The user's clipboard is held for a row only while the row may still be copied from the
// clipboard: keeping it, its expiry and closing the panel each let it go.
TEST_F(RecoveryTest, KeepingExpiryAndClosingSettleTheRow) {
  int settled = 0;
  controller_.set_on_settled([&] { ++settled; });
  controller_.present("kept");
  controller_.present("expires");
  EXPECT_TRUE(controller_.keep(controller_.items()[0].id));
  // Keeping a kept row still reports success, but it must not settle a second time.
  EXPECT_TRUE(controller_.keep(controller_.items()[0].id));
  EXPECT_EQ(settled, 1);
  // The unkept row expires, which settles it; the kept one stays.
  timers_.advance_to(10.0);
  EXPECT_EQ(controller_.pending_count(), 1u);
  EXPECT_EQ(settled, 2);
  // Closing notifies once more, even though the only row left had already been settled by keeping
  // it.
  log_.callbacks.close();
  EXPECT_EQ(settled, 3);
}

TEST_F(RecoveryTest, CopyTwiceThenKeepStaysUntilClosed) {
  const std::string text = "line one\n\tline two ";
  controller_.present(text);
  std::int64_t id = controller_.items()[0].id;
  timers_.advance_to(2);
  // The view's callback and the controller's own method are used in turn, and both add to the same
  // count.
  EXPECT_TRUE(log_.callbacks.copy(id));
  EXPECT_EQ(countdown_text(last_shown()[0]), "Copied · 8s");
  EXPECT_TRUE(controller_.copy(id));
  EXPECT_EQ(countdown_text(last_shown()[0]), "Copied 2× · 8s");
  EXPECT_TRUE(log_.callbacks.keep(id));
  EXPECT_TRUE(controller_.keep(id));  // again: still live
  ASSERT_EQ(copied_.size(), 2u);
  EXPECT_EQ(copied_[0], text);  // the exact text, not the preview
  // A copy, because later shows may move the log's storage.
  const InsertionFailure row = last_shown()[0];
  EXPECT_EQ(countdown_text(row), "Kept · copied 2×");
  EXPECT_EQ(row.seconds_remaining, 0);
  EXPECT_EQ(copy_button_action(row.copy_count).title, "Copy again");
  EXPECT_FALSE(keep_button_action(row.kept).enabled);
  EXPECT_EQ(timers_.live(), 0u);  // nothing counts down any more
  timers_.advance_to(60);
  EXPECT_EQ(controller_.pending_count(), 1u);
  log_.callbacks.close();
  EXPECT_EQ(controller_.pending_count(), 0u);
  EXPECT_EQ(log_.closes, 1);
  // After the close the id is unknown, so both actions are refused.
  EXPECT_FALSE(controller_.copy(id));
  EXPECT_FALSE(controller_.keep(id));
}

TEST_F(RecoveryTest, FailedCopyMarksTheRowUntilACopyWorks) {
  controller_.present("text");
  std::int64_t id = controller_.items()[0].id;
  // Four seconds in, so the countdown in the failure text reads 10 - 4 = 6.
  timers_.advance_to(4);
  clipboard_works_ = false;
  EXPECT_FALSE(controller_.copy(id));
  EXPECT_EQ(countdown_text(last_shown()[0]), "Couldn’t copy · 6s");
  EXPECT_EQ(countdown_color(last_shown()[0]), ERROR);
  // An attempt that failed does not count as a copy.
  EXPECT_EQ(last_shown()[0].copy_count, 0);
  clipboard_works_ = true;
  EXPECT_TRUE(controller_.copy(id));
  EXPECT_FALSE(last_shown()[0].copy_failed);
  EXPECT_EQ(countdown_text(last_shown()[0]), "Copied · 6s");
  timers_.advance_to(10);  // copying does not extend the deadline
  EXPECT_EQ(controller_.pending_count(), 0u);
}

TEST_F(RecoveryTest, RowsExpireOldestFirstAndIdsAreNeverReused) {
  // Presented at 0, 1, 2, 3 and 4 seconds, the rows have deadlines from 10 to 14.
  for (int i = 0; i < 5; ++i) {
    timers_.advance_to(i);
    controller_.present("t" + std::to_string(i));
  }
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(last_shown().size(), 5u);
  EXPECT_TRUE(panel_geometry(static_cast<int>(last_shown().size())).scrolls);
  timers_.advance_to(10);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{2, 3, 4, 5}));
  EXPECT_FALSE(panel_geometry(static_cast<int>(last_shown().size())).scrolls);
  // Deadlines 11 and 12 have passed, 13 and 14 have not.
  timers_.advance_to(12.5);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{4, 5}));
  EXPECT_FALSE(controller_.copy(1));
  EXPECT_FALSE(controller_.keep(2));
  controller_.discard_all();
  EXPECT_EQ(controller_.pending_count(), 0u);
  // Numbering goes on from 5 even though no row is left, so an old id can never act on a new row.
  controller_.present("later");
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{6}));
  EXPECT_EQ(log_.made, 2);  // a new panel after the close
}

TEST_F(RecoveryTest, KeptRowOutlivesTheOtherAndTheTickStops) {
  controller_.present("first");
  timers_.advance_to(1);
  controller_.present("second");
  EXPECT_TRUE(controller_.keep(1));
  // The second row, presented at 1, expires at 11. The kept row holds the panel open, so there is
  // no close.
  timers_.advance_to(11);
  ASSERT_EQ(controller_.items().size(), 1u);
  EXPECT_EQ(controller_.items()[0].id, 1);
  EXPECT_EQ(controller_.items()[0].text, "first");
  EXPECT_EQ(log_.closes, 0);
  size_t shows = log_.shows.size();
  EXPECT_EQ(timers_.live(), 0u);
  timers_.advance_to(30);
  EXPECT_EQ(log_.shows.size(), shows);  // unchanged while only kept rows remain
}

TEST_F(RecoveryTest, LifetimeFollowsTheInjectedValue) {
  // With neither a view factory nor a clipboard writer, rows are still kept, counted down and
  // expired; the last argument sets the lifetime to two seconds.
  InsertionRecoveryController shorter(
      nullptr, nullptr,
      [this](double delay, std::function<void()> callback) {
        return timers_.schedule(delay, std::move(callback));
      },
      [this] { return timers_.now; }, 2.0);
  shorter.present("x");
  EXPECT_EQ(shorter.items()[0].seconds_remaining, 2);
  EXPECT_FALSE(shorter.copy(1));  // no clipboard writer
  EXPECT_TRUE(shorter.items()[0].copy_failed);
  timers_.advance_to(2);
  EXPECT_EQ(shorter.pending_count(), 0u);
}

}  // namespace
}  // namespace sonavel
