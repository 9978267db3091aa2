/*
 * Drives an Overlay through a fake surface and a loop advanced by hand, so that timing, drawing,
 * dragging, menus, saving and closing can be checked without a display or real waiting. A position
 * file has to be written before the overlay is built, because it is read during construction.
 * Posted statuses and levels wait in a queue until a frame runs, so tests advance the loop before
 * looking at the result. User input enters through the surface's event handlers, and the outcome
 * is read back from the surface, the overlay's model and the position file.
 */
#include "overlay/overlay.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/dictation_config.h"
#include "overlay/fakes.h"
#include "overlay/glow.h"

namespace sonavel {
namespace {

using testing_support::FakeSurface;
using testing_support::ManualMainLoop;

// Seconds per frame as the tests count them; 30 frames are 0.99 s, just under one second.
constexpr double kFrame = 0.033;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("sonavel-overlay-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The polish mode and clean language are set through free functions and outlive an overlay, so
    // each test starts from the same known values.
    set_polish_mode(PolishMode::standard, false);
    set_clean_language(true, false);
  }
  void TearDown() override {
    // The overlay goes first: it refers to loop_, and its callbacks capture this fixture. surface_
    // dangles from here on.
    overlay_.reset();
    // Writers installed by a test may capture its local variables, which no longer exist by now.
    install_polish_preference_writers({});
    std::filesystem::remove_all(dir_);
  }

  OverlayOptions options() {
    OverlayOptions o;
    o.position_file = dir_ / "position.json";
    o.on_close = [this] { ++closes_; };
    // The overlay reads the same clock that frames() advances, so its deadlines and the loop's
    // timers agree.
    o.clock = [this] { return loop_.now(); };
    // Off by default; the tests that raise a signal turn it on before calling make().
    o.handle_signals = false;
    return o;
  }
  // Builds the overlay and keeps a raw pointer to its surface, taken before ownership moves away;
  // the pointer is good only while overlay_ lives. If an overlay already exists, the new one is
  // constructed before the old one is destroyed, so tests that need the old one gone first call
  // overlay_.reset().
  Overlay& make(OverlayOptions o) {
    auto surface = std::make_unique<FakeSurface>();
    surface_ = surface.get();
    overlay_ = std::make_unique<Overlay>(std::move(o), loop_, std::move(surface));
    return *overlay_;
  }
  Overlay& make() { return make(options()); }

  void write_position(const std::string& text) {
    std::ofstream(dir_ / "position.json", std::ios::binary) << text;
  }
  // Returns an empty string when there is no file, which the tests read as "nothing was saved".
  std::string position_text() {
    std::ifstream in(dir_ / "position.json", std::ios::binary);
    if (!in) return "";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void frames(int n) { loop_.advance(n * kFrame); }

  std::filesystem::path dir_;
  ManualMainLoop loop_;
  FakeSurface* surface_ = nullptr;
  std::unique_ptr<Overlay> overlay_;
  int closes_ = 0;
};

TEST_F(OverlayTest, StartsAtTheDefaultPlaceAndShowsItself) {
  Overlay& overlay = make();
  EXPECT_EQ(overlay.state(), "ready");
  EXPECT_EQ(overlay.model().listening_style, ListeningLook::alien);
  EXPECT_EQ(surface_->shows, 1);
  EXPECT_EQ(surface_->frames, 1);  // drawn once before it is shown
  // Centred, a 36-point capsule 54 points above the bottom of the 1280 x 800 screen.
  EXPECT_EQ(surface_->geometry.width, 36);
  // Half of 1280 is 640, and half the capsule's width is 18: 640 - 18 = 622.
  EXPECT_EQ(surface_->geometry.x, 622);
  EXPECT_EQ(surface_->geometry.y, 800 - 54 - 36);
  EXPECT_EQ(position_text(), "");  // nothing written without a reason
}

TEST_F(OverlayTest, LoadsThePositionAndAnExplicitLookIsSavedWithIt) {
  write_position(R"({"center_x": 100.5, "center_y": 200, "listening_style": "lens"})");
  make();
  EXPECT_EQ(overlay_->model().listening_style, ListeningLook::anamorphic);
  EXPECT_EQ(surface_->geometry.x, 82);  // round(100.5 - 18) halves to even
  // The first overlay must be gone before the second one reads and rewrites the same file.
  overlay_.reset();

  OverlayOptions o = options();
  // A look given in the options wins over the "lens" in the file and is written back during
  // construction, without a drag or menu choice. The centre from the file is kept, with 200 now
  // written as 200.0.
  o.listening_style = ListeningLook::glow;
  make(o);
  EXPECT_EQ(overlay_->model().listening_style, ListeningLook::glow);
  EXPECT_EQ(position_text(),
            R"({"center_x": 100.5, "center_y": 200.0, "listening_style": "glow"})");
}

TEST_F(OverlayTest, StatusPostedFromAWorkerBeforeTheFirstFrameShowsAtTheFirstFrame) {
  Overlay& overlay = make();
  std::thread worker([&] { overlay.post_status(StatusState::listening, "Listening"); });
  worker.join();
  // The join proves that the post has been made, yet the state is unchanged: posting only queues,
  // and the frame on the main thread applies it.
  EXPECT_EQ(overlay.state(), "ready");
  frames(1);
  EXPECT_EQ(overlay.state(), "listening");
}

// Each case is a timeline in seconds. A warning or error holds for five seconds and then gives way
// to ready, or to the last status held back meanwhile; some statuses, such as listening, replace
// it at once. In the second case the warning posted at 3 s moves the end from 5 to 8, so 7.8 still
// shows "two" and 8.2 shows ready. The checks keep 0.1 to 0.2 s away from the deadline because a
// status takes effect only when a frame drains the queue.
TEST_F(OverlayTest, TransientAlertsClearThemselves) {
  struct Post {
    double at;
    StatusState state;
    const char* message;
  };
  struct Check {
    double at;
    const char* state;
    const char* message;
  };
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::vector<Check> checks;
  } cases[] = {
      {"warning alone",
       {{0, StatusState::warning, "Polish failed"}},
       {{4.9, "warning", "Polish failed"}, {5.2, "ready", "Ready"}}},
      {"second warning restarts the five seconds",
       {{0, StatusState::warning, "one"}, {3, StatusState::warning, "two"}},
       {{7.8, "warning", "two"}, {8.2, "ready", "Ready"}}},
      {"another status cancels the clear",
       {{0, StatusState::warning, "one"}, {2, StatusState::listening, ""}},
       {{9, "listening", ""}}},
      {"connecting never clears",
       {{0, StatusState::connecting, "ignored"}},
       {{12, "connecting", "Preparing transcription…"}}},
      {"an error clears too",
       {{0, StatusState::error, "Odd state"}},
       {{1, "error", "Odd state"}, {5.2, "ready", "Ready"}}},
      {"ready in the same frame waits behind a warning",
       {{0, StatusState::warning, "Polish failed"}, {0, StatusState::ready, "Ready"}},
       {{4.9, "warning", "Polish failed"}, {5.2, "ready", "Ready"}}},
      {"the last status held back shows when the warning ends",
       {{0, StatusState::warning, "w"},
        {1, StatusState::finishing, "Confirming insertion…"},
        {2, StatusState::busy, "Still"}},
       {{4.9, "warning", "w"}, {5.2, "busy", "Still"}}},
      {"an error replaces a warning at once",
       {{0, StatusState::warning, "w"}, {1, StatusState::error, "e"}},
       {{1.1, "error", "e"}, {6.2, "ready", "Ready"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh loop per case restarts time at zero, which the absolute times in the table rely on.
    ManualMainLoop loop;
    OverlayOptions o = options();
    // options() ties the clock to the fixture's loop_, which never advances here, so it has to be
    // replaced by the local loop.
    o.clock = [&] { return loop.now(); };
    Overlay overlay(o, loop, std::make_unique<FakeSurface>());
    size_t next_post = 0;
    for (const auto& check : c.checks) {
      // Send the posts due up to this check, moving time to each one first, so that posts and
      // checks run in time order. Posts and checks must both be sorted by time.
      while (next_post < c.posts.size() && c.posts[next_post].at <= check.at) {
        loop.advance(c.posts[next_post].at - loop.now());
        overlay.post_status(c.posts[next_post].state, c.posts[next_post].message);
        ++next_post;
      }
      loop.advance(check.at - loop.now());
      EXPECT_EQ(overlay.state(), check.state) << "at " << check.at;
      EXPECT_EQ(overlay.model().message, check.message) << "at " << check.at;
    }
  }
}

TEST_F(OverlayTest, AlertsRaiseTheCapsuleAndItIsRaisedEveryTwoSeconds) {
  Overlay& overlay = make();
  frames(1);
  // Taken after the first frame, so raises during startup do not count.
  int before = surface_->raises;
  overlay.post_status(StatusState::error, "Broken");
  frames(1);
  EXPECT_EQ(surface_->raises, before + 1);
  overlay.post_status(StatusState::ready, "");
  // Just over two seconds, enough for exactly one periodic raise.
  loop_.advance(2.05);
  EXPECT_EQ(surface_->raises, before + 2);

  // Nothing raises the capsule over its own open menu.
  surface_->menu_is_open = true;
  overlay.post_status(StatusState::error, "Broken again");
  // Long enough for two periodic raises as well as the alert's own one; all are skipped. After the
  // menu closes only one more is expected, so skipped raises are not made up later.
  loop_.advance(4.1);
  EXPECT_EQ(surface_->raises, before + 2);
  surface_->menu_is_open = false;
  loop_.advance(2.05);
  EXPECT_EQ(surface_->raises, before + 3);
}

TEST_F(OverlayTest, OnlyTheLastLevelOfAFrameCounts) {
  Overlay& overlay = make();
  overlay.post_status(StatusState::listening, "");
  for (double level : {0.9, 0.1, 2.0, 0.5}) overlay.post_level(level);
  frames(1);
  // Of the four levels queued for this frame only 0.5 is used. The shown level starts at 0 and
  // moves 0.22 of the way to it, giving 0.11; averaging the levels or applying each in turn would
  // give another number.
  EXPECT_NEAR(overlay.model().level, 0.5 * 0.22, 1e-12);
  overlay.post_level(7);
  frames(1);
  // The same step towards 1 gives 0.11 + 0.22 * 0.89 = 0.3058, while an unclamped 7 would
  // overshoot 1.
  EXPECT_GT(overlay.model().level, 0.3);  // clamped to 1, not 7
  EXPECT_LT(overlay.model().level, 0.4);
}

TEST_F(OverlayTest, AlertPillGrowsAndPlacementPushesItInsideTheScreen) {
  write_position(R"({"center_x": 1270, "center_y": 400, "listening_style": "classic"})");
  Overlay& overlay = make();
  EXPECT_EQ(surface_->geometry.x, 1280 - 36);  // clamped at the first placement
  overlay.post_status(StatusState::connecting, "");
  // The pill grows over several frames, so give it about a second to reach full width.
  frames(30);
  EXPECT_EQ(surface_->geometry.width, 230);
  // The 230-point pill is pushed left until its right edge touches the screen's edge, which puts
  // its centre at 1280 - 115 = 1165. The shrunken capsule then stays around 1165 instead of
  // returning to 1270.
  EXPECT_EQ(surface_->geometry.x, 1280 - 230);
  overlay.post_status(StatusState::ready, "");
  frames(30);
  EXPECT_EQ(surface_->geometry.width, 36);
  EXPECT_NEAR(surface_->geometry.x, 1280 - 115 - 18, 1);  // the centre stays where it was pushed
  EXPECT_EQ(surface_->frame_size, (std::pair{36, 36}));
}

// The centre moves only when the user drags or clamping really moves the window, so alert
// pills coming and going leave the capsule where it was.
TEST_F(OverlayTest, AlertsComingAndGoingDoNotMoveTheCapsule) {
  // One even and one odd centre: halving a changing width produces half points, and a rounding
  // drift might show for only one of the two.
  for (int center_x : {622, 623}) {
    SCOPED_TRACE(center_x);
    write_position("{\"center_x\": " + std::to_string(center_x) +
                   ", \"center_y\": 400, \"listening_style\": \"classic\"}");
    Overlay& overlay = make();
    frames(1);
    const int x = surface_->geometry.x;
    for (int flip = 0; flip < 20; ++flip) {
      overlay.post_status(flip % 2 ? StatusState::connecting : StatusState::error, "Alert");
      frames(30);
      overlay.post_status(StatusState::ready, "Ready");
      // The 6.6 s here outlast the five seconds for which an error holds back the ready status, so
      // each flip ends with the small capsule again.
      frames(200);
    }
    EXPECT_EQ(surface_->geometry.x, x);
    EXPECT_EQ(overlay.center().x, center_x);
    overlay_.reset();
  }
}

TEST_F(OverlayTest, ScreenAreasAreCachedForTwoSeconds) {
  make();
  int after_start = surface_->screen_queries;
  frames(30);  // about one second
  EXPECT_EQ(surface_->screen_queries, after_start);
  // The total is now 70 frames or 2.31 s, past one two-second refresh but short of a second.
  frames(40);
  EXPECT_EQ(surface_->screen_queries, after_start + 1);
}

TEST_F(OverlayTest, DragGesture) {
  struct Case {
    const char* name;
    // Offsets from the press point, not from the previous move, so the last entry alone gives the
    // final displacement.
    std::vector<ScreenPoint> moves;
    bool menu_mid_drag;
    bool moved;
    bool saved;
  } cases[] = {
      {"wiggle within the tolerance is a click", {{5, 0}, {-5, 5}}, false, false, false},
      {"seven points starts the drag", {{7, 0}, {40, -30}}, false, true, true},
      {"right-click mid-drag ends it unsaved", {{40, -30}}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file saved by the previous case would move the starting place and also make this case look
    // saved.
    std::filesystem::remove(dir_ / "position.json");
    make();
    FakeSurface::Geometry start = surface_->geometry;
    ScreenPoint press{start.x + 10, start.y + 10};
    surface_->events->on_press({press, 1, 0});
    for (const auto& d : c.moves) {
      surface_->events->on_motion({ScreenPoint{press.x + d.x, press.y + d.y}, 1, 0});
      frames(1);
    }
    // The menu request ends the drag where the window is at that moment; the later release must
    // neither move the window nor save.
    if (c.menu_mid_drag) surface_->events->on_menu_request({press, 3, 0});
    FakeSurface::Geometry during = surface_->geometry;
    // The release reports the original press point. The window has to stay where the last motion
    // put it, not jump back.
    surface_->events->on_release({press, 1, 0});
    frames(2);
    ScreenPoint last = c.moves.back();
    EXPECT_EQ(surface_->geometry.x, c.moved ? start.x + last.x : start.x);
    EXPECT_EQ(surface_->geometry.y, c.moved ? start.y + last.y : start.y);
    EXPECT_EQ(surface_->geometry.x, during.x);
    EXPECT_EQ(!position_text().empty(), c.saved);
    if (c.saved) {
      // The centre is the window's left edge plus half of 36. From the default 622, a move of 40
      // gives 662 and a saved centre of 680.0.
      EXPECT_DOUBLE_EQ(overlay_->center().x, start.x + last.x + 18);
      EXPECT_NE(
          position_text().find("\"center_x\": " + std::to_string(start.x + last.x + 18) + ".0"),
          std::string::npos)
          << position_text();
    }
    overlay_.reset();
  }
}

TEST_F(OverlayTest, PressesThatAreNotPlainButtonOneDoNotDrag) {
  make();
  FakeSurface::Geometry start = surface_->geometry;
  // Button 3 and control with button 1 are both refused at the press. The motions that follow look
  // like a plain button 1 drag, so the decision has to be remembered from the press.
  for (PointerEvent press : {PointerEvent{ScreenPoint{start.x, start.y}, 3, 0},
                             PointerEvent{ScreenPoint{start.x, start.y}, 1, /*control=*/true}}) {
    surface_->events->on_press(press);
    surface_->events->on_motion({ScreenPoint{start.x + 100, start.y}, 1, 0});
    surface_->events->on_release({ScreenPoint{start.x + 100, start.y}, 1, 0});
  }
  EXPECT_EQ(surface_->geometry.x, start.x);
  EXPECT_EQ(position_text(), "");
}

TEST_F(OverlayTest, DragIsClampedToFreshScreenAreas) {
  make();
  surface_->screens = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};
  frames(70);  // the cache has been refreshed
  // Pressing 18 points into the 36-point capsule grips its centre, so an unclamped window sits at
  // the pointer minus 18.
  ScreenPoint press{surface_->geometry.x + 18, surface_->geometry.y + 18};
  surface_->events->on_press({press, 1, 0});
  int queries = surface_->screen_queries;
  surface_->events->on_motion({ScreenPoint{5000, 300}, 1, 0});  // beyond every screen
  EXPECT_EQ(surface_->geometry.x, 1280 - 36);                   // first screen: no screen holds it
  surface_->events->on_motion({ScreenPoint{2000, 300}, 1, 0});
  // The pointer is now on the second screen, and the grip is still 18 points in, although the
  // previous motion was clamped at 1244.
  EXPECT_EQ(surface_->geometry.x, 2000 - 18);
  EXPECT_EQ(surface_->screen_queries, queries + 2);  // every motion reads the areas afresh
  surface_->events->on_release({ScreenPoint{2000, 300}, 1, 0});
  EXPECT_DOUBLE_EQ(overlay_->center().x, 2000);
}

TEST_F(OverlayTest, ContextMenuChangesTheLook) {
  std::vector<std::string> listens;
  OverlayOptions o = options();
  o.on_toggle_listen = [&] { listens.push_back("toggle"); };
  make(o);
  surface_->events->on_menu_request({ScreenPoint{50, 60}, 3, 0});
  ASSERT_EQ(surface_->popups, 1);
  EXPECT_EQ(surface_->menu_at, (ScreenPoint{50, 60}));
  // ASSERT stops the test here, because the lines below index into the menu.
  ASSERT_EQ(surface_->menu.size(), 5u);
  surface_->menu[0].action();
  EXPECT_EQ(listens.size(), 1u);

  ::testing::internal::CaptureStderr();
  surface_->menu[1].children[3].action();  // the current look: nothing at all
  std::string nothing = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nothing, "");
  EXPECT_EQ(position_text(), "");

  // The loop is not advanced after this point, so an extra frame can come only from the menu
  // action itself.
  int frames_before = surface_->frames;
  ::testing::internal::CaptureStderr();
  surface_->menu[1].children[0].action();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[brimble-dictate] listening look: classic wave\n");
  EXPECT_EQ(overlay_->model().listening_style, ListeningLook::classic);
  EXPECT_EQ(surface_->menu_choices["Look"], "classic");
  EXPECT_EQ(surface_->frames, frames_before + 1);  // redrawn at once
  EXPECT_NE(position_text().find("\"listening_style\": \"classic\""), std::string::npos);
}

TEST_F(OverlayTest, MenuWithoutListenStartsWithLookAndFailedPopupCyclesTheLook) {
  make();
  // If the menu cannot be shown, the request steps to the next look instead and saves it, so the
  // look can still be changed. With on_toggle_listen unset there is no listen entry, which leaves
  // Look at the front.
  surface_->popup_works = false;
  surface_->events->on_menu_request({std::nullopt, 3, 0});
  EXPECT_EQ(surface_->menu.front().title, "Look");
  EXPECT_EQ(overlay_->model().listening_style, ListeningLook::classic);  // alien -> classic
  EXPECT_NE(position_text().find("classic"), std::string::npos);
}

TEST_F(OverlayTest, PolishChoicesFromTheMenu) {
  std::vector<std::string> saved;
  // Catches what would be stored as a preference, in order, so that each change can be matched
  // with one write.
  install_polish_preference_writers(
      {[&](PolishMode mode) { saved.push_back("mode " + std::string(polish_mode_name(mode))); },
       [&](bool clean) { saved.push_back(std::string("clean ") + (clean ? "on" : "off")); }});
  int changes = 0;
  OverlayOptions o = options();
  o.on_polish_settings_changed = [&] { ++changes; };
  Overlay& overlay = make(o);

  ::testing::internal::CaptureStderr();
  overlay.set_polish_mode(PolishMode::contextual);
  // Toggled twice, so clean language ends as SetUp left it, yet both steps must be saved, logged
  // and reported.
  overlay.toggle_clean_language();
  overlay.toggle_clean_language();
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(current_polish_mode(), PolishMode::contextual);
  EXPECT_TRUE(clean_language_is_enabled());
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(saved, (std::vector<std::string>{"mode contextual", "clean off", "clean on"}));
  EXPECT_EQ(log,
            "[brimble-dictate] polish: contextual polish\n"
            "[brimble-dictate] clean language: off\n"
            "[brimble-dictate] clean language: on\n");
  EXPECT_EQ(surface_->menu_choices["Polish"], "contextual");
  EXPECT_EQ(surface_->menu_choices["Clean language"], "1");

  surface_->events->on_menu_request({ScreenPoint{0, 0}, 3, 0});
  // Without a listen entry Polish is at index 1, right after Look. Its children include off at 0
  // and contextual at 2.
  const MenuEntry& polish = surface_->menu[1];
  EXPECT_TRUE(polish.children[2].checked);
  polish.children[0].action();
  EXPECT_EQ(current_polish_mode(), PolishMode::off);
}

TEST_F(OverlayTest, CloseIsIdempotentAndStopsEveryTimer) {
  Overlay& overlay = make();
  int fired = 0;
  overlay.schedule_ms(500, [&] { ++fired; });
  // Adds 100 rather than 1, so a failure tells whether the cancelled call or the pending one ran.
  ScheduledCall cancelled = overlay.schedule_ms(100, [&] { fired += 100; });
  overlay.cancel_scheduled(cancelled);
  overlay.post_status(StatusState::warning, "w");
  // One frame shows the warning and takes only 33 ms, so neither scheduled call is due before
  // close().
  frames(1);
  overlay.close();
  overlay.close();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(surface_->destroys, 1);
  int frames_at_close = surface_->frames;
  // Ten seconds pass the 500 ms call and the warning's five-second clear; close() must have
  // cancelled both.
  loop_.advance(10);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(surface_->frames, frames_at_close);
  EXPECT_EQ(loop_.pending_timers(), 0u);
  EXPECT_EQ(overlay.state(), "warning");  // the clear was cancelled too
}

TEST_F(OverlayTest, QuitFromTheMenuCloses) {
  make();
  surface_->events->on_menu_request({ScreenPoint{0, 0}, 3, 0});
  // With no on_quit_request set, Quit closes the overlay directly.
  surface_->menu.back().action();
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(overlay_->closed());
}

TEST_F(OverlayTest, InterruptSignalEndsTheRunAtTheNextFrame) {
  OverlayOptions o = options();
  o.handle_signals = true;
  Overlay& overlay = make(o);
  surface_->run_hook = [&] {
    std::raise(SIGINT);
    // The signal is acted on in a later frame, so frames are run by hand. The limit of 30 turns a
    // missed signal into a failed test instead of an endless loop.
    for (int i = 0; i < 30 && surface_->destroys == 0; ++i) frames(1);
  };
  overlay.run();
  EXPECT_TRUE(overlay.closed_by_signal());
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(surface_->destroys, 1);
}

TEST_F(OverlayTest, MoreEntriesSitAboveQuit) {
  make();
  overlay_->set_more_menu([] {
    return std::vector<MenuEntry>{
        {MenuEntry::Kind::command, "Check for Updates…", "", false, {}, [] {}}};
  });
  surface_->events->on_menu_request({ScreenPoint{0, 0}, 3, 0});
  std::vector<std::string> titles;
  for (const MenuEntry& entry : surface_->menu)
    titles.push_back(entry.kind == MenuEntry::Kind::separator ? "—" : entry.title);
  // Guards the end() - 4 below, which needs at least four entries.
  ASSERT_GE(titles.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(titles.end() - 4, titles.end()),
            (std::vector<std::string>{"—", "Check for Updates…", "—", "Quit Sonavel"}));
}

// With a controller that decides when to close (it may first deliver a transcript), the menu
// and a close signal only ask; the capsule stays until the controller closes it.
TEST_F(OverlayTest, QuitAndSignalsAskTheControllerWhenItDecides) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "signal" : "menu");
    int requests = 0;
    OverlayOptions o = options();
    o.handle_signals = by_signal;
    o.on_quit_request = [&requests] { ++requests; };
    Overlay& overlay = make(o);
    surface_->run_hook = [&] {
      if (by_signal) {
        std::raise(SIGTERM);
        // Several frames after one signal must still make a single request, not one per frame.
        frames(3);
      } else {
        surface_->events->on_menu_request({ScreenPoint{0, 0}, 3, 0});
        surface_->menu.back().action();
      }
      EXPECT_EQ(requests, 1);
      EXPECT_FALSE(overlay.closed());
      overlay.close();
    };
    overlay.run();
    // The controller made the closing call in both rounds, but the run still counts as ended by a
    // signal if a signal asked for it.
    EXPECT_EQ(overlay.closed_by_signal(), by_signal);
    // closes_ belongs to the fixture and adds up over both rounds: 1 after the menu, 2 after the
    // signal.
    EXPECT_EQ(closes_, by_signal ? 2 : 1);
  }
}

TEST_F(OverlayTest, NormalRunAfterClose) {
  Overlay& overlay = make();
  surface_->run_hook = [&] { overlay.close(); };
  overlay.run();
  EXPECT_TRUE(overlay.closed());
  EXPECT_FALSE(overlay.closed_by_signal());
}

TEST_F(OverlayTest, StatusesFromManyThreadsArriveInOrderPerThread) {
  Overlay& overlay = make();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&overlay, t] {
      for (int i = 0; i < 200; ++i) {
        overlay.post_level(i / 200.0);
        overlay.post_status(StatusState::busy,
                            "worker " + std::to_string(t) + " " + std::to_string(i));
      }
    });
  // state() is read from a thread of its own while frames change it, so it must be callable off
  // the main thread.
  std::thread reader([&overlay] {
    for (int i = 0; i < 200; ++i) EXPECT_FALSE(overlay.state().empty());
  });
  for (int i = 0; i < 20; ++i) frames(1);
  for (auto& w : workers) w.join();
  reader.join();
  // Drains whatever was posted after the last of the 20 frames above.
  frames(1);
  EXPECT_EQ(overlay.state(), "busy");
  // Whichever worker posted last, its final message ends in 199. Seeing that one at the end shows
  // that no thread's earlier status overtook its last.
  EXPECT_NE(overlay.model().message.find(" 199"), std::string::npos);
}

}  // namespace
}  // namespace sonavel
