// The macOS route's logic over fake Quartz, HID and permission ports.
#include "hotkey/quartz_keyboard_tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "hotkey/quartz_fakes.h"

namespace sonavel {
namespace {

using testing::FakeHidPort;
using testing::FakeKeyboardEvent;
using testing::FakePermissionPort;
using testing::FakeQuartzPort;

// Counts matches, not lines, so a needle should occur at most once per line. The search resumes
// one character past each hit and ends at npos.
int count_lines_with(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

FakeKeyboardEvent key_event(std::int64_t type, std::int64_t code, std::uint64_t flags = 0,
                            bool appkit = false) {
  FakeKeyboardEvent event;
  event.appkit = appkit;
  event.event_type = type;
  event.code = code;
  event.modifier_flags = flags;
  return event;
}

// Declare it before the tap in a test: the tap uses the three ports and its callbacks capture
// this, and locals are destroyed in reverse order, so the fixture then outlives the tap.
struct TapFixture {
  FakeQuartzPort quartz;
  FakeHidPort hid;
  FakePermissionPort permissions;
  // Named reports, Fn element reports and "?" for each swallow question, in order.
  std::vector<std::string> reports;
  bool swallow_answer = false;

  KeyboardListenerCallbacks callbacks(bool prefer_filtering, bool with_fn, bool request = false) {
    KeyboardListenerCallbacks cb;
    cb.on_press = [this](const std::string& key) { reports.push_back("+" + key); };
    cb.on_release = [this](const std::string& key) { reports.push_back("-" + key); };
    cb.should_swallow = [this] {
      reports.push_back("?");
      return swallow_answer;
    };
    // In the install cases +hid-fn appears in the backend name just where this callback is set.
    if (with_fn) {
      cb.on_fn_element = [this](bool pressed) { reports.push_back(pressed ? "fn+" : "fn-"); };
    }
    cb.prefer_filtering = prefer_filtering;
    cb.request_permissions = request;
    return cb;
  }
};

// With filtering preferred, the two default options come before the two listen ones, otherwise the
// reverse; within a pair hid comes before session. The first tap that can be made ends the search.
// In the first row hid-default, session-default and hid-listen fail, session-listen works, and the
// AppKit and HID monitors then append their suffixes.
TEST(QuartzKeyboardTapInstall, StrategyOrderAndBackendLabels) {
  struct Case {
    const char* name;
    bool prefer_filtering;
    std::set<std::string> working;
    bool appkit;
    bool with_fn;
    std::vector<std::string> attempts;
    std::string backend;
  };
  const Case cases[] = {
      {"filtering falls through to session-listen",
       true,
       {"session-listen"},
       true,
       true,
       {"hid-default", "session-default", "hid-listen", "session-listen"},
       "session-listen+nsevent+hid-fn"},
      {"listen-only first",
       false,
       {"hid-listen", "hid-default"},
       true,
       false,
       {"hid-listen"},
       "hid-listen+nsevent"},
      {"filtering first",
       true,
       {"hid-listen", "session-default"},
       false,
       false,
       {"hid-default", "session-default"},
       "session-default"},
      {"listen group fails, default group tried",
       false,
       {"hid-default"},
       false,
       true,
       {"hid-listen", "session-listen", "hid-default"},
       "hid-default+hid-fn"},
      {"nothing at all",
       false,
       {},
       false,
       false,
       {"hid-listen", "session-listen", "hid-default", "session-default"},
       ""},
  };
  for (const auto& c : cases) {
    TapFixture f;
    f.quartz.working_strategies = c.working;
    f.quartz.appkit = c.appkit;
    QuartzKeyboardTap tap(f.callbacks(c.prefer_filtering, c.with_fn), f.quartz, &f.hid,
                          f.permissions);
    ::testing::internal::CaptureStderr();
    tap.start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Must return in the last row too, where nothing was installed: start() leaves the tap ready
    // either way.
    tap.wait();
    EXPECT_EQ(f.quartz.attempts, c.attempts) << c.name;
    EXPECT_EQ(tap.backend_name(), c.backend) << c.name;
    EXPECT_EQ(tap.created(), !c.backend.empty()) << c.name;
    EXPECT_LE(f.quartz.taps.size(), 1u) << c.name;
    EXPECT_TRUE(std::all_of(f.quartz.masks.begin(), f.quartz.masks.end(), [](std::uint64_t m) {
      // Bits 10, 11, 12 and 14, the event numbers of key down, key up, flags changed and system
      // defined: 0x400 + 0x800 + 0x1000 + 0x4000 = 0x5C00.
      return m == 0x5C00;
    })) << c.name;
    for (const auto& [handle, handler] : f.quartz.taps) EXPECT_EQ(f.quartz.enables[handle], 1);
    const std::string expected_log =
        c.backend.empty()
            ? "[brimble-dictate] keyboard tap was not created; use Listen in the menu bar. Fn "
              "needs a working tap.\n"
            : "[brimble-dictate] keyboard tap is live (" + c.backend + ")\n";
    // A search and not an exact match, because the HID monitor writes its own line to the same
    // log.
    EXPECT_NE(log.find(expected_log), std::string::npos) << c.name << ": " << log;
  }
}

TEST(QuartzKeyboardTapInstall, UnresolvableQuartzLeavesTapReadyWithNothing) {
  TapFixture f;
  f.quartz.resolve_error = "no ApplicationServices";
  // A strategy that would work, together with permission requests being allowed, gives the empty
  // records below their meaning: resolving comes first, and when it throws neither is tried.
  f.quartz.working_strategies = {"hid-listen"};
  QuartzKeyboardTap tap(f.callbacks(false, true, true), f.quartz, &f.hid, f.permissions);
  ::testing::internal::CaptureStderr();
  tap.start();
  const std::string log = ::testing::internal::GetCapturedStderr();
  tap.wait();
  EXPECT_FALSE(tap.created());
  EXPECT_TRUE(f.quartz.attempts.empty());
  EXPECT_TRUE(f.permissions.calls.empty());
  EXPECT_EQ(log, "[brimble-dictate] Quartz hotkey tap unavailable: no ApplicationServices\n");
}

TEST(QuartzKeyboardTapInstall, MonitorFailureIsLoggedAndTapStays) {
  TapFixture f;
  f.quartz.working_strategies = {"hid-listen"};
  f.quartz.monitor_error = "no NSEvent";
  QuartzKeyboardTap tap(f.callbacks(false, false), f.quartz, &f.hid, f.permissions);
  ::testing::internal::CaptureStderr();
  tap.start();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tap.backend_name(), "hid-listen");
  EXPECT_NE(log.find("[brimble-dictate] NSEvent monitor unavailable: no NSEvent\n"),
            std::string::npos);
}

TEST(QuartzKeyboardTapInstall, PermissionsAreAskedOnlyWhenAllowed) {
  for (bool allowed : {false, true}) {
    TapFixture f;
    f.quartz.working_strategies = {"hid-listen"};
    QuartzKeyboardTap tap(f.callbacks(false, false, allowed), f.quartz, nullptr, f.permissions);
    ::testing::internal::CaptureStderr();
    tap.start();
    ::testing::internal::GetCapturedStderr();
    // Looks for the prompt alone: with no answers scripted, accessibility counts as not trusted,
    // so an allowed request goes on to the prompt.
    const bool prompted = std::find(f.permissions.calls.begin(), f.permissions.calls.end(),
                                    "prompt") != f.permissions.calls.end();
    EXPECT_EQ(prompted, allowed);
  }
}

// Having a tap and having started are separate states. stop() clears the first and keeps the
// second, so a later start() does nothing, while retry_install() installs whenever no tap exists.
TEST(QuartzKeyboardTapLifecycle, StopRemovesEverythingAndOnlyRetryInstallsAgain) {
  TapFixture f;
  f.quartz.working_strategies = {"hid-listen"};
  QuartzKeyboardTap tap(f.callbacks(false, true), f.quartz, &f.hid, f.permissions);
  ::testing::internal::CaptureStderr();
  tap.start();
  EXPECT_TRUE(tap.retry_install());  // already created: nothing to do
  EXPECT_EQ(f.quartz.attempts.size(), 1u);
  tap.stop();
  EXPECT_FALSE(tap.created());
  EXPECT_EQ(tap.backend_name(), "");
  // The first fake tap is 100 and its source 1100, so these check that stop() gave back the very
  // handles it got.
  EXPECT_EQ(f.quartz.disables[100], 1);
  EXPECT_EQ(f.quartz.removed_sources, (std::vector<QuartzPort::Handle>{1100}));
  EXPECT_EQ(f.quartz.monitor_removals, 1);
  EXPECT_EQ(f.hid.calls.back(), "close");
  tap.start();  // ready stays set: no second install
  EXPECT_EQ(f.quartz.attempts.size(), 1u);
  EXPECT_TRUE(tap.retry_install());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.quartz.attempts.size(), 2u);
  // One resolve for the first start() and one for the last retry; the calls in between that had
  // nothing to do made none.
  EXPECT_EQ(f.quartz.resolves, 2);
  EXPECT_EQ(tap.backend_name(), "hid-listen+nsevent+hid-fn");
}

TEST(QuartzKeyboardTapLifecycle, RetryFailsWhenQuartzCannotBeResolved) {
  TapFixture f;
  QuartzKeyboardTap tap(f.callbacks(false, false), f.quartz, nullptr, f.permissions);
  f.quartz.appkit = false;
  ::testing::internal::CaptureStderr();
  tap.start();
  // Set after start(), so the first install got past resolving and simply found no usable tap. The
  // retry resolves anew and turns the exception into false.
  f.quartz.resolve_error = "gone";
  EXPECT_FALSE(tap.retry_install());
  ::testing::internal::GetCapturedStderr();
}

TEST(QuartzKeyboardTapEvents, TapCallbackReportsNamesAndReturnsTheSwallowAnswer) {
  TapFixture f;
  f.quartz.working_strategies = {"hid-default"};
  QuartzKeyboardTap tap(f.callbacks(true, true), f.quartz, nullptr, f.permissions);
  ::testing::internal::CaptureStderr();
  tap.start();
  ::testing::internal::GetCapturedStderr();
  // at() throws if no tap was made, where the subscript would add an empty handler.
  auto& handler = f.quartz.taps.at(100);

  f.swallow_answer = true;
  // The handler's result is the reverse of the answer: true lets the event through, false swallows
  // it.
  EXPECT_FALSE(handler(EVENT_KEY_DOWN, key_event(EVENT_KEY_DOWN, 105)));
  f.swallow_answer = false;
  EXPECT_TRUE(handler(EVENT_FLAGS_CHANGED, key_event(EVENT_FLAGS_CHANGED, 59, FLAG_CONTROL)));
  EXPECT_TRUE(handler(EVENT_FLAGS_CHANGED, key_event(EVENT_FLAGS_CHANGED, 59, 0)));
  // Fn has no named report, so this event adds only the question, the last entry below.
  EXPECT_TRUE(handler(EVENT_FLAGS_CHANGED, key_event(EVENT_FLAGS_CHANGED, 63, FLAG_SECONDARY_FN)));
  EXPECT_EQ(f.reports, (std::vector<std::string>{"+f13", "?", "+ctrl", "?", "-ctrl", "?", "?"}));
}

// macOS switches a tap off when its callback is too slow or on certain user input, and no events
// arrive until it is enabled again. start() enables once and the notice once more, hence 2. The
// answer is set to swallow so that obeying it would turn the result false.
TEST(QuartzKeyboardTapEvents, DisabledNoticeReenablesAndPassesUnchanged) {
  for (std::int64_t notice : {EVENT_TAP_DISABLED_BY_TIMEOUT, EVENT_TAP_DISABLED_BY_USER_INPUT}) {
    TapFixture f;
    f.quartz.working_strategies = {"session-listen"};
    QuartzKeyboardTap tap(f.callbacks(false, false), f.quartz, nullptr, f.permissions);
    ::testing::internal::CaptureStderr();
    tap.start();
    ::testing::internal::GetCapturedStderr();
    f.swallow_answer = true;
    EXPECT_TRUE(f.quartz.taps.at(100)(notice, key_event(notice, 0)));
    EXPECT_EQ(f.quartz.enables[100], 2);
    EXPECT_TRUE(f.reports.empty());
  }
}

// A failure while handling a key must not eat that key, so the exception ends as a log line and a
// pass. With swallow_answer true, the true result shows that the answer was not what decided.
TEST(QuartzKeyboardTapEvents, FailureInsideTheCallbackIsLoggedAndPassesTheEvent) {
  TapFixture f;
  f.quartz.working_strategies = {"hid-listen"};
  QuartzKeyboardTap tap(f.callbacks(false, false), f.quartz, nullptr, f.permissions);
  ::testing::internal::CaptureStderr();
  tap.start();
  auto broken = key_event(EVENT_KEY_DOWN, 0);
  broken.key_code_fails = true;
  f.swallow_answer = true;
  EXPECT_TRUE(f.quartz.taps.at(100)(EVENT_KEY_DOWN, broken));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[brimble-dictate] hotkey tap error: no key code\n"), std::string::npos);
}

TEST(QuartzKeyboardTapEvents, MonitorsReportButCannotSwallow) {
  TapFixture f;
  // No strategy is set to work, so there is no tap; the AppKit monitors are installed all the
  // same.
  QuartzKeyboardTap tap(f.callbacks(false, false), f.quartz, nullptr, f.permissions);
  ::testing::internal::CaptureStderr();
  tap.start();
  ASSERT_TRUE(f.quartz.monitor);
  f.swallow_answer = true;
  f.quartz.monitor(key_event(EVENT_KEY_UP, 0, 0, true));
  auto system_defined = key_event(EVENT_SYSTEM_DEFINED, 0, 0, true);
  system_defined.key_code_fails = true;  // AppKit refuses; the reader must not ask
  f.quartz.monitor(system_defined);
  auto broken = key_event(EVENT_KEY_DOWN, 0, 0, true);
  broken.flags_fail = true;
  f.quartz.monitor(broken);  // reads as code 0 with no flags: still "a"
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Key up gives -a and its question, the system-defined event has no name and gives a bare
  // question, and the unreadable key down is taken as code 0 and gives +a and its question.
  EXPECT_EQ(f.reports, (std::vector<std::string>{"-a", "?", "?", "+a", "?"}));
  EXPECT_EQ(log.find("hotkey monitor error"), std::string::npos);
}

TEST(QuartzKeyboardTapEvents, FnTraceStopsAfterSixteenLines) {
  TapFixture f;
  f.quartz.working_strategies = {"hid-listen"};
  QuartzKeyboardTap tap(f.callbacks(false, false), f.quartz, nullptr, f.permissions);
  ::testing::internal::CaptureStderr();
  tap.start();
  // 20 events against a limit of 16. The 0x800100 in the log is the Fn flag 0x800000 with 0x100
  // added.
  for (int i = 0; i < 20; ++i) {
    f.quartz.taps.at(100)(EVENT_FLAGS_CHANGED,
                          key_event(EVENT_FLAGS_CHANGED, 63, FLAG_SECONDARY_FN | 0x100));
  }
  f.quartz.taps.at(100)(EVENT_KEY_DOWN, key_event(EVENT_KEY_DOWN, 0));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines_with(log, "[brimble-dictate] key event type=12 code=63 flags=0x800100\n"),
            16);
  EXPECT_EQ(count_lines_with(log, "key event"), 16);
}

TEST(HidFnMonitorTest, StartsMatchesAndReportsTheFnElement) {
  FakeHidPort port;
  std::vector<bool> reports;
  HidFnMonitor monitor([&](bool pressed) { reports.push_back(pressed); }, port);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(monitor.start());
  EXPECT_TRUE(monitor.created());
  EXPECT_TRUE(monitor.start());  // already created
  // The callback is registered before scheduling and opening, so it is in place once values can
  // arrive. The list holds one round of calls, so the second start() made none.
  EXPECT_EQ(port.calls,
            (std::vector<std::string>{"bind", "create", "match", "register", "schedule", "open"}));
  // Usage page 1 with usage 6 is a HID keyboard. 255 and 65281 are 0xFF and 0xFF01, the pages the
  // Fn reports below arrive on, given without a usage.
  EXPECT_EQ(port.matching, (std::vector<HidDeviceMatch>{{1, 6}, {255, {}}, {65281, {}}}));
  port.callback(0xFF, 3, 1);
  port.callback(0xFF01, 3, 0);
  port.callback(0xFF, 4, 1);  // another element of the same page
  port.callback(7, 3, 1);     // a plain keyboard key
  // Two reports came before and ten follow, giving 12, while the log stops at 8. Page and usage
  // must both fit, so the two calls just above add nothing.
  for (int i = 0; i < 10; ++i) port.callback(0xFF, 3, i % 2);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports.size(), 12u);
  EXPECT_TRUE(reports[0]);
  EXPECT_FALSE(reports[1]);
  EXPECT_NE(log.find("[brimble-dictate] HID Fn element is live\n"), std::string::npos);
  EXPECT_NE(log.find("[brimble-dictate] HID Fn page=0xff usage=3 pressed=True\n"),
            std::string::npos);
  EXPECT_NE(log.find("[brimble-dictate] HID Fn page=0xff01 usage=3 pressed=False\n"),
            std::string::npos);
  EXPECT_EQ(count_lines_with(log, "HID Fn page="), 8);
  monitor.stop();
  EXPECT_FALSE(monitor.created());
  EXPECT_EQ(port.calls.back(), "close");
}

TEST(HidFnMonitorTest, FailuresLeaveItUncreated) {
  struct Case {
    const char* name;
    std::optional<std::string> bind_error;
    bool manager;
    int open_result;
    std::vector<std::string> calls;
    std::string log;
  };
  // A refused open takes back the scheduling but does not close, since nothing was opened. Only
  // the bind failure logs a line; the other two are silent.
  const Case cases[] = {
      {"no IOKit",
       "no IOKit",
       true,
       0,
       {"bind"},
       "[brimble-dictate] HID Fn monitor unavailable: no IOKit\n"},
      {"no manager", std::nullopt, false, 0, {"bind", "create"}, ""},
      {"open refused",
       std::nullopt,
       true,
       5,
       {"bind", "create", "match", "register", "schedule", "open", "unschedule"},
       ""},
  };
  for (const auto& c : cases) {
    FakeHidPort port;
    port.bind_error = c.bind_error;
    port.manager = c.manager;
    port.open_result = c.open_result;
    HidFnMonitor monitor([](bool) {}, port);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(monitor.start()) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.name;
    EXPECT_FALSE(monitor.created()) << c.name;
    EXPECT_EQ(port.calls, c.calls) << c.name;
    monitor.stop();
    EXPECT_EQ(port.calls, c.calls) << c.name << ": stop touches nothing it did not keep";
  }
}

TEST(InputPermissions, AnswersFromTheSystemCalls) {
  using Answer = std::optional<bool>;
  struct Case {
    const char* name;
    Answer listen_preflight, listen_request;
    bool listen_fails;
    std::optional<bool> granted;
    bool request_listen;
  };
  // The plain query has three answers, and no value means unknown. A request treats a system with
  // neither call as allowed, but a clear no with no way to ask stays no. When the calls throw, the
  // query is unknown and the request is refused, even though the scripted answers are true.
  const Case cases[] = {
      {"granted", true, false, false, true, true},
      {"denied, request grants", false, true, false, false, true},
      {"denied, request refuses", false, false, false, false, false},
      {"undetermined, no request call", std::nullopt, std::nullopt, false, std::nullopt, true},
      {"denied, no request call", false, std::nullopt, false, false, false},
      {"failing calls", true, true, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    testing::FakePermissionPort port;
    port.listen_preflight = c.listen_preflight;
    port.listen_request = c.listen_request;
    port.listen_fails = c.listen_fails;
    EXPECT_EQ(listen_access_is_granted(port), c.granted) << c.name;
    EXPECT_EQ(request_listen_access(port), c.request_listen) << c.name;
  }
}

TEST(InputPermissions, PostAccessAndAccessibility) {
  using Answer = std::optional<bool>;
  struct Case {
    Answer preflight, request;
    bool fails;
    bool expected;
  };
  // Same rule as for listening: with neither call present the result is true. In the last row the
  // failure flag makes both calls throw, so the scripted true request does not count.
  const Case post_cases[] = {{true, false, false, true},
                             {std::nullopt, std::nullopt, false, true},
                             {false, true, false, true},
                             {false, false, false, false},
                             {false, true, true, false}};
  for (const auto& c : post_cases) {
    testing::FakePermissionPort port;
    port.post_preflight = c.preflight;
    port.post_request = c.request;
    port.post_fails = c.fails;
    EXPECT_EQ(request_post_access(port), c.expected);
  }

  struct AxCase {
    Answer trusted, prompted;
    bool fails, prompt;
    bool is_trusted, request;
    bool asked_prompt;
  };
  // Accessibility is stricter: a missing call counts as not trusted. The prompt is used when it is
  // allowed and trust is not already there, so the first two rows skip it for different reasons.
  // In the last row the first call throws, the prompt is still tried and throws too, and the
  // result is false.
  const AxCase ax_cases[] = {
      {true, false, false, true, true, true, false},
      {false, true, false, false, false, false, false},
      {false, true, false, true, false, true, true},
      {std::nullopt, std::nullopt, false, true, false, false, true},
      {true, true, true, true, false, false, true},
  };
  for (const auto& c : ax_cases) {
    testing::FakePermissionPort port;
    port.trusted = c.trusted;
    port.trusted_prompt = c.prompted;
    port.trusted_fails = c.fails;
    EXPECT_EQ(is_accessibility_trusted(port), c.is_trusted);
    EXPECT_EQ(request_accessibility(c.prompt, port), c.request);
    const bool asked =
        std::find(port.calls.begin(), port.calls.end(), "prompt") != port.calls.end();
    EXPECT_EQ(asked, c.asked_prompt);
  }
}

TEST(InputPermissions, RequestAllAsksInOrderWithThePrompt) {
  testing::FakePermissionPort port;
  // Each answer is no, so each permission runs on to its request, and a refusal does not keep the
  // next one from being asked.
  port.listen_preflight = false;
  port.listen_request = false;
  port.post_preflight = false;
  port.post_request = false;
  port.trusted = false;
  port.trusted_prompt = false;
  request_input_permissions(port);
  EXPECT_EQ(port.calls,
            (std::vector<std::string>{"preflight-listen", "request-listen", "preflight-post",
                                      "request-post", "trusted", "prompt"}));
}

// No port is passed, so the default one answers. Its results match the rows above for missing
// calls: unknown for the query, true for both requests, and false for accessibility even with the
// prompt allowed.
TEST(InputPermissions, OffMacOSNothingIsAvailable) {
  EXPECT_EQ(listen_access_is_granted(), std::nullopt);
  EXPECT_TRUE(request_listen_access());
  EXPECT_TRUE(request_post_access());
  EXPECT_FALSE(is_accessibility_trusted());
  EXPECT_FALSE(request_accessibility(true));
}

}  // namespace
}  // namespace sonavel
