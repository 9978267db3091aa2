// Shows the real Tk capsule in one look and state at a given place for a while, so that
// scripts/capsule-screenshots.sh can photograph it. Not a test.
//
// Usage: capsule_gallery LOOK STATE CENTER_X CENTER_Y MILLISECONDS [MESSAGE]
// It prints "shown" once the capsule has settled. While "listening" it reports a voice level every
// frame, as a steady tone would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "overlay/capsule_status.h"
#include "overlay/overlay.h"
#include "overlay/position_store.h"
#include "overlay/tk/tk_capsule_surface.h"
#include "runtime/tk/tk_main_loop.h"

int main(int argc, char** argv) {
  using namespace sonavel;
  if (argc < 6) {
    std::fprintf(stderr, "usage: capsule_gallery LOOK STATE CENTER_X CENTER_Y MS [MESSAGE]\n");
    return 2;
  }
  std::string look = argv[1], state = argv[2];
  CenterPoint center{std::atof(argv[3]), std::atof(argv[4])};
  auto duration = std::chrono::milliseconds(std::atoi(argv[5]));
  std::string message = argc > 6 ? argv[6] : "";

  auto loop = TkMainLoop::create();
  if (!loop) return 1;
  auto dir = std::filesystem::temp_directory_path() /
             ("sonavel-capsule-gallery-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Any other word is the default look, as position.json would read it.
  save_position(dir / "position.json", center,
                parse_listening_look(look).value_or(DEFAULT_LISTENING_STYLE));
  {
    OverlayOptions options;
    options.position_file = dir / "position.json";
    options.on_close = [] {};
    options.handle_signals = false;
    Overlay overlay(std::move(options), *loop, create_tk_capsule_surface(*loop));
    overlay.post_status(displayed_state(state), message);
    // The size eases in within about half a second; then it may be photographed.
    auto start = std::chrono::steady_clock::now();
    bool announced = false;
    while (std::chrono::steady_clock::now() < start + duration) {
      if (state == "listening") overlay.post_level(0.55);
      loop->run_for(std::chrono::milliseconds(33));
      if (!announced && std::chrono::steady_clock::now() > start + std::chrono::milliseconds(700)) {
        std::puts("shown");
        std::fflush(stdout);
        announced = true;
      }
    }
    overlay.close();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
