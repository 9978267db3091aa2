#pragma once
// Cards drawn with Tk: one toplevel per card holding a canvas (kicker, title, body,
// checklist, illustration, pill buttons), an entry for the field and a checkbutton. The
// modal wait runs Tcl's event loop, so the capsule keeps animating while a card is up.
#include "cards/card_session.h"

struct Tcl_Interp;

namespace sonavel {

// Main thread. Cards on this interpreter's display; null views once it has been deleted.
CardViewFactory tk_card_view_factory(Tcl_Interp* interp);

// Main thread. Shows the card on the interpreter's display and waits for the user's choice.
CardResult run_onboarding_card(Tcl_Interp* interp, const CardSpec& card_spec,
                               CardActionHandler on_action = {});

// The natural width of a card button's title in Tk (before `fitted_width`).
double tk_button_natural_width(TextMeasure& measure, const CardAction& action);

// Draws the ready orb into the square at (x, y).
void draw_ready_orb(Tcl_Interp* interp, const std::string& canvas, double x, double y, double size);

}  // namespace sonavel
