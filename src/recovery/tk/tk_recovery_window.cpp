/*
 * Draws the recovery panel in Tk: a fixed header canvas with a list canvas below it, where the
 * items of a row share one tag. show builds the window when needed, then render compares the given
 * rows with rows_ and deletes, moves or adds canvas items, and resize places the window. Clicks
 * and drags return through one Tcl command to on_event, which passes the row id to the callbacks;
 * these can call back into show or close. The interpreter is preserved for the object's lifetime,
 * and show, close and the destructor check for its deletion before calling Tk.
 */
#include "recovery/tk/tk_recovery_window.h"

#include <tcl.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "cards/tk/tk_card_style.h"
#include "common/escaped_errors.h"

namespace sonavel {
namespace {

// 28 + 12 + 38 + 10 = 88, the y at which the list begins. It must match the header part of the sum
// in panel_geometry, or the list would not fit the window's height.
inline constexpr int HEADER_BAND = TITLEBAR_HEIGHT + PANEL_PAD + HEADER_HEIGHT + HEADER_GAP;
inline constexpr CardFont KICKER{FontStack::sans, 11.5, 7, 0.23};
inline constexpr CardFont TITLE{FontStack::sans, 15, 7, 0.23};
inline constexpr CardFont SUBTITLE{FontStack::sans, 11.5, 5, 0.0};
inline constexpr CardFont CLOSE{FontStack::sans, 14, 7, 0.23};
inline constexpr CardFont PREVIEW{FontStack::sans, 12, 5, 0.0};
inline constexpr CardFont COUNTDOWN{FontStack::mono, 10.5, 7, 0.23};
inline constexpr CardFont ROW_BUTTON{FontStack::sans, 12, 7, 0.23};
// Inside a row, top-down: the preview, the countdown and both buttons.
inline constexpr int PREVIEW_TOP = ROW_HEIGHT - 30 - 18;
inline constexpr int COUNTDOWN_TOP = ROW_HEIGHT - 9 - 16;
inline constexpr int BUTTON_TOP = ROW_HEIGHT - 15 - 28;
// The columns are worked out from the right edge: with a row 336 wide, Copy starts at 336 - 12 -
// 84 = 240, Keep at 240 - 8 - 60 = 172, and the text gets 172 - 24 = 148, leaving a pad on both
// sides.
inline constexpr int COPY_X = ROW_WIDTH - PANEL_PAD - COPY_WIDTH;
inline constexpr int KEEP_X = COPY_X - ACTION_GAP - KEEP_WIDTH;
inline constexpr int TEXT_WIDTH = KEEP_X - 2 * PANEL_PAD;

// Numbers start at 1 and are not reused, so a new panel's window path and command cannot clash
// with those of an old panel still waiting to be destroyed.
int next_panel_number() {
  static int n = 0;
  return ++n;
}

std::string text_of(std::int64_t id) {
  return std::to_string(id);
}

class InsertionRecoveryWindow final : public InsertionRecoveryView {
 public:
  InsertionRecoveryWindow(Tcl_Interp* interp, InsertionRecoveryCallbacks callbacks)
      : interp_(interp), callbacks_(std::move(callbacks)) {
    int n = next_panel_number();
    path_ = ".sonavel_recovery" + std::to_string(n);
    command_ = "::sonavel_recovery" + std::to_string(n);
    // Keeps the interpreter's memory readable even after it is deleted, which the
    // Tcl_InterpDeleted checks rely on. The destructor releases it.
    Tcl_Preserve(interp_);
    // Tcl holds a bare pointer to this object, so the object must not move and the command has to
    // be deleted before it goes.
    Tcl_CreateObjCommand(interp_, command_.c_str(), &InsertionRecoveryWindow::on_event, this,
                         nullptr);
  }

  ~InsertionRecoveryWindow() override {
    // The order matters: the window goes first, then the command that its bindings call, and the
    // interpreter is released last because both earlier steps still ask about it.
    close();
    if (!Tcl_InterpDeleted(interp_)) Tcl_DeleteCommand(interp_, command_.c_str());
    Tcl_Release(interp_);
  }

  void show(const std::vector<InsertionFailure>& items) override {
    if (Tcl_InterpDeleted(interp_)) return;
    if (items.empty()) {
      close();
      return;
    }
    // The window is built on the first list that has rows, and again after a close. If the
    // toplevel cannot be made, nothing is drawn and the next show tries again.
    if (!built_ && !build()) return;
    render(items);
    tk_call(interp_, {"raise", path_});
  }

  // Can be called repeatedly, as the destructor does after an explicit close. The texts are wiped
  // first, so this happens even when the interpreter is already deleted and there is no window
  // left to destroy.
  void close() override {
    for (auto& [id, row] : rows_) wipe(row);
    rows_.clear();
    // The next opening works out the corner afresh instead of using a dragged position.
    placed_ = false;
    if (!built_) return;
    // Cleared before the destroy, so a close reached from within it stops at the check above.
    built_ = false;
    if (!Tcl_InterpDeleted(interp_)) tk_call(interp_, {"destroy", path_});
  }

 private:
  struct Row {
    int top = 0;
    // What the buttons on the canvas currently show. A real count is never -1, so the first
    // update_row always draws them.
    int drawn_copies = -1;
    bool drawn_kept = false;
    bool kept = false;
    std::string text;  // the preview's tooltip; wiped with the row
  };

  static void wipe(Row& row) {
    std::fill(row.text.begin(), row.text.end(), '\0');
    row.text.clear();
  }

  std::string head() const { return path_ + ".head"; }
  std::string list() const { return path_ + ".list"; }
  std::string scroller() const { return path_ + ".scroll"; }

  // Only a failure to make the toplevel is reported; the results of the later calls are not
  // checked. Rows are not drawn here but in render.
  bool build() {
    std::string bg = blended_hex(BG);
    if (!tk_call(interp_, {"toplevel", path_, "-background", bg, "-takefocus", "0",
                           "-highlightthickness", "0", "-borderwidth", "0"}))
      return false;
    built_ = true;
    // Stays hidden until resize has set its size and position, so it does not flash up elsewhere.
    tk_call(interp_, {"wm", "withdraw", path_});
    tk_call(interp_, {"wm", "title", path_, "Text wasn’t inserted"});
    // Takes the window out of the window manager's hands: no frame and no title bar, which is why
    // the panel draws its own header and handles dragging itself. It has to be set before the
    // window is first mapped.
    tk_call(interp_, {"wm", "overrideredirect", path_, "1"});
    tk_call(interp_, {"wm", "attributes", path_, "-topmost", "1"});
    std::string h = head(), l = list();
    for (const auto& [canvas, height] : {std::pair{h, HEADER_BAND}, std::pair{l, ROW_HEIGHT}})
      tk_call(interp_,
              {"canvas", canvas, "-width", std::to_string(canvas == h ? PANEL_WIDTH : ROW_WIDTH),
               "-height", std::to_string(height), "-background", bg, "-highlightthickness", "0",
               "-borderwidth", "0", "-takefocus", "0"});
    // Scrollbar and list are tied both ways: this command moves the list, and the list reports its
    // position back through the -yscrollcommand set in render.
    tk_call(interp_, {"scrollbar", scroller(), "-orient", "vertical", "-width", "8", "-takefocus",
                      "0", "-command", l + " yview"});
    tk_call(interp_, {"place", h, "-x", "0", "-y", "0"});
    tk_call(interp_,
            {"place", l, "-x", std::to_string(PANEL_PAD), "-y", std::to_string(HEADER_BAND)});
    // Text is anchored at its left edge and vertical middle, so the y passed to Tk is the centre
    // of the band: top 6 and height 16 give 14, the middle of the 28-high title band.
    auto label = [&](int top, int height, const std::string& text, const CardFont& font,
                     const Rgba& color) {
      tk_call(interp_, {h, "create", "text", std::to_string(PANEL_PAD),
                        std::to_string(top + height / 2), "-anchor", "w", "-text", text, "-font",
                        tk_font(interp_, font), "-fill", blended_hex(color)});
    };
    // The kicker sits in the title band; title and subtitle below it.
    label(6, 16, "Sonavel", KICKER, INK);
    label(40, 20, "Text wasn’t inserted", TITLE, INK);
    label(62, 16, "Copy a clip, or keep it past the timer.", SUBTITLE, MUTED);
    draw_pill_button(interp_, h, "close", PANEL_WIDTH - PANEL_PAD - 28, 0, 28, 28,
                     CardAction{"close", "×", "quiet"}, true, CLOSE, BG);
    tk_call(interp_, {h, "bind", "close", "<ButtonRelease-1>", command_ + " close"});
    // Moved by dragging its background, like any floating panel.
    tk_call(interp_, {"bind", h, "<ButtonPress-1>", command_ + " press %X %Y"});
    tk_call(interp_, {"bind", h, "<B1-Motion>", command_ + " drag %X %Y"});
    // X11 reports wheel turns as buttons 4 (up) and 5 (down). Index 8 of the pattern is that
    // digit, so "<Button-4>" scrolls by -1 unit.
    for (const char* wheel : {"<Button-4>", "<Button-5>"})
      tk_call(interp_,
              {"bind", l, wheel, l + " yview scroll " + (wheel[8] == '4' ? "-1" : "1") + " units"});
    return true;
  }

  void render(const std::vector<InsertionFailure>& items) {
    std::set<std::int64_t> live;
    for (const auto& item : items) live.insert(item.id);
    std::string l = list();
    // Rows absent from the new list go first. Deleting by the row tag takes the box, texts and
    // buttons together, since all of them carry it.
    for (auto it = rows_.begin(); it != rows_.end();) {
      if (live.count(it->first)) {
        ++it;
        continue;
      }
      tk_call(interp_, {l, "delete", "row" + text_of(it->first)});
      wipe(it->second);
      it = rows_.erase(it);
    }
    bool any_new = false;
    for (size_t i = 0; i < items.size(); ++i) {
      const InsertionFailure& item = items[i];
      int top = row_top(static_cast<int>(i));
      auto found = rows_.find(item.id);
      if (found == rows_.end()) {
        make_row(item, top);
        any_new = true;
      } else if (found->second.top != top) {
        // Canvas moves are relative: when the oldest of three rows goes, the last one goes from
        // 128 to 64 and is moved by -64.
        tk_call(interp_, {l, "move", "row" + text_of(item.id), "0",
                          std::to_string(top - found->second.top)});
        // Must be updated before update_row, which derives the y of redrawn buttons from it.
        found->second.top = top;
      }
      update_row(item);
    }
    PanelGeometry g = panel_geometry(static_cast<int>(items.size()));
    tk_call(interp_,
            {l, "configure", "-height", std::to_string(g.list_height), "-scrollregion",
             "0 0 " + std::to_string(ROW_WIDTH) + " " + std::to_string(g.document_height)});
    if (g.scrolls) {
      tk_call(interp_, {l, "configure", "-yscrollcommand", scroller() + " set"});
      tk_call(interp_,
              {"place", scroller(), "-x", std::to_string(PANEL_WIDTH - PANEL_PAD + 2), "-y",
               std::to_string(HEADER_BAND), "-height", std::to_string(g.list_height)});
    } else {
      // The bar is unhooked and hidden once the rows fit, and the list goes back to the top, or an
      // old scroll offset could leave rows out of sight.
      tk_call(interp_, {l, "configure", "-yscrollcommand", ""});
      tk_call(interp_, {"place", "forget", scroller()});
      tk_call(interp_, {l, "yview", "moveto", "0"});
    }
    resize(g.height);
    // The newest row is at the bottom: bring it into view.
    if (any_new && g.scrolls) tk_call(interp_, {l, "yview", "moveto", "1"});
  }

  // Draws the parts that never change and creates the count item empty; the caller then runs
  // update_row, which fills it in and draws the buttons.
  void make_row(const InsertionFailure& item, int top) {
    std::string id = text_of(item.id), l = list();
    std::string row = "row" + id;
    draw_rounded_box(interp_, l, row, 0.5, top + 0.5, ROW_WIDTH - 0.5, top + ROW_HEIGHT - 0.5, 10,
                     SURFACE, LINE, BG);
    TkTextMeasure measure(interp_);
    std::string preview =
        truncate_to_width(failure_preview(item.text), PREVIEW, TEXT_WIDTH, measure);
    tk_call(interp_,
            {l, "create", "text", std::to_string(PANEL_PAD), std::to_string(top + PREVIEW_TOP + 9),
             "-anchor", "w", "-text", preview, "-font", tk_font(interp_, PREVIEW), "-fill",
             blended_hex(INK), "-tags", row + " preview" + id});
    tk_call(interp_, {l, "create", "text", std::to_string(PANEL_PAD),
                      std::to_string(top + COUNTDOWN_TOP + 8), "-anchor", "w", "-text", "", "-font",
                      tk_font(interp_, COUNTDOWN), "-tags", row + " count" + id});
    // The bindings belong to the tags, not to single items, so they can be set before the buttons
    // exist and still hold after update_row has deleted and redrawn them.
    tk_call(interp_, {l, "bind", "copy" + id, "<ButtonRelease-1>", command_ + " copy " + id});
    tk_call(interp_, {l, "bind", "keep" + id, "<ButtonRelease-1>", command_ + " keep " + id});
    tk_call(interp_, {l, "bind", "preview" + id, "<Enter>", command_ + " tip " + id + " %X %Y"});
    tk_call(interp_, {l, "bind", "preview" + id, "<Leave>", command_ + " untip"});
    Row fresh;
    fresh.top = top;
    fresh.text = item.text;
    rows_[item.id] = std::move(fresh);
  }

  void update_row(const InsertionFailure& item) {
    std::string id = text_of(item.id), l = list();
    Row& row = rows_[item.id];
    row.kept = item.kept;
    tk_call(interp_, {l, "itemconfigure", "count" + id, "-text", countdown_text(item), "-fill",
                      blended_hex(countdown_color(item), SURFACE)});
    // The countdown text changes with the ticks, but the buttons depend only on the copy count and
    // the kept state, so they are left alone while both are the same.
    if (row.drawn_copies == item.copy_count && row.drawn_kept == item.kept) return;
    tk_call(interp_, {l, "delete", "copy" + id, "keep" + id});
    double y = row.top + BUTTON_TOP;
    draw_pill_button(interp_, l, "row" + id + " keep" + id, KEEP_X, y, KEEP_WIDTH, 28,
                     keep_button_action(item.kept), !item.kept, ROW_BUTTON, SURFACE);
    draw_pill_button(interp_, l, "row" + id + " copy" + id, COPY_X, y, COPY_WIDTH, 28,
                     copy_button_action(item.copy_count), true, ROW_BUTTON, SURFACE);
    row.drawn_copies = item.copy_count;
    row.drawn_kept = item.kept;
  }

  void resize(int height) {
    if (!placed_) {
      // A failed query counts as 0, which leads to the fallback on the screen size below.
      auto query = [&](const char* what) {
        if (!tk_call(interp_, {"winfo", what, path_})) return 0;
        return std::atoi(tk_result(interp_).c_str());
      };
      ScreenRect visible{query("vrootx"), query("vrooty"), query("vrootwidth"),
                         query("vrootheight")};
      if (visible.width <= 0 || visible.height <= 0)
        visible = {0, 0, query("screenwidth"), query("screenheight")};
      // On a 1920-wide screen starting at 0, 0 the corner is at x = 1920 - 360 - 20 = 1540, y =
      // 20.
      ScreenPoint origin = panel_origin(visible);
      x_ = origin.x;
      y_ = origin.y;
      placed_ = true;
    }
    // Later updates keep the top-left corner where it is and grow downwards.
    tk_call(interp_, {"wm", "geometry", path_,
                      std::to_string(PANEL_WIDTH) + "x" + std::to_string(height) + "+" +
                          std::to_string(x_) + "+" + std::to_string(y_)});
    // Comes after the geometry so that the window first appears in its place; for a window already
    // on screen it changes nothing.
    tk_call(interp_, {"wm", "deiconify", path_});
  }

  // The full text under the pointer, in a small window that takes no focus either.
  void show_tip(const std::string& text, Tcl_Obj* const objv[]) {
    std::string tip = path_ + ".tip";
    // One name serves every tip, so the previous one is removed first. As a child of the panel's
    // window, a tip also goes when the panel is destroyed.
    tk_call(interp_, {"destroy", tip});
    if (!tk_call(interp_, {"toplevel", tip, "-background", blended_hex(LINE, SURFACE)})) return;
    tk_call(interp_, {"wm", "overrideredirect", tip, "1"});
    tk_call(interp_, {"wm", "attributes", tip, "-topmost", "1"});
    tk_call(interp_, {"label", tip + ".text", "-text", text, "-justify", "left", "-wraplength",
                      "320", "-font", tk_font(interp_, PREVIEW), "-foreground", blended_hex(INK),
                      "-background", blended_hex(SURFACE), "-padx", "6", "-pady", "4"});
    tk_call(interp_, {"pack", tip + ".text", "-padx", "1", "-pady", "1"});
    // The words are the command, "tip", the id, then X and Y, so the position sits at 3 and 4;
    // without them Tk chooses the place. A pointer at y = 500 puts the tip at 518, clear of the
    // pointer.
    if (objv)
      tk_call(interp_, {"wm", "geometry", tip,
                        std::string("+") + Tcl_GetString(objv[3]) + "+" +
                            std::to_string(std::atoi(Tcl_GetString(objv[4])) + 18)});
  }

  static int on_event(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    auto* self = static_cast<InsertionRecoveryWindow*>(data);
    if (objc < 2) return TCL_OK;
    std::string what = Tcl_GetString(objv[1]);
    // Depending on the action, a is a row id or the pointer's x, and b is its y; missing words
    // stay 0.
    long long a = 0, b = 0;
    if (objc > 2) a = std::atoll(Tcl_GetString(objv[2]));
    if (objc > 3) b = std::atoll(Tcl_GetString(objv[3]));
    try {
      // The callbacks may close and drop this panel: copy what is needed and touch nothing
      // of `self` after calling one.
      if (what == "copy" && self->callbacks_.copy) {
        auto copy = self->callbacks_.copy;
        copy(a);
      } else if (what == "keep" && self->callbacks_.keep) {
        // The tag binding still fires on a kept row's button, so the click is dropped here.
        auto found = self->rows_.find(a);
        if (found != self->rows_.end() && found->second.kept) return TCL_OK;  // disabled
        auto keep = self->callbacks_.keep;
        keep(a);
      } else if (what == "close" && self->callbacks_.close) {
        auto close = self->callbacks_.close;
        close();
      } else if (what == "press") {
        // Stores where in the window it was grabbed: with the panel at 1540, 20 and a press at
        // 1600, 30 this is 60, 10, and a drag to 1500, 130 then puts the corner at 1440, 120.
        self->drag_from_ = {static_cast<int>(a) - self->x_, static_cast<int>(b) - self->y_};
      } else if (what == "tip" && self->built_) {
        auto found = self->rows_.find(a);
        if (found != self->rows_.end())
          self->show_tip(found->second.text, objc > 4 ? objv : nullptr);
      } else if (what == "untip") {
        // Tk accepts destroying a window that does not exist, so no tip needs to be open.
        tk_call(self->interp_, {"destroy", self->path_ + ".tip"});
      } else if (what == "drag" && self->built_) {
        self->x_ = static_cast<int>(a) - self->drag_from_.x;
        self->y_ = static_cast<int>(b) - self->drag_from_.y;
        // Gives a position without a size, so the height set by resize stays. Left of the screen
        // this yields "+-40", which Tk reads as an offset from the left edge, while "-40" would
        // count from the right.
        tk_call(self->interp_, {"wm", "geometry", self->path_,
                                "+" + std::to_string(self->x_) + "+" + std::to_string(self->y_)});
      }
    } catch (...) {
      // A failing button must not take the Tk loop down; the row stays as it was.
      log_escaped_error("recovery panel action");
    }
    // Failures are reported as success too, so Tcl raises no background error of its own.
    return TCL_OK;
  }

  Tcl_Interp* interp_;
  InsertionRecoveryCallbacks callbacks_;
  std::string path_;
  std::string command_;
  bool built_ = false;
  bool placed_ = false;
  // The panel's top-left corner, set once per opening by resize and then by dragging; later
  // updates reuse it, so a new row does not pull a dragged panel back.
  int x_ = 0;
  int y_ = 0;
  ScreenPoint drag_from_;
  std::map<std::int64_t, Row> rows_;
};

}  // namespace

// Keeps the interpreter's memory valid for as long as a factory or writer holds it, so
// they can still ask whether it has been deleted.
static std::shared_ptr<Tcl_Interp> preserved(Tcl_Interp* interp) {
  if (!interp) return nullptr;
  Tcl_Preserve(interp);
  // Copies of the returned pointer share one preserve, and the last one to go releases it.
  return std::shared_ptr<Tcl_Interp>(interp, [](Tcl_Interp* i) { Tcl_Release(i); });
}

RecoveryViewFactory tk_recovery_view_factory(Tcl_Interp* interp) {
  return [kept = preserved(interp)](
             InsertionRecoveryCallbacks callbacks) -> std::unique_ptr<InsertionRecoveryView> {
    // The interpreter may have been deleted since the factory was made. A null view is a valid
    // answer: the controller keeps its rows without a window.
    if (!kept || Tcl_InterpDeleted(kept.get())) return nullptr;
    return std::make_unique<InsertionRecoveryWindow>(kept.get(), std::move(callbacks));
  };
}

ClipboardWriter tk_clipboard_writer(Tcl_Interp* interp) {
  return [kept = preserved(interp)](const std::string& text) {
    if (!kept || Tcl_InterpDeleted(kept.get())) return false;
    // Clearing makes this application the clipboard's owner, which has to come before the append;
    // if it fails, nothing is appended. The "--" ends the options, so a text such as "-5 degrees"
    // is taken as data.
    return tk_call(kept.get(), {"clipboard", "clear"}) &&
           tk_call(kept.get(), {"clipboard", "append", "--", text});
  };
}

}  // namespace sonavel
