/*
 * Shows one card as a Tk toplevel holding a canvas. The factory hands out a view only if its
 * window could be created; the view lays the card out, draws it and places it, and run_until then
 * pumps Tk events until the caller's condition holds. Bindings, the field's write trace and the
 * window manager's close request all run one Tcl command per card, which on_event turns into
 * changes of the view or calls to the card's event callbacks. Layout, enabled flags and keyboard
 * focus live in the view, and buttons are redrawn from them. tear_down saves the window's position
 * before destroying it.
 */
#include "cards/tk/tk_card_view.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cards/tk/tk_card_style.h"
#include "common/escaped_errors.h"
#include "runtime/display_loss.h"

namespace sonavel {
namespace {

// Two decimals are kept so sub-pixel canvas coordinates survive: a third becomes "0.33", and a
// whole number such as 12 becomes "12.00".
std::string num(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// Numbers start at 1 and are not reused, so a new card's window path, command and variables cannot
// clash with those of a card still being torn down. The counter has no lock and relies on the
// main-thread rule.
int next_card_number() {
  static int n = 0;
  return ++n;
}

// Lays a translucent colour over one taken as opaque; the alpha of `under` is ignored and the
// result is opaque. Red 1.0 at alpha 0.25 over red 0.6 gives 0.25 + 0.45 = 0.70.
Rgba mix(const Rgba& top, const Rgba& under) {
  double a = top.alpha;
  return {top.red * a + under.red * (1 - a), top.green * a + under.green * (1 - a),
          top.blue * a + under.blue * (1 - a), 1.0};
}

// Blends all four channels, alpha included: t = 0 gives `a`, t = 1 gives `b`. t is not clamped, so
// callers keep it between 0 and 1.
Rgba lerp(const Rgba& a, const Rgba& b, double t) {
  return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t,
          a.blue + (b.blue - a.blue) * t, a.alpha + (b.alpha - a.alpha) * t};
}

// Meant for colours that mix() has already flattened: the alpha is overwritten with 1, so a
// translucent colour passed here would lose its transparency instead of being blended.
std::string hex(const Rgba& opaque) {
  return blended_hex(opaque.with_alpha(1.0));
}

// The picture of a card from an image file (PNG, GIF, PPM), scaled down to fit the
// illustration box and turned around the hue circle; "" when it cannot be read (the card then
// shows without it).
std::string load_illustration(Tcl_Interp* interp, const std::string& path, double hue_shift) {
  static int next = 0;
  std::string name = "::sonavel_card_illustration_" + std::to_string(++next);
  if (!tk_call(interp, {"image", "create", "photo", name, "-file", path})) return "";
  int w = 0, h = 0;
  if (tk_call(interp, {"image", "width", name})) w = std::atoi(tk_result(interp).c_str());
  if (tk_call(interp, {"image", "height", name})) h = std::atoi(tk_result(interp).c_str());
  // Rounds the division up, because -subsample takes whole steps and rounding down could leave the
  // picture larger than the box. If the box were 100, a 250 by 180 image would give (250 + 99) /
  // 100 = 3 and shrink to 84 by 60. An image that fits gives 1, or 0 when its size could not be
  // read, and keeps its size.
  const int factor = (std::max(w, h) + ILLUSTRATION_SIZE - 1) / ILLUSTRATION_SIZE;
  if (factor > 1) {
    std::string scaled = name + "_scaled";
    // A photo cannot be subsampled in place, so a second one is created empty and filled by the
    // copy. The full-size one is then deleted, and the name returned is the one the caller has to
    // delete later.
    tk_call(interp, {"image", "create", "photo", scaled});
    tk_call(interp, {scaled, "copy", name, "-subsample", std::to_string(factor)});
    tk_call(interp, {"image", "delete", name});
    name = scaled;
  }
  if (hue_shift != 0.0) {
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, name.c_str());
    Tk_PhotoImageBlock block;
    if (photo && Tk_PhotoGetImage(photo, &block) && block.pixelSize >= 3) {
      // The block points into Tk's own pixel storage, so the turning is done on a copy. Its size
      // is pitch times height because a row may take more bytes than width times pixelSize.
      std::vector<unsigned char> pixels(static_cast<std::size_t>(block.pitch) *
                                        static_cast<std::size_t>(block.height));
      std::copy(block.pixelPtr, block.pixelPtr + pixels.size(), pixels.begin());
      for (int y = 0; y < block.height; ++y) {
        for (int x = 0; x < block.width; ++x) {
          // Rows advance by pitch and pixels by pixelSize, while `offset` tells where red, green
          // and blue sit inside a pixel. An alpha byte, if there is one, is left as it was.
          unsigned char* p = pixels.data() + y * block.pitch + x * block.pixelSize;
          Rgb8 turned =
              rotate_hue({p[block.offset[0]], p[block.offset[1]], p[block.offset[2]]}, hue_shift);
          p[block.offset[0]] = static_cast<unsigned char>(turned.r);
          p[block.offset[1]] = static_cast<unsigned char>(turned.g);
          p[block.offset[2]] = static_cast<unsigned char>(turned.b);
        }
      }
      block.pixelPtr = pixels.data();
      // COMPOSITE_SET replaces the old pixels. Overlaying would blend half-transparent pixels with
      // their unturned colours.
      Tk_PhotoPutBlock(interp, photo, &block, 0, 0, block.width, block.height,
                       TK_PHOTO_COMPOSITE_SET);
    }
  }
  return name;
}

// The Tcl command holds a bare pointer to this object, so the object must stay at one address and
// the command must be gone before it is.
class TkCardView final : public CardView {
 public:
  TkCardView(Tcl_Interp* interp, const CardSpec& card_spec, CardViewEvents events)
      : interp_(interp), spec_(card_spec), events_(std::move(events)) {
    int n = next_card_number();
    path_ = ".sonavel_card" + std::to_string(n);
    command_ = "::sonavel_card" + std::to_string(n);
    field_var_ = "::sonavel_card_field" + std::to_string(n);
    check_var_ = "::sonavel_card_check" + std::to_string(n);
    // Keeps the interpreter's memory valid until the matching Tcl_Release in the destructor, even
    // if someone deletes the interpreter while the card is up. Tcl_InterpDeleted can therefore
    // still be asked later.
    Tcl_Preserve(interp_);
    Tcl_CreateObjCommand(interp_, command_.c_str(), &TkCardView::on_event, this, nullptr);
    // Has to be filled before build(), which draws each button by looking up its flag here.
    for (const auto& a : spec_.actions) enabled_.push_back(a.enabled);
    build();
  }

  // The window goes first, while the command its bindings call still exists. The field's trace
  // watches writes only, so unsetting the variable does not call the command just deleted.
  // Releasing the interpreter comes last because every step before it uses the pointer.
  ~TkCardView() override {
    tear_down();
    if (!Tcl_InterpDeleted(interp_)) {
      Tcl_DeleteCommand(interp_, command_.c_str());
      Tcl_UnsetVar(interp_, field_var_.c_str(), TCL_GLOBAL_ONLY);
      Tcl_UnsetVar(interp_, check_var_.c_str(), TCL_GLOBAL_ONLY);
    }
    Tcl_Release(interp_);
  }

  bool built() const { return built_; }

  // Reads the linked variable, not the widget, so the text is still there after tear_down has
  // destroyed the entry; the destructor is what unsets it. A card without a field yields an empty
  // string.
  std::string field_text() override {
    const char* value = Tcl_GetVar(interp_, field_var_.c_str(), TCL_GLOBAL_ONLY);
    return value ? value : "";
  }
  // "1" is the checkbutton's default on-value. A card without a checkbox never sets the variable
  // and so reports false.
  bool checkbox_checked() override {
    const char* value = Tcl_GetVar(interp_, check_var_.c_str(), TCL_GLOBAL_ONLY);
    return value && std::string(value) == "1";
  }
  void set_message(CardMessage kind, const std::string& text) override {
    if (!alive()) return;
    Rgba color = kind == CardMessage::confirmation ? ACCENT : ERROR;
    tk_call(interp_,
            {canvas(), "itemconfigure", "errline", "-text", text, "-fill", blended_hex(color),
             "-state", kind == CardMessage::hidden ? "hidden" : "normal"});
    // A hidden message gives back the standard room, so a card that grew for a long message
    // shrinks again when the message is cleared.
    TkTextMeasure measure(interp_);
    fit_message(kind == CardMessage::hidden ? ERROR_HEIGHT : error_line_height(text, measure));
  }
  void focus_field() override {
    if (alive() && spec_.has_field()) tk_call(interp_, {"focus", "-force", entry()});
  }
  void set_field_focused(bool focused) override {
    if (!alive()) return;
    tk_call(interp_, {canvas(), "itemconfigure", "well", "-outline",
                      blended_hex(focused ? LINE_FOCUS : LINE)});
  }
  void set_action_enabled(std::size_t index, bool enabled, bool focus) override {
    if (index >= enabled_.size()) return;
    // Recorded even when the window is gone. From here on this flag, not the one in the spec,
    // decides how the button is drawn and whether a press counts.
    enabled_[index] = enabled;
    if (focus && enabled) {
      // The button that had the keyboard is redrawn without its ring before the focus moves,
      // otherwise two buttons would wear one.
      if (key_focus_ && *key_focus_ != index && alive()) draw_button(*key_focus_, false);
      key_focus_ = index;
    }
    if (alive()) draw_button(index, focus);
  }
  // A nested event loop: Tcl_DoOneEvent sleeps until something happens, and `finished` is asked
  // again after each event. The condition must therefore be changed by an event handler. If it
  // already holds on entry, no event is processed.
  void run_until(const std::function<bool()>& finished) override {
    while (!finished()) {
      // Destroyed from outside (the capsule's quit destroys every window), or the display is
      // gone and every further X call would only fail: dismissed.
      if (display_was_lost() || !alive()) {
        if (events_.close_requested) events_.close_requested();
        // Leaves the loop even if the close callback did not make `finished` true, since a window
        // that no longer exists will send no further events.
        break;
      }
      Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
  }
  // Withdraws the window without destroying it, so its field, checkbox and position can still be
  // read.
  void hide() override {
    if (alive()) tk_call(interp_, {"wm", "withdraw", path_});
  }
  // May be called more than once: the first call clears built_, and later ones, the destructor's
  // included, return at the top.
  void tear_down() override {
    if (!alive()) {
      built_ = false;
      return;
    }
    // Where the user left it, so the next card appears there: read as `wm geometry` sets it
    // (the window manager's frame, not the card inside it, which sits lower by the title bar).
    if (tk_call(interp_, {"wm", "geometry", path_})) {
      int width = 0, height = 0, x = 0, y = 0;
      // "460x300+120+80" yields x = 120 and y = 80, and "+-5" reads as -5. If the text does not
      // fit the pattern, or the position is 0,0, the values stored by place() stay in use.
      if (std::sscanf(tk_result(interp_).c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) == 4 &&
          (x != 0 || y != 0)) {
        left_ = x;
        top_ = y;
      }
    }
    // The centre is remembered, not the corner, under the same "cards" key that place() looks up.
    // With top 200 and height 300 the stored y is 350, a point that means the same for a card of
    // another height.
    remember_window_center("cards", {left_ + CARD_WIDTH / 2.0, top_ + height_ / 2.0});
    tk_call(interp_, {"destroy", path_});
    if (!illustration_.empty()) tk_call(interp_, {"image", "delete", illustration_});
    illustration_.clear();
    built_ = false;
  }

 private:
  std::string canvas() const { return path_ + ".c"; }
  std::string entry() const { return path_ + ".c.field"; }

  // The monitors RandR reports, the one under the pointer first: a first card is centred there,
  // not on the seam between two monitors. Empty when RandR cannot tell.
  std::vector<ScreenRect> monitors_pointer_first() const {
    std::vector<ScreenRect> monitors;
    Tk_Window main = Tk_MainWindow(interp_);
    Display* display = main ? Tk_Display(main) : nullptr;
    if (!display) return monitors;
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return monitors;
    const Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; info && i < count; ++i)
      if (info[i].width > 0 && info[i].height > 0)
        monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
    if (info) XRRFreeMonitors(info);
    Window root_back = None, child = None;
    int x = 0, y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    // The pointer comes back in root coordinates, the same space as the monitor rectangles. The
    // call returns False when the pointer is on another X screen, and the list then keeps RandR's
    // order.
    if (XQueryPointer(display, root, &root_back, &child, &x, &y, &win_x, &win_y, &mask))
      put_pointer_monitor_first(monitors, {x, y});
    return monitors;
  }

  // An EWMH window manager names its check window on the root window.
  bool window_manager_running() const {
    Tk_Window main = Tk_MainWindow(interp_);
    Display* display = main ? Tk_Display(main) : nullptr;
    if (!display) return false;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success, with type None and no items, so the type and the
    // count have to be checked as well.
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &left, &data) == Success &&
        type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return found;
  }

  // Runs a Tcl command and so overwrites the interpreter's result: read tk_result before calling
  // this. The deleted-interpreter test must precede that command. `winfo exists` catches a window
  // destroyed from outside, which built_ does not know about.
  bool alive() {
    // Without a display every X call fails (and floods the log): nothing is alive then.
    if (!built_ || Tcl_InterpDeleted(interp_) || display_was_lost()) return false;
    return tk_call(interp_, {"winfo", "exists", path_}) && tk_result(interp_) == "1";
  }

  // If the toplevel cannot be created, built_ stays false and the factory returns no view. The
  // window is withdrawn while it is being filled, and place() shows it at the very end, so the
  // user does not see it half drawn.
  void build() {
    std::string bg = blended_hex(BG);
    if (!tk_call(interp_, {"toplevel", path_, "-background", bg, "-highlightthickness", "0"}))
      return;
    built_ = true;
    TkTextMeasure measure(interp_);
    // The layout comes before any drawing because it gives the canvas its height and all items
    // their positions. The callback supplies button widths measured with the real Tk font.
    layout_ = layout_card(spec_, measure,
                          [&](const CardAction& a) { return tk_button_natural_width(measure, a); });
    height_ = layout_.height;
    std::string c = canvas();
    tk_call(interp_, {"wm", "withdraw", path_});
    tk_call(interp_, {"wm", "title", path_, spec_.title});
    tk_call(interp_, {"wm", "resizable", path_, "0", "0"});
    // Replaces Tk's default, which would destroy the window at once, so the close request goes
    // through the card's callback first.
    tk_call(interp_, {"wm", "protocol", path_, "WM_DELETE_WINDOW", command_ + " close"});
    tk_call(interp_,
            {"canvas", c, "-width", std::to_string(CARD_WIDTH), "-height", std::to_string(height_),
             "-background", bg, "-highlightthickness", "0", "-borderwidth", "0"});
    tk_call(interp_, {"pack", c});

    // The close button at the top left, where the kicker leaves room for it; a window manager's
    // frame has its own, and two would be one too many.
    if (!window_manager_running()) {
      draw_pill_button(interp_, c, "closebtn", 20, 2, 24, 24, CardAction{"close", "×", "quiet"},
                       true, CardFont{FontStack::sans, 14, 7, 0.23}, BG);
      tk_call(interp_, {c, "bind", "closebtn", "<ButtonRelease-1>", command_ + " close"});
    }
    tk_call(
        interp_,
        {c, "create", "text", std::to_string(KICKER_LEFT), "14", "-anchor", "w", "-text",
         truncate_to_width(spec_.kicker, KICKER_FONT, CARD_WIDTH - KICKER_LEFT - PAD_X, measure),
         "-font", tk_font(interp_, KICKER_FONT), "-fill", blended_hex(INK)});
    draw_lines(measure, spec_.title, TITLE_FONT, layout_.title_y, INK, 0);
    draw_lines(measure, spec_.body, BODY_FONT, layout_.body_y, MUTED, BODY_LINE_SPACING);
    for (std::size_t i = 0; i < spec_.progress.size(); ++i) {
      const auto& item = spec_.progress[i];
      int y = layout_.progress_y + static_cast<int>(i) * (PROGRESS_ROW_HEIGHT + PROGRESS_ROW_SPACE);
      // The mark centred in a column of its own, so "!" and "✓" rows start their names alike.
      const ProgressTreatment treatment = progress_treatment(item.status);
      const std::string middle = std::to_string(y + PROGRESS_ROW_HEIGHT / 2);
      const std::string color = blended_hex(treatment.color);
      tk_call(interp_, {c, "create", "text", std::to_string(PAD_X + PROGRESS_MARK_WIDTH / 2),
                        middle, "-anchor", "center", "-text", treatment.symbol, "-font",
                        tk_font(interp_, BODY_FONT), "-fill", color, "-tags", "progress_mark"});
      tk_call(interp_, {c, "create", "text", std::to_string(PAD_X + PROGRESS_MARK_WIDTH), middle,
                        "-anchor", "w", "-text", item.title, "-font", tk_font(interp_, BODY_FONT),
                        "-fill", color, "-tags", "progress_title"});
    }
    if (spec_.busy) build_busy_bar();
    if (spec_.has_field()) build_field(measure);
    if (spec_.has_illustration() && spec_.illustration_kind == "orb") {
      draw_ready_orb(interp_, c, (CARD_WIDTH - ILLUSTRATION_SIZE) / 2.0, layout_.illustration_y,
                     ILLUSTRATION_SIZE);
    } else if (spec_.illustration_path) {
      illustration_ =
          load_illustration(interp_, *spec_.illustration_path, spec_.illustration_hue_shift);
      if (!illustration_.empty()) {
        int w = 0, h = 0;
        if (tk_call(interp_, {"image", "width", illustration_}))
          w = std::atoi(tk_result(interp_).c_str());
        if (tk_call(interp_, {"image", "height", illustration_}))
          h = std::atoi(tk_result(interp_).c_str());
        // Whole-step shrinking can leave the picture smaller than the box, so the leftover space
        // is halved on each axis to centre it.
        tk_call(interp_, {c, "create", "image", std::to_string((CARD_WIDTH - w) / 2),
                          std::to_string(layout_.illustration_y + (ILLUSTRATION_SIZE - h) / 2),
                          "-anchor", "nw", "-image", illustration_, "-tags", "illustration"});
      }
    }
    if (spec_.has_checkbox()) {
      std::string box = c + ".check";
      Tcl_SetVar(interp_, check_var_.c_str(), "0", TCL_GLOBAL_ONLY);
      tk_call(interp_, {"checkbutton",
                        box,
                        "-text",
                        *spec_.checkbox_title,
                        "-variable",
                        check_var_,
                        "-font",
                        tk_font(interp_, BODY_FONT),
                        "-foreground",
                        blended_hex(MUTED),
                        "-background",
                        bg,
                        "-activebackground",
                        bg,
                        "-highlightthickness",
                        "0",
                        "-borderwidth",
                        "0",
                        "-selectcolor",
                        "white",
                        "-anchor",
                        "w"});
      tk_call(interp_,
              {c, "create", "window", std::to_string(PAD_X), std::to_string(layout_.checkbox_y),
               "-anchor", "nw", "-window", box, "-width", std::to_string(INNER_WIDTH), "-height",
               std::to_string(CHECKBOX_HEIGHT)});
    }
    for (std::size_t i = 0; i < spec_.actions.size(); ++i) {
      draw_button(i, false);
      // Bound to the tag, not to an item number: draw_button deletes and recreates the items, and
      // a tag's binding carries over to the new ones. Disabled buttons are bound too; on_event
      // ignores their clicks.
      tk_call(interp_, {c, "bind", "btn" + std::to_string(i), "<ButtonRelease-1>",
                        command_ + " press " + std::to_string(i)});
    }
    // The keyboard reaches every button: Tab and Shift-Tab walk the field and the enabled
    // buttons, the focused button wears a ring, and Return or space presses it. Without a field
    // the default button has the focus from the start.
    if (!spec_.has_field()) key_focus_ = return_key_action(spec_);
    if (key_focus_) draw_button(*key_focus_, true);
    // A binding on the toplevel also fires for keys typed in its children. `break` keeps Tk's own
    // Tab traversal, bound to "all", from moving the focus a second time. X servers commonly
    // report Shift-Tab as ISO_Left_Tab, hence the two backward bindings.
    tk_call(interp_, {"bind", path_, "<Tab>", command_ + " tab 1; break"});
    tk_call(interp_, {"bind", path_, "<ISO_Left_Tab>", command_ + " tab -1; break"});
    tk_call(interp_, {"bind", path_, "<Shift-Tab>", command_ + " tab -1; break"});
    tk_call(interp_, {"bind", path_, "<Return>", command_ + " activate"});
    // In the field, the entry's own binding has already inserted the space when this one runs. The
    // extra word "space" lets on_event tell it from Return and press nothing then.
    tk_call(interp_, {"bind", path_, "<space>", command_ + " activate space"});
    if (auto e = escape_key_action(spec_))
      tk_call(interp_, {"bind", path_, "<Escape>", command_ + " press " + std::to_string(*e)});
    place();
  }

  // Draws one text item per wrapped line so the line spacing can be chosen. With top 40, a line
  // height of 18 and spacing 4, the third line starts at 40 + 2 * 22 = 84.
  void draw_lines(TextMeasure& measure, const std::string& text, const CardFont& font, int top,
                  const Rgba& color, int spacing) {
    double line = measure.line_height(font);
    auto lines = wrap_text(text, font, INNER_WIDTH, measure);
    for (std::size_t i = 0; i < lines.size(); ++i)
      tk_call(interp_,
              {canvas(), "create", "text", std::to_string(PAD_X),
               num(top + static_cast<double>(i) * (line + spacing)), "-anchor", "nw", "-text",
               lines[i], "-font", tk_font(interp_, font), "-fill", blended_hex(color)});
  }

  // To be called only for a spec with a field, since the placeholder is dereferenced without a
  // check. The entry and its placeholder are real widgets embedded in the canvas, not drawn items.
  void build_field(TextMeasure&) {
    std::string c = canvas(), e = entry();
    draw_rounded_box(interp_, c, "well", PAD_X + 0.5, layout_.field_y + 0.5,
                     PAD_X + INNER_WIDTH - 0.5, layout_.field_y + FIELD_HEIGHT - 0.5, 7, WELL, LINE,
                     BG);
    Tcl_SetVar(interp_, field_var_.c_str(), "", TCL_GLOBAL_ONLY);
    std::vector<std::string> words{"entry",
                                   e,
                                   "-textvariable",
                                   field_var_,
                                   "-font",
                                   tk_font(interp_, FIELD_FONT),
                                   "-foreground",
                                   blended_hex(INK),
                                   "-background",
                                   "#ffffff",
                                   "-relief",
                                   "flat",
                                   "-borderwidth",
                                   "0",
                                   "-highlightthickness",
                                   "0",
                                   "-insertbackground",
                                   blended_hex(INK)};
    // Masks the display only; the linked variable, and so field_text(), still holds the typed
    // text.
    if (spec_.secure_entry) words.insert(words.end(), {"-show", "•"});
    tk_call(interp_, words);
    tk_call(interp_,
            {c, "create", "window", std::to_string(PAD_X + 10), std::to_string(layout_.field_y + 4),
             "-anchor", "nw", "-window", e, "-width", "344", "-height", "28"});
    // Tk's entry has no placeholder: a label over it, shown while the field is empty.
    std::string ph = e + ".placeholder";
    tk_call(interp_, {"label", ph, "-text", *spec_.placeholder, "-font",
                      tk_font(interp_, FIELD_FONT), "-foreground", blended_hex(FAINT),
                      "-background", "#ffffff", "-borderwidth", "0", "-padx", "0"});
    // The label covers part of the entry and would swallow the click, so it passes the focus on.
    tk_call(interp_, {"bind", ph, "<ButtonPress-1>", "focus " + e});
    update_placeholder();
    // Added after the variable has been set to empty, so building the card does not report an
    // edit. Tcl appends the variable's name and the operation to the command; on_event ignores
    // them for "edited".
    tk_call(interp_, {"trace", "add", "variable", field_var_, "write", command_ + " edited"});
    tk_call(interp_, {"bind", e, "<FocusIn>", command_ + " focus 1"});
    tk_call(interp_, {"bind", e, "<FocusOut>", command_ + " focus 0"});
    // Control-A would move to the line start in Tk's entry; the card's shortcuts win.
    tk_call(interp_, {"bind", e, "<Control-Key>", "if {[" + command_ + " edit %K]} break"});
    // Top-anchored: a message of several lines grows downwards, into the room made for it.
    tk_call(interp_, {c, "create", "text", std::to_string(PAD_X),
                      std::to_string(layout_.error_y + 1), "-anchor", "nw", "-width",
                      std::to_string(INNER_WIDTH), "-font", tk_font(interp_, ERROR_FONT), "-fill",
                      blended_hex(ERROR), "-state", "hidden", "-tags", "errline"});
  }

  // Gives the line under the field the room its message needs: what lies below moves, and the
  // window grows or shrinks with it.
  void fit_message(int room) {
    const CardLayout fitted = with_error_height(layout_, room);
    const int delta = fitted.height - layout_.height;
    // Nothing to do when the room is unchanged, and a negative error_y marks a layout without a
    // message line.
    if (delta == 0 || layout_.error_y < 0) return;
    const std::string c = canvas();
    // Taken from the old layout, since the items still stand where it put them. Whatever starts at
    // or below the old end of the message room moves by the change in height: from 300 to 316,
    // that is 16 down. The message itself is skipped by its tag.
    const std::string below = std::to_string(layout_.error_y + layout_.error_height);
    tk_call(interp_, {"apply",
                      "{c below delta} {foreach item [$c find all] {"
                      " if {\"errline\" in [$c gettags $item]} continue;"
                      " set y [lindex [$c coords $item] 1];"
                      " if {$y ne \"\" && $y >= $below} {$c move $item 0 $delta}}}",
                      c, below, std::to_string(delta)});
    // Stored once the items have moved, so later button redraws use the new buttons_y and land
    // where the moved ones stood.
    layout_ = fitted;
    height_ = layout_.height;
    tk_call(interp_, {c, "configure", "-height", std::to_string(height_)});
    // place() gave the window an explicit size, after which Tk no longer lets it follow its
    // content, so the new height must be set here too. Without an offset in the geometry, the
    // position stays.
    tk_call(interp_,
            {"wm", "geometry", path_, std::to_string(CARD_WIDTH) + "x" + std::to_string(height_)});
  }

  // An indeterminate bar: a stretch of accent sliding along a faint track for as long as the
  // card exists.
  void build_busy_bar() {
    const std::string c = canvas();
    const std::string top = std::to_string(layout_.busy_y);
    const std::string bottom = std::to_string(layout_.busy_y + BUSY_HEIGHT);
    tk_call(interp_, {c, "create", "rectangle", std::to_string(PAD_X), top,
                      std::to_string(PAD_X + INNER_WIDTH), bottom, "-fill", blended_hex(LINE),
                      "-outline", "", "-tags", "busy_track"});
    tk_call(interp_, {c, "create", "rectangle", std::to_string(PAD_X), top, std::to_string(PAD_X),
                      bottom, "-fill", blended_hex(ACCENT), "-outline", "", "-tags", "busy_bar"});
    // The position comes from the clock, so a late tick makes the bar jump ahead, not slow down.
    // With width 300 the stretch is 90; halfway through the 1400 ms cycle it runs from left + 105
    // to left + 195. Both ends are clipped to the track, so it slides in and out. The proc re-arms
    // itself every 30 ms, needs the event loop to run, and stops once the canvas is gone.
    tk_call(interp_, {"proc", "::sonavel_card_busy", "c left width top bottom",
                      "if {![winfo exists $c]} return\n"
                      "set stretch [expr {$width * 0.3}]\n"
                      "set t [expr {([clock milliseconds] % 1400) / 1400.0}]\n"
                      "set x [expr {$left - $stretch + ($width + $stretch) * $t}]\n"
                      "$c coords busy_bar [expr {max($x, $left)}] $top"
                      " [expr {min($x + $stretch, $left + $width)}] $bottom\n"
                      "after 30 [list ::sonavel_card_busy $c $left $width $top $bottom]"});
    tk_call(interp_, {"::sonavel_card_busy", c, std::to_string(PAD_X), std::to_string(INNER_WIDTH),
                      top, bottom});
  }

  void update_placeholder() {
    std::string ph = entry() + ".placeholder";
    if (field_text().empty())
      tk_call(interp_, {"place", ph, "-x", "0", "-rely", "0.5", "-anchor", "w"});
    else
      tk_call(interp_, {"place", "forget", ph});
  }

  // Deletes the button's items and draws them afresh from the current layout and enabled flag. The
  // index is not checked here, so callers must pass a valid one. The ring shows `focused` alone;
  // keeping key_focus_ in step is up to the caller.
  void draw_button(std::size_t index, bool focused) {
    std::string tag = "btn" + std::to_string(index);
    tk_call(interp_, {canvas(), "delete", tag});
    const ButtonPlacement& p = layout_.buttons[index];
    draw_pill_button(
        interp_, canvas(), tag, p.x, layout_.buttons_y + p.row * (BUTTON_HEIGHT + QUIET_ROW_SPACE),
        p.width, BUTTON_HEIGHT, spec_.actions[index], enabled_[index], BUTTON_FONT, BG, focused);
  }

  // The next stop after the current one: the field (when there is one, as "no button"), then
  // each enabled button in order, round again.
  void move_key_focus(int step) {
    std::vector<std::optional<std::size_t>> stops;
    if (spec_.has_field()) stops.push_back(std::nullopt);
    for (std::size_t i = 0; i < spec_.actions.size(); ++i)
      if (enabled_[i]) stops.push_back(i);
    if (stops.empty()) return;
    auto at = std::find(stops.begin(), stops.end(), key_focus_);
    // A focused button that has since been disabled is not among the stops; the walk then starts
    // from the first stop.
    std::ptrdiff_t index = at == stops.end() ? 0 : at - stops.begin();
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    // C++ gives a negative remainder for a negative number, hence the second addition. With a
    // field and buttons 0 and 2 enabled there are three stops; going back from the field gives (-1
    // + 3) % 3 = 2, which is button 2.
    index = ((index + step) % count + count) % count;
    const std::optional<std::size_t> previous = key_focus_;
    key_focus_ = stops[static_cast<std::size_t>(index)];
    if (previous) draw_button(*previous, false);
    if (key_focus_) {
      draw_button(*key_focus_, true);
      tk_call(interp_, {"focus", "-force", path_});  // typing no longer goes to the field
    } else {
      focus_field();
    }
  }

  void place() {
    auto query = [&](const char* what) {
      if (!tk_call(interp_, {"winfo", what, path_})) return 0;
      return std::atoi(tk_result(interp_).c_str());
    };
    std::vector<ScreenRect> screens = monitors_pointer_first();
    // The virtual root is the fallback when RandR lists no monitor. A failed query counts as 0,
    // and a screen without width or height is not offered to place_window.
    ScreenRect screen{query("vrootx"), query("vrooty"), query("vrootwidth"), query("vrootheight")};
    if (screens.empty() && screen.width > 0 && screen.height > 0) screens.push_back(screen);
    std::optional<ScreenPoint> origin = place_window(CARD_WIDTH, height_, "cards", screens);
    if (!origin) origin = ScreenPoint{0, 0};
    // Kept as the position tear_down falls back on when the geometry cannot be read back.
    left_ = origin->x;
    top_ = origin->y;
    tk_call(interp_, {"wm", "geometry", path_,
                      std::to_string(CARD_WIDTH) + "x" + std::to_string(height_) + "+" +
                          std::to_string(left_) + "+" + std::to_string(top_)});
    // A dialog above other windows, never lost behind the one the user was in.
    tk_call(interp_, {"wm", "attributes", path_, "-type", "dialog", "-topmost", "1"});
    tk_call(interp_, {"wm", "deiconify", path_});
    tk_call(interp_, {"raise", path_});
    tk_call(interp_, {"focus", "-force", path_});
  }

  // The first word names the event and the second carries its argument. Unknown words and unset
  // callbacks do nothing, and the command reports TCL_OK even after an exception, which must not
  // unwind through Tcl's C frames.
  static int on_event(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* self = static_cast<TkCardView*>(data);
    if (objc < 2) return TCL_OK;
    std::string what = Tcl_GetString(objv[1]);
    std::string arg = objc > 2 ? Tcl_GetString(objv[2]) : "";
    try {
      if (what == "press" && self->events_.pressed) {
        auto index = static_cast<std::size_t>(std::atoi(arg.c_str()));
        // The only gate for mouse clicks and Escape, whose bindings stay in place while a button
        // is disabled.
        if (index < self->enabled_.size() && self->enabled_[index]) self->events_.pressed(index);
      } else if (what == "close" && self->events_.close_requested) {
        self->events_.close_requested();
      } else if (what == "edited") {
        self->update_placeholder();
        if (self->events_.field_edited) self->events_.field_edited();
      } else if (what == "focus") {
        // A click into the field takes the keyboard back from a button.
        if (arg == "1" && self->key_focus_) {
          const std::size_t previous = *std::exchange(self->key_focus_, std::nullopt);
          self->draw_button(previous, false);
        }
        if (self->events_.field_focus_changed) self->events_.field_focus_changed(arg == "1");
      } else if (what == "tab") {
        self->move_key_focus(arg == "-1" ? -1 : 1);
      } else if (what == "activate") {
        // Space belongs to the field while it has the focus.
        std::optional<std::size_t> target = self->key_focus_;
        // With the keyboard in the field, Return presses the card's default button, if it has one.
        if (!target && arg != "space") target = return_key_action(self->spec_);
        if (target && *target < self->enabled_.size() && self->enabled_[*target] &&
            self->events_.pressed)
          self->events_.pressed(*target);
      } else if (what == "edit") {
        bool handled = apply_entry_edit_shortcut(interp, self->entry(), arg);
        // Set after the shortcut has run, because the Tcl commands it evaluates leave their own
        // results in the interpreter.
        Tcl_SetObjResult(interp, Tcl_NewIntObj(handled ? 1 : 0));
      }
    } catch (...) {
      // An action's failure must not end the modal wait from inside Tk.
      log_escaped_error("card action");
    }
    return TCL_OK;
  }

  Tcl_Interp* interp_;
  std::string illustration_;  // the photo image of an image-file illustration
  CardSpec spec_;
  CardViewEvents events_;
  std::string path_, command_, field_var_, check_var_;
  CardLayout layout_;
  // Runs parallel to spec_.actions, with the same indices.
  std::vector<bool> enabled_;
  std::optional<std::size_t> key_focus_;  // the button the keyboard is on; none: the field
  bool built_ = false;
  int height_ = 0;
  int left_ = 0;
  int top_ = 0;
};

}  // namespace

// Measures with the font draw_button uses, so layout and drawing agree. The 12 pixels leave 6 on
// each side of the centred title: a title 50 wide asks for 62.
double tk_button_natural_width(TextMeasure& measure, const CardAction& action) {
  return measure.width(action.title, BUTTON_FONT) + 12;
}

// The returned factory keeps the bare interpreter pointer. It gives null for a missing or deleted
// interpreter and when the window could not be created; the half-made view's destructor then
// removes its command and releases the interpreter.
CardViewFactory tk_card_view_factory(Tcl_Interp* interp) {
  return [interp](const CardSpec& card_spec, CardViewEvents events) -> std::unique_ptr<CardView> {
    if (!interp || Tcl_InterpDeleted(interp)) return nullptr;
    auto view = std::make_unique<TkCardView>(interp, card_spec, std::move(events));
    if (!view->built()) return nullptr;
    return view;
  };
}

CardResult run_onboarding_card(Tcl_Interp* interp, const CardSpec& card_spec,
                               CardActionHandler on_action) {
  return run_onboarding_card(card_spec, std::move(on_action), tk_card_view_factory(interp));
}

// Paints from back to front: halo, rim blobs, body, rings, rays, specks, core. x and y are the top
// left of a square of side `size`. At size 100 the radius r is 39 and the halo reaches 51.48,
// slightly past the square, where it has all but faded into the background.
void draw_ready_orb(Tcl_Interp* interp, const std::string& canvas, double x, double y,
                    double size) {
  const Rgba green = ACCENT;
  const double cx = x + size / 2, cy = y + size / 2, r = 0.39 * size;
  auto disc = [&](double px, double py, double radius, const Rgba& fill) {
    tk_call(interp, {canvas, "create", "oval", num(px - radius), num(py - radius), num(px + radius),
                     num(py + radius), "-fill", hex(fill), "-outline", ""});
  };
  // Tk has no gradients or alpha: every layer is mixed by hand over the ones below, which
  // depend only on the distance from the centre.
  const double halo_r = 1.32 * r;
  // Fades evenly from alpha 0.16 at the centre to nothing at halo_r; halfway out it is 0.08. The
  // clamp keeps points further out at the plain background.
  auto halo = [&](double d) {
    double t = std::clamp(d / halo_r, 0.0, 1.0);
    return mix(green.with_alpha(0.16 * (1 - t)), BG);
  };
  const Rgba body_in{0.894, 0.969, 0.914, 0.96};
  // Also answers for points beyond r, where it is the halo alone, so strokes that cross the rim
  // can ask it for the colour beneath them.
  auto body = [&](double d) {
    if (d > r) return halo(d);
    return mix(lerp(body_in, green.with_alpha(0.52), d / r), halo(d));
  };
  // Draws 28 opaque discs from the largest to the smallest, each covering the middle of the one
  // before, so a band of each stays visible. In the opposite order the largest would hide the
  // rest.
  auto gradient = [&](double radius, const std::function<Rgba(double)>& at) {
    constexpr int steps = 28;
    for (int i = steps; i >= 1; --i) {
      double rr = radius * i / steps;
      disc(cx, cy, rr, at(rr));
    }
  };
  gradient(halo_r, halo);
  // Blobs centred between 0.83 r and 0.95 r. The body is painted over them next, so just the parts
  // sticking out past r remain and make the rim uneven.
  for (int i = 0; i < 26; ++i) {
    double angle = i * 2 * M_PI / 26 + 0.15 * std::sin(2.31 * i);
    double orbit = r * (0.89 + 0.06 * std::sin(1.73 * i));
    double radius = r * (0.15 + 0.08 * orb_hash(i + 9));
    disc(cx + orbit * std::cos(angle), cy + orbit * std::sin(angle), radius,
         mix(green.with_alpha(0.08 + 0.06 * orb_hash(i + 17)), halo(orbit)));
  }
  gradient(r, body);
  // Each pair is a fraction of r and the alpha of the line drawn there.
  const double rings[][2] = {{0.38, 0.11}, {0.62, 0.10}, {0.82, 0.08}};
  for (const auto& ring : rings) {
    double rr = r * ring[0];
    tk_call(interp,
            {canvas, "create", "oval", num(cx - rr), num(cy - rr), num(cx + rr), num(cy + rr),
             "-outline", hex(mix(green.with_alpha(ring[1]), body(rr))), "-width", "1"});
  }
  for (int i = 0; i < 32; ++i) {
    double angle = i * 2 * M_PI / 32 + 0.17 * std::sin(1.7 * i);
    double from = r * (0.61 + 0.1 * orb_hash(i + 31)), to = r * (1.03 + 0.16 * orb_hash(i + 47));
    double width = 0.55 + 0.65 * orb_hash(i + 3);
    // A line has one colour, so the layer beneath is sampled at the middle of the ray even though
    // the ray may cross the rim.
    Rgba color = mix(green.with_alpha(0.1 + 0.1 * orb_hash(i + 5)), body((from + to) / 2));
    tk_call(interp, {canvas, "create", "line", num(cx + from * std::cos(angle)),
                     num(cy + from * std::sin(angle)), num(cx + to * std::cos(angle)),
                     num(cy + to * std::sin(angle)), "-fill", hex(color), "-width",
                     num(std::max(1.0, width))});
  }
  for (int i = 0; i < 78; ++i) {
    double angle = i * 2.399963229728653 + 0.18 * std::sin(0.93 * i);
    // The square root moves specks outwards so they do not crowd the centre: a hash of 0.25 lands
    // at 0.17 + 0.76 * 0.5 = 0.55 r, not 0.36 r. Every seventh speck is near white, the others
    // green.
    double d = r * (0.17 + 0.76 * std::sqrt(orb_hash(i + 1.7)));
    double radius = r * (0.018 + 0.055 * orb_hash(i + 19.4));
    Rgba speck = i % 7 == 0 ? Rgba{0.969, 1.0, 0.973, 0.86}
                            : green.with_alpha(0.32 + 0.38 * orb_hash(i + 8.2));
    disc(cx + d * std::cos(angle), cy + d * std::sin(angle), radius, mix(speck, body(d)));
  }
  const Rgba core_out{0.498, 0.843, 0.616, 0.06};
  // The core's discs are opaque too, so they cover any specks within 0.38 r. The colour runs from
  // almost white to nearly the body's own, which hides the core's edge.
  gradient(0.38 * r, [&](double d) {
    return mix(lerp(Rgba{1, 1, 1, 0.98}, core_out, d / (0.38 * r)), body(d));
  });
  disc(cx, cy, 0.105 * r, mix(Rgba{1, 1, 1, 0.92}, body(0)));
}

}  // namespace sonavel
