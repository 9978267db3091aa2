#pragma once
// Cards: the small modal windows every dialog of the program is made of, and the visual
// language (palette, fonts, pill buttons, wrapped text) the other windows reuse. This header
// is the toolkit's plain part: records, sizes, colours and the layout arithmetic. Drawing
// lives in `tk/`; nothing here touches a window system.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/screen_geometry.h"

namespace sonavel {

// One button. `role` is "primary", "secondary", "quiet" or "destructive"; any other word
// is drawn like "quiet" but laid out with the right-hand buttons.
struct CardAction {
  std::string id;
  std::string title;
  std::string role;
  bool dismisses = true;
  bool enabled = true;
};

// One checklist row. `status` is compared trimmed and lower-cased; unknown means pending.
struct CardProgressItem {
  std::string title;
  std::string status = "pending";
  std::string detail{};
};

struct CardSpec {
  std::string title;
  std::string body;
  std::vector<CardAction> actions;
  std::string kicker = "Sonavel";
  std::optional<std::string> placeholder{};  // present, even empty: the card has a text field
  // The error message for the field text, or nothing when it is acceptable.
  std::function<std::optional<std::string>(const std::string&)> validate{};
  std::string dismiss_id = "cancel";
  std::optional<std::string> illustration_kind{};  // "orb" draws the ready orb
  std::optional<std::string> illustration_path{};
  std::string illustration_label{};
  double illustration_hue_shift = 0.0;
  std::optional<std::string> checkbox_title{};
  std::vector<CardProgressItem> progress{};
  bool secure_entry = true;
  std::string field_accessibility_label{};
  // Shown under the field when the card opens (why the last entry was refused).
  std::string initial_error{};
  // Cards show one at a time: one asked for while a more important card is open is not
  // shown (it counts as dismissed); a more important one dismisses the open card first.
  // Cards of equal importance keep their order of asking.
  int importance = 0;
  // Work runs behind the card (a key check): an indeterminate bar under the body shows it.
  bool busy = false;

  // The first action with this id.
  const CardAction* action(std::string_view id) const;
  bool has_field() const { return placeholder.has_value(); }
  bool has_illustration() const {
    return illustration_kind.has_value() || illustration_path.has_value();
  }
  bool has_checkbox() const { return checkbox_title.has_value(); }
};

struct CardResult {
  std::string action;
  std::string text{};  // trimmed field text; only when a dismissing primary action closed the card
  bool checked = false;
  friend bool operator==(const CardResult&, const CardResult&) = default;
};

// Sizes in points (one point is one pixel on X11).
inline constexpr int CARD_WIDTH = 420;
inline constexpr int PAD_X = 28;
inline constexpr int PAD_TOP = 52;
inline constexpr int PAD_BOTTOM = 24;
inline constexpr int TITLEBAR = 28;
inline constexpr int KICKER_LEFT = 76;
inline constexpr int KICKER_HEIGHT = 16;
inline constexpr int BODY_GAP = 8;
inline constexpr int FIELD_GAP = 16;
inline constexpr int FIELD_HEIGHT = 36;
inline constexpr int ERROR_GAP = 6;
inline constexpr int ERROR_HEIGHT = 18;
inline constexpr int BUTTON_GAP = 16;
inline constexpr int BUTTON_HEIGHT = 28;
inline constexpr int BUTTON_SPACE = 8;
inline constexpr int ILLUSTRATION_GAP = 16;
inline constexpr int ILLUSTRATION_SIZE = 156;
inline constexpr int CHECKBOX_GAP = 16;
inline constexpr int CHECKBOX_HEIGHT = 20;
inline constexpr int PROGRESS_GAP = 18;
// The indeterminate bar of a card with work running behind it.
inline constexpr int BUSY_GAP = 18;
inline constexpr int BUSY_HEIGHT = 4;
inline constexpr int PROGRESS_ROW_HEIGHT = 24;
// The column of a checklist row's mark; the name starts after it.
inline constexpr int PROGRESS_MARK_WIDTH = 22;
inline constexpr int PROGRESS_ROW_SPACE = 5;
inline constexpr int INNER_WIDTH = CARD_WIDTH - 2 * PAD_X;
// The gap above the buttons of a card with nothing but text (and progress rows).
inline constexpr int PLAIN_BUTTON_GAP = 22;
inline constexpr int BODY_LINE_SPACING = 3;

// sRGB components.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  Rgba with_alpha(double a) const { return {red, green, blue, a}; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba BG{0.957, 0.961, 0.937, 1.0};
inline constexpr Rgba SURFACE{1.0, 1.0, 1.0, 1.0};
inline constexpr Rgba WELL = SURFACE;
inline constexpr Rgba INK{0.09, 0.129, 0.106, 1.0};
inline constexpr Rgba MUTED{0.349, 0.396, 0.369, 1.0};
inline constexpr Rgba FAINT{0.4, 0.447, 0.42, 1.0};
inline constexpr Rgba ACCENT{0.086, 0.455, 0.365, 1.0};
inline constexpr Rgba DISABLED_SURFACE{0.929, 0.953, 0.941, 1.0};
inline constexpr Rgba DISABLED_DESTRUCTIVE_SURFACE{0.976, 0.937, 0.925, 1.0};
inline constexpr Rgba LINE{0.09, 0.129, 0.106, 0.13};
inline constexpr Rgba LINE_FOCUS{0.086, 0.455, 0.365, 0.72};
inline constexpr Rgba ERROR{0.706, 0.137, 0.094, 1.0};
inline constexpr Rgba CARD_TRANSPARENT{0, 0, 0, 0};

// "#rrggbb" of the colour laid over `under` (Tk draws without alpha).
std::string blended_hex(const Rgba& color, const Rgba& under = BG);

enum class FontStack { serif, sans, mono };

// The card's own families first, then what a Debian desktop ships (fonts-dejavu-core).
inline const std::vector<std::string> SERIF_FONT_FAMILIES{"Fraunces", "Iowan Old Style", "Palatino",
                                                          "DejaVu Serif"};
inline const std::vector<std::string> SANS_FONT_FAMILIES{"Outfit", "Avenir Next", "Avenir",
                                                         "DejaVu Sans"};
inline const std::vector<std::string> MONO_FONT_FAMILIES{"IBM Plex Mono", "SF Mono", "Menlo",
                                                         "DejaVu Sans Mono"};

// The stack's families in order of preference: the card's own, then what a Debian desktop
// ships (fonts-dejavu-core); when none is installed Tk's default font is used.
const std::vector<std::string>& font_families(FontStack stack);
// The first family of the stack among `installed` (compared without case), or "".
std::string choose_font_family(FontStack stack, const std::vector<std::string>& installed);

// A font of a card. Weights on the font manager's scale (5 normal, 9 bold) and the system
// font's fallback weight (0 normal).
struct CardFont {
  FontStack stack;
  double size;
  int manager_weight = 5;
  double system_weight = 0.0;
  bool bold() const { return manager_weight >= 7; }
  // Whole pixels: Tk has no fractional sizes.
  int pixel_size() const;
};

inline constexpr CardFont KICKER_FONT{FontStack::sans, 12, 7, 0.23};
inline constexpr CardFont TITLE_FONT{FontStack::serif, 24, 3, -0.2};
inline constexpr CardFont BODY_FONT{FontStack::sans, 13.5, 5, 0.0};
inline constexpr CardFont BUTTON_FONT{FontStack::sans, 13, 7, 0.23};
inline constexpr CardFont ERROR_FONT{FontStack::sans, 11.5, 5, 0.0};
inline constexpr CardFont FIELD_FONT{FontStack::mono, 13, 5, 0.0};

// Text measurement of the toolkit that draws: width of a line and height of a line.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  virtual double width(std::string_view text, const CardFont& font) = 0;
  virtual double line_height(const CardFont& font) = 0;
};

// The lines of `text` wrapped by word at `width`; line breaks are kept, blank lines stay
// blank, a word wider than the line is broken between characters.
std::vector<std::string> wrap_text(std::string_view text, const CardFont& font, double width,
                                   TextMeasure& measure);
// Height of the wrapped text plus 2, never below 18.
int wrapped_height(std::string_view text, const CardFont& font, double width, TextMeasure& measure,
                   int line_spacing = 0);
// One line cut at the end with "…" so it fits `width`; unchanged when it fits.
std::string truncate_to_width(std::string_view text, const CardFont& font, double width,
                              TextMeasure& measure);

// A button's width: its natural width plus 16, at least `minimum`.
int fitted_width(double natural_width, int minimum);

struct ButtonPlacement {
  int x = 0;
  int width = 0;
  int row = 0;  // 1: on a row of its own under the others
  friend bool operator==(const ButtonPlacement&, const ButtonPlacement&) = default;
};
// Between the button row and a quiet button moved under it.
inline constexpr int QUIET_ROW_SPACE = 6;
// One placement per action, in the order of `actions`: the non-quiet ones right-aligned with
// the last rightmost, the quiet one at the left, or under them at the left when its title
// does not fit beside them. `natural_width` is a button's fitted size.
std::vector<ButtonPlacement> layout_buttons(
    const std::vector<CardAction>& actions,
    const std::function<double(const CardAction&)>& natural_width);

// Where a card's parts go, top-down from the window's top edge.
struct CardLayout {
  int height = 0;
  int title_y = 0;
  int title_height = 0;
  int body_y = 0;
  int body_height = 0;
  int progress_y = -1;  // -1: the part is absent
  int busy_y = -1;
  int field_y = -1;
  int error_y = -1;
  int error_height = ERROR_HEIGHT;  // what the line under the field has room for
  int illustration_y = -1;
  int checkbox_y = -1;
  int button_gap = 0;
  int buttons_y = 0;
  std::vector<ButtonPlacement> buttons;
};
CardLayout layout_card(const CardSpec& card_spec, TextMeasure& measure,
                       const std::function<double(const CardAction&)>& natural_width);
// The room a message under the field needs: all its wrapped lines, at least ERROR_HEIGHT.
int error_line_height(std::string_view message, TextMeasure& measure);
// The layout with that room under the field; what lies below it moves with it, so a long
// message never runs into the buttons. Unchanged for a card without a field.
CardLayout with_error_height(CardLayout layout, int error_height);

struct ButtonTreatment {
  Rgba fill;
  Rgba title;
  Rgba border;
  int border_width = 0;
  friend bool operator==(const ButtonTreatment&, const ButtonTreatment&) = default;
};
// `enabled` absent: the action's own.
ButtonTreatment button_treatment(const CardAction& action, std::optional<bool> enabled = {});
// The border only, with the focus ring of a focused enabled button.
ButtonTreatment button_border_treatment(const CardAction& action, std::optional<bool> enabled = {},
                                        bool focused = false);

struct ProgressTreatment {
  std::string symbol;
  Rgba color;
};
ProgressTreatment progress_treatment(std::string_view status);
// "✓  Title" and so on.
std::string progress_row_text(const CardProgressItem& item);
// What a screen reader says for the row.
std::string progress_row_label(const CardProgressItem& item);

// The origin that centres a window of that size on the point while keeping it in `visible`;
// a window larger than the frame is pinned to its left or top edge.
ScreenPoint clamped_window_origin(double center_x, double center_y, int width, int height,
                                  const ScreenRect& visible);

// Process-wide, main thread only: the centre of the last window of each group ("cards",
// "vocabulary", "vocabulary-editor"). In memory only.
struct WindowCenter {
  double x = 0;
  double y = 0;
};
void remember_window_center(const std::string& group, WindowCenter center);
std::optional<WindowCenter> remembered_window_center(const std::string& group);
void forget_window_centers();

// The monitor under the pointer moved to the front, so a first window is centred there and not
// on the seam between two monitors; the order is kept when the pointer is on none.
void put_pointer_monitor_first(std::vector<ScreenRect>& monitors, ScreenPoint pointer);

// Where a window of that size goes: centred on the parent, else on the group's remembered
// centre, else on the screen; clamped into the screen that holds the centre (else the first,
// the main one). Remembers the result for the group. No screens: centred on the remembered
// centre without clamping, or nothing (let the toolkit centre it).
std::optional<ScreenPoint> place_window(int width, int height, const std::string& group,
                                        const std::vector<ScreenRect>& screens,
                                        std::optional<WindowCenter> parent_center = {});

// Modifier bits as the platforms' key events report them.
inline constexpr unsigned long COMMAND_KEY_FLAG = 1UL << 20;
inline constexpr unsigned long CONTROL_KEY_FLAG = 1UL << 18;
// "paste:", "selectAll:", "cut:", "copy:" for Command or Control with v, a, x, c; else none.
std::optional<std::string> edit_selector_for_shortcut(std::string_view characters,
                                                      unsigned long modifier_flags);

// The ready orb's noise: always in [0, 1).
double orb_hash(double v);

// One pixel's colour turned around the hue circle by `radians`, keeping its lightness (the
// luminance-preserving rotation colour filters use). Channels 0-255.
struct Rgb8 {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb8&) const = default;
};
Rgb8 rotate_hue(Rgb8 color, double radians);

}  // namespace sonavel
