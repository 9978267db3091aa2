/*
 * Lets overlay code run in tests without real waiting or a real window. ManualMainLoop keeps
 * timers against a virtual clock and queues posted work, and both run when the test calls
 * advance(). FakeSurface stores or counts the overlay's requests, answers its queries from public
 * fields the test may set, and keeps the events pointer from attach() so the test can play the
 * user. Drawing goes to one RecordingCanvas that is reused for each frame.
 */
#pragma once
// Test doubles for the capsule: a virtual-time main loop, and a surface that records what
// the overlay asks of the window and draws on its canvas.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "overlay/capsule_surface.h"
#include "runtime/main_loop.h"

namespace sonavel::testing_support {

// Timers fire only inside advance(), in due order, on the calling (main) thread.
class ManualMainLoop : public MainLoop {
 public:
  // A negative delay counts as zero, so the timer is due at the next advance(), even advance(0).
  // The timer map has no lock, so schedule and cancel on the main thread.
  ScheduledCall schedule(double delay_seconds, std::function<void()> callback,
                         bool repeats = false) override {
    uint64_t id = next_id_++;
    double interval = std::max(0.0, delay_seconds);
    timers_[id] = Timer{now_ + interval, interval, repeats, std::move(callback)};
    // Cancelling goes by id, so it does nothing once a one-shot timer has fired. The handle refers
    // to this loop, which must still exist when the cancel runs.
    return ScheduledCall([this, id] { timers_.erase(id); });
  }
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

  double now() const { return now_; }
  // Each pass runs posted work, then the earliest due timer, and searches again, so timers added
  // by a callback fire in the same call if they fall due in time. With a 0.5 s repeating timer,
  // advance(1) fires it at 0.5 and 1.0.
  void advance(double seconds) {
    double target = now_ + seconds;
    for (;;) {
      run_posted();
      auto next = timers_.end();
      // The strict comparison keeps the lowest id on a tie, so timers due together fire in the
      // order they were scheduled. The 1e-9 absorbs rounding in summed delays.
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= target + 1e-9 &&
            (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      if (next == timers_.end()) break;
      now_ = std::max(now_, next->second.due);
      // Call a copy: a one-shot timer is erased before its callback runs, and a repeating one may
      // cancel itself from inside it.
      auto callback = next->second.callback;
      // The next due time counts from the last one, which avoids drift. The 1e-6 minimum lets a
      // zero-interval timer move past the target, where otherwise the loop would not end.
      if (next->second.repeats)
        next->second.due += std::max(next->second.interval, 1e-6);
      else
        timers_.erase(next);
      // An exception ends this callback alone, and the remaining timers still fire.
      try {
        callback();
      } catch (...) {
      }
    }
    now_ = target;
  }
  size_t pending_timers() const { return timers_.size(); }

 private:
  struct Timer {
    double due;
    double interval;
    bool repeats;
    std::function<void()> callback;
  };
  // The queue is swapped out under the lock and run without it, so work can post more work without
  // deadlock. Such additions wait for the next pass, or the next advance() if no timer is due.
  void run_posted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
  }

  // The thread that constructs the loop counts as the main thread.
  std::thread::id main_ = std::this_thread::get_id();
  double now_ = 0;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Timer> timers_;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

// The meaning of coords depends on kind: two corners for shapes and lines, corners plus start and
// extent for an arc, and x, y and font size for text. A text op stores its string and font family
// joined by "|".
struct CanvasOp {
  std::string kind;  // rectangle, oval, line, arc, text
  std::vector<double> coords;
  std::string color;
  double width = 0;
  std::string text;
};

class RecordingCanvas : public CapsuleCanvas {
 public:
  void rectangle(double x1, double y1, double x2, double y2, std::string_view fill) override {
    ops.push_back({"rectangle", {x1, y1, x2, y2}, std::string(fill), 0, ""});
  }
  void oval(double x1, double y1, double x2, double y2, std::string_view fill) override {
    ops.push_back({"oval", {x1, y1, x2, y2}, std::string(fill), 0, ""});
  }
  void line(double x1, double y1, double x2, double y2, double width,
            std::string_view color) override {
    ops.push_back({"line", {x1, y1, x2, y2}, std::string(color), width, ""});
  }
  void arc(double x1, double y1, double x2, double y2, double start, double extent, double width,
           std::string_view color) override {
    ops.push_back({"arc", {x1, y1, x2, y2, start, extent}, std::string(color), width, ""});
  }
  void text(double x, double y, std::string_view text, std::string_view color,
            std::string_view font_family, int font_size) override {
    ops.push_back({"text",
                   {x, y, static_cast<double>(font_size)},
                   std::string(color),
                   0,
                   std::string(text) + "|" + std::string(font_family)});
  }
  size_t count(const std::string& kind) const {
    size_t n = 0;
    for (const auto& op : ops) n += op.kind == kind;
    return n;
  }
  std::vector<CanvasOp> ops;
};

class FakeSurface : public CapsuleSurface {
 public:
  struct Geometry {
    int width, height, x, y;
  };

  void attach(CapsuleSurfaceEvents& e) override { events = &e; }
  CapsuleCanvas& begin_frame(int width, int height) override {
    // Clearing here means ops holds the latest frame alone.
    canvas.ops.clear();
    frame_size = {width, height};
    return canvas;
  }
  void end_frame() override { ++frames; }
  void show() override { ++shows; }
  void set_geometry(int width, int height, int x, int y) override {
    geometry = {width, height, x, y};
  }
  void set_alpha(double a) override { alpha = a; }
  void raise_to_top() override { ++raises; }
  bool menu_open() const override { return menu_is_open; }
  std::vector<ScreenRect> visible_screen_rects() override {
    ++screen_queries;
    return screens;
  }
  std::pair<int, int> screen_size() override { return full_screen; }
  // Echoes the last set_geometry, so the overlay finds the window exactly where it put it.
  std::optional<ScreenPoint> window_origin() override {
    return ScreenPoint{geometry.x, geometry.y};
  }
  std::optional<ScreenPoint> pointer_position() override { return pointer; }
  // The request is recorded even when popup_works is false and the popup reports failure.
  // menu_is_open stays as it was; a test sets it itself.
  bool popup_menu(const std::vector<MenuEntry>& m, ScreenPoint at) override {
    menu = m;
    menu_at = at;
    ++popups;
    return popup_works;
  }
  void set_menu_choice(std::string_view group, std::string_view value) override {
    menu_choices[std::string(group)] = std::string(value);
  }
  void run() override {
    if (run_hook) run_hook();
  }
  void destroy() override { ++destroys; }

  CapsuleSurfaceEvents* events = nullptr;
  RecordingCanvas canvas;
  std::pair<int, int> frame_size{0, 0};
  int frames = 0, shows = 0, raises = 0, popups = 0, destroys = 0, screen_queries = 0;
  bool menu_is_open = false;
  Geometry geometry{0, 0, 0, 0};
  // Lies outside the 0 to 1 opacity range, so a test can tell that no alpha was set.
  double alpha = -1;
  std::vector<ScreenRect> screens = {{0, 0, 1280, 800}};
  std::pair<int, int> full_screen{1280, 800};
  std::optional<ScreenPoint> pointer;
  std::vector<MenuEntry> menu;
  ScreenPoint menu_at;
  bool popup_works = true;
  std::map<std::string, std::string> menu_choices;
  std::function<void()> run_hook;
};

}  // namespace sonavel::testing_support
