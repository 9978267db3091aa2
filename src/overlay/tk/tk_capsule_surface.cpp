#include "overlay/tk/tk_capsule_surface.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <tcl.h>
#include <tk.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "runtime/display_loss.h"

namespace sonavel {
namespace {

constexpr const char* kCanvas = ".capsule";
constexpr const char* kMenu = ".capsule_menu";
constexpr const char* kMenuVariable = "::sonavel_capsule_menu";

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

// One canvas item of the frame being drawn, kept as words so that an unchanged frame is
// recognised and not drawn again: recreating the same items every 33 ms is most of what an
// idle capsule costs.
using CanvasFrame = std::vector<std::vector<std::string>>;
class CanvasItem {
 public:
  CanvasItem(CanvasFrame& frame, std::initializer_list<std::string_view> words) : frame_(frame) {
    for (auto w : words) words_.emplace_back(w);
  }
  CanvasItem& add(std::string_view word) {
    words_.emplace_back(word);
    return *this;
  }
  CanvasItem& add(double value) { return add(number(value)); }
  void queue() { frame_.push_back(std::move(words_)); }

 private:
  CanvasFrame& frame_;
  std::vector<std::string> words_;
};

class TkCapsuleSurface final : public CapsuleSurface, public CapsuleCanvas {
 public:
  explicit TkCapsuleSurface(TkMainLoop& loop) : loop_(loop), interp_(loop.interp()) {
    log_stage("opening Tk window…");
    run("wm withdraw .");
    run("wm title . Sonavel");
    run("wm overrideredirect . 1");
    run("wm attributes . -topmost 1");
    run(". configure -background {}");
    log_stage("Tk window created");
    Tcl_CreateObjCommand(interp_, "::sonavel_capsule_event", &TkCapsuleSurface::event_command, this,
                         nullptr);
    Tcl_CreateObjCommand(interp_, "::sonavel_capsule_menu_action", &TkCapsuleSurface::menu_command,
                         this, nullptr);
    std::string canvas = std::string("canvas ") + kCanvas +
                         " -width 36 -height 36 -highlightthickness 0 -borderwidth 0"
                         " -cursor hand2";
    // Until the first frame names the look's own colour (see end_frame).
    run(canvas + " -background black");
    run(std::string("pack ") + kCanvas + " -fill both -expand 1");
    std::string c = kCanvas;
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
  }

  void attach(CapsuleSurfaceEvents& events) override { events_ = &events; }

  // Destroyed, or the X server is gone: nothing may reach Tk any more.
  bool gone() const { return destroyed_ || display_was_lost(); }

  CapsuleCanvas& begin_frame(int width, int height) override {
    if (gone()) return *this;
    if (width != canvas_width_ || height != canvas_height_) {
      TclCommand{kCanvas,   "configure",           "-width", std::to_string(width),
                 "-height", std::to_string(height)}
          .eval(interp_);
      canvas_width_ = width;
      canvas_height_ = height;
    }
    frame_.clear();
    return *this;
  }

  void end_frame() override {
    if (gone()) return;
    if (frame_ != drawn_) {
      // Tk 8.6 refuses an empty canvas background, so the pixels between the window's shape
      // and the drawing show the canvas: give it the colour of the look's base, its first item.
      std::string base = first_fill(frame_);
      if (!base.empty() && base != background_) {
        if (TclCommand{kCanvas, "configure", "-background", base}.eval(interp_) == TCL_OK)
          background_ = base;
      }
      run(std::string(kCanvas) + " delete all");
      for (const auto& item : frame_) {
        TclCommand command{};
        for (const auto& word : item) command.add(word);
        command.eval(interp_);
      }
      drawn_.swap(frame_);
    }
    if (shaped_width_ != canvas_width_ || shaped_height_ != canvas_height_) shape_to_pill();
  }

  void show() override {
    if (gone()) return;
    run("wm deiconify .");
    run("update idletasks");
    shaped_width_ = shaped_height_ = -1;  // the wrapper window may be new: shape it again
    shape_to_pill();
  }

  void set_geometry(int width, int height, int x, int y) override {
    if (gone()) return;
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+" +
                           std::to_string(x) + "+" + std::to_string(y);
    if (geometry == geometry_) return;
    if (TclCommand{"wm", "geometry", ".", geometry}.eval(interp_) == TCL_OK) geometry_ = geometry;
  }

  void set_alpha(double alpha) override {
    if (gone() || std::abs(alpha - alpha_) < 0.002) return;
    if (TclCommand{"wm", "attributes", ".", "-alpha", number(alpha)}.eval(interp_) == TCL_OK)
      alpha_ = alpha;
  }

  void raise_to_top() override {
    if (gone()) return;
    run("wm attributes . -topmost 1");
    run("raise .");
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
    return ScreenPoint{query_int("winfo rootx ."), query_int("winfo rooty .")};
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
    // A dead display has nothing left to destroy; Tk would only fail inside Xlib.
    if (loop_.root_exists() && !display_was_lost()) Tcl_Eval(interp_, "destroy .");
  }

  // --- CapsuleCanvas ---
  void rectangle(double x1, double y1, double x2, double y2, std::string_view fill) override {
    filled("rectangle", x1, y1, x2, y2, fill);
  }
  void oval(double x1, double y1, double x2, double y2, std::string_view fill) override {
    filled("oval", x1, y1, x2, y2, fill);
  }
  void line(double x1, double y1, double x2, double y2, double width,
            std::string_view color) override {
    CanvasItem{frame_, {kCanvas, "create", "line"}}
        .add(x1)
        .add(y1)
        .add(x2)
        .add(y2)
        .add("-fill")
        .add(color)
        .add("-width")
        .add(width)
        .add("-capstyle")
        .add("round")
        .add("-joinstyle")
        .add("round")
        .queue();
  }
  void arc(double x1, double y1, double x2, double y2, double start, double extent, double width,
           std::string_view color) override {
    CanvasItem{frame_, {kCanvas, "create", "arc"}}
        .add(x1)
        .add(y1)
        .add(x2)
        .add(y2)
        .add("-start")
        .add(start)
        .add("-extent")
        .add(extent)
        .add("-style")
        .add("arc")
        .add("-outline")
        .add(color)
        .add("-width")
        .add(width)
        .queue();
  }
  void text(double x, double y, std::string_view text, std::string_view color,
            std::string_view font_family, int font_size) override {
    // Negative: pixels, the capsule's own unit (Tk's points would scale with the DPI).
    std::string font = "{" + std::string(font_family) + "} " + std::to_string(-font_size);
    CanvasItem{frame_, {kCanvas, "create", "text"}}
        .add(x)
        .add(y)
        .add("-text")
        .add(text)
        .add("-anchor")
        .add("w")
        .add("-justify")
        .add("left")
        .add("-fill")
        .add(color)
        .add("-font")
        .add(font)
        .queue();
  }

 private:
  // A borderless filled item.
  void filled(std::string_view kind, double x1, double y1, double x2, double y2,
              std::string_view fill) {
    CanvasItem{frame_, {kCanvas, "create", kind}}
        .add(x1)
        .add(y1)
        .add(x2)
        .add(y2)
        .add("-fill")
        .add(fill)
        .add("-outline")
        .add("")
        .add("-width")
        .add("0")
        .queue();
  }

  CanvasFrame frame_;  // being drawn
  CanvasFrame drawn_;  // on the canvas now

  bool run(const std::string& script) { return Tcl_Eval(interp_, script.c_str()) == TCL_OK; }

  int query_int(const char* script) {
    int value = 0;
    if (!run(script) || Tcl_GetInt(interp_, Tcl_GetStringResult(interp_), &value) != TCL_OK)
      return 0;
    return value;
  }

  static std::string first_fill(const CanvasFrame& frame) {
    if (frame.empty()) return {};
    const auto& item = frame.front();
    for (std::size_t i = 0; i + 1 < item.size(); ++i)
      if (item[i] == "-fill") return item[i + 1];
    return {};
  }

  // Cuts the window (Tk's wrapper, the parent of the root's own X window) to the pill so
  // the square corners do not show.
  void shape_to_pill() {
    int w = canvas_width_, h = canvas_height_;
    Tk_Window root = Tk_MainWindow(interp_);
    if (!root || w <= 0 || h <= 0) return;
    Tk_MakeWindowExist(root);
    Display* display = Tk_Display(root);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
    Window own = Tk_WindowId(root), root_window = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, own, &root_window, &parent, &children, &count)) return;
    if (children) XFree(children);
    // Before the first map the wrapper may not exist yet; shaping our own window then would
    // stick and clip every later, larger pill. Try again at the next frame instead.
    if (!parent || parent == root_window) return;
    Window wrapper = parent;

    Region region = XCreateRegion();
    double r = std::max(1, h / 2);
    for (int row = 0; row < h; ++row) {
      double dy = 0;
      if (row + 0.5 < r)
        dy = r - (row + 0.5);
      else if (row + 0.5 > h - r)
        dy = (row + 0.5) - (h - r);
      double inset = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
      int left = static_cast<int>(std::floor(inset));
      XRectangle span{static_cast<short>(left), static_cast<short>(row),
                      static_cast<unsigned short>(std::max(0, w - 2 * left)), 1};
      if (span.width > 0) XUnionRectWithRegion(&span, region, region);
    }
    XShapeCombineRegion(display, wrapper, ShapeBounding, 0, 0, region, ShapeSet);
    XDestroyRegion(region);
    XFlush(display);
    shaped_width_ = w;
    shaped_height_ = h;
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
      try {
        action();
      } catch (...) {
      }
    }
    return TCL_OK;
  }

  TkMainLoop& loop_;
  Tcl_Interp* interp_;
  CapsuleSurfaceEvents* events_ = nullptr;
  std::string background_;  // the canvas colour now set
  bool destroyed_ = false;
  int canvas_width_ = 36, canvas_height_ = 36;
  int shaped_width_ = -1, shaped_height_ = -1;
  std::string geometry_;
  double alpha_ = -1;
  std::vector<std::function<void()>> menu_actions_;
};

}  // namespace

std::unique_ptr<CapsuleSurface> create_tk_capsule_surface(TkMainLoop& loop) {
  return std::make_unique<TkCapsuleSurface>(loop);
}

}  // namespace sonavel
