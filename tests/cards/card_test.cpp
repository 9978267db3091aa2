// Card sizes, button placement and treatments, wrapping, window placement and the edit
// shortcuts, measured with a fixed-pitch fake font.
#include "cards/card.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

// Every character 7 points wide, every line 16 high.
class FixedMeasure : public TextMeasure {
 public:
  double width(std::string_view text, const CardFont&) override {
    double n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped so that characters are counted, not bytes:
    // "…" is three bytes but 7 points wide.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return 7 * n;
  }
  double line_height(const CardFont&) override { return 16; }
};

// Counts bytes, unlike FixedMeasure, so the two agree only for ASCII titles such as those used
// here. The layout adds the padding and the minimum width itself.
double by_title(const CardAction& a) {
  return 7.0 * static_cast<double>(a.title.size());
}

CardSpec plain_card() {
  return CardSpec{"Title", "Body", {{"cancel", "Cancel", "secondary"}, {"ok", "OK", "primary"}}};
}

TEST(CardLayoutTest, HeightAddsEachPart) {
  FixedMeasure m;
  // Title and body are one line each: 16 + 2 = 18.
  const int base = 52 + 18 + 8 + 18 + 22 + 28 + 24;
  struct Case {
    const char* name;
    std::function<void(CardSpec&)> change;
    // The plain height is 170. Its 22 between body and buttons becomes 16 when a field follows the
    // body, hence the -6. The field then adds 36 + 6 + 18 + 16 = 76: the box, a gap, the message
    // line and the next gap. That gives 240 even for an empty placeholder, since an empty one
    // still means a field.
    int height;
  } cases[] = {
      {"plain", [](CardSpec&) {}, base},
      {"checkbox", [](CardSpec& s) { s.checkbox_title = "Remember"; }, base - 6 + 36},
      {"empty placeholder", [](CardSpec& s) { s.placeholder = ""; }, base - 6 + 76},
      {"orb", [](CardSpec& s) { s.illustration_kind = "orb"; }, base - 6 + 172},
      {"busy", [](CardSpec& s) { s.busy = true; }, base + 18 + 4},
      {"three rows",
       [](CardSpec& s) {
         s.progress = {{"a"}, {"b", "complete"}, {"c", "current"}};
       },
       base + 18 + 3 * 24 + 2 * 5},
  };
  for (const auto& c : cases) {
    CardSpec card_spec = plain_card();
    c.change(card_spec);
    CardLayout l = layout_card(card_spec, m, by_title);
    EXPECT_EQ(l.height, c.height) << c.name;
    EXPECT_EQ(l.buttons_y + BUTTON_HEIGHT + PAD_BOTTOM, l.height) << c.name;
  }
  // A quiet button moved under the row makes the card a row taller.
  CardSpec crowded = plain_card();
  crowded.actions.insert(crowded.actions.begin(), {"guide", std::string(40, 'w'), "quiet"});
  EXPECT_EQ(layout_card(crowded, m, by_title).height, base + BUTTON_HEIGHT + QUIET_ROW_SPACE);
  CardSpec card_spec = plain_card();
  card_spec.placeholder = "sk-…";
  card_spec.checkbox_title = "Show";
  CardLayout l = layout_card(card_spec, m, by_title);
  EXPECT_EQ(l.field_y, 52 + 18 + 8 + 18 + 16);
  EXPECT_EQ(l.error_y, l.field_y + 36 + 6);
  EXPECT_EQ(l.checkbox_y, l.error_y + 18 + 16);
  EXPECT_EQ(l.illustration_y, -1);
}

// A message under the field of three lines (364 points hold 52 characters) takes the room of
// three: what lies below moves down with it, and back when a shorter one replaces it.
TEST(CardLayoutTest, ALongMessageUnderTheFieldPushesTheButtonsDown) {
  FixedMeasure m;
  CardSpec card_spec = plain_card();
  card_spec.placeholder = "sk-…";
  card_spec.checkbox_title = "Show";
  const CardLayout plain = layout_card(card_spec, m, by_title);
  const std::string long_message(150, 'x');
  const int room = error_line_height(long_message, m);
  EXPECT_EQ(room, 3 * 16 + 2);
  EXPECT_EQ(error_line_height("", m), ERROR_HEIGHT);

  CardLayout grown = with_error_height(plain, room);
  EXPECT_EQ(grown.checkbox_y, plain.checkbox_y + room - ERROR_HEIGHT);
  EXPECT_EQ(grown.buttons_y, plain.buttons_y + room - ERROR_HEIGHT);
  EXPECT_EQ(grown.height, plain.height + room - ERROR_HEIGHT);
  EXPECT_LE(grown.error_y + room + CHECKBOX_GAP, grown.checkbox_y);
  // Applied to the grown layout, not the plain one: the height given replaces the current room
  // instead of adding to it, so one message after another does not push the buttons further down.
  EXPECT_EQ(with_error_height(grown, ERROR_HEIGHT).buttons_y, plain.buttons_y);

  // A card that opens with the message has that room from the start.
  card_spec.initial_error = long_message;
  EXPECT_EQ(layout_card(card_spec, m, by_title).buttons_y, grown.buttons_y);
  // No field, no line to grow.
  EXPECT_EQ(with_error_height(layout_card(plain_card(), m, by_title), room).height,
            layout_card(plain_card(), m, by_title).height);
}

// A line may fill the width exactly: "three four" is 10 characters. A word longer than a line is
// cut at the limit and its rest shares the next line with what follows, so "klmnopq" and "xy" make
// 10 again.
TEST(CardLayoutTest, WrapsByWordKeepsBlankLinesAndBreaksLongWords) {
  FixedMeasure m;
  // 70 points hold 10 characters.
  EXPECT_EQ(wrap_text("one two three four", BODY_FONT, 70, m),
            (std::vector<std::string>{"one two", "three four"}));
  EXPECT_EQ(wrap_text("a\n\nb", BODY_FONT, 70, m), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(wrap_text("abcdefghijklmnopq xy", BODY_FONT, 70, m),
            (std::vector<std::string>{"abcdefghij", "klmnopq xy"}));
  // Two lines of 16, the spacing of 3 once between them and not after the last, and the fixed 2
  // make 37. Empty text still counts as one line, 18.
  EXPECT_EQ(wrapped_height("one two three four", BODY_FONT, 70, m, 3), 16 * 2 + 3 + 2);
  EXPECT_EQ(wrapped_height("", BODY_FONT, 70, m), 18);
  EXPECT_EQ(truncate_to_width("short", BODY_FONT, 70, m), "short");
  // The ellipsis counts toward the limit: nine characters and "…" make 10. Counting é by its bytes
  // would cut one letter sooner.
  EXPECT_EQ(truncate_to_width("é long transcript", BODY_FONT, 70, m), "é long tr…");
}

TEST(CardButtonsTest, RightAlignedWithTheQuietOneLeft) {
  std::vector<CardAction> actions{{"help", "Help", "quiet"},
                                  {"later", "Not now", "secondary"},
                                  {"go", "Continue with the key", "primary"},
                                  {"x", "Odd", "unknown-role"}};
  // Results keep the order of the actions, though the row is filled from the right edge at 392, so
  // the last action ends up rightmost. An unknown role takes a place in this row like the others.
  auto placed = layout_buttons(actions, by_title);
  // "Continue with the key" is 21 × 7 = 147 + 16; the others take the minimum 84.
  EXPECT_EQ(placed[3], (ButtonPlacement{392 - 84, 84}));
  EXPECT_EQ(placed[2], (ButtonPlacement{392 - 84 - 8 - 163, 163}));
  // This is 137 - 8 - 84 = 45. From the left edge at 28 that leaves 17, or 9 after the gap, and
  // the quiet button needs 64.
  EXPECT_EQ(placed[1], (ButtonPlacement{placed[2].x - 8 - 84, 84}));
  // Three buttons leave the quiet one 9 points: it goes under them rather than over them.
  EXPECT_EQ(placed[0], (ButtonPlacement{28, 64, 1}));
  // A quiet title too long for the room beside the others goes under them, at most the
  // card's inner width; one that fits stays in the row.
  std::vector<CardAction> two{{"help", "How to create a key", "quiet"},
                              {"later", "Finish later", "secondary"},
                              {"ok", "Validate key", "primary"}};
  // Both row buttons are 12 × 7 + 16 = 100 wide, so the left one starts at 184 and the quiet one
  // has 184 - 8 - 28 = 148 points. It needs 149, one too many.
  placed = layout_buttons(two, by_title);
  EXPECT_EQ(placed[0], (ButtonPlacement{28, 19 * 7 + 16, 1}));
  two[0].title = std::string(60, 'w');
  EXPECT_EQ(layout_buttons(two, by_title)[0], (ButtonPlacement{28, INNER_WIDTH, 1}));
  two[0].title = "Help";
  EXPECT_EQ(layout_buttons(two, by_title)[0], (ButtonPlacement{28, 64}));
}

TEST(CardButtonsTest, TreatmentsByRoleAndState) {
  struct Case {
    const char* role;
    bool enabled;
    ButtonTreatment treatment;
  } cases[] = {
      {"destructive", false, {DISABLED_DESTRUCTIVE_SURFACE, MUTED, ERROR.with_alpha(0.28), 1}},
      {"primary", false, {DISABLED_SURFACE, MUTED, ACCENT.with_alpha(0.34), 1}},
      {"primary", true, {INK, SURFACE, INK, 1}},
      {"destructive", true, {ERROR, SURFACE, ERROR, 1}},
      {"secondary", true, {SURFACE, INK, LINE, 1}},
      {"quiet", true, {CARD_TRANSPARENT, ACCENT, CARD_TRANSPARENT, 0}},
      {"other", true, {CARD_TRANSPARENT, ACCENT, CARD_TRANSPARENT, 0}},
  };
  for (const auto& c : cases) {
    // The action's own enabled flag is set to the opposite of the argument, so the test passes
    // only if the argument decides.
    CardAction action{"id", "Title", c.role, true, !c.enabled};
    EXPECT_EQ(button_treatment(action, c.enabled), c.treatment) << c.role << c.enabled;
  }
  CardAction quiet{"q", "Q", "quiet"};
  EXPECT_EQ(button_border_treatment(quiet, {}, true).border, LINE_FOCUS);
  EXPECT_EQ(button_border_treatment(quiet, {}, true).border_width, 2);
  EXPECT_EQ(button_border_treatment(quiet, false, true).border_width, 1);
  EXPECT_EQ(blended_hex(INK), "#17211b");
  EXPECT_EQ(blended_hex(LINE, SURFACE), "#e1e2e1");
}

TEST(CardProgressTest, StatusesAfterTrimmingAndCase) {
  struct Case {
    const char* status;
    const char* text;
  } cases[] = {{"complete", "✓  Key"},
               {" Current ", "●  Key"},
               {"WARNING", "!  Key"},
               {"", "○  Key"},
               {"odd", "○  Key"}};
  // Trimming and case folding come first; a status that is then not a known one, the empty one
  // included, gets the open circle.
  for (const auto& c : cases) EXPECT_EQ(progress_row_text({"Key", c.status}), c.text) << c.status;
  EXPECT_EQ(progress_treatment("warning").color, ERROR);
  EXPECT_EQ(progress_row_label({"Key", "complete", "checked just now"}), "Key, checked just now");
  EXPECT_EQ(progress_row_label({"Key", "complete"}), "Key, complete");
}

TEST(CardFontsTest, StacksFallBackToDebianFamilies) {
  // The stack's own preference decides, not the order of the installed list: Palatino comes second
  // here and still wins.
  EXPECT_EQ(choose_font_family(FontStack::serif, {"dejavu serif", "Palatino"}), "Palatino");
  EXPECT_EQ(choose_font_family(FontStack::sans, {"DejaVu Sans", "Outfit"}), "Outfit");
  EXPECT_EQ(choose_font_family(FontStack::mono, {"DejaVu Sans Mono"}), "DejaVu Sans Mono");
  EXPECT_EQ(choose_font_family(FontStack::mono, {"Courier"}), "");
  EXPECT_EQ(BODY_FONT.pixel_size(), 14);
  EXPECT_TRUE(BUTTON_FONT.bold());
  EXPECT_FALSE(TITLE_FONT.bold());
}

TEST(CardPlacementTest, ClampsIntoTheVisibleFrame) {
  ScreenRect screen{0, 0, 1440, 900};
  EXPECT_EQ(clamped_window_origin(100, 100, 420, 300, screen), (ScreenPoint{0, 0}));
  EXPECT_EQ(clamped_window_origin(720, 450, 420, 300, screen), (ScreenPoint{510, 300}));
  // For a card wider than the screen the right-hand limit is 1440 - 2000 = -560; the left edge
  // wins, so the start of the card stays visible.
  EXPECT_EQ(clamped_window_origin(720, 450, 2000, 300, screen).x, 0);
  EXPECT_EQ(clamped_window_origin(1430, 890, 420, 300, screen), (ScreenPoint{1020, 600}));
}

TEST(CardPlacementTest, RemembersTheLastCentrePerGroup) {
  // The centres are kept outside the test, so one left by an earlier card could decide the first
  // placement. The call at the end clears these for later tests.
  forget_window_centers();
  std::vector<ScreenRect> screens{{0, 0, 1440, 900}, {1440, 0, 1280, 800}};
  EXPECT_EQ(place_window(420, 300, "cards", screens), (ScreenPoint{510, 300}));
  // Dragged to the second screen and closed there.
  remember_window_center("cards", {2000, 400});
  EXPECT_EQ(place_window(420, 300, "cards", screens), (ScreenPoint{1790, 250}));
  // That screen is gone: clamped into the main one.
  EXPECT_EQ(place_window(420, 300, "cards", {screens[0]}), (ScreenPoint{1020, 250}));
  EXPECT_EQ(place_window(420, 300, "vocabulary", {}), std::nullopt);
  // With no screens nothing is clamped, yet x is 1020 and not the 1790 of the dragged card: the
  // last "cards" placement stored its clamped centre, 1230. The order of these calls matters.
  EXPECT_EQ(place_window(420, 300, "cards", {}), (ScreenPoint{1020, 250}));
  EXPECT_EQ(place_window(100, 100, "cards", screens, WindowCenter{300, 300}),
            (ScreenPoint{250, 250}));
  forget_window_centers();
}

// Two monitors side by side: a first card goes to the middle of the one under the pointer,
// never onto the seam between them.
TEST(CardPlacementTest, AFirstCardOpensOnTheMonitorUnderThePointer) {
  const ScreenRect left{0, 0, 1920, 1080}, right{1920, 0, 1920, 1080};
  for (auto [pointer, expected] : {std::pair{ScreenPoint{2500, 300}, ScreenPoint{2670, 390}},
                                   std::pair{ScreenPoint{100, 900}, ScreenPoint{750, 390}},
                                   std::pair{ScreenPoint{-5, -5}, ScreenPoint{750, 390}}}) {
    // A centre remembered from the round before would win over the monitor order.
    forget_window_centers();
    std::vector<ScreenRect> monitors{left, right};
    // A first card goes to the first screen in the list, so the order is the choice: 1920 + 960 -
    // 210 = 2670 on the right, 960 - 210 = 750 on the left. The pointer at (-5, -5) is on neither,
    // and the left one stays first.
    put_pointer_monitor_first(monitors, pointer);
    EXPECT_EQ(place_window(420, 300, "cards", monitors), expected);
  }
  forget_window_centers();
}

// Either modifier is enough and the letter's case does not matter. No modifier, Option alone or a
// letter outside the edit set gives no selector.
TEST(CardShortcutsTest, CommandOrControlWithEditLetters) {
  struct Case {
    const char* chars;
    unsigned long flags;
    std::optional<std::string> selector;
  } cases[] = {
      {"v", COMMAND_KEY_FLAG, "paste:"},     {"V", CONTROL_KEY_FLAG, "paste:"},
      {"a", CONTROL_KEY_FLAG, "selectAll:"}, {"x", COMMAND_KEY_FLAG, "cut:"},
      {"c", CONTROL_KEY_FLAG, "copy:"},      {"v", 1UL << 19, std::nullopt},  // Option
      {"z", COMMAND_KEY_FLAG, std::nullopt}, {"v", 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(edit_selector_for_shortcut(c.chars, c.flags), c.selector) << c.chars << c.flags;
}

TEST(CardOrbTest, HashStaysInTheUnitInterval) {
  // Negative and fractional inputs are included because a plain remainder keeps the sign and would
  // fall below zero. ASSERT stops at the first bad value out of some 2,700.
  for (double v = -500; v < 500; v += 0.37) {
    double h = orb_hash(v);
    ASSERT_GE(h, 0.0) << v;
    ASSERT_LT(h, 1.0) << v;
  }
  EXPECT_NE(orb_hash(1.0), orb_hash(2.0));
}

TEST(CardIllustration, HueRotationKeepsGreysAndTurnsColours) {
  // A third of a turn and a full turn in radians. The full one is slightly short of 2π, so
  // rounding has to bring the channels back to the same bytes.
  const double third = 2.0943951, full = 6.2831853;
  const struct {
    Rgb8 in;
    double radians;
    Rgb8 out;
  } cases[] = {
      {{200, 40, 90}, 0.0, {200, 40, 90}},
      {{200, 40, 90}, full, {200, 40, 90}},
      {{128, 128, 128}, third, {128, 128, 128}},
      {{255, 255, 255}, 1.0, {255, 255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(rotate_hue(c.in, c.radians), c.out) << c.radians;
  const Rgb8 turned = rotate_hue({255, 0, 0}, third);
  EXPECT_LT(turned.r, turned.g);
  EXPECT_LT(turned.b, turned.g);
}

}  // namespace
}  // namespace sonavel
