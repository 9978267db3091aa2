/*
 * Runs the capsule on the interface thread: a repeating frame drains posted events, advances the
 * model, draws it and places the window. Statuses and levels are queued under a mutex and reach
 * the model at the next frame, while shown_state_ is a copy kept under the same mutex for readers.
 * Timers and frames hold a shared alive flag, so a callback that fires after destruction does not
 * touch the object. Closing happens once, guarded by closed_, and the surface is destroyed after
 * timers are cancelled and the close callback has run.
 */
#include "overlay/overlay.h"

#include <chrono>
#include <cmath>

#include "common/dictation_config.h"
#include "common/escaped_errors.h"
#include "common/log.h"
#include "common/strings.h"
#include "overlay/capsule_painter.h"
#include "overlay/glow.h"
#include "overlay/polish_settings_menu.h"
#include "overlay/position_store.h"
#include "runtime/close_signals.h"

namespace sonavel {
namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string_view text) {
  return to_lower_ascii(text);
}

}  // namespace

Overlay::Overlay(OverlayOptions options, MainLoop& loop, std::unique_ptr<CapsuleSurface> surface)
    : options_(std::move(options)), loop_(loop), surface_(std::move(surface)) {
  // The clock must be in place before the first now(), which calls it without a check.
  if (!options_.clock) options_.clock = steady_seconds;
  last_frame_ = now();
  if (options_.handle_signals) install_close_signal_handlers();

  // Default position, then what the file remembers.
  ScreenRect primary = visible_screen_rects().front();
  center_ = default_capsule_center(primary);
  screen_min_y_inset_ = 0;
  LoadedPosition loaded =
      load_position(options_.position_file, center_, model_.listening_style, [&] {
        // The full screen size comes from the surface; without one, the primary rectangle's size
        // is used.
        return surface_ ? surface_->screen_size() : std::pair{primary.width, primary.height};
      });
  center_ = loaded.center;
  model_.listening_style = loaded.listening_style;
  if (options_.listening_style) {
    // A look given in the options wins over the remembered one and is written back at once, so it
    // is also what the next start loads.
    model_.listening_style = *options_.listening_style;
    save_position();
  }
  log_stage("listening look: " + lower(listening_style_label(model_.listening_style)) +
            " — right-click the capsule to switch");

  if (surface_) {
    // The surface requires attach() before any other call, and placing and drawing come before
    // show() so that the window first appears in position with a finished frame.
    surface_->attach(*this);
    place_window();
    render();
    surface_->show();
    surface_->set_alpha(model_.window_alpha);
  }
  arm_frame();
  // Set last, so work handed to the late loop finds a fully constructed overlay.
  if (options_.late_loop) options_.late_loop->set_target(&loop_);
}

Overlay::Overlay(OverlayOptions options, std::unique_ptr<ToolkitLoop> loop,
                 std::unique_ptr<CapsuleSurface> surface)
    : Overlay(std::move(options), *loop, std::move(surface)) {
  // The delegated constructor has already bound loop_ to the object behind the pointer. Moving the
  // unique_ptr transfers ownership without moving that object, so the reference stays valid.
  owned_loop_ = std::move(loop);
}

Overlay::~Overlay() {
  // Hand-offs fail fast again before the loop goes away.
  if (options_.late_loop) options_.late_loop->set_target(nullptr);
  *alive_ = false;
  if (frame_call_) frame_call_->cancel();
  if (status_clear_after_) status_clear_after_->cancel();
  // The alive flag is already false here, so the cancelled handles skip their erase and do not
  // change the map while it is being iterated.
  for (auto& [id, call] : scheduled_) call.cancel();
  if (options_.handle_signals) restore_close_signal_handlers();
}

double Overlay::now() const {
  return options_.clock();
}

void Overlay::post_status(StatusState state, const std::string& message) {
  // Does not touch the model: the status waits in the queue until drain_events handles it on the
  // interface thread.
  std::lock_guard lock(events_mutex_);
  events_.emplace_back(std::pair{state, message});
}

void Overlay::post_level(double level) {
  // NaN is tested separately because std::clamp would let it through: its comparisons with both
  // bounds are false.
  double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
  std::lock_guard lock(events_mutex_);
  events_.emplace_back(clamped);
}

void Overlay::run() {
  if (!closed_ && surface_) surface_->run();
}

void Overlay::close() {
  shut();
  // Also after an earlier close: the controller's close is what ends the run.
  if (owned_loop_) owned_loop_->quit();
}

void Overlay::request_quit() {
  // A quit handler that returns normally takes over the closing, and this call leaves the overlay
  // open. With no handler, after detaching, or when the handler throws, the overlay closes itself.
  if (options_.on_quit_request && !detached_.load()) {
    try {
      options_.on_quit_request();
      return;
    } catch (...) {
      log_stage("quit request failed: " + friendly_current_exception());
    }
  }
  close();
}

void Overlay::shut() {
  if (closed_) return;
  // Set before any callback runs, so a close from inside on_close returns at once and schedule_ms
  // accepts no new timers.
  closed_ = true;
  cancel_transient_clear();
  if (frame_call_) frame_call_->cancel();
  frame_call_.reset();
  // Cancelling a handle erases its id from scheduled_. Moving the map out first lets those erases
  // act on the emptied member instead of the map being walked.
  auto scheduled = std::move(scheduled_);
  scheduled_.clear();
  for (auto& [id, call] : scheduled) call.cancel();
  if (options_.on_close && !detached_.load()) {
    try {
      options_.on_close();
    } catch (...) {
      log_stage("overlay close failed: " + friendly_current_exception());
    }
  }
  if (surface_) surface_->destroy();
  if (options_.handle_signals) restore_close_signal_handlers();
}

ScheduledCall Overlay::schedule_ms(int delay_ms, std::function<void()> callback, bool repeats) {
  if (closed_) return ScheduledCall();
  // The id ties the loop's call to its entry in scheduled_, through which closing and destruction
  // can cancel it.
  uint64_t id = next_scheduled_id_++;
  auto alive = alive_;
  ScheduledCall inner = loop_.schedule(
      delay_ms / 1000.0,
      [this, id, alive, repeats, callback = std::move(callback)] {
        if (!*alive) return;
        // A one-shot call leaves the map before its callback runs, while a repeating one stays
        // until it is cancelled.
        if (!repeats) scheduled_.erase(id);
        callback();
      },
      repeats);
  // The returned handle wraps the loop's own call so that cancelling also removes the map entry;
  // without that, cancelled timers would pile up there until closing.
  ScheduledCall handle([this, id, alive, inner]() mutable {
    inner.cancel();
    if (*alive) scheduled_.erase(id);
  });
  scheduled_.emplace(id, handle);
  return handle;
}

void Overlay::cancel_scheduled(ScheduledCall& call) {
  call.cancel();
}

void Overlay::ensure_on_top(bool /*force*/) {
  // Raised over its own open menu, the capsule would cover the items the user is choosing.
  if (!surface_ || closed_ || surface_->menu_open()) return;
  surface_->raise_to_top();
}

// --- status ---------------------------------------------------------------------------

void Overlay::drain_events() {
  std::deque<Event> events;
  {
    std::lock_guard lock(events_mutex_);
    // Swapping the queue out keeps the lock short and, above all, releases it before the events
    // are handled, because set_status locks the same mutex. Events keep the order in which they
    // were posted.
    events.swap(events_);
  }
  for (auto& event : events) {
    if (auto* status = std::get_if<std::pair<StatusState, std::string>>(&event))
      set_status(status->first, status->second);
    else
      model_.set_target_level(std::get<double>(event));
  }
}

void Overlay::cancel_transient_clear() {
  if (status_clear_after_) status_clear_after_->cancel();
  status_clear_after_.reset();
}

StatusState Overlay::shown_state() const {
  // Reads the locked copy instead of model_.state, which the interface thread changes without the
  // lock.
  std::lock_guard lock(events_mutex_);
  return shown_state_;
}

std::string Overlay::state() const {
  return std::string(status_word(shown_state()));
}

void Overlay::set_status(StatusState state, const std::string& message) {
  // A warning stays for its alert time: later news waits behind it, except an error, a
  // newer warning or a turn the user starts.
  if (status_clear_after_ && model_.state == StatusState::warning && state != StatusState::error &&
      state != StatusState::warning && state != StatusState::listening) {
    // One slot, so the latest news wins: busy and then ready during a warning leaves ready to be
    // shown afterwards.
    held_status_ = std::pair{state, message};
    return;
  }
  // A status that gets this far replaces the current one, so older held news is dropped and the
  // previous alert's timer must not clear the new status.
  held_status_.reset();
  cancel_transient_clear();
  bool transient = model_.set_status(state, message);
  {
    std::lock_guard lock(events_mutex_);
    shown_state_ = model_.state;
  }
  if (transient) {
    // The running timer is also what marks a warning as still in its alert time in the test above.
    status_clear_after_ =
        schedule_ms(TRANSIENT_ALERT_CLEAR_MS, [this] { clear_transient_alert(); });
    ensure_on_top(true);
  }
}

void Overlay::clear_transient_alert() {
  // Must come before set_status: with the timer still set and a warning showing, the next status
  // would be held again and the warning would stay.
  status_clear_after_.reset();
  if (!is_transient_state(model_.state)) return;
  std::pair<StatusState, std::string> next{StatusState::ready, "Ready"};
  // Without held news, an expired alert falls back to ready.
  if (held_status_) next = std::move(*held_status_);
  set_status(next.first, next.second);
}

// --- frames ---------------------------------------------------------------------------

void Overlay::arm_frame() {
  if (closed_) return;
  // Replacing a pending call keeps a single chain of frames, even if this is called twice.
  if (frame_call_) frame_call_->cancel();
  auto alive = alive_;
  frame_call_ = loop_.schedule(FRAME_MS / 1000.0, [this, alive] {
    if (*alive) animate();
  });
}

void Overlay::animate() {
  // A frame can be entered again if something it calls runs the loop; the inner one is skipped so
  // that model and canvas are not changed midway through the outer one.
  if (animating_ || closed_) return;
  animating_ = true;
  try {
    animate_frame();
  } catch (...) {
    // A failed frame must not stop the clock; the next one tries again.
    log_escaped_error("capsule frame");
  }
  animating_ = false;
  // Armed after the work, so the 33 ms count from the end of a frame and slow frames do not queue
  // up. After a close, arm_frame does nothing.
  arm_frame();
}

void Overlay::animate_frame() {
  if (close_requested_by_signal() && options_.handle_signals) {
    // The request is cleared first, so one signal leads to one quit request and not one per frame.
    reset_close_request();
    interrupted_ = true;
    request_quit();
    // The quit may have closed the overlay and destroyed the surface. If the handler only took
    // note of it, the frame carries on.
    if (closed_) return;
  }
  drain_events();
  double current = now();
  // Limits the animation step: after a three-second stall the model moves on by 0.1 s instead of
  // jumping, and a clock that runs backwards counts as 0.
  double elapsed = std::clamp(current - last_frame_, 0.0, 0.1);
  last_frame_ = current;
  model_.advance_dynamics(elapsed);
  model_.ease_size();
  model_.ease_window_alpha();
  if (surface_) surface_->set_alpha(model_.window_alpha);
  render();
  // During a drag, on_motion places the window. Otherwise each frame places it again, because
  // easing changes the size and the centre has to hold.
  if (!drag_offset_) place_window();
  keep_on_top_elapsed_ += elapsed;
  if (keep_on_top_elapsed_ >= KEEP_ON_TOP_SECONDS) {
    keep_on_top_elapsed_ = 0;
    ensure_on_top();
  }
}

void Overlay::render() {
  if (!surface_ || closed_) return;
  // The model determines both the canvas size and what is painted on it, so it must not change
  // between these steps.
  CanvasSize size = capsule_canvas_size(model_);
  CapsuleCanvas& canvas = surface_->begin_frame(size.width, size.height);
  paint_capsule(model_, canvas);
  surface_->end_frame();
}

// --- placement and drag ---------------------------------------------------------------

std::pair<int, int> Overlay::window_footprint() const {
  CanvasSize size = capsule_canvas_size(model_);
  int margin = surface_ ? surface_->bloom_margin() : 0;
  // The margin lies on both sides: a 36-pixel canvas with a margin of 10 needs a window of 56.
  return {size.width + 2 * margin, size.height + 2 * margin};
}

std::vector<ScreenRect> Overlay::visible_screen_rects() {
  std::vector<ScreenRect> rects;
  if (surface_) rects = surface_->visible_screen_rects();
  // Guarantees at least one rectangle; the constructor takes front() without checking.
  if (rects.empty()) rects.push_back(HEADLESS_SCREEN);
  return rects;
}

const std::vector<ScreenRect>& Overlay::cached_visible_rects(bool force) {
  double current = now();
  // Frames place the window many times a second, so the screens are asked again only when forced,
  // on first use or once the cached list is old enough.
  if (force || !screen_rects_ || current - screen_rects_at_ >= SCREEN_RECT_CACHE_SECONDS) {
    screen_rects_ = visible_screen_rects();
    screen_rects_at_ = current;
  }
  return *screen_rects_;
}

void Overlay::place_window() {
  auto [w, h] = window_footprint();
  // Top left corner from the centre: centre 100 and width 37 give 81.5, which rounds to 82.
  // Deriving the centre back from that would give 100.5 and let it creep.
  int x = static_cast<int>(std::nearbyint(center_.x - w / 2.0));
  int y = static_cast<int>(std::nearbyint(center_.y - h / 2.0));
  ClampedPlacement placed = clamp_window_to_screens(cached_visible_rects(), center_.x, center_.y, x,
                                                    y, w, h, screen_min_y_inset_);
  // Rounding to whole pixels is not a move: the centre changes only when clamping moved it.
  if (placed.x != x || placed.y != y) center_ = {placed.center_x, placed.center_y};
  if (surface_) surface_->set_geometry(w, h, placed.x, placed.y);
}

void Overlay::save_position() {
  sonavel::save_position(options_.position_file, center_, model_.listening_style);
}

// Prefers the position carried by the event, then asks the surface, and uses the origin when
// neither knows.
ScreenPoint Overlay::pointer_of(const PointerEvent& event) {
  if (event.root) return *event.root;
  if (surface_)
    if (auto pointer = surface_->pointer_position()) return *pointer;
  return {0, 0};
}

void Overlay::on_press(const PointerEvent& event) {
  if (event.button != 1 || event.control) return;
  ScreenPoint pointer = pointer_of(event);
  std::optional<ScreenPoint> origin = surface_ ? surface_->window_origin() : std::nullopt;
  ScreenPoint o = origin.value_or(pointer);
  // Remembers where inside the window it was grabbed: pointer 510 over a window at 500 gives 10,
  // so a later pointer at 530 puts the window at 520. Without a known origin the offset is zero.
  drag_offset_ = ScreenPoint{pointer.x - o.x, pointer.y - o.y};
  drag_origin_ = pointer;
  drag_moved_ = false;
}

void Overlay::on_motion(const PointerEvent& event) {
  if (!drag_offset_) return;
  ScreenPoint pointer = pointer_of(event);
  if (!drag_moved_) {
    // Small jitter during a click does not count as a drag. Once past the threshold, drag_moved_
    // stays set, so returning to the starting point still moves the window.
    if (!movement_exceeds(*drag_origin_, pointer)) return;
    drag_moved_ = true;
  }
  auto [w, h] = window_footprint();
  int x = pointer.x - drag_offset_->x;
  int y = pointer.y - drag_offset_->y;
  // Asks for the screens afresh instead of using the cache, so the clamping follows the current
  // monitor layout while dragging.
  ClampedPlacement placed = clamp_window_to_screens(visible_screen_rects(), x + w / 2.0,
                                                    y + h / 2.0, x, y, w, h, screen_min_y_inset_);
  center_ = {placed.center_x, placed.center_y};
  if (surface_) surface_->set_geometry(w, h, placed.x, placed.y);
}

void Overlay::on_release(const PointerEvent& /*event*/) {
  if (!drag_offset_) return;
  bool moved = drag_moved_;
  drag_offset_.reset();
  drag_origin_.reset();
  drag_moved_ = false;
  // A plain click writes no file. The drag state is already cleared here, so later frames place
  // the window again.
  if (moved) {
    save_position();
    place_window();
  }
}

// --- context menu ---------------------------------------------------------------------

void Overlay::on_menu_request(const PointerEvent& event) {
  // A menu request ends a drag in progress; otherwise the frames would go on leaving the window's
  // placement to the pointer.
  drag_offset_.reset();
  if (!surface_ || closed_) return;
  CapsuleMenuActions actions;
  if (options_.on_toggle_listen) actions.toggle_listen = options_.on_toggle_listen;
  actions.choose_style = [this](ListeningLook look) { set_listening_style(look); };
  actions.choose_polish_mode = [this](PolishMode mode) { set_polish_mode(mode); };
  actions.toggle_clean_language = [this] { toggle_clean_language(); };
  actions.open_vocabulary = options_.on_open_vocabulary;
  actions.quit = [this] { request_quit(); };
  auto menu =
      build_capsule_menu(model_.listening_style, current_polish_settings_menu_items(), actions);
  if (more_menu_) {
    std::vector<MenuEntry> more;
    run_guarded("capsule menu: more entries", [&] { more = more_menu_(); });
    if (!more.empty()) {
      // Between the capsule's own entries and the separator above Quit.
      more.insert(more.begin(), MenuEntry{MenuEntry::Kind::separator, "", "", false, {}, {}});
      menu.insert(menu.end() - 2, std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
    }
  }
  bool shown = false;
  try {
    shown = surface_->popup_menu(menu, pointer_of(event));
  } catch (...) {
    log_escaped_error("capsule menu");
  }
  // If the menu cannot be shown, the request still has an effect: it steps to the next look, for
  // example from glow to anamorphic.
  if (!shown) set_listening_style(next_listening_style(model_.listening_style));
}

void Overlay::set_listening_style(ListeningLook look) {
  // Choosing the current look again writes no file and redraws nothing.
  if (look == model_.listening_style) return;
  model_.listening_style = look;
  if (surface_) surface_->set_menu_choice(LOOK_MENU_TITLE, listening_look_name(look));
  save_position();
  render();
  log_stage("listening look: " + lower(listening_style_label(look)));
}

void Overlay::set_polish_mode(PolishMode mode) {
  std::string_view title;
  for (const auto& [each, mode_title] : POLISH_MODE_TITLES)
    if (each == mode) title = mode_title;
  // Qualified because the member of the same name hides the free function. The mode is stored
  // before the refresh, which reads the current mode back for the menu.
  sonavel::set_polish_mode(mode);
  refresh_polish_settings_state();
  if (options_.on_polish_settings_changed) options_.on_polish_settings_changed();
  log_stage("polish: " + lower(title));
}

void Overlay::toggle_clean_language() {
  // The log reports the value the setter returns, not the one that was asked for.
  bool enabled = set_clean_language(!clean_language_is_enabled());
  refresh_polish_settings_state();
  if (options_.on_polish_settings_changed) options_.on_polish_settings_changed();
  log_stage(std::string("clean language: ") + (enabled ? "on" : "off"));
}

void Overlay::refresh_polish_settings_state() {
  if (!surface_ || closed_) return;
  // Reads both settings back instead of taking them as arguments, so either change can share this
  // refresh and an open menu shows what is in force.
  surface_->set_menu_choice(POLISH_MENU_TITLE, polish_mode_name(current_polish_mode()));
  surface_->set_menu_choice(CLEAN_LANGUAGE_MENU_TITLE, clean_language_is_enabled() ? "1" : "0");
}

}  // namespace sonavel
