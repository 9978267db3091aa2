/*
 * Turns the cards' fonts, shapes and colours into Tk commands. The drawing functions compute
 * polygon points and opaque colours, gather them as words and hand them to tk_call, which leaves
 * its answer in the interpreter for the caller to read before the next command. Fonts are matched
 * against a list of installed families that is fetched once per process. Text is measured with the
 * same font description it is drawn with, so a title cut to fit also fits on the canvas.
 */
#include "cards/tk/tk_card_style.h"

#include <algorithm>

#include <tcl.h>

#include <cmath>
#include <cstdio>

namespace sonavel {
namespace {

std::string number(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

const char* generic_family(FontStack stack) {
  switch (stack) {
    case FontStack::serif:
      return "serif";
    case FontStack::mono:
      return "monospace";
    default:
      return "sans-serif";
  }
}

// The installed families, asked once: `font families` walks fontconfig, and the answer is
// the same for every interpreter of the process.
const std::vector<std::string>& installed_families(Tcl_Interp* interp) {
  static std::vector<std::string> families;
  static bool asked = false;
  if (asked) return families;
  // Set before the query, so a failed one is not repeated; the list then stays empty and tk_font
  // falls back to a generic family.
  asked = true;
  if (tk_call(interp, {"font", "families"})) {
    Tcl_Obj* list = Tcl_GetObjResult(interp);
    int count = 0;
    Tcl_Obj** items = nullptr;
    // The items belong to the interpreter's result, so they are copied before another command
    // replaces it.
    if (Tcl_ListObjGetElements(interp, list, &count, &items) == TCL_OK)
      for (int i = 0; i < count; ++i) families.emplace_back(Tcl_GetString(items[i]));
  }
  return families;
}

}  // namespace

// Each word reaches Tcl as one finished argument, so a title with spaces, brackets or dollar signs
// is neither split nor substituted. The references taken here keep the objects alive through the
// call.
bool tk_call(Tcl_Interp* interp, std::initializer_list<std::string_view> words) {
  std::vector<Tcl_Obj*> objs;
  for (auto w : words) {
    Tcl_Obj* obj = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(obj);
    objs.push_back(obj);
  }
  int status = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
  return status == TCL_OK;
}

// For commands whose number of words is known only at run time, such as a polygon with its points.
bool tk_call(Tcl_Interp* interp, const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objs;
  for (const auto& w : words) {
    Tcl_Obj* obj = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    Tcl_IncrRefCount(obj);
    objs.push_back(obj);
  }
  int status = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
  return status == TCL_OK;
}

std::string tk_result(Tcl_Interp* interp) {
  return Tcl_GetStringResult(interp);
}

// Built as a Tcl list so that a family name with spaces stays one element: DejaVu Sans, bold, at
// 13 pixels becomes "{DejaVu Sans} -13 bold".
std::string tk_font(Tcl_Interp* interp, const CardFont& font) {
  std::string family = choose_font_family(font.stack, installed_families(interp));
  if (family.empty()) family = generic_family(font.stack);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(family.c_str(), -1));
  // Tk reads a negative size as pixels; a positive one would be points, scaled by the screen's
  // resolution.
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(-font.pixel_size()));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(font.bold() ? "bold" : "normal", -1));
  std::string out = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return out;
}

double TkTextMeasure::width(std::string_view text, const CardFont& font) {
  // tk_font may run a command of its own, but it is evaluated before this one, so the result read
  // below is the measured width. A failed measurement counts as 0.
  if (!tk_call(interp_, {"font", "measure", tk_font(interp_, font), text})) return 0;
  return std::atof(Tcl_GetStringResult(interp_));
}

double TkTextMeasure::line_height(const CardFont& font) {
  if (!tk_call(interp_, {"font", "metrics", tk_font(interp_, font), "-linespace"}))
    return font.pixel_size() * 1.25;
  return std::atof(Tcl_GetStringResult(interp_));
}

std::vector<std::string> rounded_rect_points(double x1, double y1, double x2, double y2,
                                             double radius) {
  // The radius is held to half the shorter side so corners cannot overlap: a 100 by 28 box asked
  // for 20 gets 14, which makes its ends half circles.
  double r = std::max(0.0, std::min({radius, (x2 - x1) / 2, (y2 - y1) / 2}));
  std::vector<std::string> points;
  // Corner centres clockwise from the top right, each swept through a quarter turn.
  struct Corner {
    double cx, cy, start;
  } corners[] = {{x2 - r, y1 + r, -M_PI / 2},
                 {x2 - r, y2 - r, 0},
                 {x1 + r, y2 - r, M_PI / 2},
                 {x1 + r, y1 + r, M_PI}};
  // Both ends of each quarter turn are included, giving 9 points a corner and 36 in all, or 72
  // words. The straight sides come from the polygon joining one corner's last point to the next
  // one's first. Canvas y grows downwards, so growing angles run clockwise.
  constexpr int steps = 8;
  for (const auto& c : corners) {
    for (int i = 0; i <= steps; ++i) {
      double a = c.start + (M_PI / 2) * i / steps;
      points.push_back(number(c.cx + r * std::cos(a)));
      points.push_back(number(c.cy + r * std::sin(a)));
    }
  }
  return points;
}

// Returns whether the key is an edit shortcut, not whether the Tk command succeeded.
bool apply_entry_edit_shortcut(Tcl_Interp* interp, const std::string& entry, std::string_view key) {
  std::optional<std::string> selector = edit_selector_for_shortcut(key, CONTROL_KEY_FLAG);
  if (selector == "paste:") {
    // On X11 Tk's own paste inserts beside the selected text instead of replacing it, so the
    // selection is deleted first. The test is needed because sel.first is an error when nothing is
    // selected.
    tk_call(interp, {"eval", "if {[" + entry + " selection present]} {" + entry +
                                 " delete sel.first sel.last}"});
    tk_call(interp, {"event", "generate", entry, "<<Paste>>"});
  } else if (selector == "copy:") {
    tk_call(interp, {"event", "generate", entry, "<<Copy>>"});
  } else if (selector == "cut:") {
    tk_call(interp, {"event", "generate", entry, "<<Cut>>"});
  } else if (selector == "selectAll:") {
    tk_call(interp, {entry, "selection", "range", "0", "end"});
  }
  return selector.has_value();
}

void draw_rounded_box(Tcl_Interp* interp, const std::string& canvas, const std::string& tag,
                      double x1, double y1, double x2, double y2, double radius, const Rgba& fill,
                      const Rgba& border, const Rgba& under) {
  std::vector<std::string> words{canvas, "create", "polygon"};
  for (auto& p : rounded_rect_points(x1, y1, x2, y2, radius)) words.push_back(std::move(p));
  // A fully clear fill needs its own case: blending it would give the colour of `under` and paint
  // an opaque shape over whatever is there.
  std::string fill_hex = fill.alpha <= 0 ? "" : blended_hex(fill, under);
  // The border is mixed with the fill it borders, or with `under` when there is no fill.
  std::string border_hex =
      border.alpha <= 0 ? "" : blended_hex(border, fill.alpha > 0 ? fill : under);
  for (std::string w : {"-fill", fill_hex.c_str(), "-outline", border_hex.c_str(), "-width",
                        border.alpha <= 0 ? "0" : "1", "-tags", tag.c_str()})
    words.push_back(std::move(w));
  tk_call(interp, words);
}

void draw_pill_button(Tcl_Interp* interp, const std::string& canvas, const std::string& tag,
                      double x, double y, double width, double height, const CardAction& action,
                      bool enabled, const CardFont& font, const Rgba& under, bool focused) {
  ButtonTreatment t = button_border_treatment(action, enabled, focused);
  std::vector<std::string> words{canvas, "create", "polygon"};
  // Half the standard button height, whatever this button's own height.
  for (auto& p : rounded_rect_points(x, y, x + width, y + height, BUTTON_HEIGHT / 2.0))
    words.push_back(std::move(p));
  std::string fill_hex = t.fill.alpha <= 0 ? "" : blended_hex(t.fill, under);
  std::string border_hex =
      t.border.alpha <= 0 || t.border_width == 0 ? "" : blended_hex(t.border, under);
  words.insert(words.end(), {"-fill", fill_hex, "-outline", border_hex, "-width",
                             std::to_string(t.border_width), "-tags", tag});
  tk_call(interp, words);
  // The title is mixed with the colour it actually lies on: the button's fill, or the background
  // when the button has none.
  Rgba behind = t.fill.alpha > 0 ? t.fill : under;
  // A title wider than the room it was given (a long quiet action beside wide buttons) is cut
  // with "…" rather than drawn over its neighbours.
  TkTextMeasure measure(interp);
  // The title is centred, so taking off 8 leaves 4 on each side: a button 80 wide gives it 72.
  // Below 8 the room is 0, never negative.
  std::string title = truncate_to_width(action.title, font, std::max(0.0, width - 8), measure);
  // Created after the polygon so that it lies on top; both carry the tag, so one tag addresses the
  // whole button.
  tk_call(interp, {canvas, "create", "text", number(x + width / 2), number(y + height / 2), "-text",
                   title, "-fill", blended_hex(t.title, behind), "-font", tk_font(interp, font),
                   "-anchor", "center", "-tags", tag});
}

}  // namespace sonavel
