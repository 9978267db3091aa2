#include "overlay/tk/tk_capsule_surface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <tcl.h>
#include <tk.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/escaped_errors.h"
#include "common/log.h"
#include "overlay/bloom.h"
#include "overlay/cairo/cairo_capsule_raster.h"
#include "overlay/capsule_frame.h"
#include "overlay/coverage_mask.h"
#include "runtime/display_loss.h"

namespace sonavel {
namespace {

constexpr const char* kMenu = ".capsule_menu";
constexpr const char* kMenuVariable = "::sonavel_capsule_menu";
// A frame whose colours are this many levels or fewer from the ones on screen is not drawn.
constexpr int UNSEEN_COLOR_STEP = 3;

std::string number(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

// A Tcl command built word by word, so texts need no quoting.
class TclCommand {
 public:
  explicit TclCommand(std::initializer_list<std::string_view> words) {
    for (auto w : words) add(w);
  }
  ~TclCommand() {
    for (Tcl_Obj* obj : words_) Tcl_DecrRefCount(obj);
  }
  TclCommand& add(std::string_view word) {
    Tcl_Obj* obj = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
    Tcl_IncrRefCount(obj);
    words_.push_back(obj);
    return *this;
  }
  TclCommand& add(double value) { return add(number(value)); }
  // TCL_OK or TCL_ERROR; the interpreter's result holds the answer.
  int eval(Tcl_Interp* interp) {
    return Tcl_EvalObjv(interp, static_cast<int>(words_.size()), words_.data(), TCL_EVAL_GLOBAL);
  }

 private:
  std::vector<Tcl_Obj*> words_;
};

// Where a compositing manager runs, the desktop blends the capsule's pixels by their alpha;
// without one the window can only be cut to a shape.
bool compositor_running(Display* display, int screen) {
  std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  Atom selection = XInternAtom(display, name.c_str(), False);
  return selection != None && XGetSelectionOwner(display, selection) != None;
}

// A 32-bit TrueColor visual whose colour masks are the usual ones, so that the byte left
// over is alpha and Cairo's premultiplied pixels go to the server unchanged.
std::optional<VisualID> argb_visual(Display* display, int screen) {
  XVisualInfo wanted{};
  wanted.screen = screen;
  wanted.depth = 32;
  wanted.c_class = TrueColor;
  int count = 0;
  XVisualInfo* found = XGetVisualInfo(display, VisualScreenMask | VisualDepthMask | VisualClassMask,
                                      &wanted, &count);
  std::optional<VisualID> id;
  for (int i = 0; i < count && !id; ++i)
    if (found[i].red_mask == 0xff0000 && found[i].green_mask == 0xff00 &&
        found[i].blue_mask == 0xff)
      id = found[i].visualid;
  if (found) XFree(found);
  return id;
}

// One colour channel of a straight 8-bit value placed under a visual's mask.
unsigned long under_mask(uint32_t value, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long top = mask >> shift;
  return ((value * top + 127) / 255) << shift;
}

// The capsule is drawn by Cairo and its pixels are put straight into an empty Tk frame: a Tk
// photo image would cost two more copies per frame and cannot write the alpha byte of a
// 32-bit window, which the desktop needs to blend the edges and the glow.
class TkCapsuleSurface final : public CapsuleSurface {
 public:
  explicit TkCapsuleSurface(TkMainLoop& loop) : loop_(loop), interp_(loop.interp()) {
    log_stage("opening Tk window…");
    run("wm withdraw .");
    Tk_Window main = Tk_MainWindow(interp_);
    Display* display = main ? Tk_Display(main) : nullptr;
    std::optional<VisualID> visual;
    if (display && compositor_running(display, Tk_ScreenNumber(main)))
      visual = argb_visual(display, Tk_ScreenNumber(main));
    // A toplevel of its own for the 32-bit visual; the root keeps the default one.
    if (visual &&
        TclCommand{"toplevel", ".sonavel_capsule", "-visual", std::to_string(*visual), "-colormap",
                   "new", "-background", "", "-borderwidth", "0", "-highlightthickness", "0"}
                .eval(interp_) == TCL_OK) {
      top_ = ".sonavel_capsule";
      area_ = ".sonavel_capsule.capsule";
      margin_ = BLOOM_PAD;
      blending_ = true;
      run("wm withdraw " + top_);
    }
    run("wm title " + top_ + " Sonavel");
    run("wm overrideredirect " + top_ + " 1");
    run("wm attributes " + top_ + " -topmost 1");
    run(top_ + " configure -background {}");
    log_stage("Tk window created");
    Tcl_CreateObjCommand(interp_, "::sonavel_capsule_event", &TkCapsuleSurface::event_command, this,
                         nullptr);
    Tcl_CreateObjCommand(interp_, "::sonavel_capsule_menu_action", &TkCapsuleSurface::menu_command,
                         this, nullptr);
    // No background: every pixel comes from the image (see put_image).
    run("frame " + area_ + " -width " + std::to_string(36 + 2 * margin_) + " -height " +
        std::to_string(36 + 2 * margin_) +
        " -background {} -highlightthickness 0 -borderwidth 0 -cursor hand2");
    run("pack " + area_ + " -fill both -expand 1");
    if (Tk_Window area = area_window()) {
      Tk_MakeWindowExist(area);
      Tk_CreateEventHandler(area, ExposureMask, &TkCapsuleSurface::on_expose, this);
      gc_ = XCreateGC(Tk_Display(area), Tk_WindowId(area), 0, nullptr);
    }
    const std::string& c = area_;
    run("bind " + c + " <ButtonPress-1> {::sonavel_capsule_event press %X %Y 1 %s}");
    run("bind " + c + " <B1-Motion> {::sonavel_capsule_event motion %X %Y 1 %s}");
    run("bind " + c + " <ButtonRelease-1> {::sonavel_capsule_event release %X %Y 1 %s}");
    // The menu opens on the release: opened on the press, the release of a held click would
    // run whichever item ended up under the pointer (Quit, in a screen corner).
    for (const char* button :
         {"<ButtonRelease-2>", "<ButtonRelease-3>", "<Control-ButtonRelease-1>"})
      run("bind " + c + " " + button + " {::sonavel_capsule_event menu %X %Y %b %s; break}");
  }

  ~TkCapsuleSurface() override {
    if (!destroyed_) {
      Tcl_DeleteCommand(interp_, "::sonavel_capsule_event");
      Tcl_DeleteCommand(interp_, "::sonavel_capsule_menu_action");
    }
    release_x_resources();
  }

  int bloom_margin() const override { return margin_; }

  void attach(CapsuleSurfaceEvents& events) override { events_ = &events; }

  // Destroyed, or the X server is gone: nothing may reach Tk any more.
  bool gone() const { return destroyed_ || display_was_lost(); }

  CapsuleCanvas& begin_frame(int width, int height) override {
    frame_.reset(width, height);
    if (gone()) return frame_;
    if (width != canvas_width_ || height != canvas_height_) {
      TclCommand{area_,     "configure",
                 "-width",  std::to_string(width + 2 * margin_),
                 "-height", std::to_string(height + 2 * margin_)}
          .eval(interp_);
      canvas_width_ = width;
      canvas_height_ = height;
    }
    return frame_;
  }

  void end_frame() override {
    if (gone()) return;
    if (!frame_.looks_like(drawn_, UNSEEN_COLOR_STEP)) {
      rasterize_capsule(frame_, margin_, image_);
      if (blending_) {
        // The pill takes the clicks; the glow around it lets them through.
        shape_ = covered_spans(image_);
        add_bloom(image_, margin_, BLOOM_STRENGTH);
      } else {
        flatten_to_coverage(image_);
        shape_ = covered_spans(image_);
      }
      put_image(false);
      drawn_ = frame_;
    }
    if (shape_ != shaped_) apply_shape();
  }

  void show() override {
    if (gone()) return;
    run("wm deiconify " + top_);
    run("update idletasks");
    shaped_.reset();  // the wrapper window may be new: shape it again
    apply_shape();
    put_image();
  }

  void set_geometry(int width, int height, int x, int y) override {
    if (gone()) return;
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                           std::to_string(x) + "+" + std::to_string(y);
    if (geometry == geometry_) return;
    if (TclCommand{"wm", "geometry", top_, geometry}.eval(interp_) != TCL_OK) return;
    geometry_ = geometry;
    if (width == window_width_ && height == window_height_) return;
    window_width_ = width;
    window_height_ = height;
    // Resize now and fill the new size at once: left to Tk's idle time, the grown part of
    // the window would show its black wrapper until the expose arrives.
    run("update idletasks");
    put_image();
    apply_shape();
  }

  void set_alpha(double alpha) override {
    if (gone() || std::abs(alpha - alpha_) < 0.002) return;
    if (TclCommand{"wm", "attributes", top_, "-alpha", number(alpha)}.eval(interp_) == TCL_OK)
      alpha_ = alpha;
  }

  void raise_to_top() override {
    if (gone()) return;
    run("wm attributes " + top_ + " -topmost 1");
    run("raise " + top_);
    follow_compositor();
  }

  std::vector<ScreenRect> visible_screen_rects() override {
    if (gone()) return {};
    int x = query_int("winfo vrootx ."), y = query_int("winfo vrooty .");
    int w = query_int("winfo vrootwidth ."), h = query_int("winfo vrootheight .");
    if (w <= 0 || h <= 0) return {};
    return {ScreenRect{x, y, w, h}};
  }

  std::pair<int, int> screen_size() override {
    if (gone()) return {0, 0};
    return {query_int("winfo screenwidth ."), query_int("winfo screenheight .")};
  }

  std::optional<ScreenPoint> window_origin() override {
    if (gone()) return std::nullopt;
    return ScreenPoint{query_int("winfo rootx " + top_), query_int("winfo rooty " + top_)};
  }

  std::optional<ScreenPoint> pointer_position() override {
    if (gone() || !run("winfo pointerxy .")) return std::nullopt;
    int x = 0, y = 0;
    if (std::sscanf(Tcl_GetStringResult(interp_), "%d %d", &x, &y) != 2) return std::nullopt;
    return ScreenPoint{x, y};
  }

  bool popup_menu(const std::vector<MenuEntry>& menu, ScreenPoint at) override {
    if (gone()) return false;
    run(std::string("destroy ") + kMenu);
    menu_actions_.clear();
    if (!build_menu(kMenu, menu)) return false;
    // tk_popup keeps its grab, so Escape and a click elsewhere close the menu as menus do.
    return TclCommand{"tk_popup", kMenu, std::to_string(at.x), std::to_string(at.y)}.eval(
               interp_) == TCL_OK;
  }

  bool menu_open() const override {
    return !gone() &&
           Tcl_Eval(interp_, (std::string("expr {[winfo exists ") + kMenu +
                              "] && [winfo ismapped " + kMenu + "]}")
                                 .c_str()) == TCL_OK &&
           std::string(Tcl_GetStringResult(interp_)) == "1";
  }

  void set_menu_choice(std::string_view group, std::string_view value) override {
    if (gone()) return;
    std::string name(group), text(value);
    Tcl_SetVar2(interp_, kMenuVariable, name.c_str(), text.c_str(), TCL_GLOBAL_ONLY);
  }

  void run() override { loop_.run(); }

  void destroy() override {
    if (destroyed_) return;
    destroyed_ = true;
    Tcl_DeleteCommand(interp_, "::sonavel_capsule_event");
    Tcl_DeleteCommand(interp_, "::sonavel_capsule_menu_action");
    release_x_resources();
    // A dead display has nothing left to destroy; Tk would only fail inside Xlib.
    if (loop_.root_exists() && !display_was_lost()) Tcl_Eval(interp_, "destroy .");
  }

 private:
  bool run(const std::string& script) { return Tcl_Eval(interp_, script.c_str()) == TCL_OK; }

  int query_int(const std::string& script) {
    int value = 0;
    if (!run(script) || Tcl_GetInt(interp_, Tcl_GetStringResult(interp_), &value) != TCL_OK)
      return 0;
    return value;
  }

  Tk_Window area_window() const {
    Tk_Window main = Tk_MainWindow(interp_);
    return main ? Tk_NameToWindow(interp_, area_.c_str(), main) : nullptr;
  }

  // Tk's wrapper (the parent of the toplevel's own X window), or none before the first map.
  std::optional<Window> wrapper_window() {
    Tk_Window main = Tk_MainWindow(interp_);
    Tk_Window top = main ? Tk_NameToWindow(interp_, top_.c_str(), main) : nullptr;
    if (!top) return std::nullopt;
    Tk_MakeWindowExist(top);
    Display* display = Tk_Display(top);
    Window own = Tk_WindowId(top), root_window = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, own, &root_window, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (!parent || parent == root_window) return std::nullopt;
    return parent;
  }

  // Cuts the wrapper to the covered pixels: without a compositor its whole outline, with one
  // only where it takes the pointer (the glow is seen, not clicked).
  void apply_shape() {
    Tk_Window main = Tk_MainWindow(interp_);
    if (!main || !image_.width) return;
    Display* display = Tk_Display(main);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
    // Before the first map the wrapper may not exist yet; shaping our own window then would
    // stick and clip every later, larger pill. Try again at the next frame instead.
    std::optional<Window> wrapper = wrapper_window();
    if (!wrapper) return;
    std::vector<XRectangle> rects;
    rects.reserve(shape_.size());
    for (const PixelSpan& span : shape_)
      rects.push_back({static_cast<short>(span.x), static_cast<short>(span.y),
                       static_cast<unsigned short>(span.width), 1});
    if (blending_) {
      XShapeCombineMask(display, *wrapper, ShapeBounding, 0, 0, None, ShapeSet);
      XShapeCombineRectangles(display, *wrapper, ShapeInput, 0, 0, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, YXBanded);
    } else {
      for (int kind : {ShapeBounding, ShapeInput})
        XShapeCombineRectangles(display, *wrapper, kind, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, YXBanded);
    }
    XFlush(display);
    shaped_ = shape_;
  }

  // Copies the image into the frame's window: premultiplied as it is for a 32-bit window,
  // else opaque colours under the visual's masks. Unless `whole`, only the part that changed
  // since the last copy goes (a pulsing mark is a few pixels of a frame).
  void put_image(bool whole = true) {
    Tk_Window area = area_window();
    if (!area || !gc_ || !image_.width || !image_.height) return;
    std::optional<PixelRect> part = PixelRect{0, 0, image_.width, image_.height};
    if (!whole) part = changed_area(sent_, image_);
    if (!part) return;
    Tk_MakeWindowExist(area);
    Display* display = Tk_Display(area);
    if (!ximage_ || ximage_->width != image_.width || ximage_->height != image_.height) {
      if (ximage_) XDestroyImage(ximage_);
      ximage_ = XCreateImage(display, Tk_Visual(area), static_cast<unsigned>(Tk_Depth(area)),
                             ZPixmap, 0, nullptr, static_cast<unsigned>(image_.width),
                             static_cast<unsigned>(image_.height), 32, 0);
      if (!ximage_) return;
      ximage_->data = static_cast<char*>(
          std::calloc(static_cast<size_t>(ximage_->bytes_per_line) * image_.height, 1));
      if (!ximage_->data) {
        XDestroyImage(ximage_);
        ximage_ = nullptr;
        return;
      }
    }
    Visual* visual = Tk_Visual(area);
    // The usual 24- and 32-bit visuals take the words as they are (a 24-bit window ignores
    // the top byte); others get each pixel placed under their masks.
    const bool same_layout = std::endian::native == std::endian::little &&
                             ximage_->bits_per_pixel == 32 && ximage_->byte_order == LSBFirst &&
                             visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
                             visual->blue_mask == 0xff;
    const int right = part->x + part->width, bottom = part->y + part->height;
    for (int y = part->y; y < bottom && same_layout; ++y)
      std::memcpy(ximage_->data + static_cast<size_t>(y) * ximage_->bytes_per_line +
                      static_cast<size_t>(part->x) * 4,
                  &image_.at(part->x, y), static_cast<size_t>(part->width) * 4);
    for (int y = part->y; y < bottom && !same_layout; ++y)
      for (int x = part->x; x < right; ++x) {
        uint32_t p = image_.at(x, y);
        unsigned long value = p;
        if (!blending_)
          value = under_mask((p >> 16) & 0xff, visual->red_mask) |
                  under_mask((p >> 8) & 0xff, visual->green_mask) |
                  under_mask(p & 0xff, visual->blue_mask);
        XPutPixel(ximage_, x, y, value);
      }
    XPutImage(display, Tk_WindowId(area), gc_, ximage_, part->x, part->y, part->x, part->y,
              static_cast<unsigned>(part->width), static_cast<unsigned>(part->height));
    XFlush(display);
    sent_ = image_;
  }

  static void on_expose(ClientData data, XEvent* event) {
    auto* self = static_cast<TkCapsuleSurface*>(data);
    if (event->type == Expose && event->xexpose.count == 0 && !self->gone()) self->put_image();
  }

  // The 32-bit window outlives the compositing manager it was made for: without one the
  // server shows its transparent margin black, so it is then cut to the drawing like the
  // plain window, and blends again when a manager returns. Checked with the periodic raise.
  void follow_compositor() {
    if (margin_ == 0) return;
    Tk_Window main = Tk_MainWindow(interp_);
    if (!main) return;
    bool running = compositor_running(Tk_Display(main), Tk_ScreenNumber(main));
    if (running == blending_) return;
    blending_ = running;
    drawn_.reset(0, 0);  // draw the next frame the other way
    shaped_.reset();
  }

  void release_x_resources() {
    Tk_Window main = Tk_MainWindow(interp_);
    if (Tk_Window area = main ? area_window() : nullptr)
      Tk_DeleteEventHandler(area, ExposureMask, &TkCapsuleSurface::on_expose, this);
    if (ximage_) XDestroyImage(ximage_);
    ximage_ = nullptr;
    if (gc_ && main && !display_was_lost()) XFreeGC(Tk_Display(main), gc_);
    gc_ = nullptr;
  }

  bool build_menu(const std::string& path, const std::vector<MenuEntry>& entries) {
    if (TclCommand{"menu", path, "-tearoff", "0"}.eval(interp_) != TCL_OK) return false;
    int submenu_index = 0;
    for (const auto& entry : entries) {
      switch (entry.kind) {
        case MenuEntry::Kind::separator:
          TclCommand{path, "add", "separator"}.eval(interp_);
          break;
        case MenuEntry::Kind::submenu: {
          std::string child = path + ".m" + std::to_string(submenu_index++);
          for (const auto& item : entry.children)
            if (item.kind == MenuEntry::Kind::radio && item.checked)
              set_menu_choice(entry.title, item.value);
          if (!build_menu_items(child, entry)) return false;
          TclCommand{path, "add", "cascade", "-label", entry.title, "-menu", child}.eval(interp_);
          break;
        }
        default:
          add_item(path, entry, "");
      }
    }
    return true;
  }

  bool build_menu_items(const std::string& path, const MenuEntry& submenu) {
    if (TclCommand{"menu", path, "-tearoff", "0"}.eval(interp_) != TCL_OK) return false;
    for (const auto& item : submenu.children) {
      if (item.kind == MenuEntry::Kind::separator)
        TclCommand{path, "add", "separator"}.eval(interp_);
      else
        add_item(path, item, submenu.title);
    }
    return true;
  }

  void add_item(const std::string& path, const MenuEntry& entry, const std::string& group) {
    std::string index = std::to_string(menu_actions_.size());
    menu_actions_.push_back(entry.action);
    std::string command = "::sonavel_capsule_menu_action " + index;
    std::string variable = std::string(kMenuVariable) + "(" +
                           (entry.kind == MenuEntry::Kind::check ? entry.title : group) + ")";
    switch (entry.kind) {
      case MenuEntry::Kind::radio:
        TclCommand{path,     "add",    "radiobutton", "-label",   entry.title, "-variable",
                   variable, "-value", entry.value,   "-command", command}
            .eval(interp_);
        break;
      case MenuEntry::Kind::check:
        set_menu_choice(entry.title, entry.checked ? "1" : "0");
        TclCommand{path,       "add", "checkbutton", "-label", entry.title, "-variable", variable,
                   "-onvalue", "1",   "-offvalue",   "0",      "-command",  command}
            .eval(interp_);
        break;
      default:
        TclCommand{path, "add", "command", "-label", entry.title, "-command", command}.eval(
            interp_);
    }
  }

  static int event_command(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    auto* self = static_cast<TkCapsuleSurface*>(data);
    if (!self->events_ || objc < 6) return TCL_OK;
    std::string kind = Tcl_GetString(objv[1]);
    PointerEvent event;
    int x = 0, y = 0, button = 1, state = 0;
    if (Tcl_GetIntFromObj(nullptr, objv[2], &x) == TCL_OK &&
        Tcl_GetIntFromObj(nullptr, objv[3], &y) == TCL_OK)
      event.root = ScreenPoint{x, y};
    if (Tcl_GetIntFromObj(nullptr, objv[4], &button) == TCL_OK) event.button = button;
    if (Tcl_GetIntFromObj(nullptr, objv[5], &state) == TCL_OK)
      event.control = (state & ControlMask) != 0;
    try {
      if (kind == "press")
        self->events_->on_press(event);
      else if (kind == "motion")
        self->events_->on_motion(event);
      else if (kind == "release")
        self->events_->on_release(event);
      else if (kind == "menu")
        self->events_->on_menu_request(event);
    } catch (...) {
      // Interface actions swallow their failures.
      log_escaped_error("capsule pointer event");
    }
    return TCL_OK;
  }

  static int menu_command(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    auto* self = static_cast<TkCapsuleSurface*>(data);
    int index = -1;
    if (objc < 2 || Tcl_GetIntFromObj(nullptr, objv[1], &index) != TCL_OK || index < 0 ||
        static_cast<size_t>(index) >= self->menu_actions_.size())
      return TCL_OK;
    // The action may close the capsule: keep our own copy and touch nothing afterwards.
    std::function<void()> action = self->menu_actions_[static_cast<size_t>(index)];
    if (action) {
      run_guarded("capsule menu action", action);
    }
    return TCL_OK;
  }

  TkMainLoop& loop_;
  Tcl_Interp* interp_;
  CapsuleSurfaceEvents* events_ = nullptr;
  std::string top_ = ".";          // the toplevel that is the capsule's window
  std::string area_ = ".capsule";  // the frame the pixels go into
  int margin_ = 0;                 // glow margin around the capsule, pixels
  bool blending_ = false;          // a compositing manager blends the window's alpha
  bool destroyed_ = false;
  int canvas_width_ = 36, canvas_height_ = 36;
  int window_width_ = 0, window_height_ = 0;  // as last set with set_geometry
  CapsuleFrame frame_;                        // being drawn
  CapsuleFrame drawn_;                        // on the screen now
  ArgbImage image_;
  ArgbImage sent_;  // what the window was last given
  std::vector<PixelSpan> shape_;
  std::optional<std::vector<PixelSpan>> shaped_;  // what the wrapper is cut to
  XImage* ximage_ = nullptr;
  GC gc_ = nullptr;
  std::string geometry_;
  double alpha_ = -1;
  std::vector<std::function<void()>> menu_actions_;
};

}  // namespace

std::unique_ptr<CapsuleSurface> create_tk_capsule_surface(TkMainLoop& loop) {
  return std::make_unique<TkCapsuleSurface>(loop);
}

}  // namespace sonavel
