#pragma once
// The recovery panel: when a transcript could not be inserted, a small floating panel keeps
// it as a row with a countdown, Copy and Keep, so the text is not lost and the user is not
// interrupted. This is the panel's bookkeeping; its window is a view made by an injected
// factory (Tk's in `tk/`), its timers come from an injected scheduler.
//
// Threads: main thread only, the view and every timer included. The text lives only in
// memory, is never logged, and is overwritten when its row goes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card.h"
#include "runtime/main_loop.h"

namespace sonavel {

inline constexpr double INSERTION_FAILURE_LIFETIME_SECONDS = 10.0;
inline constexpr double COUNTDOWN_TICK_SECONDS = 0.25;
inline constexpr int PANEL_WIDTH = 360;
inline constexpr int TITLEBAR_HEIGHT = 28;
inline constexpr int PANEL_PAD = 12;
inline constexpr int HEADER_HEIGHT = 38;
inline constexpr int HEADER_GAP = 10;
inline constexpr int ROW_HEIGHT = 58;
inline constexpr int ROW_GAP = 6;
inline constexpr int MAX_VISIBLE_ROWS = 4;
inline constexpr int COPY_WIDTH = 84;
inline constexpr int KEEP_WIDTH = 60;
inline constexpr int ACTION_GAP = 8;
inline constexpr int WINDOW_MARGIN = 20;
inline constexpr int ROW_WIDTH = PANEL_WIDTH - 2 * PANEL_PAD;

// One row as shown.
struct InsertionFailure {
  std::int64_t id = 0;
  std::string text;
  int seconds_remaining = 0;
  bool copy_failed = false;
  int copy_count = 0;
  bool kept = false;
  bool copied() const { return copy_count > 0; }
  friend bool operator==(const InsertionFailure&, const InsertionFailure&) = default;
};

// The text on one line: every run of white space becomes one space; "Dictation" when empty.
std::string failure_preview(std::string_view text);
// Whole seconds left, rounded up, never below 0.
int seconds_remaining(double deadline, double now);
CardAction copy_button_action(int copy_count);
CardAction keep_button_action(bool kept);
// "7s", "Copied · 7s", "Kept · copied 2×", "Couldn’t copy · 6s" and the rest.
std::string countdown_text(const InsertionFailure& item);
// The countdown turns the error colour after a failed copy.
Rgba countdown_color(const InsertionFailure& item);
std::string copy_accessibility_label(const InsertionFailure& item);
std::string row_accessibility_label(const InsertionFailure& item);

// The panel's geometry for `count` rows, top-down.
struct PanelGeometry {
  int visible_rows = 0;
  int list_height = 0;      // the scrolled area
  int document_height = 0;  // every row
  int height = 0;           // the whole panel
  bool scrolls = false;
};
// 58k + 6(k − 1) for k ≥ 1, else 0.
int list_height(int rows);
PanelGeometry panel_geometry(int rows);
// Top edge of row `index` (0 the oldest, at the top) inside the list.
int row_top(int index);
// The panel's top-left corner 20 points inside the top-right corner of the visible frame.
ScreenPoint panel_origin(const ScreenRect& visible);

// What the panel's window does. The controller makes one per open panel and drops it after
// close().
class InsertionRecoveryView {
 public:
  virtual ~InsertionRecoveryView() = default;
  // Shows or updates the panel with these rows; an empty list closes it.
  virtual void show(const std::vector<InsertionFailure>& items) = 0;
  // Hides the panel and forgets its views.
  virtual void close() = 0;
};

struct InsertionRecoveryCallbacks {
  std::function<bool(std::int64_t id)> copy;
  std::function<bool(std::int64_t id)> keep;
  std::function<void()> close;
};

using RecoveryViewFactory =
    std::function<std::unique_ptr<InsertionRecoveryView>(InsertionRecoveryCallbacks)>;
// Puts the text on the clipboard; false when it did not get there.
using ClipboardWriter = std::function<bool(const std::string& text)>;
// A main-thread timer: delay in seconds, callback; the handle cancels it.
using RecoveryScheduler = std::function<ScheduledCall(double, std::function<void()>)>;
// Monotonic seconds.
using RecoveryClock = std::function<double()>;

class InsertionRecoveryController {
 public:
  InsertionRecoveryController(RecoveryViewFactory make_view, ClipboardWriter write_clipboard,
                              RecoveryScheduler schedule, RecoveryClock clock,
                              double lifetime_seconds = INSERTION_FAILURE_LIFETIME_SECONDS);
  ~InsertionRecoveryController();
  InsertionRecoveryController(const InsertionRecoveryController&) = delete;
  InsertionRecoveryController& operator=(const InsertionRecoveryController&) = delete;

  // Adds a row for the text; empty text is ignored.
  void present(const std::string& text);
  // True when the text reached the clipboard; false for an unknown id or a failed write.
  bool copy(std::int64_t id);
  // True for a live id (also one already kept).
  bool keep(std::int64_t id);
  // Removes every row and closes the panel (the close button).
  void discard_all();
  std::vector<InsertionFailure> items() const;
  // Told when a row no longer needs the clipboard kept for it: kept, expired or discarded.
  void set_on_settled(std::function<void()> on_settled) { on_settled_ = std::move(on_settled); }
  size_t pending_count() const { return pending_.size(); }
  bool has_view() const { return view_ != nullptr; }

 private:
  struct Pending {
    std::string text;
    double deadline = 0;
    ScheduledCall expiration;
    bool copy_failed = false;
    int copy_count = 0;
    bool kept = false;
  };

  void expire(std::int64_t id);
  void remove(std::int64_t id);
  void forget(std::map<std::int64_t, Pending>::iterator it);
  void render();
  void sync_tick();
  void update_countdown();
  void close_view();

  RecoveryViewFactory make_view_;
  ClipboardWriter write_clipboard_;
  RecoveryScheduler schedule_;
  RecoveryClock clock_;
  double lifetime_;
  // Ids only grow, so the map's order is the order of presentation.
  std::map<std::int64_t, Pending> pending_;
  std::int64_t next_id_ = 1;
  std::unique_ptr<InsertionRecoveryView> view_;
  std::optional<ScheduledCall> tick_;
  std::function<void()> on_settled_;
};

}  // namespace sonavel
