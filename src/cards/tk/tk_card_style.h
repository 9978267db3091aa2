#pragma once
// The card look on a Tk canvas, shared by the cards and the recovery panel: fonts from the
// card stacks, text measured by Tk, pill buttons and rounded boxes. Main thread only.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card.h"

struct Tcl_Interp;

namespace sonavel {

// Evaluates one command given word by word (no quoting needed); false on a Tcl error, whose
// message is then the interpreter's result.
bool tk_call(Tcl_Interp* interp, std::initializer_list<std::string_view> words);
bool tk_call(Tcl_Interp* interp, const std::vector<std::string>& words);
// The interpreter's result after a call.
std::string tk_result(Tcl_Interp* interp);

// A Tk font description for the card font: the first installed family of its stack, else
// fontconfig's generic family; size in pixels so a point is a pixel whatever the DPI.
std::string tk_font(Tcl_Interp* interp, const CardFont& font);

class TkTextMeasure : public TextMeasure {
 public:
  explicit TkTextMeasure(Tcl_Interp* interp) : interp_(interp) {}
  double width(std::string_view text, const CardFont& font) override;
  double line_height(const CardFont& font) override;

 private:
  Tcl_Interp* interp_;
};

// Canvas polygon coordinates of a rectangle with round corners (radius clipped to fit).
std::vector<std::string> rounded_rect_points(double x1, double y1, double x2, double y2,
                                             double radius);

// Draws a pill button for the action on `canvas` (tagged `tag`), its colours from the
// action's treatment laid over `under`. The title is centred.
void draw_pill_button(Tcl_Interp* interp, const std::string& canvas, const std::string& tag,
                      double x, double y, double width, double height, const CardAction& action,
                      bool enabled, const CardFont& font, const Rgba& under, bool focused = false);

// Control-A, -C, -X, -V in a card's entry (`key` as Tk's %K names it): select all, copy,
// cut, paste over the selection. Tk's own entry reads Control-A as "line start" and pastes
// beside a selection. False for any other key, which the entry then handles itself.
bool apply_entry_edit_shortcut(Tcl_Interp* interp, const std::string& entry, std::string_view key);

// Draws a filled rounded box with a hairline border.
void draw_rounded_box(Tcl_Interp* interp, const std::string& canvas, const std::string& tag,
                      double x1, double y1, double x2, double y2, double radius, const Rgba& fill,
                      const Rgba& border, const Rgba& under);

}  // namespace sonavel
