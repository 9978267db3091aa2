/*
 * Keeps failed dictations as rows in a map, each with its own expiration timer, and hands the view
 * a fresh snapshot when they change. present adds a row and opens a view if there is none; copy
 * and keep alter a row; expiry, the countdown tick and discard_all take rows out through forget.
 * One shared tick refreshes the countdown while some row is not kept, and the view is closed once
 * no row is left. Injected functions may run other code, so copy looks its row up again by id
 * after the clipboard write.
 */
#include "recovery/insertion_recovery.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/escaped_errors.h"

namespace sonavel {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Overwrites the text in place before it is released, so the transcript does not linger in
// freed memory.
void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// Each pass skips white space and then takes one word, so "  a\n\tb " gives "a b". Trailing white
// space leaves an empty word, which is not appended.
std::string failure_preview(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
  }
  return out.empty() ? "Dictation" : out;
}

// With deadline 10 and now 3.2, 6.8 is rounded up to 7, so a row shows 0s only once its deadline
// is reached.
int seconds_remaining(double deadline, double now) {
  return static_cast<int>(std::max(0.0, std::ceil(deadline - now)));
}

CardAction copy_button_action(int copy_count) {
  if (copy_count == 0) return {"copy", "Copy", "primary"};
  return {"copy", "Copy again", "secondary"};
}

CardAction keep_button_action(bool kept) {
  if (kept) return {"keep", "Kept", "secondary", true, false};
  return {"keep", "Keep", "secondary"};
}

// The order of the tests sets the priority: a failed copy hides the earlier copy count, and a kept
// row shows no seconds. Two copies with 7 seconds left give "Copied 2× · 7s".
std::string countdown_text(const InsertionFailure& item) {
  std::string n = std::to_string(item.seconds_remaining) + "s";
  std::string c = std::to_string(item.copy_count);
  if (item.copy_failed) return item.kept ? "Couldn’t copy · Kept" : "Couldn’t copy · " + n;
  if (item.kept) return item.copied() ? "Kept · copied " + c + "×" : "Kept";
  if (item.copy_count == 1) return "Copied · " + n;
  if (item.copy_count >= 2) return "Copied " + c + "× · " + n;
  return n;
}

Rgba countdown_color(const InsertionFailure& item) {
  return item.copy_failed ? ERROR : ACCENT;
}

std::string copy_accessibility_label(const InsertionFailure& item) {
  if (!item.copied()) return "Copy this failed dictation";
  return "Copied " + std::to_string(item.copy_count) + " times. Copy this failed dictation again";
}

std::string row_accessibility_label(const InsertionFailure& item) {
  std::string status = item.kept ? "Kept until the panel closes."
                                 : std::to_string(item.seconds_remaining) + " seconds remaining.";
  if (item.copy_failed)
    status = "Copy failed. " + status;
  else if (item.copied())
    status = "Copied " + std::to_string(item.copy_count) + " times. " + status;
  return "Failed dictation: " + item.text + ". " + status;
}

int list_height(int rows) {
  return rows < 1 ? 0 : ROW_HEIGHT * rows + ROW_GAP * (rows - 1);
}

// Six rows show 4: the list is 58·4 + 6·3 = 250 high, the document 58·6 + 6·5 = 378 and the panel
// 28 + 12 + 38 + 10 + 250 + 12 = 350.
PanelGeometry panel_geometry(int rows) {
  PanelGeometry g;
  g.visible_rows = std::min(rows, MAX_VISIBLE_ROWS);
  g.list_height = list_height(g.visible_rows);
  g.document_height = list_height(rows);
  g.height = TITLEBAR_HEIGHT + PANEL_PAD + HEADER_HEIGHT + HEADER_GAP + g.list_height + PANEL_PAD;
  g.scrolls = rows > MAX_VISIBLE_ROWS;
  return g;
}

int row_top(int index) {
  return index * (ROW_HEIGHT + ROW_GAP);
}

ScreenPoint panel_origin(const ScreenRect& visible) {
  return {visible.x + visible.width - PANEL_WIDTH - WINDOW_MARGIN, visible.y + WINDOW_MARGIN};
}

InsertionRecoveryController::InsertionRecoveryController(RecoveryViewFactory make_view,
                                                         ClipboardWriter write_clipboard,
                                                         RecoveryScheduler schedule,
                                                         RecoveryClock clock,
                                                         double lifetime_seconds)
    : make_view_(std::move(make_view)),
      write_clipboard_(std::move(write_clipboard)),
      schedule_(std::move(schedule)),
      clock_(std::move(clock)),
      lifetime_(lifetime_seconds) {}

// The timers' callbacks hold this, so they are cancelled before the members go. on_settled_ is not
// called here.
InsertionRecoveryController::~InsertionRecoveryController() {
  while (!pending_.empty()) forget(pending_.begin());
  if (tick_) tick_->cancel();
  if (view_) view_->close();
}

void InsertionRecoveryController::present(const std::string& text) {
  if (text.empty()) return;
  std::int64_t id = next_id_++;
  Pending& p = pending_[id];
  p.text = text;
  p.deadline = clock_() + lifetime_;
  // The timer captures the id rather than the row, so one that fires after the row has gone finds
  // nothing and does nothing.
  p.expiration = schedule_(lifetime_, [this, id] { expire(id); });
  // Rows share one view. If the factory returns null, the row stays pending and the next present
  // tries again.
  if (!view_ && make_view_) {
    view_ = make_view_(InsertionRecoveryCallbacks{[this](std::int64_t item) { return copy(item); },
                                                  [this](std::int64_t item) { return keep(item); },
                                                  [this] { discard_all(); }});
  }
  render();
  sync_tick();
}

bool InsertionRecoveryController::copy(std::int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  bool written = false;
  try {
    written = write_clipboard_ && write_clipboard_(it->second.text);
  } catch (...) {
    // The row shows the copy as failed; the log keeps the reason.
    log_escaped_error("recovery panel copy");
    written = false;
  }
  // The write may have run the loop; the row can be gone by now.
  it = pending_.find(id);
  if (it == pending_.end()) return false;
  if (written) {
    // A success clears an earlier failure, while a failure leaves copy_count alone, so the button
    // still reads "Copy again" after one good and one failed copy.
    it->second.copy_failed = false;
    ++it->second.copy_count;
  } else {
    it->second.copy_failed = true;
  }
  render();
  return written;
}

bool InsertionRecoveryController::keep(std::int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  // Only the first keep cancels the timer and reports the row as settled; a repeat just redraws
  // and still returns true.
  if (!it->second.kept) {
    it->second.kept = true;
    it->second.expiration.cancel();
    if (on_settled_) on_settled_();
  }
  render();
  sync_tick();
  return true;
}

void InsertionRecoveryController::discard_all() {
  while (!pending_.empty()) forget(pending_.begin());
  // One call covers all the rows, and it is made even if there were none.
  if (on_settled_) on_settled_();
  close_view();
}

std::vector<InsertionFailure> InsertionRecoveryController::items() const {
  std::vector<InsertionFailure> out;
  double now = clock_();
  for (const auto& [id, p] : pending_) {
    int left = p.kept ? 0 : seconds_remaining(p.deadline, now);
    out.push_back({id, p.text, left, p.copy_failed, p.copy_count, p.kept});
  }
  return out;
}

void InsertionRecoveryController::expire(std::int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end() || it->second.kept) return;
  remove(id);
  if (on_settled_) on_settled_();
}

void InsertionRecoveryController::remove(std::int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  forget(it);
  if (pending_.empty()) {
    close_view();
    return;
  }
  render();
  sync_tick();
}

// Erasing makes the iterator invalid, so callers must not use it afterwards; iterators to other
// rows stay valid.
void InsertionRecoveryController::forget(std::map<std::int64_t, Pending>::iterator it) {
  it->second.expiration.cancel();
  wipe(it->second.text);
  pending_.erase(it);
}

void InsertionRecoveryController::render() {
  if (view_) view_->show(items());
}

// Arms a tick if a row is counting and none is pending, and cancels it once all rows are kept.
// Calling it repeatedly never leaves two ticks running.
void InsertionRecoveryController::sync_tick() {
  bool counting = std::any_of(pending_.begin(), pending_.end(),
                              [](const auto& entry) { return !entry.second.kept; });
  if (counting && !tick_) {
    tick_ = schedule_(COUNTDOWN_TICK_SECONDS, [this] { update_countdown(); });
  } else if (!counting && tick_) {
    tick_->cancel();
    tick_.reset();
  }
}

void InsertionRecoveryController::update_countdown() {
  // The tick that is now running is spent; unless it is dropped here, sync_tick would take it for
  // a pending one and the countdown would stop.
  tick_.reset();
  double now = clock_();
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Taken before forget, which may erase the current entry.
    auto next = std::next(it);
    if (!it->second.kept && it->second.deadline <= now) forget(it);
    it = next;
  }
  if (pending_.empty()) {
    close_view();
    return;
  }
  render();
  sync_tick();
}

void InsertionRecoveryController::close_view() {
  if (tick_) {
    tick_->cancel();
    tick_.reset();
  }
  if (!view_) return;
  // The close button's own handler may be what called us: close now, but let the view go
  // only once its caller has returned.
  std::shared_ptr<InsertionRecoveryView> closing(view_.release());
  closing->close();
  try {
    // The empty callback exists only to hold a reference to the view until the loop runs it.
    schedule_(0, [closing] {});
  } catch (...) {
    // No loop left to defer to (shutdown): the view simply goes now.
  }
}

}  // namespace sonavel
