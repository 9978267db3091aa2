/*
 * Exercises the path from a captured destination to its use: reading the front application and the
 * text around the cursor, sorting the application into a category, and bringing it back to the
 * front. The classification and matching checks need no platform and run over tables of name and
 * bundle pairs. The reader and activation tests fill the public fields of a
 * FakeDestinationPlatform before the call, then compare the result, and for activation also the
 * calls the fake recorded.
 */
#include <gtest/gtest.h>

#include "destination/destination_context.h"
#include "destination/destination_reader.h"
#include "support/fake_destination_platform.h"

namespace sonavel {
namespace {

using testing::FakeDestinationPlatform;

// Sets the two identifiers alone and leaves texts and window at their defaults, so the result in a
// table row depends on nothing but the name and bundle written there.
DestinationContext app(std::optional<std::string> name, std::optional<std::string> bundle) {
  DestinationContext context;
  context.app_name = std::move(name);
  context.bundle_id = std::move(bundle);
  return context;
}

TEST(ClassifyDestination, ByIdentifiersOnly) {
  struct Case {
    std::optional<std::string> name, bundle;
    DestinationCategory expected;
  };
  // A recognised bundle outranks the name: "ChatGPT" running as com.google.chrome.canary is
  // GENERIC, since a browser can show anything. The name decides when the bundle is absent or
  // unknown, as for "Xcode" with com.example.unknown. Case and stray whitespace must not matter in
  // either field.
  const Case cases[] = {
      {std::nullopt, "COM.Apple.Mail ", DestinationCategory::EMAIL},
      {"ChatGPT", "com.google.chrome.canary", DestinationCategory::GENERIC},
      {"ChatGPT", "com.openai.chat", DestinationCategory::AI_PROMPT},
      {std::nullopt, "com.tinyspeck.slackmacgap", DestinationCategory::CHAT},
      {std::nullopt, "com.todesktop.230313mzl4w4u92", DestinationCategory::CODE_EDITOR},
      {std::nullopt, "com.apple.dt.Xcode", DestinationCategory::CODE_EDITOR},
      {"Slack", std::nullopt, DestinationCategory::CHAT},
      {"Arc", std::nullopt, DestinationCategory::GENERIC},
      {"  Apple \t  Mail ", std::nullopt, DestinationCategory::EMAIL},
      {"CHATGPT", std::nullopt, DestinationCategory::AI_PROMPT},
      {"Cursor", "org.mozilla.firefox", DestinationCategory::GENERIC},
      {"Cursor", "org.mozilla.firefoxdeveloperedition", DestinationCategory::GENERIC},
      {"Slack", "com.brave.Browser", DestinationCategory::GENERIC},
      {"Xcode", "com.example.unknown", DestinationCategory::CODE_EDITOR},
      {"Google Chrome", "com.example.unknown", DestinationCategory::GENERIC},
      {"Notes", "com.apple.Notes", DestinationCategory::GENERIC},
      {std::nullopt, std::nullopt, DestinationCategory::GENERIC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>") + " / " + c.bundle.value_or("<none>"));
    EXPECT_EQ(classify_destination(app(c.name, c.bundle)), c.expected);
  }
  EXPECT_EQ(classify_destination(std::nullopt), DestinationCategory::GENERIC);
}

// Pins the exact spelling of each word, so renaming an enumerator must not change the text
// produced for it.
TEST(ClassifyDestination, WireWords) {
  EXPECT_EQ(destination_category_word(DestinationCategory::EMAIL), "email");
  EXPECT_EQ(destination_category_word(DestinationCategory::CHAT), "chat");
  EXPECT_EQ(destination_category_word(DestinationCategory::AI_PROMPT), "ai_prompt");
  EXPECT_EQ(destination_category_word(DestinationCategory::CODE_EDITOR), "code_editor");
  EXPECT_EQ(destination_category_word(DestinationCategory::GENERIC), "generic");
}

TEST(NormalizedIdentifier, TrimsFoldsAndCollapses) {
  EXPECT_EQ(normalized_identifier(std::nullopt), "");
  // The two no-break spaces between the words must collapse into one ordinary space, so whitespace
  // handling has to reach beyond ASCII.
  EXPECT_EQ(normalized_identifier("  Brave\u00a0\u00a0Browser\n"), "brave browser");
  // Requires full case folding: plain lowercasing would keep the sharp s, and the two spellings
  // would not become equal.
  EXPECT_EQ(normalized_identifier("STRASSE Stra\u00dfe"), "strasse strasse");
}

TEST(ClipboardInsert, MarkersAndNames) {
  struct Case {
    std::optional<std::string> name, bundle;
    bool expected;
  };
  // Either field alone is enough, as "Visual Studio Code" with an unrelated bundle shows. Variants
  // such as "Cursor Nightly" must match too, yet "Codex" must not match because of "Code", so a
  // bare prefix comparison on every entry would be wrong.
  const Case cases[] = {
      {"Cursor Nightly", std::nullopt, true},
      {std::nullopt, "com.microsoft.VSCodeInsiders", true},
      {std::nullopt, "com.hnc.Discord", true},
      {std::nullopt, "com.google.Chrome.canary", true},
      {"Code", std::nullopt, true},
      {"FIGMA", std::nullopt, true},
      {"Visual Studio Code", "com.example.other", true},
      {"Mail", "com.apple.mail", false},
      {"Safari", "com.apple.Safari", false},
      {"Codex", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>") + " / " + c.bundle.value_or("<none>"));
    EXPECT_EQ(destination_uses_clipboard_insert(app(c.name, c.bundle)), c.expected);
  }
  EXPECT_FALSE(destination_uses_clipboard_insert(std::nullopt));
}

TEST(DestinationContextDict, OrderCutsAndOmissions) {
  DestinationContext context;
  context.app_name = "Notes";
  context.bundle_id = "";
  // This is 2003 characters, so the cut to 500 keeps the last three plus 497 times b. Counting
  // UTF-8 bytes instead would keep only 496, because the accented letter takes two bytes.
  context.text_before_cursor = std::string(2000, 'b') + "\u00e9nd";
  context.selected_text = "";
  context.text_after_cursor = "\u00e4" + std::string(600, 'a');
  const auto dict = context.as_dict();
  std::vector<std::string> keys;
  // Collecting the keys into a vector makes their order part of the check. Empty strings leave no
  // key behind: neither the empty bundle nor the empty selection appears.
  for (const auto& [key, value] : dict.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"destination_app", "text_before_cursor",
                                            "text_after_cursor"}));
  EXPECT_EQ(dict["text_before_cursor"], std::string(497, 'b') + "\u00e9nd");
  // After the cursor the beginning is kept: one two-byte letter and 499 times a make 500
  // characters.
  EXPECT_EQ(dict["text_after_cursor"], "\u00e4" + std::string(499, 'a'));
  EXPECT_TRUE(DestinationContext{}.as_dict().empty());
}

// Makes a readable field by default; tests then spoil one property at a time. Location and length
// count UTF-16 units, not characters or bytes.
FocusedElementReading field(std::string value, std::int64_t location, std::int64_t length) {
  FocusedElementReading reading;
  reading.element = std::make_shared<int>(1);
  reading.value = std::move(value);
  reading.selected_range = std::make_pair(location, length);
  return reading;
}

TEST(DestinationContextReader, CutsAroundTheSelection) {
  auto platform = std::make_shared<FakeDestinationPlatform>();
  RunningApplication front;
  front.name = "Mail";
  front.bundle_id = "com.apple.mail";
  platform->frontmost = front;
  // 600 characters, a 700-character selection, then 600 more; the value counts in UTF-16.
  const std::string before = "\U0001F600" + std::string(599, 'x');
  const std::string selected = std::string(700, 's');
  const std::string after = std::string(599, 'y') + "\U0001F600";
  // The emoji takes two UTF-16 units, so the 600 characters before the selection end at unit 601.
  // Using 601 as a character index would pull one s into the text before the cursor.
  platform->focused = field(before + selected + after, 601, 700);

  const DestinationContext context = DestinationContextReader(platform).read();
  EXPECT_EQ(context.app_name, "Mail");
  EXPECT_EQ(context.bundle_id, "com.apple.mail");
  // Text before the cursor keeps its end and text after it keeps its start, so both emoji, at the
  // far ends, fall outside the 500 characters.
  EXPECT_EQ(context.text_before_cursor, std::string(500, 'x'));
  EXPECT_EQ(context.selected_text, std::string(500, 's'));
  EXPECT_EQ(context.text_after_cursor, std::string(500, 'y'));
}

TEST(DestinationContextReader, UnreadableFieldsGiveEmptyTexts) {
  struct Case {
    const char* name;
    std::optional<FocusedElementReading> reading;
  };
  // Value and range are valid here (seven units, cursor at 7), so only the secure flag can be what
  // empties the texts.
  FocusedElementReading secure = field("hunter2", 7, 0);
  secure.is_secure = true;
  FocusedElementReading no_value = field("abc", 1, 0);
  no_value.value.reset();
  FocusedElementReading no_range = field("abc", 1, 0);
  no_range.selected_range.reset();
  // A range that does not fit is refused whole, not clamped: in "hello" a start of 3 plus a length
  // of 3 gives 6, past the end at 5, and not even "lo" is returned.
  const Case cases[] = {
      {"password field", secure},
      {"range beyond the end", field("hello", 3, 3)},
      {"negative location", field("hello", -1, 1)},
      {"negative length", field("hello", 2, -1)},
      {"no value", no_value},
      {"no range", no_range},
      {"no element", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = std::make_shared<FakeDestinationPlatform>();
    platform->frontmost = RunningApplication{"TextEdit", "com.apple.TextEdit", 7, true, false, 0};
    platform->focused = c.reading;
    const DestinationContext context = DestinationContextReader(platform).read();
    EXPECT_EQ(context.app_name, "TextEdit");
    EXPECT_EQ(context.text_before_cursor, "");
    EXPECT_EQ(context.selected_text, "");
    EXPECT_EQ(context.text_after_cursor, "");
    // The lower-level call reports no field at all, while read() turns the same situation into
    // empty strings and still names the application.
    EXPECT_FALSE(copy_focused_text_field(platform.get()).has_value());
  }
}

TEST(DestinationContextReader, FailuresAndNoPlatformGiveAnEmptyContext) {
  EXPECT_EQ(DestinationContextReader(nullptr).read(), DestinationContext{});
  auto platform = std::make_shared<FakeDestinationPlatform>();
  // A throwing platform must not let its exception out of read(). Unlike an unreadable field, this
  // loses the application name as well.
  platform->throws = true;
  EXPECT_EQ(DestinationContextReader(platform).read(), DestinationContext{});
}

TEST(ActivateDestination, FindsTheTargetAndNeverItself) {
  RunningApplication self{"Sonavel", "com.quorvin.sonavel", 10, false, false, 1};
  RunningApplication editor{"Cursor", "com.todesktop.230313mzl4w4u92", 20, false, false, 2};
  RunningApplication mail{"Mail", "com.apple.mail", 30, /*active=*/true, false, 3};
  RunningApplication own_window{"Notes", std::nullopt, 40, false, /*own_process=*/true, 4};
  RunningApplication notes{"Notes", std::nullopt, 50, false, false, 5};
  RunningApplication second_notes{"Notes", std::nullopt, 60, false, false, 6};
  // Takes the context by value, so the window is set on a copy and the rows stay independent.
  auto in_window = [](DestinationContext context, std::uint64_t window) {
    context.window = window;
    return context;
  };

  struct Case {
    const char* name;
    DestinationContext context;
    bool activated;
    std::optional<std::int64_t> pid;
    std::vector<std::int64_t> activation_calls;
  };
  // The recorded window is tried first: window 6 picks process 60, although 50 has the same name
  // and comes earlier. Window 99 matches nothing and window 4 is our own, so both fall back to the
  // name and give 50. Bundle comes before name, and our own bundles end the search before the name
  // "Cursor" could match.
  const Case cases[] = {
      {"ourselves by bundle", app("Sonavel", "com.quorvin.sonavel"), false, std::nullopt, {}},
      {"legacy bundle", app("Cursor", "com.quorvin.halvex"), false, std::nullopt, {}},
      {"by bundle", app("Whatever", "com.todesktop.230313mzl4w4u92"), true, 20, {20}},
      {"by name", app("Cursor", "com.example.gone"), true, 20, {20}},
      {"already active", app("Mail", "com.apple.mail"), true, 30, {}},
      {"own window skipped", app("Notes", std::nullopt), true, 50, {50}},
      {"the window the turn began in", in_window(app("Notes", std::nullopt), 6), true, 60, {60}},
      {"that window gone: by name", in_window(app("Notes", std::nullopt), 99), true, 50, {50}},
      {"our own window never", in_window(app("Notes", std::nullopt), 4), true, 50, {50}},
      {"unknown", app("Pages", std::nullopt), false, std::nullopt, {}},
      {"nothing named", app(std::nullopt, std::nullopt), false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDestinationPlatform platform;
    platform.running = {self, editor, mail, own_window, notes, second_notes};
    EXPECT_EQ(destination_process_id(&platform, c.context), c.pid);
    EXPECT_EQ(activate_destination(&platform, c.context), c.activated);
    // The fake's record covers both calls above, so looking up the process id must not activate
    // anything. An application already active gives success with an empty record.
    EXPECT_EQ(platform.activated, c.activation_calls);
  }
  FakeDestinationPlatform platform;
  platform.running = {editor};
  // The application is found this time, so the false result is the platform's own refusal passed
  // on.
  platform.activation_answer = false;
  EXPECT_FALSE(activate_destination(&platform, app("Cursor", std::nullopt)));
  EXPECT_FALSE(activate_destination(&platform, std::nullopt));
  EXPECT_FALSE(activate_destination(nullptr, app("Cursor", std::nullopt)));
}

}  // namespace
}  // namespace sonavel
