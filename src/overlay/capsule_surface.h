#pragma once
// Port: the window that shows the capsule (a Tk toplevel here; a fake in tests).
//
// Overlay calls every operation on the interface thread. Adapters swallow toolkit failures
// (attribute, geometry and raise errors): the next frame simply tries again. Pointer events
// are delivered to the attached CapsuleSurfaceEvents on the same thread.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "overlay/capsule_canvas.h"
#include "overlay/capsule_menu.h"
#include "overlay/screen_geometry.h"

namespace sonavel {

struct PointerEvent {
  std::optional<ScreenPoint> root;  // pointer in global coordinates, when the event has it
  int button = 1;
  bool control = false;  // Control was held (a control-click is not a drag)
};

class CapsuleSurfaceEvents {
 public:
  virtual ~CapsuleSurfaceEvents() = default;
  virtual void on_press(const PointerEvent& event) = 0;
  virtual void on_motion(const PointerEvent& event) = 0;
  virtual void on_release(const PointerEvent& event) = 0;
  // Button 2, button 3 or Control-button-1.
  virtual void on_menu_request(const PointerEvent& event) = 0;
};

class CapsuleSurface {
 public:
  virtual ~CapsuleSurface() = default;
  // Once, before any other call. `events` outlives the surface's use of it.
  virtual void attach(CapsuleSurfaceEvents& events) = 0;
  // Resizes the drawing area, clears it and returns the canvas to draw the frame on.
  virtual CapsuleCanvas& begin_frame(int width, int height) = 0;
  // The frame is complete (the adapter may reshape the window to the pill).
  virtual void end_frame() = 0;
  // Maps the window (it stays hidden until the first frame is drawn).
  virtual void show() = 0;
  // Transparent pixels on every side of the capsule that the window adds for its glow; the
  // window's size and place (set_geometry) include them.
  virtual int bloom_margin() const { return 0; }
  virtual void set_geometry(int width, int height, int x, int y) = 0;
  virtual void set_alpha(double alpha) = 0;
  virtual void raise_to_top() = 0;
  // Usable monitor areas in global coordinates; never empty.
  virtual std::vector<ScreenRect> visible_screen_rects() = 0;
  // Full size of the screen (width, height).
  virtual std::pair<int, int> screen_size() = 0;
  virtual std::optional<ScreenPoint> window_origin() = 0;
  virtual std::optional<ScreenPoint> pointer_position() = 0;
  // Pops the menu up at `at`; false when it could not be shown.
  virtual bool popup_menu(const std::vector<MenuEntry>& menu, ScreenPoint at) = 0;
  // The context menu is posted now.
  virtual bool menu_open() const { return false; }
  // Mirrors a choice into a menu that may be showing: the radio group of the submenu titled
  // `group` selects `value`; for a check item `group` is its title and `value` "1" or "0".
  virtual void set_menu_choice(std::string_view group, std::string_view value) = 0;
  // Runs the toolkit's loop until destroy() (or quit) ends it.
  virtual void run() = 0;
  // Destroys the window, which ends run(). Later calls do nothing.
  virtual void destroy() = 0;
};

}  // namespace sonavel
