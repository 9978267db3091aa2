#pragma once
// The floating capsule: status display, animation clock, placement, drag and context menu.
// Toolkit-neutral: the window is a CapsuleSurface, timers come from the MainLoop.
//
// Wiring on the main thread: a TkMainLoop with create_tk_capsule_surface (overlay/tk/), or,
// when Tk cannot start, a PlainMainLoop with create_headless_capsule_surface. The loop must
// outlive the overlay (or be given to it), and the overlay its surface's loop.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/status.h"
#include "overlay/capsule_model.h"
#include "overlay/capsule_overlay.h"
#include "overlay/capsule_surface.h"
#include "overlay/screen_geometry.h"
#include "runtime/late_main_loop.h"
#include "runtime/main_loop.h"
#include "runtime/toolkit_loop.h"

namespace sonavel {

struct OverlayOptions {
  std::string hotkey_label = "Fn";  // kept, not drawn
  // A look given on the command line; absent means the saved look.
  std::optional<ListeningLook> listening_style;
  std::filesystem::path position_file;
  std::function<void()> on_close;  // required: the controller's shutdown
  std::function<void()> on_edit_api_key;
  std::function<void()> on_toggle_listen;            // absent: no "Listen" menu item
  std::function<void()> on_polish_settings_changed;  // after a menu change of the polish choice
  std::function<void()> on_open_vocabulary;          // absent: no "Vocabulary…" menu item
  // Quit from the menu or a close signal; absent: close() at once.
  std::function<void()> on_quit_request;
  // Monotonic seconds; tests inject a fake.
  std::function<double()> clock;
  // Install SIGINT/SIGTERM handlers that end run() and mark the close as by signal.
  bool handle_signals = true;
  // Points at the overlay's loop while the overlay lives; none: left alone.
  LateMainLoop* late_loop = nullptr;
  // False for the headless capsule: statuses and timers run, nothing is drawn.
  bool shows_window = true;
};

class Overlay : public CapsuleOverlay, private CapsuleSurfaceEvents {
 public:
  // Main thread. `loop` carries the animation and alert timers and must outlive the overlay.
  // Without a surface the capsule is invisible but statuses and timers still work.
  Overlay(OverlayOptions options, MainLoop& loop, std::unique_ptr<CapsuleSurface> surface);
  // The same, owning its loop: close() also quits it.
  Overlay(OverlayOptions options, std::unique_ptr<ToolkitLoop> loop,
          std::unique_ptr<CapsuleSurface> surface);
  ~Overlay() override;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Any thread; they only enqueue. The next frame shows them.
  void post_status(StatusState state, const std::string& message) override;
  void post_level(double level) override;

  // Main thread. Runs the toolkit loop until close().
  void run() override;
  // Main thread; idempotent, but an owned loop is quit every time.
  void close() override;
  // Any thread: a later close no longer calls on_close.
  void detach() override { detached_.store(true); }
  bool closed_by_signal() const override { return interrupted_; }
  bool shows_window() const override { return options_.shows_window; }
  void set_more_menu(std::function<std::vector<MenuEntry>()> entries) override {
    more_menu_ = std::move(entries);
  }

  // Main-thread timers that close() cancels.
  ScheduledCall schedule_ms(int delay_ms, std::function<void()> callback, bool repeats = false);
  void cancel_scheduled(ScheduledCall& call);
  void ensure_on_top(bool force = false) override;
  void refresh_polish_settings_state() override;

  // Menu actions (main thread).
  void set_listening_style(ListeningLook look);
  void set_polish_mode(PolishMode mode);
  void toggle_clean_language();

  // Any thread: the status the capsule shows (as of the last frame's drain), and its word.
  StatusState shown_state() const override;
  std::string state() const;
  const CapsuleModel& model() const { return model_; }
  CenterPoint center() const { return center_; }
  bool closed() const { return closed_; }
  // One animation frame; the clock calls it every 33 ms.
  void animate();

 private:
  using Event = std::variant<std::pair<StatusState, std::string>, double>;

  void on_press(const PointerEvent& event) override;
  void on_motion(const PointerEvent& event) override;
  void on_release(const PointerEvent& event) override;
  void on_menu_request(const PointerEvent& event) override;

  void animate_frame();
  void arm_frame();
  void drain_events();
  void shut();
  void request_quit();
  void set_status(StatusState state, const std::string& message);
  void clear_transient_alert();
  void cancel_transient_clear();
  void render();
  void place_window();
  void save_position();
  std::pair<int, int> window_footprint() const;
  const std::vector<ScreenRect>& cached_visible_rects(bool force = false);
  std::vector<ScreenRect> visible_screen_rects();
  ScreenPoint pointer_of(const PointerEvent& event);
  double now() const;

  OverlayOptions options_;
  std::unique_ptr<ToolkitLoop> owned_loop_;  // outlives the surface
  MainLoop& loop_;
  std::unique_ptr<CapsuleSurface> surface_;

  mutable std::mutex events_mutex_;
  std::deque<Event> events_;
  StatusState shown_state_ = StatusState::ready;  // guarded by events_mutex_

  CapsuleModel model_;
  double last_frame_ = 0;
  double keep_on_top_elapsed_ = 0;
  bool animating_ = false;
  bool closed_ = false;
  std::function<std::vector<MenuEntry>()> more_menu_;
  bool interrupted_ = false;
  std::atomic<bool> detached_{false};
  std::optional<ScheduledCall> status_clear_after_;
  // The last status that arrived while a warning had the capsule.
  std::optional<std::pair<StatusState, std::string>> held_status_;
  std::optional<ScheduledCall> frame_call_;
  std::map<uint64_t, ScheduledCall> scheduled_;
  uint64_t next_scheduled_id_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // Placement and drag.
  CenterPoint center_;
  int screen_min_y_inset_ = 0;
  std::optional<std::vector<ScreenRect>> screen_rects_;
  double screen_rects_at_ = 0;
  std::optional<ScreenPoint> drag_offset_;
  std::optional<ScreenPoint> drag_origin_;
  bool drag_moved_ = false;
};

}  // namespace sonavel
