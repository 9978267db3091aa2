/*
 * Exercises the Linux platform table and what is built from it: the check and device-list reports,
 * the choice of windowing system for each part, the controller's wiring and the uninstall card.
 * The table tests share a fixture that hides Wayland and skips without an X display. From there a
 * test brings a compositor back, either as a listening Unix socket or as a fake record placed in a
 * copy of the table, then surveys the parts to see which system serves them. Environment changes
 * must come before the call that reads the platform.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <string>

#include "app/check_report.h"
#include "app/platform.h"
#include "app/platform_parts.h"
#include "insert/fakes.h"
#include "runtime/late_main_loop.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The real reports on this machine: whatever devices exist, they run, print their fixed
// lines and let no audio back-end chatter through to the terminal.
TEST(SystemReportsTest, RunHereQuietly) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Platform& platform = this_platform();
  int check_status = run_check(check_environment(platform), std::cout);
  int list_status = list_devices(platform.shared.audio_devices().get(), "", std::cout, std::cerr);
  // Both captures end before the first expectation, so a failure message reaches the real terminal
  // instead of the captured text.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can only match at index 0, so this is a prefix test on the
  // whole report.
  EXPECT_EQ(out.rfind("macOS: not detected\nbuild: Sonavel 1.2.0", 0), 0u) << out;
  EXPECT_NE(out.find("\nPortAudio: 19."), std::string::npos) << out;
  EXPECT_NE(out.find("\nBoost.Beast: 1."), std::string::npos) << out;
  EXPECT_NE(out.find("\nTk: available (Tk 8.6"), std::string::npos) << out;
  EXPECT_NE(out.find("\noverlay: Tk\nplatform: Linux ("), std::string::npos) << out;
  // The newline before each label ties it to the start of a line; the values after it depend on
  // the machine.
  for (const char* part : {"\ncapsule: ", "\nhotkey: ", "\ninsertion: ", "\ndestination: "})
    EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
  EXPECT_NE(out.find("\nOPENAI_API_KEY: "), std::string::npos) << out;
  // Either status is accepted because the outcome of the check depends on what this machine has.
  EXPECT_TRUE(check_status == 0 || check_status == 1);
  EXPECT_EQ(list_status, 0);
  EXPECT_EQ(err, "");
}

// The Linux table against the shared X server, with no Wayland compositor in reach.
class LinuxTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. Skipping here keeps the test bodies from running, so they
    // can build a std::string from getenv("DISPLAY") without a null check.
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY";
  }

  // Indexes the surveyed choices by part name. Two choices for one part would collapse into the
  // later one, which the size check in the first test would notice.
  std::map<std::string, PartChoice> survey(const Platform& platform) {
    std::map<std::string, PartChoice> by_part;
    for (PartChoice& choice : survey_parts(platform)) by_part[choice.part] = choice;
    return by_part;
  }

  // The directories are declared before the environment overrides because the initializers below
  // read their paths; destruction runs in reverse, so the overrides go first.
  TempDir runtime_dir_;
  TempDir data_;
  ScopedEnv wayland_display_{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv wayland_socket_{"WAYLAND_SOCKET", std::nullopt};
  // An empty runtime directory matters even with WAYLAND_DISPLAY unset, since a Wayland client
  // then tries the default socket name in this directory.
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_dir_.path().string()};
  ScopedEnv data_env_{"BRIMBLE_DICTATION_DATA", data_.path().string()};
};

TEST_F(LinuxTableTest, WithoutAWaylandSocketX11ServesEveryPart) {
  const Platform& platform = this_platform();
  // Fatal, because the next lines index both entries.
  ASSERT_EQ(platform.windowing.size(), 2u);
  EXPECT_EQ(platform.windowing[0].name, "Wayland");
  EXPECT_EQ(platform.windowing[1].name, "X11");
  EXPECT_EQ(platform_summary(platform), "Linux (X11 " + std::string(std::getenv("DISPLAY")) + ")");

  auto parts = survey(platform);
  // The lookups by name below use operator[], which would insert an empty choice for a missing
  // part, so the count is settled first.
  ASSERT_EQ(parts.size(), 4u);
  for (const auto& [part, choice] : parts) EXPECT_EQ(choice.system, "X11") << part;
  EXPECT_EQ(parts["capsule"].route, "Tk window on X11");
  EXPECT_EQ(parts["hotkey"].route, "XInput2 raw key events on X11");
  EXPECT_NE(parts["insertion"].route.find("X11 clipboard + XTest"), std::string::npos);
  EXPECT_EQ(parts["destination"].route, "focused X11 window");
}

// A compositor's socket answers, but the Wayland record has no routes of its own yet: the
// session is named and X11 (Xwayland) still serves every part.
TEST_F(LinuxTableTest, UnderAWaylandSessionX11StillServesThePartsWaylandLacks) {
  // Nothing calls accept: the kernel completes a connection as soon as it sits in the listen
  // queue, which is enough for a compositor that merely answers.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (runtime_dir_.path() / "wayland-test").string();
  // string::copy writes no terminator. The zeroed struct and the limit of one byte less than the
  // array keep the path null-terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // A bare socket name is resolved against XDG_RUNTIME_DIR, which the fixture points at the
  // directory holding this socket.
  ScopedEnv wayland{"WAYLAND_DISPLAY", "wayland-test"};

  const Platform& platform = this_platform();
  EXPECT_EQ(platform_summary(platform),
            "Linux (Wayland wayland-test, X11 " + std::string(std::getenv("DISPLAY")) + ")");
  for (const auto& [part, choice] : survey(platform)) EXPECT_EQ(choice.system, "X11") << part;
  ::close(listener);
}

// A Wayland record that opens the hotkey and insertion, and refuses the destination.
struct FakeWayland {
  // Shared pointers let the openers hold the same fakes as the test, so the listen count stays
  // readable after the record has been copied into a table.
  std::shared_ptr<FakePasteboard> clipboard = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakeKeystrokes> keys = std::make_shared<FakeKeystrokes>();
  std::shared_ptr<std::atomic<int>> listens = std::make_shared<std::atomic<int>>(0);

  WindowingSystem record() const {
    WindowingSystem wayland;
    wayland.name = "Wayland";
    wayland.session = [] { return std::optional<std::string>("wayland-test"); };
    wayland.open_hotkey = [listens = listens]() -> Opened<KeyRoute> {
      auto route = std::make_shared<KeyRoute>();
      // Counts the attempt and hands back no listener; reaching this route is what the test needs
      // to see.
      route->listen = [listens](KeyboardListenerCallbacks) -> std::unique_ptr<KeyboardListener> {
        ++*listens;
        return nullptr;
      };
      return {route, "compositor keys", {}};
    };
    wayland.open_insertion = [clipboard = clipboard, keys = keys](MainLoop&) {
      return Opened<InsertionRoute>{
          std::make_shared<InsertionRoute>(InsertionRoute{clipboard, keys}),
          "compositor clipboard",
          {}};
    };
    // A null route with a reason is a refusal, so the survey moves on to X11. The capsule opener
    // is left unset, and X11 serves that part too.
    wayland.open_destination = [] {
      return Opened<DestinationPlatform>{nullptr, {}, "no window list"};
    };
    return wayland;
  }
};

TEST_F(LinuxTableTest, AWaylandEntryThatOpensServesItsPartsAndX11TheRest) {
  FakeWayland fake;
  // A copy, unlike the references in the other tests, so replacing entry 0 does not touch the
  // shared table.
  Platform platform = this_platform();
  platform.windowing[0] = fake.record();
  EXPECT_EQ(platform_summary(platform),
            "Linux (Wayland wayland-test, X11 " + std::string(std::getenv("DISPLAY")) + ")");

  auto parts = survey(platform);
  EXPECT_EQ(parts["hotkey"].system, "Wayland");
  EXPECT_EQ(parts["hotkey"].route, "compositor keys");
  EXPECT_EQ(parts["insertion"].system, "Wayland");
  EXPECT_NE(parts["insertion"].route.find("compositor clipboard"), std::string::npos);
  EXPECT_EQ(parts["capsule"].system, "X11");
  EXPECT_EQ(parts["destination"].system, "X11");

  // The controller is made of the same choices: the log names them, and the hotkey listens
  // through the Wayland route.
  LateMainLoop late;
  ::testing::internal::CaptureStderr();
  DictationAppParts controller = controller_parts(platform, late, DictationConfig{}, "F13");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("] hotkey: compositor keys\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] insertion: compositor clipboard\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] destination: focused X11 window\n"), std::string::npos) << log;
  auto listener = controller.make_hotkey_listener(HotkeyRequest{"f13", [] {}, [] {}, false});
  listener->start(0, [] {});
  listener->stop();
  EXPECT_GE(fake.listens->load(), 1);
}

}  // namespace
}  // namespace sonavel

namespace sonavel {
namespace {

// The uninstall card says which of the user's files stayed in a data folder they chose.
TEST(LinuxUninstallCard, NamesTheFilesThatWereKept) {
  UninstallResult result;
  result.login_removed = result.data_removed = result.app_removed = true;
  // Seven names: the card spells out the first five and counts the rest, 7 - 5 = 2.
  result.kept_files = {"a.odt", "b.pdf", "c", "d", "e", "f", "g"};
  const std::string body = this_platform().values.uninstall_result_card(result).body;
  EXPECT_NE(
      body.find("they were kept, and the folder with them: a.odt, b.pdf, c, d, e and 2 more."),
      std::string::npos)
      << body;
  // With nothing kept, the word itself must be gone from the card, not just the list of names.
  result.kept_files.clear();
  EXPECT_EQ(this_platform().values.uninstall_result_card(result).body.find("kept"),
            std::string::npos);
}

}  // namespace
}  // namespace sonavel
