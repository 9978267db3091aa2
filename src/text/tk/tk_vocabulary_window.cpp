/*
 * Shows a vocabulary list and a modal editor for one entry by sending commands to a Tcl
 * interpreter, and offers both, with file dialogs, through a toolkit object. Each window registers
 * one Tcl command, which its bindings, variable traces and scroll bar call with a word such as
 * "layout" or "search"; on_event turns that word into a redraw or a callback to the owner. The
 * main window never edits the data: it draws its copy of the last listing and reports what the
 * user asks for, and a new state arrives through show_listing. Window methods ask alive() before
 * they touch Tk, since the interpreter, the display or the window itself may have gone.
 */
#include "text/tk/tk_vocabulary_window.h"

#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cards/tk/tk_card_style.h"
#include "cards/tk/tk_card_view.h"
#include "cards/visual_order.h"
#include "common/escaped_errors.h"
#include "runtime/display_loss.h"

namespace sonavel {
namespace {

constexpr CardFont WINDOW_TITLE_FONT{FontStack::serif, 26, 3, -0.2};
constexpr CardFont SMALL_FONT{FontStack::sans, 11.5, 5, 0.0};
constexpr CardFont TABLE_FONT{FontStack::sans, 13, 5, 0.0};
constexpr CardFont FIELD_LABEL_FONT{FontStack::sans, 12, 7, 0.23};
constexpr CardFont CLOSE_FONT{FontStack::sans, 14, 7, 0.23};
constexpr int WELL_RADIUS = 8;
constexpr int LIST_RADIUS = 12;
// Given to ttk as the row height and used by slots() as the divisor, so the two must stay the same
// number.
constexpr int ROW_HEIGHT = 30;
constexpr int DEFAULT_HEADING_HEIGHT = 26;  // until the tree shows where its first row starts
constexpr int COUNT_WIDTH = 80;             // the count's place left of Import…
constexpr int COUNT_LINE_HEIGHT = 22;
// The canvas wraps the error text at this width and show_error measures it at the same width; were
// they to differ, the editor would grow by the wrong amount.
constexpr int ERROR_WIDTH = 424;  // the editor's error line
// The height already reserved for the error line; only what exceeds it makes the editor grow.
constexpr int ERROR_HEIGHT = 18;

// One decimal is enough to keep the half-pixel positions used for crisp outlines: 115.5 stays
// "115.5".
std::string num(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string str(int value) {
  return std::to_string(value);
}

// Shared by both window classes, so no two windows in the process get the same widget path,
// command or variable name, and a path kept from a destroyed window never matches a newer one.
int next_window_number() {
  static int n = 0;
  return ++n;
}

// A failed command and a result that is not a number both read as 0, so callers treat 0 as "no
// answer".
int query_int(Tcl_Interp* interp, std::initializer_list<std::string_view> words) {
  if (!tk_call(interp, words)) return 0;
  return std::atoi(tk_result(interp).c_str());
}

// An unset variable reads as empty text. The global flag makes the lookup independent of any Tcl
// procedure that happens to be running.
std::string var_text(Tcl_Interp* interp, const std::string& var) {
  const char* value = Tcl_GetVar(interp, var.c_str(), TCL_GLOBAL_ONLY);
  return value ? value : "";
}

// The screen a toplevel is on, as the placement rules want it.
std::vector<ScreenRect> screens_of(Tcl_Interp* interp, const std::string& path) {
  ScreenRect screen{query_int(interp, {"winfo", "vrootx", path}),
                    query_int(interp, {"winfo", "vrooty", path}),
                    query_int(interp, {"winfo", "screenwidth", path}),
                    query_int(interp, {"winfo", "screenheight", path})};
  // Failed queries come back as 0; no screen at all is reported then, rather than one without an
  // area.
  if (screen.width <= 0 || screen.height <= 0) return {};
  return {screen};
}

std::optional<WindowCenter> center_of(Tcl_Interp* interp, const std::string& path) {
  int w = query_int(interp, {"winfo", "width", path});
  int h = query_int(interp, {"winfo", "height", path});
  // Tk reports a size of 1 by 1 until a window has been laid out, and a failed query gives 0.
  // Neither has a meaningful center.
  if (w <= 1 || h <= 1) return std::nullopt;
  // Dividing by 2.0 keeps the half pixel: a left edge at 100 and a width of 425 give 312.5.
  return WindowCenter{query_int(interp, {"winfo", "rootx", path}) + w / 2.0,
                      query_int(interp, {"winfo", "rooty", path}) + h / 2.0};
}

// Wrapped lines drawn top-down from `top`; `spacing` pixels between lines.
void draw_wrapped(Tcl_Interp* interp, const std::string& canvas, const std::string& tag,
                  const std::string& text, const CardFont& font, double x, double top, double width,
                  const Rgba& color, int spacing) {
  TkTextMeasure measure(interp);
  double line = measure.line_height(font);
  auto lines = wrap_text(text, font, width, measure);
  for (std::size_t i = 0; i < lines.size(); ++i)
    tk_call(interp, {canvas, "create", "text", num(x), num(top + i * (line + spacing)), "-anchor",
                     "nw", "-text", lines[i], "-font", tk_font(interp, font), "-fill",
                     blended_hex(color), "-tags", tag});
}

// A flat single-line entry for a well: white, no border, the placeholder as a label over it
// while it is empty.
void make_well_entry(Tcl_Interp* interp, const std::string& entry, const std::string& var,
                     const CardFont& font, std::string_view placeholder) {
  // The linked global variable is how the rest of the code reads and sets the text, and a write
  // trace on it sees changes from typing and from C++ alike.
  tk_call(interp,
          {"entry", entry, "-textvariable", var, "-font", tk_font(interp, font), "-foreground",
           blended_hex(INK), "-background", "#ffffff", "-relief", "flat", "-borderwidth", "0",
           "-highlightthickness", "0", "-insertbackground", blended_hex(INK)});
  // A child of the entry, so that `place` positions it inside the entry and it is destroyed
  // together with it.
  std::string ph = entry + ".placeholder";
  tk_call(interp,
          {"label", ph, "-text", placeholder, "-font", tk_font(interp, font), "-foreground",
           blended_hex(FAINT), "-background", "#ffffff", "-borderwidth", "0", "-padx", "0"});
  // The label covers part of the entry and would swallow a click there, so it hands the focus on.
  tk_call(interp, {"bind", ph, "<ButtonPress-1>", "focus " + entry});
}

// Must run after each change of the text; the variable traces of both windows see to that. `place
// forget` only takes the label off the screen, so it can be placed again later, and repeating
// either call changes nothing.
void update_placeholder(Tcl_Interp* interp, const std::string& entry, const std::string& var) {
  std::string ph = entry + ".placeholder";
  if (var_text(interp, var).empty())
    tk_call(interp, {"place", ph, "-x", "0", "-rely", "0.5", "-anchor", "w"});
  else
    tk_call(interp, {"place", "forget", ph});
}

// One Tcl command per window; its subcommands are the window's events. It keeps the
// interpreter's memory alive until it is gone, so a window can tell a deleted one.
class TclCommand {
 public:
  // The handler is kept as a bare pointer, so it must outlive this object. Both windows ensure
  // that by holding the TclCommand as a member and passing themselves.
  template <typename Handler>
  TclCommand(Tcl_Interp* interp, std::string name, Handler* handler)
      : interp_(interp), name_(std::move(name)) {
    // Preserving keeps the interpreter's structure in memory after its deletion, so that
    // Tcl_InterpDeleted can still be asked about it.
    Tcl_Preserve(interp_);
    Tcl_CreateObjCommand(
        interp_, name_.c_str(),
        [](ClientData data, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) -> int {
          // Argument 0 is the command's own name and is left out. The rest are copied, because the
          // handler runs further Tcl commands while it still reads them.
          std::vector<std::string> args;
          for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
          try {
            static_cast<Handler*>(data)->on_event(in, args);
          } catch (...) {
            // A failing action must not unwind through Tk's C frames.
            log_escaped_error("vocabulary window action");
          }
          // Also returned after an exception, so the calling binding goes on normally. A result
          // the handler has set, as for "edit", is what the calling script receives.
          return TCL_OK;
        },
        handler, nullptr);
  }
  // Deleting an interpreter removes its commands as well, so only a live one needs the deletion.
  // The release comes last because the lines before it still use the interpreter.
  ~TclCommand() {
    if (!Tcl_InterpDeleted(interp_)) Tcl_DeleteCommand(interp_, name_.c_str());
    Tcl_Release(interp_);
  }
  // A copy would delete the same command and release the interpreter a second time.
  TclCommand(const TclCommand&) = delete;
  TclCommand& operator=(const TclCommand&) = delete;
  const std::string& name() const { return name_; }

 private:
  Tcl_Interp* interp_;
  std::string name_;
};

// Keeps its own copy of the listing, so scrolling and resizing need no help from the owner. The
// tree's items stand for places on screen, not for entries: offset_ is what ties the two together.
class TkVocabularyWindow final : public VocabularyWindowView {
 public:
  // command_ receives `this` before the members declared after it exist. That works because
  // nothing calls the command until build() sets up the bindings, and build() runs last, once the
  // names it needs are filled in.
  TkVocabularyWindow(Tcl_Interp* interp, VocabularyWindowEvents events)
      : interp_(interp),
        events_(std::move(events)),
        n_(next_window_number()),
        command_(interp, "::sonavel_vocabulary" + str(n_), this) {
    path_ = ".sonavel_vocabulary" + str(n_);
    search_var_ = "::sonavel_vocabulary_search" + str(n_);
    build();
  }
  ~TkVocabularyWindow() override {
    // The window goes before its variable: an entry that still exists recreates its text variable
    // when that is unset. command_ is a member and so outlives this body, which lets callbacks
    // fired by the destruction still find their command.
    destroy();
    if (!Tcl_InterpDeleted(interp_)) Tcl_UnsetVar(interp_, search_var_.c_str(), TCL_GLOBAL_ONLY);
  }

  bool built() const { return built_; }
  const std::string& path() const { return path_; }

  void show_listing(const VocabularyListing& listing) override {
    listing_ = listing;
    // A new listing starts at the top, unless its selection is to be kept in view.
    if (listing_.selected_index)
      keep_in_view(*listing_.selected_index);
    else
      offset_ = 0;
    // The listing and the offset have been stored even when there is no window to show them in.
    if (!alive()) return;
    fill_rows();
    draw();
  }

  void clear_search_field() override {
    // The write fires the trace set in build(), so the placeholder returns and search_changed
    // reports an empty text, just as if the user had erased it.
    Tcl_SetVar(interp_, search_var_.c_str(), "", TCL_GLOBAL_ONLY);
  }

  void bring_to_front() override {
    if (!alive()) return;
    tk_call(interp_, {"wm", "deiconify", path_});
    tk_call(interp_, {"raise", path_});
    // -force takes the focus even when another application has it; a plain `focus` would only
    // remember the wish until this one is active again.
    tk_call(interp_, {"focus", "-force", search()});
  }

  // Withdrawing keeps the widgets, the listing and the scroll position, so bring_to_front shows
  // the same window again.
  void hide() override {
    if (alive()) tk_call(interp_, {"wm", "withdraw", path_});
  }

  void destroy() override {
    // Nothing is left to measure or destroy, so only the flag is cleared. This also makes a second
    // call harmless, such as the destructor's after an explicit destroy().
    if (!alive()) {
      built_ = false;
      return;
    }
    // Read before the destruction, while Tk can still tell the position. A window that was never
    // laid out gives no center and leaves the remembered one as it was.
    if (auto center = center_of(interp_, path_)) remember_window_center("vocabulary", *center);
    tk_call(interp_, {"destroy", path_});
    built_ = false;
  }

  // The words come from the scripts in build() and build_list(). The count is checked before an
  // argument is read, and an unknown word is ignored.
  void on_event(Tcl_Interp*, const std::vector<std::string>& args) {
    if (args.empty()) return;
    const std::string& what = args[0];
    if (what == "layout" && args.size() == 3) {
      // Kept at 1 or more; draw() computes its positions and widths from these two numbers.
      width_ = std::max(1, std::atoi(args[1].c_str()));
      height_ = std::max(1, std::atoi(args[2].c_str()));
      draw();
    } else if (what == "search") {
      // A variable trace appends the variable's name, an index and the operation to the command,
      // so extra words are normal here and the count is not checked.
      update_placeholder(interp_, search(), search_var_);
      if (events_.search_changed) events_.search_changed(var_text(interp_, search_var_));
    } else if (what == "focus" && args.size() == 2) {
      // draw() picks the outline color of the search well from this flag.
      search_focused_ = args[1] == "1";
      draw();
    } else if (what == "selected") {
      std::optional<std::string> id = selected_row_id();
      // Setting the selection from a listing reports it again; only the user's changes count.
      // A selection scrolled out of view stays selected.
      if (id && id != listing_.selected_id && events_.selection_changed)
        events_.selection_changed(id);
    } else if (what == "treesize" && args.size() == 2) {
      // Another height means another number of rows in view, so the tree is refilled.
      list_height_ = std::atoi(args[1].c_str());
      fill_rows();
    } else if (what == "yview" && args.size() >= 2) {
      scroll(args);
    } else if (what == "key" && args.size() == 2) {
      move_selection(args[1]);
    } else if (what == "press" && args.size() == 2) {
      press(args[1]);
    } else if (what == "edit" && args.size() == 2) {
      // The binding in build() tests this result: a true value makes it `break`, which keeps the
      // entry's standard handling of the same key from running as well.
      Tcl_SetObjResult(interp_,
                       Tcl_NewIntObj(apply_entry_edit_shortcut(interp_, search(), args[1])));
    } else if (what == "close" && events_.close_requested) {
      // Only a request: the window stays until the owner calls hide() or destroy().
      events_.close_requested();
    }
  }

 private:
  std::string canvas() const { return path_ + ".c"; }
  std::string search() const { return path_ + ".c.search"; }
  std::string list_frame() const { return path_ + ".c.list"; }
  std::string tree() const { return path_ + ".c.list.tree"; }
  std::string scrollbar() const { return path_ + ".c.list.scroll"; }
  std::string empty_label() const { return path_ + ".c.empty"; }

  bool alive() {
    // Without a display every X call fails (and floods the log): nothing is alive then.
    if (!built_ || Tcl_InterpDeleted(interp_) || display_was_lost()) return false;
    // built_ does not notice a window that Tk destroyed by itself, so Tk is asked each time.
    return tk_call(interp_, {"winfo", "exists", path_}) && tk_result(interp_) == "1";
  }

  // A double click in the tree arrives here as "edit" without passing a button, so the selection
  // is checked here and not only in how the buttons look.
  void press(const std::string& which) {
    bool selection = listing_.selection_actions_enabled;
    if (which == "add" && events_.add_requested) events_.add_requested();
    if (which == "edit" && selection && events_.edit_requested) events_.edit_requested();
    if (which == "delete" && selection && events_.delete_requested) events_.delete_requested();
    if (which == "import" && events_.import_requested) events_.import_requested();
    if (which == "export" && events_.export_requested) events_.export_requested();
  }

  std::optional<std::string> selected_row_id() {
    if (!tk_call(interp_, {tree(), "selection"})) return std::nullopt;
    std::string item = tk_result(interp_);
    // An empty selection gives an empty result, which fails this prefix test.
    if (item.rfind("row", 0) != 0) return std::nullopt;
    // With offset_ at 100, item "row4" is row 104 of the listing. The bounds check below covers a
    // listing that has become shorter in the meantime.
    std::size_t index = offset_ + static_cast<std::size_t>(std::atoi(item.c_str() + 3));
    if (index >= listing_.rows.size()) return std::nullopt;
    return listing_.rows[index].id;
  }

  // Rows that fit the list below its headings.
  std::size_t slots() const {
    // Whole rows only: a tree 292 high with headings of 26 leaves 266, which holds 8 rows. Before
    // the first "treesize" the height is 0, and the result is raised to 1 so that paging still
    // moves.
    int rows = (list_height_ - heading_height_) / ROW_HEIGHT;
    return static_cast<std::size_t>(std::max(1, rows));
  }

  std::size_t last_offset() const {
    std::size_t n = listing_.rows.size(), fit = slots();
    // The sizes are unsigned, so the subtraction is made only when it cannot wrap. With 100 rows
    // and 8 slots the last offset is 92, showing rows 92 to 99.
    return n > fit ? n - fit : 0;
  }

  // Scrolls no further than needed: a row above the view becomes the first, one below it the last.
  // With 8 slots and offset 0, index 10 gives offset 3, so rows 3 to 10 show.
  void keep_in_view(std::size_t index) {
    if (index < offset_) offset_ = index;
    if (index >= offset_ + slots()) offset_ = index + 1 - slots();
  }

  // The tree holds only the rows in view (a vocabulary may have tens of thousands): item
  // "rowK" shows row offset_ + K, its cells cut to their columns and put in display order.
  void fill_rows() {
    if (!alive()) return;
    // The listing may have become shorter or the list taller. The clamp also keeps `n - offset_`
    // below from wrapping, since the offset is then never above n.
    offset_ = std::min(offset_, last_offset());
    std::size_t n = listing_.rows.size();
    // Items are reused, and the surplus or shortfall is settled at the end of the tree only, so
    // the ids run from row0 without a gap. Going from 8 items to 5 deletes row7, row6 and row5.
    std::size_t count = std::min(slots(), n - offset_);
    while (items_ > count) tk_call(interp_, {tree(), "delete", "row" + std::to_string(--items_)});
    while (items_ < count)
      tk_call(interp_, {tree(), "insert", "", "end", "-id", "row" + std::to_string(items_++)});
    TkTextMeasure measure(interp_);
    double preferred_width = column_text_width("preferred");
    double spoken_width = column_text_width("spoken");
    for (std::size_t k = 0; k < count; ++k) {
      const VocabularyRow& row = listing_.rows[offset_ + k];
      std::string item = "row" + str(static_cast<int>(k));
      // A Tcl list quotes each cell, so spaces, braces or quotes in an entry do not split it into
      // more columns.
      Tcl_Obj* values = Tcl_NewListObj(0, nullptr);
      Tcl_IncrRefCount(values);
      for (const auto& [text, width] :
           {std::pair{&row.preferred, preferred_width}, std::pair{&row.spoken, spoken_width}}) {
        // Cut first and reordered after: the cut has to fall at the end of the text as it is read,
        // which need not be the right end once it is in display order.
        std::string shown = visual_order(truncate_to_width(*text, TABLE_FONT, width, measure));
        Tcl_ListObjAppendElement(nullptr, values, Tcl_NewStringObj(shown.c_str(), -1));
      }
      // The string belongs to `values`, so the reference is given up only after the call.
      tk_call(interp_, {tree(), "item", item, "-values", Tcl_GetString(values)});
      Tcl_DecrRefCount(values);
    }
    // Since items are places, the highlight has to be set anew after each scroll: when offset_
    // goes from 100 to 103, the selected row 104 moves from item row4 to row1. A selection outside
    // the view highlights nothing.
    if (listing_.selected_index && *listing_.selected_index >= offset_ &&
        *listing_.selected_index < offset_ + count) {
      std::string item = "row" + str(static_cast<int>(*listing_.selected_index - offset_));
      tk_call(interp_, {tree(), "selection", "set", item});
      tk_call(interp_, {tree(), "focus", item});
    } else {
      // Goes through `eval` so that the bracketed query is run and its result becomes the list of
      // items to deselect.
      tk_call(interp_, {"eval", tree() + " selection remove [" + tree() + " selection]"});
    }
    // Needs an item to measure. Once a height other than the default has been found, this test
    // fails, which also ends the nested fill_rows() that measure_heading() starts.
    if (count > 0 && heading_height_ == DEFAULT_HEADING_HEIGHT) measure_heading();
    if (n > count) {
      tk_call(interp_, {"grid", scrollbar()});
      // The bar wants the first and last visible fractions: 8 rows from offset 20 of 100 give 0.20
      // and 0.28.
      tk_call(interp_, {scrollbar(), "set", fraction(offset_, n), fraction(offset_ + count, n)});
    } else {
      // `grid remove` remembers the cell and options, so the bare `grid` above puts the bar back
      // in its place.
      tk_call(interp_, {"grid", "remove", scrollbar()});
    }
  }

  // The first row's top is where the headings end, once the tree is on screen.
  void measure_heading() {
    if (!tk_call(interp_, {tree(), "bbox", "row0"})) return;
    int x = 0, y = 0;
    // An item that is not on screen has an empty bbox, so nothing is parsed; the default stays and
    // a later fill tries again.
    if (std::sscanf(tk_result(interp_).c_str(), "%d %d", &x, &y) != 2 || y <= 0) return;
    if (y == heading_height_) return;
    heading_height_ = y;
    // The new height can change how many rows fit.
    fill_rows();
  }

  double column_text_width(const char* column) {
    // Less the cell's padding on both sides.
    return std::max(1, query_int(interp_, {tree(), "column", column, "-width"}) - 10);
  }

  static std::string fraction(std::size_t part, std::size_t whole) {
    char buf[32];
    // Six decimals tell single rows apart even in a long list: one row of 50,000 is 0.00002.
    std::snprintf(buf, sizeof buf, "%.6f",
                  whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return buf;
  }

  // The scroll bar's and the wheel's requests, as Tk words them: "moveto F",
  // "scroll N units" or "scroll N pages".
  void scroll(const std::vector<std::string>& args) {
    const std::size_t n = listing_.rows.size();
    // Signed, so that a step above the top can go below zero and be clamped: offset 2 and a wheel
    // step of -3 give -1, which becomes 0.
    long target = static_cast<long>(offset_);
    if (args[1] == "moveto" && args.size() == 3) {
      // The fraction refers to the whole listing: 0.25 of 100 rows makes row 25 the first in view.
      target = std::lround(std::atof(args[2].c_str()) * static_cast<double>(n));
    } else if (args[1] == "scroll" && args.size() == 4) {
      long step = std::atol(args[2].c_str());
      target += args[3] == "pages" ? step * static_cast<long>(slots()) : step;
    } else {
      return;
    }
    offset_ = static_cast<std::size_t>(std::clamp(target, 0L, static_cast<long>(last_offset())));
    fill_rows();
  }

  // Up, Down, Prior, Next, Home and End across the whole list, not only the rows in view.
  void move_selection(const std::string& key) {
    const std::size_t n = listing_.rows.size();
    if (n == 0 || !events_.selection_changed) return;
    // -1 stands for no selection. Down then picks row 0, Up the first row in view, and Next the
    // last row of the first page.
    long at = listing_.selected_index ? static_cast<long>(*listing_.selected_index) : -1;
    long page = static_cast<long>(slots());
    long next = at;
    if (key == "Down") next = at + 1;
    if (key == "Up") next = at < 0 ? static_cast<long>(offset_) : at - 1;
    if (key == "Next") next = at + page;
    if (key == "Prior") next = at - page;
    if (key == "Home") next = 0;
    if (key == "End") next = static_cast<long>(n) - 1;
    // A page step near an end stops at that end: from row 5 of 10 with 8 slots, Next aims at 13
    // and lands on 9.
    next = std::clamp(next, 0L, static_cast<long>(n) - 1);
    // Already at the end, or a key not listed above: there is no change to report.
    if (next == at) return;
    // Only the id is reported. The highlight and the scroll position follow when the owner answers
    // with a listing that has the new selected_index.
    events_.selection_changed(listing_.rows[static_cast<std::size_t>(next)].id);
  }

  void build() {
    std::string bg = blended_hex(BG);
    // On failure built_ stays false, and make_window then returns no window.
    if (!tk_call(interp_, {"toplevel", path_, "-background", bg, "-highlightthickness", "0"}))
      return;
    built_ = true;
    const std::string c = canvas(), cmd = command_.name();
    // Hidden while it is being filled and placed; bring_to_front() shows it.
    tk_call(interp_, {"wm", "withdraw", path_});
    tk_call(interp_, {"wm", "title", path_, "Sonavel Vocabulary"});
    tk_call(interp_, {"wm", "minsize", path_, str(VOCABULARY_WINDOW_MIN_WIDTH),
                      str(VOCABULARY_WINDOW_MIN_HEIGHT)});
    // Replaces Tk's default for the window manager's close button, which would destroy the window
    // without asking the owner.
    tk_call(interp_, {"wm", "protocol", path_, "WM_DELETE_WINDOW", cmd + " close"});
    tk_call(interp_,
            {"canvas", c, "-background", bg, "-highlightthickness", "0", "-borderwidth", "0",
             "-width", str(VOCABULARY_WINDOW_WIDTH), "-height", str(VOCABULARY_WINDOW_HEIGHT)});
    tk_call(interp_, {"pack", c, "-fill", "both", "-expand", "1"});

    Tcl_SetVar(interp_, search_var_.c_str(), "", TCL_GLOBAL_ONLY);
    make_well_entry(interp_, search(), search_var_, TABLE_FONT, "Search vocabulary");
    update_placeholder(interp_, search(), search_var_);
    // Added only after the variable has its first value and the entry is linked to it, so building
    // the window does not report a search.
    tk_call(interp_, {"trace", "add", "variable", search_var_, "write", cmd + " search"});
    tk_call(interp_, {"bind", search(), "<FocusIn>", cmd + " focus 1"});
    tk_call(interp_, {"bind", search(), "<FocusOut>", cmd + " focus 0"});
    tk_call(interp_, {"bind", search(), "<Control-Key>", "if {[" + cmd + " edit %K]} break"});
    // The position is a stand-by one: draw() moves this item by its "search" tag. Lacking the
    // "drawn" tag, it survives each redraw.
    tk_call(interp_, {c, "create", "window", "0", "0", "-anchor", "nw", "-window", search(),
                      "-tags", "search"});

    build_list();
    // Created after the list frame and therefore stacked above it, so the message can lie over the
    // table.
    tk_call(interp_, {"label", empty_label(), "-font", tk_font(interp_, BODY_FONT), "-foreground",
                      blended_hex(MUTED), "-background", "#ffffff", "-justify", "center",
                      "-borderwidth", "0"});
    tk_call(interp_, {c, "create", "window", "0", "0", "-anchor", "n", "-window", empty_label(),
                      "-tags", "empty"});

    // Bound to tags and not to items: draw() deletes and recreates the buttons, and a tag's
    // bindings outlast the items that carry it.
    for (const char* button : {"add", "edit", "delete", "import", "export"})
      tk_call(interp_, {c, "bind", std::string("btn_") + button, "<ButtonRelease-1>",
                        cmd + " press " + button});
    tk_call(interp_, {c, "bind", "closebtn", "<ButtonRelease-1>", cmd + " close"});
    // The toplevel is among the bind tags of its children, so the shortcut also works with the
    // focus in the tree, and in the search field unless the binding there breaks first.
    tk_call(interp_, {"bind", path_, "<Control-n>", cmd + " press add"});
    // This is how width_ and height_ follow the window: each resize sends the canvas's new size to
    // "layout".
    tk_call(interp_, {"bind", c, "<Configure>", cmd + " layout %w %h"});

    std::optional<ScreenPoint> origin =
        place_window(VOCABULARY_WINDOW_WIDTH, VOCABULARY_WINDOW_HEIGHT, "vocabulary",
                     screens_of(interp_, path_));
    std::string geometry = str(VOCABULARY_WINDOW_WIDTH) + "x" + str(VOCABULARY_WINDOW_HEIGHT);
    // The plus sign is kept for negative positions too: "+-20" means 20 left of the screen's left
    // edge, while "-20" would count from the right edge. Without an origin the window manager
    // picks the place.
    if (origin) geometry += "+" + str(origin->x) + "+" + str(origin->y);
    tk_call(interp_, {"wm", "geometry", path_, geometry});
    draw();
  }

  // Style names belong to the interpreter, not to a window, so another window sets the same values
  // again under the same name. Tree and scroll bar share a frame, which the canvas carries as one
  // item.
  void build_list() {
    const std::string style = "Sonavel.Vocabulary.Treeview";
    const std::string surface = blended_hex(SURFACE);
    // A layout of the tree area alone leaves out the border and padding that the theme would draw
    // around it; the canvas draws the rounded frame.
    tk_call(interp_, {"ttk::style", "layout", style, "{Treeview.treearea -sticky nswe}"});
    tk_call(interp_,
            {"ttk::style", "configure", style, "-background", surface, "-fieldbackground", surface,
             "-foreground", blended_hex(INK), "-rowheight", str(ROW_HEIGHT), "-font",
             tk_font(interp_, TABLE_FONT), "-borderwidth", "0", "-relief", "flat"});
    // Tk colors have no transparency, so the 14% accent is mixed with the surface beforehand.
    tk_call(interp_, {"ttk::style", "map", style, "-background",
                      "selected " + blended_hex(ACCENT.with_alpha(0.14), SURFACE), "-foreground",
                      "selected " + blended_hex(INK)});
    tk_call(interp_, {"ttk::style", "configure", style + ".Heading", "-background", surface,
                      "-foreground", blended_hex(MUTED), "-font", tk_font(interp_, SMALL_FONT),
                      "-relief", "flat", "-borderwidth", "0", "-padding", "6 4"});
    // Keeps the headings from changing color under the pointer.
    tk_call(interp_, {"ttk::style", "map", style + ".Heading", "-background", "active " + surface});

    tk_call(interp_, {"frame", list_frame(), "-background", "#ffffff", "-borderwidth", "0",
                      "-highlightthickness", "0"});
    const std::string cmd = command_.name();
    // "browse" allows one selected item at most, which selected_row_id() relies on. Showing only
    // the headings hides the tree's own extra column.
    tk_call(interp_, {"ttk::treeview", tree(), "-style", style, "-columns", "preferred spoken",
                      "-show", "headings", "-selectmode", "browse"});
    tk_call(interp_, {tree(), "heading", "preferred", "-text", "Preferred form", "-anchor", "w"});
    tk_call(interp_, {tree(), "heading", "spoken", "-text", "Spoken forms", "-anchor", "w"});
    tk_call(interp_,
            {tree(), "column", "preferred", "-width", "220", "-minwidth", "150", "-stretch", "0"});
    // Only this column stretches, so a wider window gives its extra space to the spoken forms.
    tk_call(interp_,
            {tree(), "column", "spoken", "-width", "390", "-minwidth", "200", "-stretch", "1"});
    // The tree gets no -yscrollcommand: it knows only the rows in view and would report that
    // everything fits. fill_rows() sets the bar from the whole listing instead.
    tk_call(interp_,
            {"ttk::scrollbar", scrollbar(), "-orient", "vertical", "-command", cmd + " yview"});
    tk_call(interp_, {"grid", tree(), "-row", "0", "-column", "0", "-sticky", "nsew"});
    tk_call(interp_, {"grid", scrollbar(), "-row", "0", "-column", "1", "-sticky", "ns"});
    tk_call(interp_, {"grid", "columnconfigure", list_frame(), "0", "-weight", "1"});
    tk_call(interp_, {"grid", "rowconfigure", list_frame(), "0", "-weight", "1"});
    tk_call(interp_, {"bind", tree(), "<<TreeviewSelect>>", cmd + " selected"});
    tk_call(interp_, {"bind", tree(), "<Double-1>", cmd + " press edit"});
    // %h includes the headings, which slots() subtracts.
    tk_call(interp_, {"bind", tree(), "<Configure>", cmd + " treesize %h"});
    // X11 reports the wheel as buttons 4 and 5. The `break` keeps the tree's standard binding from
    // scrolling its few items as well.
    tk_call(interp_, {"bind", tree(), "<Button-4>", cmd + " yview scroll -3 units; break"});
    tk_call(interp_, {"bind", tree(), "<Button-5>", cmd + " yview scroll 3 units; break"});
    // Only the sign of %D is used, because its size differs between platforms.
    tk_call(interp_, {"bind", tree(), "<MouseWheel>",
                      cmd + " yview scroll [expr {%D > 0 ? -3 : 3}] units; break"});
    // The tree's standard key handling could reach no further than the items in view, so these
    // keys go to move_selection() and stop there.
    for (const char* key : {"Up", "Down", "Prior", "Next", "Home", "End"})
      tk_call(interp_,
              {"bind", tree(), std::string("<Key-") + key + ">", cmd + " key " + key + "; break"});
    tk_call(interp_, {canvas(), "create", "window", "0", "0", "-anchor", "nw", "-window",
                      list_frame(), "-tags", "list"});
  }

  // Everything that depends on the window's size, redrawn from scratch; embedded widgets
  // are only moved. Frames follow the window's layout measured from the bottom edge.
  void draw() {
    if (!alive()) return;
    const std::string c = canvas();
    const int w = width_, h = height_;
    // Embedded widgets do not carry this tag, so they keep their contents and focus through a
    // redraw.
    tk_call(interp_, {c, "delete", "drawn"});
    // Two tags per button: "drawn" for the next deletion, and the name that the click bindings are
    // attached to.
    auto tag = [](const char* name) { return std::string("drawn ") + name; };

    draw_pill_button(interp_, c, tag("closebtn"), 20, 2, 24, 24, CardAction{"close", "×", "quiet"},
                     true, CLOSE_FONT, BG);
    tk_call(interp_,
            {c, "create", "text", str(KICKER_LEFT), "14", "-anchor", "w", "-text", "Sonavel",
             "-font", tk_font(interp_, KICKER_FONT), "-fill", blended_hex(INK), "-tags", "drawn"});
    tk_call(interp_, {c, "create", "text", str(PAD_X), "43", "-anchor", "nw", "-text",
                      "Custom vocabulary", "-font", tk_font(interp_, WINDOW_TITLE_FONT), "-fill",
                      blended_hex(INK), "-tags", "drawn"});
    tk_call(interp_,
            {c, "create", "text", str(PAD_X), "82", "-anchor", "nw", "-text",
             "Choose the spelling Sonavel should use and optional forms you say aloud.", "-font",
             tk_font(interp_, BODY_FONT), "-fill", blended_hex(MUTED), "-tags", "drawn"});

    // Search well: 36 high, 115 from the top.
    draw_rounded_box(interp_, c, "drawn", PAD_X + 0.5, 115.5, w - PAD_X - 0.5, 150.5, WELL_RADIUS,
                     SURFACE, search_focused_ ? LINE_FOCUS : LINE, BG);
    // An entry 28 high at 119 leaves 4 pixels above and below it in the well.
    tk_call(interp_, {c, "coords", "search", str(PAD_X + 8), "119"});
    tk_call(interp_,
            {c, "itemconfigure", "search", "-width", str(std::max(1, w - 72)), "-height", "28"});

    // A count wider than its place beside Import… gets a line of its own under the list.
    TkTextMeasure measure(interp_);
    const bool count_own_line = measure.width(listing_.count_text, SMALL_FONT) > COUNT_WIDTH;
    // The extra line is taken from the list, so the bottom row stays put: in a window 500 high the
    // list is 174 high instead of 196.
    const int count_line = count_own_line ? COUNT_LINE_HEIGHT : 0;

    // The list fills the middle: 162 from the top down to 142 above the bottom.
    const int list_top = 162, list_height = std::max(2, h - 304 - count_line);
    draw_rounded_box(interp_, c, "drawn", PAD_X + 0.5, list_top + 0.5, w - PAD_X - 0.5,
                     list_top + list_height - 0.5, LIST_RADIUS, SURFACE, LINE, BG);
    // Inside the rounded corners, so the square widget does not cover them.
    const int corner = LIST_RADIUS / 2;
    tk_call(interp_, {c, "coords", "list", str(PAD_X + 1 + corner / 2), str(list_top + corner)});
    // A changed size reaches the tree as a <Configure>, which comes back as "treesize" and refills
    // the rows; draw() itself does not touch them.
    tk_call(interp_,
            {c, "itemconfigure", "list", "-width", str(std::max(1, w - 2 * PAD_X - 2 - corner)),
             "-height", str(std::max(1, list_height - 2 * corner))});
    // The message decides whether the label shows, not the number of rows.
    bool empty = !listing_.empty_text.empty();
    tk_call(interp_, {empty_label(), "configure", "-text", listing_.empty_text, "-wraplength",
                      str(std::max(1, w - 184))});
    tk_call(interp_, {c, "coords", "empty", str(w / 2), str(h - 290)});
    tk_call(interp_, {c, "itemconfigure", "empty", "-state", empty ? "normal" : "hidden"});

    // The bottom row: count and Import…/Export… at the left, Delete, Edit…, Add… at the right.
    const int row_top = h - 124;
    // On its own line the count is centered in the 22 pixels freed under the list, otherwise on
    // the buttons.
    const int count_y = count_own_line ? list_top + list_height + COUNT_LINE_HEIGHT / 2
                                       : row_top + BUTTON_HEIGHT / 2;
    tk_call(interp_, {c, "create", "text", str(PAD_X), str(count_y), "-anchor", "w", "-text",
                      listing_.count_text, "-font", tk_font(interp_, SMALL_FONT), "-fill",
                      blended_hex(MUTED), "-tags", "drawn"});
    // The left pair has fixed positions and the right three move with the width. Neighbors are 8
    // apart: Import ends at 196 and Export starts at 204; Delete ends at w - 220 and Edit starts
    // at w - 212.
    struct Button {
      const char* id;
      const char* title;
      const char* role;
      int x;
      int width;
      bool enabled;
    } buttons[] = {
        {"import", "Import…", "secondary", 116, 80, true},
        {"export", "Export…", "secondary", 204, 80, true},
        {"delete", "Delete", "destructive", w - 308, 88, listing_.selection_actions_enabled},
        {"edit", "Edit…", "secondary", w - 212, 88, listing_.selection_actions_enabled},
        {"add", "Add…", "primary", w - 116, 88, true},
    };
    // The ids must match the names bound in build(), or a button would be drawn but not react.
    for (const auto& b : buttons)
      draw_pill_button(interp_, c, tag((std::string("btn_") + b.id).c_str()), b.x, row_top, b.width,
                       BUTTON_HEIGHT, CardAction{b.id, b.title, b.role}, b.enabled, BUTTON_FONT,
                       BG);

    draw_wrapped(interp_, c, "drawn", std::string(PRIVACY_COPY_THIS_COMPUTER), SMALL_FONT, PAD_X,
                 h - 71, w - 2 * PAD_X, MUTED, 2);
  }

  Tcl_Interp* interp_;
  VocabularyWindowEvents events_;
  // Declared before command_, whose name is made from it: members are initialized in the order of
  // their declaration.
  int n_;
  TclCommand command_;
  std::string path_, search_var_;
  VocabularyListing listing_;
  std::size_t offset_ = 0;  // the first row in view
  std::size_t items_ = 0;   // the tree's items: row0 … row{items_ - 1}
  int list_height_ = 0;
  int heading_height_ = DEFAULT_HEADING_HEIGHT;
  // True from the creation of the toplevel until destroy(); alive() tells whether the window still
  // exists.
  bool built_ = false;
  bool search_focused_ = false;
  int width_ = VOCABULARY_WINDOW_WIDTH;
  int height_ = VOCABULARY_WINDOW_HEIGHT;
};

// The entry editor: two wells, an error line, Cancel and Save. Its frames are measured from
// the window's bottom edge and turned into Tk's top-down coordinates here.
class TkVocabularyEditor final : public VocabularyEditorView {
 public:
  // `form` is read only while building and is not kept. `parent` is the path of the window the
  // editor belongs to; without one it stands alone.
  TkVocabularyEditor(Tcl_Interp* interp, const VocabularyEditorForm& form,
                     VocabularyEditorEvents events, std::optional<std::string> parent)
      : interp_(interp),
        events_(std::move(events)),
        n_(next_window_number()),
        command_(interp, "::sonavel_vocabulary_editor" + str(n_), this) {
    path_ = ".sonavel_vocabulary_editor" + str(n_);
    preferred_var_ = "::sonavel_vocabulary_preferred" + str(n_);
    spoken_var_ = "::sonavel_vocabulary_spoken" + str(n_);
    build(form, parent);
  }
  ~TkVocabularyEditor() override {
    // As in the main window, the entries have to go before the variables they are linked to.
    close();
    if (!Tcl_InterpDeleted(interp_)) {
      Tcl_UnsetVar(interp_, preferred_var_.c_str(), TCL_GLOBAL_ONLY);
      Tcl_UnsetVar(interp_, spoken_var_.c_str(), TCL_GLOBAL_ONLY);
    }
  }

  bool built() const { return built_; }

  void show_error(const std::string& message) override {
    if (!alive()) return;
    tk_call(interp_, {canvas(), "itemconfigure", "errline", "-text", visual_order(message),
                      "-state", "normal"});
    // A message of several lines pushes the buttons down and the editor grows to hold it.
    TkTextMeasure measure(interp_);
    // A text 33 high needs 15 more than the reserved 18. One that fits gives 0, which also takes
    // back the growth left by a longer message before it.
    grow(std::max(0, wrapped_height(message, ERROR_FONT, ERROR_WIDTH, measure) - ERROR_HEIGHT));
  }
  void hide_error() override {
    if (!alive()) return;
    tk_call(interp_, {canvas(), "itemconfigure", "errline", "-state", "hidden"});
    grow(0);
  }
  // A nested event loop that makes the editor modal for its caller. The condition is tested before
  // each wait, so an editor that has just finished does not wait for one more event. When the
  // window is gone, cancel is called once and the loop ends whatever `finished` says.
  void run_until(const std::function<bool()>& finished) override {
    while (!finished()) {
      if (display_was_lost() || !alive()) {
        // Destroyed from outside (the program is quitting), or no display left: as if
        // cancelled.
        if (events_.cancel) events_.cancel();
        break;
      }
      // Sleeps until there is something to do and handles one event, so timers and the other
      // windows' redraws go on meanwhile.
      Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
  }
  void close() override {
    if (!alive()) {
      built_ = false;
      return;
    }
    if (auto center = center_of(interp_, path_))
      remember_window_center("vocabulary-editor", *center);
    // Gives input back to the other windows. The grab is set only once the editor is mapped, and
    // releasing one that is not held does nothing.
    tk_call(interp_, {"grab", "release", path_});
    tk_call(interp_, {"destroy", path_});
    built_ = false;
  }

  void on_event(Tcl_Interp*, const std::vector<std::string>& args) {
    if (args.empty()) return;
    const std::string& what = args[0];
    if (what == "save" && events_.save) {
      // The text is passed on as typed, and the editor stays open: the caller answers with
      // show_error() or close().
      events_.save(var_text(interp_, preferred_var_), var_text(interp_, spoken_var_));
    } else if (what == "cancel" && events_.cancel) {
      events_.cancel();
    } else if (what == "edited") {
      // Either field may have changed; refreshing both is simple and does no harm to the unchanged
      // one.
      update_placeholder(interp_, field("preferred"), preferred_var_);
      update_placeholder(interp_, field("spoken"), spoken_var_);
      if (events_.edited) events_.edited();
    } else if (what == "focus" && args.size() == 3) {
      // Recolors the outline in place by its tag; unlike the main window, the editor is never
      // redrawn.
      tk_call(interp_, {canvas(), "itemconfigure", "well_" + args[1], "-outline",
                        blended_hex(args[2] == "1" ? LINE_FOCUS : LINE)});
    } else if (what == "edit" && args.size() == 3) {
      Tcl_SetObjResult(interp_,
                       Tcl_NewIntObj(apply_entry_edit_shortcut(interp_, field(args[1]), args[2])));
    }
  }

 private:
  std::string canvas() const { return path_ + ".c"; }
  std::string field(const std::string& name) const { return path_ + ".c." + name; }

  bool alive() {
    // Without a display every X call fails (and floods the log): nothing is alive then.
    if (!built_ || Tcl_InterpDeleted(interp_) || display_was_lost()) return false;
    return tk_call(interp_, {"winfo", "exists", path_}) && tk_result(interp_) == "1";
  }

  // `y` is the distance from the window's bottom edge to the frame's lower edge. In a window 300
  // high, a frame 18 high at 68 starts 214 from the top.
  static int top(int y, int height) { return VOCABULARY_EDITOR_HEIGHT - y - height; }

  // `extra` is the total growth, not a step, so the buttons move by the difference: from 15 to 30
  // they go down 15, and grow(0) then brings them back up 30.
  void grow(int extra) {
    if (extra == grown_) return;
    const std::string c = canvas();
    for (const char* tag : {"btn_cancel", "btn_save"})
      tk_call(interp_, {c, "move", tag, "0", str(extra - grown_)});
    grown_ = extra;
    const int height = VOCABULARY_EDITOR_HEIGHT + extra;
    tk_call(interp_, {c, "configure", "-height", str(height)});
    // A geometry without a position changes only the size, so the editor stays where it is.
    tk_call(interp_, {"wm", "geometry", path_, str(VOCABULARY_EDITOR_WIDTH) + "x" + str(height)});
  }

  // Ends with the editor on screen, unlike the main window, which waits for bring_to_front().
  // Bindings on the toplevel also see its children's events, which is why the <Map> script
  // compares %W with the window's own path before it sets the grab.
  void build(const VocabularyEditorForm& form, const std::optional<std::string>& parent) {
    const std::string bg = blended_hex(BG);
    if (!tk_call(interp_, {"toplevel", path_, "-background", bg, "-highlightthickness", "0"}))
      return;
    built_ = true;
    const std::string c = canvas(), cmd = command_.name();
    const int W = VOCABULARY_EDITOR_WIDTH, H = VOCABULARY_EDITOR_HEIGHT;
    tk_call(interp_, {"wm", "withdraw", path_});
    tk_call(interp_, {"wm", "title", path_, form.title});
    tk_call(interp_, {"wm", "resizable", path_, "0", "0"});
    // Ties the editor to its parent, so the window manager keeps it above that window.
    if (parent) tk_call(interp_, {"wm", "transient", path_, *parent});
    tk_call(interp_, {"wm", "protocol", path_, "WM_DELETE_WINDOW", cmd + " cancel"});
    tk_call(interp_, {"canvas", c, "-width", str(W), "-height", str(H), "-background", bg,
                      "-highlightthickness", "0", "-borderwidth", "0"});
    tk_call(interp_, {"pack", c});

    draw_pill_button(interp_, c, "closebtn", 20, 2, 24, 24, CardAction{"close", "×", "quiet"}, true,
                     CLOSE_FONT, BG);
    tk_call(interp_, {c, "bind", "closebtn", "<ButtonRelease-1>", cmd + " cancel"});
    tk_call(interp_,
            {c, "create", "text", str(KICKER_LEFT), "14", "-anchor", "w", "-text", "Sonavel",
             "-font", tk_font(interp_, KICKER_FONT), "-fill", blended_hex(INK)});
    tk_call(interp_,
            {c, "create", "text", str(PAD_X), str(top(282, 30)), "-anchor", "nw", "-text",
             form.title, "-font", tk_font(interp_, TITLE_FONT), "-fill", blended_hex(INK)});
    draw_wrapped(interp_, c, "hint", "Use exact capitalization. Separate spoken forms with commas.",
                 BODY_FONT, PAD_X, top(238, 36), 424, MUTED, BODY_LINE_SPACING);

    // Both rows are laid out alike, 72 apart: labels at 208 and 136, wells at 164 and 92, each
    // counted from the bottom. `name` serves as widget name, tag suffix and event argument, so
    // on_event can find the field again.
    struct Field {
      const char* name;
      const char* label;
      int label_y;
      int label_width;
      int well_y;
      const std::string* var;
      std::string_view placeholder;
      const std::string* initial;
    } fields[] = {{"preferred", "Preferred form", 208, 180, 164, &preferred_var_,
                   PREFERRED_PLACEHOLDER, &form.preferred},
                  {"spoken", "Spoken forms (optional)", 136, 220, 92, &spoken_var_,
                   SPOKEN_FORMS_PLACEHOLDER, &form.spoken}};
    for (const auto& f : fields) {
      tk_call(interp_,
              {c, "create", "text", str(PAD_X), str(top(f.label_y, 18)), "-anchor", "nw", "-text",
               f.label, "-font", tk_font(interp_, FIELD_LABEL_FONT), "-fill", blended_hex(INK)});
      const int well_top = top(f.well_y, FIELD_HEIGHT);
      draw_rounded_box(interp_, c, std::string("well_") + f.name, PAD_X + 0.5, well_top + 0.5,
                       PAD_X + 424 - 0.5, well_top + FIELD_HEIGHT - 0.5, WELL_RADIUS, SURFACE, LINE,
                       BG);
      // Set before the trace is added further down, so filling in the form does not count as an
      // edit.
      Tcl_SetVar(interp_, f.var->c_str(), f.initial->c_str(), TCL_GLOBAL_ONLY);
      const std::string e = field(f.name);
      make_well_entry(interp_, e, *f.var, FIELD_FONT, f.placeholder);
      update_placeholder(interp_, e, *f.var);
      // Inset by 10 at the sides and 4 above and below, so the square entry stays clear of the
      // well's outline.
      tk_call(interp_, {c, "create", "window", str(PAD_X + 10), str(well_top + 4), "-anchor", "nw",
                        "-window", e, "-width", str(424 - 20), "-height", str(FIELD_HEIGHT - 8)});
      tk_call(interp_, {"trace", "add", "variable", *f.var, "write", cmd + " edited"});
      tk_call(interp_, {"bind", e, "<FocusIn>", cmd + " focus " + f.name + " 1"});
      tk_call(interp_, {"bind", e, "<FocusOut>", cmd + " focus " + f.name + " 0"});
      tk_call(interp_,
              {"bind", e, "<Control-Key>", "if {[" + cmd + " edit " + f.name + " %K]} break"});
      // Typing continues after the existing text.
      tk_call(interp_, {e, "icursor", "end"});
    }
    // Created hidden and reused for each message; show_error() and hide_error() only switch its
    // text and state.
    tk_call(interp_, {c, "create", "text", str(PAD_X), str(top(68, ERROR_HEIGHT)), "-anchor", "nw",
                      "-width", str(ERROR_WIDTH), "-font", tk_font(interp_, ERROR_FONT), "-fill",
                      blended_hex(ERROR), "-state", "hidden", "-tags", "errline"});

    TkTextMeasure measure(interp_);
    const CardAction cancel{"cancel", "Cancel", "quiet"}, save{"save", "Save", "primary"};
    int cancel_w = fitted_width(tk_button_natural_width(measure, cancel), 64);
    int save_w = fitted_width(tk_button_natural_width(measure, save), 84);
    const int buttons_top = top(24, BUTTON_HEIGHT);
    draw_pill_button(interp_, c, "btn_cancel", PAD_X, buttons_top, cancel_w, BUTTON_HEIGHT, cancel,
                     true, BUTTON_FONT, BG);
    // Placed by its right edge, so a wider label grows to the left.
    draw_pill_button(interp_, c, "btn_save", W - PAD_X - save_w, buttons_top, save_w, BUTTON_HEIGHT,
                     save, true, BUTTON_FONT, BG);
    tk_call(interp_, {c, "bind", "btn_cancel", "<ButtonRelease-1>", cmd + " cancel"});
    tk_call(interp_, {c, "bind", "btn_save", "<ButtonRelease-1>", cmd + " save"});
    // Bound on the toplevel, so the keys work from either field.
    tk_call(interp_, {"bind", path_, "<Return>", cmd + " save"});
    tk_call(interp_, {"bind", path_, "<KP_Enter>", cmd + " save"});
    tk_call(interp_, {"bind", path_, "<Escape>", cmd + " cancel"});

    std::optional<WindowCenter> parent_center;
    // Stays empty when the parent has no usable size yet.
    if (parent) parent_center = center_of(interp_, *parent);
    std::optional<ScreenPoint> origin =
        place_window(W, H, "vocabulary-editor", screens_of(interp_, path_), parent_center);
    std::string geometry = str(W) + "x" + str(H);
    if (origin) geometry += "+" + str(origin->x) + "+" + str(origin->y);
    tk_call(interp_, {"wm", "geometry", path_, geometry});
    tk_call(interp_, {"wm", "deiconify", path_});
    tk_call(interp_, {"raise", path_});
    // Modal over the vocabulary window: its buttons and list wait until the editor is done.
    // A grab needs a mapped window, so it is taken when the editor appears.
    tk_call(interp_, {"bind", path_, "<Map>",
                      "if {\"%W\" eq \"" + path_ + "\"} {catch {grab set " + path_ + "}}"});
    tk_call(interp_, {"focus", "-force", field("preferred")});
  }

  Tcl_Interp* interp_;
  VocabularyEditorEvents events_;
  int n_;
  TclCommand command_;
  std::string path_, preferred_var_, spoken_var_;
  bool built_ = false;
  int grown_ = 0;  // pixels added below the error line
};

// Remembers the path of the last window it made, so the editor and the file dialogs can be
// attached to it.
class TkVocabularyToolkit final : public VocabularyWindowToolkit {
 public:
  explicit TkVocabularyToolkit(Tcl_Interp* interp) : interp_(interp) { Tcl_Preserve(interp_); }
  ~TkVocabularyToolkit() override { Tcl_Release(interp_); }

  std::unique_ptr<VocabularyWindowView> make_window(VocabularyWindowEvents events) override {
    if (Tcl_InterpDeleted(interp_)) return nullptr;
    auto window = std::make_unique<TkVocabularyWindow>(interp_, std::move(events));
    if (!window->built()) return nullptr;
    // Never cleared: once the window is destroyed the path no longer exists, and since numbers are
    // not reused, visible_window() then finds nothing.
    window_path_ = window->path();
    return window;
  }

  std::unique_ptr<VocabularyEditorView> make_editor(const VocabularyEditorForm& form,
                                                    VocabularyEditorEvents events) override {
    if (Tcl_InterpDeleted(interp_)) return nullptr;
    auto editor =
        std::make_unique<TkVocabularyEditor>(interp_, form, std::move(events), visible_window());
    if (!editor->built()) return nullptr;
    return editor;
  }

  CardResult run_card(const CardSpec& card_spec) override {
    // With no interpreter to show a card in, the answer is the one for dismissing it.
    if (Tcl_InterpDeleted(interp_)) return {card_spec.dismiss_id};
    return run_onboarding_card(interp_, card_spec);
  }

  std::optional<std::filesystem::path> choose_import_file() override {
    // The file types are a Tcl list within a list: one type with a label and its extensions.
    return choose(
        {"tk_getOpenFile", "-title", "Import vocabulary", "-filetypes", "{{JSON files} {.json}}"});
  }

  std::optional<std::filesystem::path> choose_export_file() override {
    return choose({"tk_getSaveFile", "-title", "Export vocabulary", "-initialfile",
                   "Sonavel Vocabulary.json", "-defaultextension", ".json", "-filetypes",
                   "{{JSON files} {.json}}"});
  }

 private:
  // The vocabulary window while it is on screen, as the parent of dialogs.
  std::optional<std::string> visible_window() {
    if (window_path_.empty() || Tcl_InterpDeleted(interp_)) return std::nullopt;
    if (!tk_call(interp_, {"winfo", "exists", window_path_}) || tk_result(interp_) != "1")
      return std::nullopt;
    // A hidden parent is no use: a transient window takes on its parent's state, so the editor
    // would stay hidden with it.
    if (!tk_call(interp_, {"winfo", "ismapped", window_path_}) || tk_result(interp_) != "1")
      return std::nullopt;
    return window_path_;
  }

  std::optional<std::filesystem::path> choose(std::vector<std::string> words) {
    if (Tcl_InterpDeleted(interp_)) return std::nullopt;
    if (auto parent = visible_window()) words.insert(words.end(), {"-parent", *parent});
    // The home folder rather than wherever the program happened to be started.
    if (const char* home = std::getenv("HOME"); home && *home)
      words.insert(words.end(), {"-initialdir", home});
    // Returns only when the user has closed the dialog. A cancelled dialog gives an empty result,
    // which ends up as no path, the same as a failed call.
    if (!tk_call(interp_, words)) return std::nullopt;
    std::string path = tk_result(interp_);
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(path);
  }

  Tcl_Interp* interp_;
  std::string window_path_;
};

}  // namespace

std::shared_ptr<VocabularyWindowToolkit> tk_vocabulary_toolkit(Tcl_Interp* interp) {
  // No interpreter, no toolkit: the caller has to check for null.
  if (!interp) return nullptr;
  return std::make_shared<TkVocabularyToolkit>(interp);
}

}  // namespace sonavel
