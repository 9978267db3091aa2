/*
 * Turns a card's description into positions, colours and strings ready to draw, and decides where
 * its window goes. Text is cut into paragraphs and lines using widths from the caller's
 * TextMeasure; the line counts give heights, which layout_card stacks from top to bottom with the
 * buttons last. When an error message changes size later, with_error_height shifts the parts below
 * it without a new layout. The one state kept between calls is the table of window centres by
 * group, which place_window reads and updates.
 */
#include "cards/card.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

namespace sonavel {
namespace {

bool same_without_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes from `b` as `a` has. The
  // casts matter too: std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Byte length of the UTF-8 sequence that starts at `lead`.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A stray continuation byte or an invalid lead counts as one byte, so a walk over malformed text
  // still moves forward.
  return 1;
}

// Offsets of every code point boundary after the first, up to and including the end.
std::vector<size_t> boundaries(std::string_view text) {
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size();) {
    // The clamp keeps a sequence cut off at the end of the text from producing an offset past it.
    i = std::min(text.size(), i + sequence_length(static_cast<unsigned char>(text[i])));
    ends.push_back(i);
  }
  return ends;
}

// The longest prefix of `word` (at least one character) that fits.
size_t fitting_prefix(std::string_view word, const CardFont& font, double width,
                      TextMeasure& measure) {
  std::vector<size_t> ends = boundaries(word);
  // `word` must not be empty, or there is no first boundary. Accepting the first character even
  // when it is too wide makes the loop in wrap_paragraph shorten the word on every pass, so it
  // ends.
  size_t best = ends.front();
  for (size_t end : ends) {
    if (measure.width(word.substr(0, end), font) > width) break;
    best = end;
  }
  return best;
}

void wrap_paragraph(std::string_view paragraph, const CardFont& font, double width,
                    TextMeasure& measure, std::vector<std::string>& lines) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < paragraph.size();) {
    size_t start = paragraph.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) break;
    size_t end = paragraph.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = paragraph.size();
    words.push_back(paragraph.substr(start, end - start));
    i = end;
  }
  // A blank paragraph still yields one empty line, so empty lines in the text keep their height on
  // the card.
  if (words.empty()) {
    lines.emplace_back();
    return;
  }
  std::string line;
  for (std::string_view word : words) {
    // Words are rejoined with a single space, so runs of spaces and tabs collapse and leading ones
    // vanish. The whole candidate is measured rather than adding up word widths.
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (measure.width(candidate, font) <= width) {
      line = std::move(candidate);
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    // A word longer than a whole line is broken between characters.
    while (measure.width(word, font) > width) {
      size_t cut = fitting_prefix(word, font, width, measure);
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    // What is left of a broken word opens the next line, and later words may still join it.
    line = std::string(word);
  }
  lines.push_back(std::move(line));
}

// A function-local static, created on first use and without a lock, so the functions that use it
// must be called from one thread.
std::map<std::string, WindowCenter>& window_centers() {
  static std::map<std::string, WindowCenter> centers;
  return centers;
}

}  // namespace

// The pointer leads into `actions` and is good only while that vector is unchanged. The first
// match wins; an unknown id gives null.
const CardAction* CardSpec::action(std::string_view id) const {
  for (const auto& a : actions)
    if (a.id == id) return &a;
  return nullptr;
}

std::string blended_hex(const Rgba& color, const Rgba& under) {
  auto channel = [&](double top, double bottom) {
    // Plain alpha blending on channels from 0 to 1. Red 1.0 at alpha 0.5 over 0.0 gives 0.5, then
    // 127.5, which rounds to 128 and prints as 80. The clamp keeps each channel to two hex digits,
    // so the text and its terminator exactly fill `buf`.
    double value = top * color.alpha + bottom * (1.0 - color.alpha);
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
  };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(color.red, under.red),
                channel(color.green, under.green), channel(color.blue, under.blue));
  return buf;
}

const std::vector<std::string>& font_families(FontStack stack) {
  switch (stack) {
    case FontStack::serif:
      return SERIF_FONT_FAMILIES;
    case FontStack::mono:
      return MONO_FONT_FAMILIES;
    default:
      return SANS_FONT_FAMILIES;
  }
}

std::string choose_font_family(FontStack stack, const std::vector<std::string>& installed) {
  // The outer loop follows the stack's order of preference, so the order of `installed` has no
  // influence. The name comes back in the stack's spelling, and is empty when no family is
  // installed.
  for (const auto& family : font_families(stack))
    for (const auto& have : installed)
      if (same_without_case(family, have)) return family;
  return {};
}

int CardFont::pixel_size() const {
  return static_cast<int>(std::lround(size));
}

std::vector<std::string> wrap_text(std::string_view text, const CardFont& font, double width,
                                   TextMeasure& measure) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    // Each newline ends a paragraph, so "a\n\nb" gives three lines at any width that fits the
    // letters, and a final newline adds an empty one. Empty text still gives one line, which
    // wrapped_height relies on for its count.
    size_t end = text.find('\n', start);
    std::string_view paragraph =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    wrap_paragraph(paragraph, font, width, measure, lines);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

int wrapped_height(std::string_view text, const CardFont& font, double width, TextMeasure& measure,
                   int line_spacing) {
  auto count = static_cast<double>(wrap_text(text, font, width, measure).size());
  // Spacing goes between lines only: two lines of 17 with a spacing of 3 make 37, and the 2 added
  // below makes 39. A single line of 15 would come to 17 and is raised to the minimum of 18.
  double height = count * measure.line_height(font) + (count - 1) * line_spacing;
  return std::max(18, static_cast<int>(std::ceil(height)) + 2);
}

std::string truncate_to_width(std::string_view text, const CardFont& font, double width,
                              TextMeasure& measure) {
  if (measure.width(text, font) <= width) return std::string(text);
  static constexpr std::string_view ellipsis = "…";
  // A longer start is never narrower: search for the longest that fits, in a few
  // measurements even for a long text.
  std::vector<size_t> ends = boundaries(text);
  auto with_ellipsis = [&](size_t end) {
    return std::string(text.substr(0, end)) + std::string(ellipsis);
  };
  // `fits` counts the characters kept. With five characters of which three fit beside the
  // ellipsis, mid 2 fits and sets fits to 3, mid 4 and then mid 3 do not, and the search stops
  // with ends[2] as the cut. Cutting at these boundaries never splits a UTF-8 sequence.
  size_t fits = 0, over = ends.size();  // ends[fits - 1] fits; ends[over] does not
  while (fits < over) {
    size_t mid = (fits + over) / 2;
    if (measure.width(with_ellipsis(ends[mid]), font) <= width)
      fits = mid + 1;
    else
      over = mid;
  }
  // When not even one character fits, the ellipsis is returned alone, even if it is itself wider
  // than `width`.
  return fits == 0 ? std::string(ellipsis) : with_ellipsis(ends[fits - 1]);
}

int fitted_width(double natural_width, int minimum) {
  // A natural width of 50.2 becomes 51 plus 16, so 67: enough for a minimum of 64, but raised to
  // 84 where that is the minimum.
  return std::max(minimum, static_cast<int>(std::ceil(natural_width)) + 16);
}

std::vector<ButtonPlacement> layout_buttons(
    const std::vector<CardAction>& actions,
    const std::function<double(const CardAction&)>& natural_width) {
  std::vector<ButtonPlacement> placed(actions.size());
  int edge = CARD_WIDTH - PAD_X;
  // Walks backwards so that the last action that is not quiet ends at the right margin and earlier
  // ones line up to its left. Natural widths 60 and 100 become 84 and 116. Results are stored
  // under the action's own index, so `placed` stays parallel to `actions`.
  for (size_t i = actions.size(); i-- > 0;) {
    if (actions[i].role == "quiet") continue;
    int width = fitted_width(natural_width(actions[i]), 84);
    placed[i] = {edge - width, width};
    edge -= width + BUTTON_SPACE;
  }
  // `edge` already has BUTTON_SPACE taken off after each button, so a quiet action that just fits
  // still keeps its distance from the row. This needs the first loop to have finished.
  int room = edge - PAD_X;
  for (size_t i = 0; i < actions.size(); ++i) {
    if (actions[i].role != "quiet") continue;
    int width = fitted_width(natural_width(actions[i]), 64);
    // A link cut to "How to creat…" says nothing; under the row it has the card's width.
    if (width <= room)
      placed[i] = {PAD_X, width};
    else
      placed[i] = {PAD_X, std::min(width, INNER_WIDTH), 1};
  }
  return placed;
}

CardLayout layout_card(const CardSpec& card_spec, TextMeasure& measure,
                       const std::function<double(const CardAction&)>& natural_width) {
  // `y` below is the bottom of the last part placed. Parts the card lacks are skipped and keep
  // their default position, which with_error_height expects to be negative for an absent part.
  CardLayout l;
  l.title_y = PAD_TOP;
  l.title_height = wrapped_height(card_spec.title, TITLE_FONT, INNER_WIDTH, measure);
  l.body_y = l.title_y + l.title_height + BODY_GAP;
  l.body_height =
      wrapped_height(card_spec.body, BODY_FONT, INNER_WIDTH, measure, BODY_LINE_SPACING);
  int y = l.body_y + l.body_height;
  if (!card_spec.progress.empty()) {
    auto n = static_cast<int>(card_spec.progress.size());
    l.progress_y = y + PROGRESS_GAP;
    y = l.progress_y + n * PROGRESS_ROW_HEIGHT + (n - 1) * PROGRESS_ROW_SPACE;
  }
  if (card_spec.busy) {
    l.busy_y = y + BUSY_GAP;
    y = l.busy_y + BUSY_HEIGHT;
  }
  if (card_spec.has_field()) {
    l.field_y = y + FIELD_GAP;
    l.error_y = l.field_y + FIELD_HEIGHT + ERROR_GAP;
    // The error line takes up room even without a message, so one that fits in ERROR_HEIGHT can
    // appear later without moving anything.
    l.error_height = error_line_height(card_spec.initial_error, measure);
    y = l.error_y + l.error_height;
  }
  if (card_spec.has_illustration()) {
    l.illustration_y = y + ILLUSTRATION_GAP;
    y = l.illustration_y + ILLUSTRATION_SIZE;
  }
  if (card_spec.has_checkbox()) {
    l.checkbox_y = y + CHECKBOX_GAP;
    y = l.checkbox_y + CHECKBOX_HEIGHT;
  }
  bool boxed = card_spec.has_field() || card_spec.has_illustration() || card_spec.has_checkbox();
  l.button_gap = boxed ? BUTTON_GAP : PLAIN_BUTTON_GAP;
  l.buttons_y = y + l.button_gap;
  l.buttons = layout_buttons(card_spec.actions, natural_width);
  // One row is counted even for a card without actions. A quiet action moved under the row has row
  // 1, which makes two rows and adds BUTTON_HEIGHT plus QUIET_ROW_SPACE to the card.
  int rows = 1;
  for (const ButtonPlacement& p : l.buttons) rows = std::max(rows, p.row + 1);
  l.height = l.buttons_y + rows * BUTTON_HEIGHT + (rows - 1) * QUIET_ROW_SPACE + PAD_BOTTOM;
  return l;
}

int error_line_height(std::string_view message, TextMeasure& measure) {
  if (message.empty()) return ERROR_HEIGHT;
  return std::max(ERROR_HEIGHT, wrapped_height(message, ERROR_FONT, INNER_WIDTH, measure));
}

CardLayout with_error_height(CardLayout layout, int error_height) {
  // A card without a field has no error line, so its layout comes back unchanged.
  if (layout.error_y < 0) return layout;
  const int delta = error_height - layout.error_height;
  layout.error_height = error_height;
  // These are the optional parts layout_card places below the error line; one added there must be
  // added here too. Going from 18 to 34 moves them, the buttons and the bottom edge down by 16,
  // and a shorter message moves them back up. Absent parts must stay negative, hence the test.
  for (int* below : {&layout.illustration_y, &layout.checkbox_y})
    if (*below >= 0) *below += delta;
  layout.buttons_y += delta;
  layout.height += delta;
  return layout;
}

ButtonTreatment button_treatment(const CardAction& action, std::optional<bool> enabled) {
  // A given `enabled` overrides the action's own flag, so a button's state can change without
  // changing the card's description.
  bool on = enabled.value_or(action.enabled);
  const std::string& role = action.role;
  if (!on && role == "destructive")
    return {DISABLED_DESTRUCTIVE_SURFACE, MUTED, ERROR.with_alpha(0.28), 1};
  // Disabled states are settled before the roles, so every disabled button except a destructive
  // one looks the same, quiet ones included. Further down, an enabled action with any other role
  // falls through to the transparent, borderless look.
  if (!on) return {DISABLED_SURFACE, MUTED, ACCENT.with_alpha(0.34), 1};
  if (role == "primary") return {INK, SURFACE, INK, 1};
  if (role == "destructive") return {ERROR, SURFACE, ERROR, 1};
  if (role == "secondary") return {SURFACE, INK, LINE, 1};
  return {CARD_TRANSPARENT, ACCENT, CARD_TRANSPARENT, 0};
}

ButtonTreatment button_border_treatment(const CardAction& action, std::optional<bool> enabled,
                                        bool focused) {
  ButtonTreatment t = button_treatment(action, enabled);
  // A disabled button shows no focus border. For an enabled one the width is raised to at least 2,
  // which also gives a borderless quiet action a visible ring.
  if (focused && enabled.value_or(action.enabled)) {
    t.border = LINE_FOCUS;
    t.border_width = std::max(2, t.border_width);
  }
  return t;
}

ProgressTreatment progress_treatment(std::string_view status) {
  std::string word;
  size_t start = status.find_first_not_of(" \t\r\n");
  size_t end = status.find_last_not_of(" \t\r\n");
  // A blank status has no first character to cut from, so `word` stays empty and ends up with the
  // hollow circle, like any unknown status. Otherwise " Current " matches "current".
  if (start != std::string_view::npos)
    for (char c : status.substr(start, end - start + 1))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "complete") return {"✓", ACCENT};
  if (word == "current") return {"●", ACCENT};
  if (word == "warning") return {"!", ERROR};
  return {"○", MUTED};
}

std::string progress_row_text(const CardProgressItem& item) {
  return progress_treatment(item.status).symbol + "  " + item.title;
}

std::string progress_row_label(const CardProgressItem& item) {
  // The detail replaces the status rather than following it: the title "Key" with status "current"
  // and no detail reads "Key, current".
  return item.title + ", " + (item.detail.empty() ? item.status : item.detail);
}

ScreenPoint clamped_window_origin(double center_x, double center_y, int width, int height,
                                  const ScreenRect& visible) {
  auto axis = [](double center, int size, int low, int span) {
    // The low edge is applied first and the high edge second. On a span of 1920 from 0, a window
    // 400 wide centred at 100 moves from -100 to 0, and one centred at 1900 moves from 1700 to
    // 1520. A window larger than the span has an upper limit equal to the low edge, so its top
    // left corner stays visible.
    double origin = std::max(center - size / 2.0, static_cast<double>(low));
    origin = std::min(origin, static_cast<double>(low + std::max(0, span - size)));
    return static_cast<int>(std::lround(origin));
  };
  return {axis(center_x, width, visible.x, visible.width),
          axis(center_y, height, visible.y, visible.height)};
}

void remember_window_center(const std::string& group, WindowCenter center) {
  window_centers()[group] = center;
}

std::optional<WindowCenter> remembered_window_center(const std::string& group) {
  auto it = window_centers().find(group);
  if (it == window_centers().end()) return std::nullopt;
  return it->second;
}

void forget_window_centers() {
  window_centers().clear();
}

void put_pointer_monitor_first(std::vector<ScreenRect>& monitors, ScreenPoint pointer) {
  auto under = std::find_if(monitors.begin(), monitors.end(),
                            [&](const ScreenRect& m) { return m.contains(pointer.x, pointer.y); });
  // The rotation keeps the others in order: with the pointer on C, A B C becomes C A B. A pointer
  // on no monitor changes nothing. The front matters because place_window falls back to it.
  if (under != monitors.end()) std::rotate(monitors.begin(), under, under + 1);
}

std::optional<ScreenPoint> place_window(int width, int height, const std::string& group,
                                        const std::vector<ScreenRect>& screens,
                                        std::optional<WindowCenter> parent_center) {
  // The parent's centre wins over the one remembered for the group; with neither, the window is
  // centred on the first screen.
  std::optional<WindowCenter> center = parent_center;
  if (!center) center = remembered_window_center(group);
  // Without screens there is nothing to clamp against, so a known centre is used and remembered as
  // it is. With no centre either, the caller gets nothing and the table is left alone.
  if (screens.empty()) {
    if (!center) return std::nullopt;
    ScreenPoint origin{static_cast<int>(std::lround(center->x - width / 2.0)),
                       static_cast<int>(std::lround(center->y - height / 2.0))};
    remember_window_center(group, *center);
    return origin;
  }
  // Stays the choice when the centre lies on none of the screens, for instance after a monitor was
  // unplugged; the clamp below then brings the window back into view.
  const ScreenRect* screen = &screens.front();
  if (center) {
    for (const auto& s : screens) {
      // Edges included: a centre on the border still belongs to the screen.
      if (s.x <= center->x && center->x <= s.x + s.width && s.y <= center->y &&
          center->y <= s.y + s.height) {
        screen = &s;
        break;
      }
    }
  } else {
    center = WindowCenter{screen->x + screen->width / 2.0, screen->y + screen->height / 2.0};
  }
  ScreenPoint origin = clamped_window_origin(center->x, center->y, width, height, *screen);
  // Stores the centre after clamping, not the one asked for. A window 400 wide pushed from -100 to
  // 0 is remembered at 200 instead of 100, so the next one in the group opens where this one
  // really was.
  remember_window_center(group, {origin.x + width / 2.0, origin.y + height / 2.0});
  return origin;
}

std::optional<std::string> edit_selector_for_shortcut(std::string_view characters,
                                                      unsigned long modifier_flags) {
  // Either modifier is enough, and other flags are ignored. Since the characters are lowercased
  // below, a "V" typed with Shift or Caps Lock still pastes.
  if (!(modifier_flags & (COMMAND_KEY_FLAG | CONTROL_KEY_FLAG))) return std::nullopt;
  std::string lower;
  for (char c : characters) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "v") return "paste:";
  if (lower == "a") return "selectAll:";
  if (lower == "x") return "cut:";
  if (lower == "c") return "copy:";
  return std::nullopt;
}

double orb_hash(double v) {
  double x = std::sin(12.9898 * v) * 43758.5453;
  // Subtracting the floor keeps the result from going negative: -0.25 gives 0.75. The same input
  // gives the same value each time, so this serves as repeatable noise.
  double f = x - std::floor(x);
  // Rounding can land exactly on 1 for tiny negative products.
  return f >= 1.0 ? 0.0 : f;
}

Rgb8 rotate_hue(Rgb8 color, double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  // The hue-rotate matrix over luminance weights 0.213, 0.715, 0.072.
  const double m[3][3] = {
      {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928},
      {0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283},
      {0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715,
       0.072 + c * 0.928 + s * 0.072}};
  const double in[3] = {static_cast<double>(color.r), static_cast<double>(color.g),
                        static_cast<double>(color.b)};
  int out[3];
  for (int row = 0; row < 3; ++row) {
    // Each matrix row sums to 1 at any angle, so greys keep their value, and an angle of 0 leaves
    // every colour as it was. Saturated colours can land outside 0 to 255, which the clamp below
    // cuts off.
    double v = m[row][0] * in[0] + m[row][1] * in[1] + m[row][2] * in[2];
    out[row] = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
  }
  return {out[0], out[1], out[2]};
}

}  // namespace sonavel
