/*
 * Checks the stateless half of key handling: turning a key code, event type and flag word into a
 * name, a press or release report, or an Fn signal. Naming and Fn handling are kept apart, so an
 * Fn event gives no named report and other keys give no Fn signal. The later tests cover reading
 * those values from an event object whose readers may throw, and asking for the system's Globe key
 * setting through a runner the caller supplies.
 */
#include "hotkey/quartz_key_events.h"

#include <gtest/gtest.h>

#include <set>

#include "hotkey/quartz_fakes.h"

namespace sonavel {
namespace {

using testing::FakeKeyboardEvent;

// Sets drop repeats, so reusing a code or a name in a table of 92 rows leaves one set at 91.
// Adding a key means raising both counts.
TEST(KeyCodeNames, TableHoldsDistinctCodesAndNames) {
  std::set<int> codes;
  std::set<std::string_view> names;
  for (const auto& [code, name] : KEYCODE_NAMES) {
    codes.insert(code);
    names.insert(name);
  }
  EXPECT_EQ(codes.size(), 92u);
  EXPECT_EQ(names.size(), 92u);
}

TEST(KeyCodeNames, NamesByCode) {
  const std::pair<int, std::string> cases[] = {
      {0, "a"},    {11, "b"},         {23, "5"},     {36, "enter"},     {42, "\\"},
      {50, "`"},   {51, "backspace"}, {54, "cmd_r"}, {57, "caps_lock"}, {61, "option_r"},
      {63, "fn"},  {64, "f17"},       {105, "f13"},  {117, "delete"},   {121, "page_down"},
      {126, "up"}, {10, ""},          {52, ""},      {127, ""},         {-1, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(name_for_keycode(code), name) << code;
}

// A modifier sends flags-changed for both directions, so its own flag decides: code 56 with the
// shift flag is a press, and with only the control flag a release. Left and right keys share one
// flag and differ by code. Caps lock has a name yet gives no report.
TEST(InterpretQuartzEvent, ReportsChordKeysAndLeavesFnAlone) {
  struct Case {
    std::int64_t type, code;
    std::uint64_t flags;
    std::optional<NamedKeyReport> expected;
  };
  const Case cases[] = {
      {EVENT_FLAGS_CHANGED, 56, FLAG_SHIFT, NamedKeyReport{"shift", true}},
      {EVENT_FLAGS_CHANGED, 56, FLAG_CONTROL, NamedKeyReport{"shift", false}},
      {EVENT_FLAGS_CHANGED, 60, FLAG_SHIFT, NamedKeyReport{"shift_r", true}},
      {EVENT_FLAGS_CHANGED, 61, FLAG_OPTION, NamedKeyReport{"option_r", true}},
      {EVENT_FLAGS_CHANGED, 55, FLAG_COMMAND, NamedKeyReport{"cmd", true}},
      {EVENT_FLAGS_CHANGED, 57, FLAG_SHIFT, std::nullopt},
      {EVENT_FLAGS_CHANGED, 0, FLAG_SHIFT, std::nullopt},
      {EVENT_FLAGS_CHANGED, 63, FLAG_SECONDARY_FN, std::nullopt},
      {EVENT_KEY_DOWN, 63, 0, std::nullopt},
      {EVENT_KEY_UP, 63, 0, std::nullopt},
      {EVENT_KEY_DOWN, 0, 0, NamedKeyReport{"a", true}},
      {EVENT_KEY_UP, 105, 0, NamedKeyReport{"f13", false}},
      {EVENT_KEY_DOWN, 52, 0, std::nullopt},
      {EVENT_SYSTEM_DEFINED, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interpret_quartz_event(c.type, c.code, c.flags), c.expected)
        << c.type << "/" << c.code;
  }
}

// A flags-changed event without the Fn flag is reported as changed, not up, which leaves the
// direction to the receiver's own state. Other bits such as 0x100 do not matter, and the Fn flag
// on another key's event gives none.
TEST(FnSignalFromEvent, FollowsKeyEventsAndFlagOrSaysChanged) {
  struct Case {
    std::int64_t type, code;
    std::uint64_t flags;
    FnSignal expected;
  };
  const Case cases[] = {
      {EVENT_KEY_DOWN, 63, 0, FnSignal::down},
      {EVENT_KEY_UP, 63, 0, FnSignal::up},
      {EVENT_FLAGS_CHANGED, 63, FLAG_SECONDARY_FN, FnSignal::down},
      {EVENT_FLAGS_CHANGED, 63, FLAG_SECONDARY_FN | 0x100, FnSignal::down},
      {EVENT_FLAGS_CHANGED, 63, 0, FnSignal::changed},
      {EVENT_FLAGS_CHANGED, 63, FLAG_SHIFT, FnSignal::changed},
      {EVENT_SYSTEM_DEFINED, 63, 0, FnSignal::none},
      {EVENT_KEY_DOWN, 105, 0, FnSignal::none},
      {EVENT_FLAGS_CHANGED, 56, FLAG_SECONDARY_FN, FnSignal::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fn_signal_from_event(c.type, c.code, c.flags), c.expected)
        << c.type << "/" << c.code << "/" << c.flags;
  }
}

// Membership does not follow the names: 64 is f17 and counts, 105 is f13 and does not, and the up
// arrow 126 counts.
TEST(FunctionRowKeyCodes, FunctionArrowAndNavigationKeysButNotF13) {
  const std::pair<std::int64_t, bool> cases[] = {
      {122, true}, {111, true},  {64, true},  {90, true}, {114, true},
      {126, true}, {105, false}, {63, false}, {0, false}, {36, false},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(is_function_row_key_code(code), expected) << code;
  }
}

TEST(EventKeyCodeAndFlags, ReadsEitherKindAndNeverThrows) {
  struct Case {
    const char* name;
    FakeKeyboardEvent event;
    KeyCodeAndFlags expected;
  };
  auto event = [](bool appkit, std::int64_t type, std::int64_t code, std::uint64_t flags,
                  bool code_fails, bool flags_fail) {
    FakeKeyboardEvent e;
    e.appkit = appkit;
    e.event_type = type;
    e.code = code;
    e.modifier_flags = flags;
    e.key_code_fails = code_fails;
    e.flags_fail = flags_fail;
    return e;
  };
  // The system-defined rows make the key code reader fail to show it is left alone: flags 0x100
  // survive beside code 0. For an ordinary AppKit key one failed reader clears both values, so the
  // 0x20 is lost.
  const Case cases[] = {
      {"appkit system-defined",
       event(true, EVENT_SYSTEM_DEFINED, 9, 0x100, true, false),
       {0, 0x100}},
      {"appkit system-defined no flags",
       event(true, EVENT_SYSTEM_DEFINED, 9, 0x100, true, true),
       {0, 0}},
      {"appkit key", event(true, EVENT_KEY_DOWN, 105, 0x20, false, false), {105, 0x20}},
      {"appkit unreadable", event(true, EVENT_KEY_DOWN, 105, 0x20, true, false), {0, 0}},
      {"quartz",
       event(false, EVENT_FLAGS_CHANGED, 63, FLAG_SECONDARY_FN, false, false),
       {63, FLAG_SECONDARY_FN}},
  };
  for (const auto& c : cases) EXPECT_EQ(event_key_code_and_flags(c.event), c.expected) << c.name;
}

TEST(SystemDefinedFunctionFamily, MediaKeysOnAuxiliarySubtypeOnly) {
  struct Case {
    std::int64_t subtype, key_type;
    bool subtype_fails;
    bool expected;
  };
  // Types 0 and 23 are accepted and 24 is not, while 4 is refused inside that span. A failed
  // subtype read counts as no.
  const Case cases[] = {
      {8, 7, false, true},   {8, 0, false, true},  {8, 23, false, true}, {8, 4, false, false},
      {8, 24, false, false}, {7, 7, false, false}, {8, 7, true, false},
  };
  for (const auto& c : cases) {
    FakeKeyboardEvent e;
    e.event_type = EVENT_SYSTEM_DEFINED;
    e.event_subtype = c.subtype;
    // Key type 7 gives 0x70A00, and only the part from bit 16 up may decide.
    e.event_data1 = (c.key_type << 16) | 0x0A00;  // low bits carry the key state
    e.subtype_fails = c.subtype_fails;
    EXPECT_EQ(system_defined_is_function_family(e), c.expected) << c.subtype << "/" << c.key_type;
  }
}

TEST(GlobeKeyUsageNote, MapsTheSettingAndFailsQuietly) {
  struct Case {
    bool started;
    int status;
    std::string output;
    std::string expected;
  };
  // Whitespace is trimmed before the lookup, an unknown value such as 7 comes back as it is, and a
  // nonzero exit status discards the output even when it holds a known 2.
  const Case cases[] = {
      {true, 0, "0\n", "change-input-source"},
      {true, 0, "1", "emoji"},
      {true, 0, " 2\n", "dictation"},
      {true, 0, "3", "do-nothing"},
      {true, 0, "7\n", "7"},
      {true, 1, "2", ""},
      {false, -1, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen_argv;
    double seen_timeout = 0;
    auto runner = [&](const std::vector<std::string>& argv, double timeout) {
      seen_argv = argv;
      seen_timeout = timeout;
      ProcessResult result;
      result.started = c.started;
      result.exit_status = c.status;
      result.standard_output = c.output;
      return result;
    };
    EXPECT_EQ(globe_key_usage_note(runner), c.expected) << c.output;
    // Holds for the failing rows too, since the command is asked for before its result is judged.
    EXPECT_EQ(seen_argv, (std::vector<std::string>{"defaults", "read", "com.apple.HIToolbox",
                                                   "AppleFnUsageType"}));
    EXPECT_EQ(seen_timeout, 1.0);
  }
}

TEST(GlobeKeyUsageNote, RunnerFailureGivesEmpty) {
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto runner = [](const std::vector<std::string>&, double) -> ProcessResult {
    throw std::runtime_error("spawn failed");
  };
  EXPECT_EQ(globe_key_usage_note(runner), "");
}

TEST(GlobeKeyUsageNote, WithoutARunnerAsksNothing) {
  EXPECT_EQ(globe_key_usage_note({}), "");
}

}  // namespace
}  // namespace sonavel
