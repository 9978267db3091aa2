// The update cards, the menu item's flows and quiet checks, and the program's start-up check
// of the minimum version against a local HTTPS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/product.h"
#include "distribution/program_updates.h"
#include "distribution/update_cards.h"
#include "distribution/update_menu.h"
#include "runtime/plain_main_loop.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

// Answers cards with scripted actions and remembers what was shown.
struct ScriptedCards {
  std::vector<CardSpec> shown;
  std::vector<std::string> answers;  // in order; the dismiss id once they run out
  bool available = true;

  // The lambda holds this, so the struct must stay in place and outlive whoever keeps the runner.
  // Because answers and available are read at each call, a test can change them between cards.
  CardRunner runner() {
    return [this](const CardSpec& card_spec) -> std::optional<CardResult> {
      if (!available) return std::nullopt;
      shown.push_back(card_spec);
      // An empty list answers like a user who closes the card: the reply is that card's own
      // dismiss id, such as later, quit or ok.
      if (answers.empty()) return CardResult{card_spec.dismiss_id};
      std::string action = answers.front();
      answers.erase(answers.begin());
      return CardResult{action};
    };
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& c : shown) out.push_back(c.title);
    return out;
  }
};

// Against the running 1.2.0, version 1.3 is newer and the minimum 1.0 is already met, so the menu
// tests see this release offered but not forced.
const LatestRelease kRelease{"1.3", "https://sonavel.example/Sonavel.dmg", "1.0"};

TEST(UpdateCardsTest, CardsCarryTheirTextsActionsAndDismissIds) {
  CardSpec available = update_available_card(kRelease, "1.2.0", UpdateTexts{});
  EXPECT_EQ(available.title, "Sonavel 1.3 is available");
  EXPECT_EQ(available.body,
            "This Mac is on 1.2.0. Sonavel will download and open the installer. Drag the new app "
            "onto Applications, then reopen it.");
  EXPECT_EQ(available.dismiss_id, "later");
  ASSERT_EQ(available.actions.size(), 2u);
  EXPECT_EQ(
      available.actions[0].id + "/" + available.actions[0].title + "/" + available.actions[0].role,
      "later/Later/secondary");
  EXPECT_EQ(
      available.actions[1].id + "/" + available.actions[1].title + "/" + available.actions[1].role,
      "update/Update/primary");
  EXPECT_EQ(update_available_card(kRelease, "1.2.0", browser_update_texts()).body,
            "This computer is on 1.2.0. Update opens the installation guide in your browser.");

  CardSpec required = required_update_card(kRelease, "1.2.0");
  EXPECT_EQ(required.title, "Sonavel must be updated");
  EXPECT_EQ(required.body,
            "Version 1.2.0 is no longer supported. Install 1.3 to continue using Sonavel.");
  EXPECT_EQ(required.dismiss_id, "quit");
  ASSERT_EQ(required.actions.size(), 2u);
  EXPECT_EQ(required.actions[0].title, "Quit");
  EXPECT_EQ(required.actions[1].title, "Download Update");
  EXPECT_EQ(required.actions[1].role, "primary");

  ScriptedCards cards;
  UpdateCards update_cards(cards.runner(), "1.2.0");
  update_cards.show_up_to_date();
  update_cards.show_update_ready();
  update_cards.show_update_failed("Could not check for updates.");
  ASSERT_EQ(cards.shown.size(), 3u);
  EXPECT_EQ(cards.titles(), (std::vector<std::string>{"Sonavel is up to date", "Installer is open",
                                                      "Could not update"}));
  EXPECT_EQ(cards.shown[0].body, "This Mac is on 1.2.0.");
  EXPECT_EQ(cards.shown[1].body, "Drag Sonavel onto Applications, then reopen the app.");
  EXPECT_EQ(cards.shown[2].body, "Could not check for updates.");
  EXPECT_EQ(cards.shown[2].actions.at(0).title, "OK");
  EXPECT_EQ(cards.shown[2].dismiss_id, "ok");
}

// Drives handle_required_update() through the replies: only download calls the opener, and an
// UpdateError thrown by the opener becomes a second card instead of reaching the caller.
TEST(UpdateCardsTest, RequiredUpdateOpensTheDownloadOrExplainsWhyNot) {
  ScriptedCards cards;
  UpdateCards update_cards(cards.runner(), "1.2.0");
  int opened = 0;
  auto open = [&](const LatestRelease& release) {
    EXPECT_EQ(release, kRelease);
    ++opened;
  };
  update_cards.handle_required_update(kRelease, open);  // closed: counts as Quit
  cards.answers = {"quit"};
  update_cards.handle_required_update(kRelease, open);
  EXPECT_EQ(opened, 0);
  cards.answers = {"download"};
  update_cards.handle_required_update(kRelease, open);
  EXPECT_EQ(opened, 1);

  cards.shown.clear();
  cards.answers = {"download"};
  // The only scripted answer goes to the required card; the explanation that follows finds the
  // list empty and is dismissed. The text of the thrown error does not appear in its body.
  update_cards.handle_required_update(
      kRelease, [](const LatestRelease&) { throw UpdateError("no browser"); });
  ASSERT_EQ(cards.shown.size(), 2u);
  EXPECT_EQ(cards.shown[1].title, "Could not open the update");
  EXPECT_EQ(cards.shown[1].body, "Download the latest Sonavel from " + site_host_name() + ".");

  // Without a window system nothing is shown and nothing is opened.
  cards.available = false;
  cards.shown.clear();
  update_cards.handle_required_update(kRelease, open);
  EXPECT_FALSE(update_cards.confirm_update(kRelease));
  EXPECT_EQ(opened, 1);
}

// The menu item over a real main loop; the check and install are scripted and may block.
class UpdateMenuTest : public ::testing::Test {
 protected:
  // The ports read the fixture's fields when they run, not when they are built, so a test may
  // change check_result, check_error or install_error after this call.
  void make_menu() {
    cards_ = std::make_shared<UpdateCards>(shown.runner(), "1.2.0");
    UpdateMenuPorts ports;
    ports.check = [this]() -> std::optional<LatestRelease> {
      // Counted before the wait, so a held check already shows in checks. A check stuck at the
      // gate can only be freed by another thread calling release_check().
      ++checks;
      std::unique_lock lock(mutex_);
      gate_.wait(lock, [&] { return open_; });
      if (check_error) throw UpdateError("offline");
      return check_result;
    };
    ports.is_required = [](const LatestRelease& r) {
      // A minimum of 1.3 is above the running 1.2.0 and makes the release required; a minimum of
      // 1.0 does not.
      return is_newer_version(r.minimum_version, "1.2.0");
    };
    ports.install = [this](const LatestRelease& r) {
      // Noted before the possible throw, so installed lists attempts, failed ones included.
      installed.push_back(r.version);
      if (install_error) throw UpdateError("disk full");
    };
    ports.on_required = [this](const LatestRelease& r) { required.push_back(r.version); };
    // Keeps each title in passing, since a short-lived one such as Downloading… may be gone by the
    // time a test looks. It goes through menu, so it must not run before make_unique has returned
    // and menu is set.
    ports.on_title_changed = [this] { titles.push_back(menu->title()); };
    // Short enough for several quiet checks within one test. The tests that skip start() count
    // their checks exactly and rely on no timed check running.
    ports.first_check_delay = 0.01;
    ports.check_interval = 0.05;
    menu = std::make_unique<UpdateMenu>(loop, cards_, std::move(ports));
  }
  void TearDown() override {
    // The gate is opened first, because a check still waiting there could not finish while the
    // menu is being stopped.
    release_check();
    if (menu) menu->stop();
  }
  void hold_check() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void release_check() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    gate_.notify_all();
  }
  // The test has to run the main loop itself, so this alternates turns of 2 ms with the condition.
  // The deadline of 10 s turns a hang into a failed assertion.
  bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) loop.run_for(2ms);
    return done();
  }

  // Members are destroyed in reverse order: loop, shown and cards_ outlive menu, but the gate's
  // mutex and condition variable, declared after it, go first. No check may still be using them by
  // then, so TearDown() has to end the menu's work.
  PlainMainLoop loop;
  ScriptedCards shown;
  std::shared_ptr<UpdateCards> cards_;
  std::unique_ptr<UpdateMenu> menu;
  std::atomic<int> checks{0};
  std::optional<LatestRelease> check_result;
  bool check_error = false;
  bool install_error = false;
  std::vector<std::string> installed, required, titles;

 private:
  std::mutex mutex_;
  std::condition_variable gate_;
  bool open_ = true;
};

TEST_F(UpdateMenuTest, QuietChecksRunOnTheirTimersAndSetTheTitle) {
  check_result = kRelease;
  make_menu();
  EXPECT_EQ(menu->title(), "Check for Updates…");
  menu->start();
  ASSERT_TRUE(pump_until([&] { return menu->known_release().has_value(); }));
  EXPECT_EQ(menu->title(), "Update Available…");
  EXPECT_TRUE(shown.shown.empty());  // quiet: no card
  // Then again on the interval; a failure keeps what was known, silently.
  check_error = true;
  // The counter rises when a check begins, not when its failure has been dealt with. Hence the
  // wait for two more, for instance from 1 to 3, and the extra 20 ms of loop time before the title
  // is read.
  int before = checks.load();
  ASSERT_TRUE(pump_until([&] { return checks.load() >= before + 2; }));
  loop.run_for(20ms);
  EXPECT_EQ(menu->title(), "Update Available…");
  EXPECT_TRUE(shown.shown.empty());
  EXPECT_TRUE(required.empty());
}

TEST_F(UpdateMenuTest, QuietCheckHandsOnARequiredRelease) {
  // 1.4 is newer than 1.2.0, but so is its minimum 1.3, so is_required holds and the release goes
  // to on_required.
  check_result = LatestRelease{"1.4", kRelease.url, "1.3"};
  make_menu();
  menu->start();
  ASSERT_TRUE(pump_until([&] { return !required.empty(); }));
  EXPECT_EQ(required.front(), "1.4");
}

TEST_F(UpdateMenuTest, MenuCheckShowsCheckingThenItsOutcome) {
  make_menu();
  // With the gate open the check could finish before the title is read; holding it keeps the menu
  // busy for the next lines.
  hold_check();
  menu->activate();
  EXPECT_EQ(menu->title(), "Checking…");
  EXPECT_FALSE(menu->enabled());
  menu->activate();  // ignored while busy
  release_check();
  ASSERT_TRUE(pump_until([&] { return !shown.shown.empty(); }));
  EXPECT_EQ(checks.load(), 1);
  EXPECT_EQ(shown.titles(), std::vector<std::string>{"Sonavel is up to date"});
  EXPECT_EQ(menu->title(), "Check for Updates…");
  EXPECT_TRUE(menu->enabled());

  check_error = true;
  menu->activate();
  ASSERT_TRUE(pump_until([&] { return shown.shown.size() == 2; }));
  EXPECT_EQ(shown.shown[1].title, "Could not update");
  EXPECT_EQ(shown.shown[1].body, "Could not check for updates.");
}

TEST_F(UpdateMenuTest, NewerReleaseIsOfferedDownloadedAndReported) {
  check_result = kRelease;
  make_menu();
  shown.answers = {"update", "ok"};
  menu->activate();
  ASSERT_TRUE(pump_until([&] { return shown.shown.size() == 2; }));
  EXPECT_EQ(shown.titles(),
            (std::vector<std::string>{"Sonavel 1.3 is available", "Installer is open"}));
  EXPECT_EQ(installed, std::vector<std::string>{"1.3"});
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Downloading…"), titles.end());
  EXPECT_EQ(menu->title(), "Update Available…");

  // Known now: offered at once without another check; a failed download says so.
  install_error = true;
  shown.answers = {"update"};
  int before = checks.load();
  menu->activate();
  // Two cards join the earlier two: the offer, answered with update, and the failure, which finds
  // no answer left and is dismissed.
  ASSERT_TRUE(pump_until([&] { return shown.shown.size() == 4; }));
  EXPECT_EQ(checks.load(), before);
  EXPECT_EQ(shown.shown[3].body, "Could not download the update.");

  // "Later" installs nothing.
  menu->activate();
  loop.run_for(20ms);
  EXPECT_EQ(installed.size(), 2u);
}

TEST_F(UpdateMenuTest, MenuCheckHandsOnARequiredReleaseWithoutOffering) {
  check_result = LatestRelease{"1.4", kRelease.url, "1.3"};
  make_menu();
  menu->activate();
  ASSERT_TRUE(pump_until([&] { return !required.empty(); }));
  EXPECT_TRUE(shown.shown.empty());
}

// The program's updates against a local feed: the start-up check hands a required release
// to the main loop, also from the cache when the feed is down.
class ProgramUpdatesTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProgramUpdates> make(const std::string& feed, UpdateLimits limits = {}) {
    ProgramUpdatesSettings settings;
    // The null transport still leads to real requests, which server_ records. Downloads are
    // confined to its /dl/ path, and data_ is shared by the instances made in one test, so a
    // cached answer passes from one to the next.
    settings.service = UpdateSettings{nullptr, data_.path(), "1.2.0",
                                      std::vector<std::string>{server_.url("/dl/")}, limits};
    settings.run_card = cards_.runner();
    settings.open = [this](const std::vector<std::string>& argv) {
      opened_.push_back(argv);
      return OpenCommandResult{true, 0, "", "", ""};
    };
    settings.required_feed_url = feed;
    settings.first_check_delay = 3600;  // the quiet checks stay out of these tests
    // The settings' lambdas point into the fixture, so the returned object must be gone before the
    // fixture is; the tests hold it in a local.
    return std::make_unique<ProgramUpdates>(loop_, std::move(settings));
  }
  std::string feed(const std::string& version, const std::string& minimum,
                   const std::string& linux_url = "") {
    // Plain concatenation without JSON escaping: the arguments must not contain quotes or
    // backslashes.
    return R"({"version": ")" + version + R"(", "url": ")" + server_.url("/dl/Sonavel.dmg") +
           R"(", "minimum_version": ")" + minimum + R"(", "linux_url": ")" + linux_url + R"("})";
  }
  bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) loop_.run_for(2ms);
    return done();
  }

  testing::HttpsTestServer server_;
  testing::TempDir data_;
  PlainMainLoop loop_;
  ScriptedCards cards_;
  std::vector<std::vector<std::string>> opened_;
};

TEST_F(ProgramUpdatesTest, RequiredReleaseFromTheFeedAndThenFromTheCacheWhenOffline) {
  const std::string package = server_.url("/dl/sonavel_1.3_amd64.deb");
  server_.script({200, feed("1.3", "1.3", package)});
  std::vector<RequiredRelease> found;
  auto updates = make(server_.url("/latest.json"));
  updates->start(true, [&](const RequiredRelease& r) { found.push_back(r); });
  ASSERT_TRUE(pump_until([&] { return !found.empty(); }));
  EXPECT_EQ(found[0].minimum_version, "1.3");
  updates->stop();

  // The server is gone: the cached answer still refuses this version.
  std::string down = "https://127.0.0.1:1/latest.json";
  found.clear();
  auto offline = make(down);
  // server_ is in fact still running; only the address differs. The release can therefore come
  // only from the copy the first instance left in data_.
  offline->start(true, [&](const RequiredRelease& r) { found.push_back(r); });
  ASSERT_TRUE(pump_until([&] { return !found.empty(); }));
  EXPECT_EQ(found[0].version, "1.3");

  // Presenting it on Linux: the browser gets the Linux download the feed names, never the
  // disk image, and the card says so.
  cards_.answers = {"download"};
  offline->present_required(found[0]);
  ASSERT_EQ(cards_.shown.size(), 1u);
  EXPECT_EQ(cards_.shown[0].title, "Sonavel must be updated");
  EXPECT_THAT(cards_.shown[0].body,
              ::testing::EndsWith(" Open in Browser shows the Linux download."));
  EXPECT_EQ(cards_.shown[0].actions.at(1).title, "Open in Browser");
  ASSERT_EQ(opened_.size(), 1u);
  // The address is an argument of its own, and it is the package the feed named, which came back
  // intact from the cache.
  EXPECT_EQ(opened_[0], (std::vector<std::string>{"xdg-open", package}));
}

// Where Linux sends the browser for a release whose feed names no Linux download.
TEST(LinuxReleasePage, TheReleasesPageOrTheInstallationGuideNeverTheDiskImage) {
  // The expected address follows from the disk image's: under a release download path the tag
  // v9.9.0 is reused for the release's page, but when that path stops before a tag, or the host is
  // another, the guide is used. A Linux address in the release, as in the last row, wins over
  // both.
  struct Case {
    LatestRelease release;
    std::string url, description;
  } const cases[] = {
      {{"9.9.0", "https://github.com/quorvin/sonavel/releases/download/v9.9.0/Sonavel-9.9.0.dmg",
        "1.0"},
       "https://github.com/quorvin/sonavel/releases/tag/v9.9.0",
       "the release’s page"},
      {{"9.9.0", "https://sonavel.example/Sonavel-9.9.0.dmg", "1.0"},
       guide_url("install"),
       "the installation guide"},
      {{"9.9.0", "https://github.com/quorvin/sonavel/releases/download/", "1.0"},
       guide_url("install"),
       "the installation guide"},
      {{"9.9.0", "https://sonavel.example/Sonavel-9.9.0.dmg", "1.0",
        "https://sonavel.example/sonavel_9.9.0_amd64.deb"},
       "https://sonavel.example/sonavel_9.9.0_amd64.deb",
       "the Linux download"},
  };
  for (const Case& c : cases) {
    const ReleasePage page = linux_release_page(c.release);
    EXPECT_EQ(page.url, c.url) << c.release.url;
    EXPECT_EQ(page.description, c.description) << c.release.url;
    EXPECT_EQ(update_available_card(c.release, "1.2.0", browser_update_texts()).body,
              "This computer is on 1.2.0. Update opens " + c.description + " in your browser.");
  }
}

TEST_F(ProgramUpdatesTest, NoRequiredCheckInADevelopmentRunAndStopEndsAStalledCheck) {
  bool called = false;
  auto updates = make(server_.url("/latest.json"));
  updates->start(false, [&](const RequiredRelease&) { called = true; });
  // Gives an unwanted check 200 ms to show itself; the empty request list then shows that none was
  // sent, not merely that its result was ignored.
  loop_.run_for(200ms);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server_.requests().empty());
  updates->stop();

  // A feed that never answers within a long time-out: stop() does not wait for it.
  UpdateLimits patient;
  // Both this time-out of 120 s and the answer's delay of 100 s lie above the 60 s bound below, so
  // neither can end the wait in time; stop() has to cut the request off.
  patient.feed_timeout_seconds = 120;
  server_.script({200, feed("1.3", "1.3"), "application/json", 100s});
  auto stalled = make(server_.url("/latest.json"), patient);
  stalled->start(true, [&](const RequiredRelease&) { called = true; });
  // Waits for the request to arrive, so stop() meets a check under way and not one yet to begin.
  ASSERT_TRUE(pump_until([&] { return !server_.requests().empty(); }));
  auto before = std::chrono::steady_clock::now();
  stalled->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);  // far below the time-out
  loop_.run_for(50ms);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace sonavel
