#pragma once
// The floating capsule: status display, animation clock, placement, drag and context menu.
// Toolkit-neutral: the window is a CapsuleSurface, timers come from the MainLoop.
//
// Wiring on the main thread: a TkMainLoop with create_tk_capsule_surface (overlay/tk/), or,
// when Tk cannot start, a PlainMainLoop with create_headless_capsule_surface. The loop must
// outlive the overlay, and the overlay its surface's loop.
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

#include "runtime/main_loop.h"
#include "overlay/capsule_model.h"
#include "overlay/capsule_surface.h"
#include "overlay/screen_geometry.h"

namespace sonavel {

struct OverlayOptions {
  std::string hotkey_label = "Fn";  // kept, not drawn
  // A look given on the command line; absent means the saved look.
  std::optional<std::string> listening_style;
  std::filesystem::path position_file;
  std::function<void()> on_close;  // required: the controller's shutdown
  std::function<void()> on_edit_api_key;
  std::function<void()> on_toggle_listen;            // absent: no "Listen" menu item
  std::function<void()> on_polish_settings_changed;  // after a menu change of the polish choice
  // Monotonic seconds; tests inject a fake.
  std::function<double()> clock;
  // Install SIGINT/SIGTERM handlers that end run() with `interrupted`.
  bool handle_signals = true;
};

enum class OverlayRunResult { normal, interrupted };

class Overlay : private CapsuleSurfaceEvents {
 public:
  // Main thread. `loop` carries the animation and alert timers and must outlive the overlay.
  // Without a surface the capsule is invisible but statuses and timers still work.
  // Throws ListeningStyleError when options.listening_style names no look.
  Overlay(OverlayOptions options, MainLoop& loop, std::unique_ptr<CapsuleSurface> surface);
  ~Overlay() override;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Any thread; they only enqueue. The next frame shows them.
  void post_status(std::string state, std::string message);
  void post_level(double level);
  void post_partial(std::string_view) {}
  void post_final(std::string_view) {}

  // Main thread. Runs the toolkit loop until close(); `interrupted` after SIGINT/SIGTERM.
  OverlayRunResult run();
  // Main thread; idempotent.
  void close();

  // Main-thread timers that close() cancels.
  ScheduledCall schedule_ms(int delay_ms, std::function<void()> callback, bool repeats = false);
  void cancel_scheduled(ScheduledCall& call);
  void ensure_on_top(bool force = false);
  void refresh_polish_settings_state();

  // Menu actions (main thread).
  void set_listening_style(const std::string& style);
  void set_polish_mode(const std::string& mode);
  void toggle_clean_language();

  // Any thread: the status word the capsule shows (as of the last frame's drain).
  std::string state() const;
  const CapsuleModel& model() const { return model_; }
  CenterPoint center() const { return center_; }
  bool closed() const { return closed_; }
  // One animation frame; the clock calls it every 33 ms.
  void animate();

 private:
  using Event = std::variant<std::pair<std::string, std::string>, double>;

  void on_press(const PointerEvent& event) override;
  void on_motion(const PointerEvent& event) override;
  void on_release(const PointerEvent& event) override;
  void on_menu_request(const PointerEvent& event) override;

  void animate_frame();
  void arm_frame();
  void drain_events();
  void set_status(const std::string& state, const std::string& message);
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
  MainLoop& loop_;
  std::unique_ptr<CapsuleSurface> surface_;

  mutable std::mutex events_mutex_;
  std::deque<Event> events_;
  std::string shown_state_ = "ready";  // guarded by events_mutex_

  CapsuleModel model_;
  double last_frame_ = 0;
  double keep_on_top_elapsed_ = 0;
  bool animating_ = false;
  bool closed_ = false;
  bool interrupted_ = false;
  std::optional<ScheduledCall> status_clear_after_;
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

// Set by SIGINT/SIGTERM while an overlay handles signals; the next frame closes it.
bool overlay_close_requested();
void reset_overlay_close_request();

}  // namespace sonavel
