/*
 * Stands in for a window by accepting every drawing and placement call and dropping it. Only the
 * loop calls have an effect: run() enters the given main loop and destroy() quits it, with a flag
 * shared between them. Geometry queries report one fixed screen, and pointer queries report
 * nothing.
 */
#include "overlay/headless_surface.h"

namespace sonavel {
namespace {

// Painting code can run unchanged against this canvas; it holds no state, so one instance serves
// every frame.
class DiscardingCanvas final : public CapsuleCanvas {
 public:
  void rectangle(double, double, double, double, std::string_view) override {}
  void oval(double, double, double, double, std::string_view) override {}
  void line(double, double, double, double, double, std::string_view) override {}
  void arc(double, double, double, double, double, double, double, std::string_view) override {}
  void text(double, double, std::string_view, std::string_view, std::string_view, int) override {}
};

class HeadlessSurface final : public CapsuleSurface {
 public:
  explicit HeadlessSurface(PlainMainLoop& loop) : loop_(loop) {}
  void attach(CapsuleSurfaceEvents&) override {}
  CapsuleCanvas& begin_frame(int, int) override { return canvas_; }
  void end_frame() override {}
  void show() override {}
  void set_geometry(int, int, int, int) override {}
  void set_alpha(double) override {}
  void raise_to_top() override {}
  // The interface promises at least one rectangle, so a fixed screen is reported instead of an
  // empty list.
  std::vector<ScreenRect> visible_screen_rects() override { return {HEADLESS_SCREEN}; }
  std::pair<int, int> screen_size() override {
    return {HEADLESS_SCREEN.width, HEADLESS_SCREEN.height};
  }
  std::optional<ScreenPoint> window_origin() override { return std::nullopt; }
  std::optional<ScreenPoint> pointer_position() override { return std::nullopt; }
  bool popup_menu(const std::vector<MenuEntry>&, ScreenPoint) override { return false; }
  void set_menu_choice(std::string_view, std::string_view) override {}
  void run() override {
    // After destroy() the loop is not entered, since the quit meant to end it has already been
    // sent.
    if (!destroyed_) loop_.run();
  }
  void destroy() override {
    // A second call must not quit the loop again; the surface does not own it.
    if (destroyed_) return;
    destroyed_ = true;
    loop_.quit();
  }

 private:
  PlainMainLoop& loop_;
  DiscardingCanvas canvas_;
  bool destroyed_ = false;
};

}  // namespace

std::unique_ptr<CapsuleSurface> create_headless_capsule_surface(PlainMainLoop& loop) {
  return std::make_unique<HeadlessSurface>(loop);
}

}  // namespace sonavel
