/*
 * Runs an Overlay on a real main loop with the headless surface and checks that run() returns when
 * another thread closes the overlay or a signal arrives. run() blocks the test thread, so each
 * test arranges the ending beforehand, and the close callback must have counted exactly one close.
 */
#include "overlay/headless_surface.h"

#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "overlay/overlay.h"

namespace sonavel {
namespace {

OverlayOptions headless_options(int& closes, bool signals) {
  OverlayOptions o;
  // Nothing here creates this directory, so the overlay does not pick up a position saved
  // elsewhere.
  o.position_file = std::filesystem::temp_directory_path() / "sonavel-headless-none" / "p.json";
  o.on_close = [&closes] { ++closes; };
  o.handle_signals = signals;
  return o;
}

TEST(HeadlessSurface, RunServesStatusesUntilClosedFromAnotherThread) {
  PlainMainLoop loop;
  int closes = 0;
  Overlay overlay(headless_options(closes, false), loop, create_headless_capsule_surface(loop));
  std::string seen;
  std::thread worker([&] {
    overlay.post_status(StatusState::listening, "");
    // Ask the main thread what the capsule shows once a frame has drained the queue.
    for (int i = 0; i < 200 && seen != "listening"; ++i) {
      seen = run_on_main_thread(loop, [&] { return overlay.state(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run_on_main_thread(loop, [&] { overlay.close(); });
  });
  overlay.run();
  EXPECT_FALSE(overlay.closed_by_signal());
  // Joining before run() would deadlock, because the worker waits for calls that the main loop has
  // to serve.
  worker.join();
  EXPECT_EQ(seen, "listening");
  EXPECT_EQ(closes, 1);
}

TEST(HeadlessSurface, InterruptEndsTheRun) {
  PlainMainLoop loop;
  int closes = 0;
  Overlay overlay(headless_options(closes, true), loop, create_headless_capsule_surface(loop));
  // Raised from inside the loop, so the signal lands while run() is in progress.
  loop.schedule(0.05, [] { std::raise(SIGTERM); });
  overlay.run();
  EXPECT_TRUE(overlay.closed_by_signal());
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace sonavel
