#pragma once
// A controller wired to fakes and a plain main loop that the test thread drives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/dictation_app.h"
#include "runtime/plain_main_loop.h"
#include "support/fake_collaborators.h"

namespace sonavel::testing {

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("BRIMBLE_DICTATION_NO_PROMPT");
    set_polish_mode(PolishMode::standard, false);
    set_clean_language(true, false);
  }

  void TearDown() override {
    if (app) {
      // Let any worker finish against a live main loop before the controller joins it.
      pump_until([this] { return !app->output_busy(); });
      app->close();
      app.reset();
    }
    ::unsetenv("OPENAI_API_KEY");
  }

  // Builds the controller and runs it; the fake overlay's main loop returns at once, so the
  // controller stays running and the test drives it through the fakes.
  void start(DictationConfig config = {}) {
    app = std::make_unique<DictationApp>(options, std::move(config), world.parts());
    app->run();
  }

  // Runs the main loop until `done` or a generous limit; returns `done()`.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      loop.run_for(std::chrono::milliseconds(2));
    return done();
  }

  // Delivers a final transcript as the session would and waits for the pipeline to settle:
  // the output is idle again, or (pending confirmation) the capsule says so.
  void dictate(const std::string& transcript) {
    world.session->request.callbacks.on_final(transcript);
    ASSERT_TRUE(pump_until([&] {
      if (!app->output_busy()) return true;
      auto s = world.overlay->statuses();
      return !s.empty() && s.back() == "finishing: Confirming insertion…";
    }));
  }

  PlainMainLoop loop;
  FakeWorld world{loop};
  CommandLineOptions options;
  std::unique_ptr<DictationApp> app;
};

}  // namespace sonavel::testing
