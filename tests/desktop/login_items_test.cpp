/*
 * Runs uninstall_application against a scripted login item and a data-removal callback, then
 * checks which steps the result names as failed. Each table row sets how the login switch, the
 * saved data and the installed copy answer, and lists the expected error names in order. A step
 * that fails or throws must leave its name in the errors and still let the following steps run.
 */
#include "desktop/login_items.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sonavel {
namespace {

// A login item whose answers the test sets.
struct ScriptedLoginItems : LoginItems {
  bool switch_result = true;
  bool still_enabled = false;
  bool throws = false;
  bool app_removed = true;
  bool is_installed_application() override { return true; }
  std::optional<std::string> bundle_path() override { return std::nullopt; }
  bool adopt_modern_login_item() override { return false; }
  // The throw comes first, so a throwing row needs no false switch_result: the exception alone has
  // to produce the error.
  bool set_open_at_login(bool) override {
    if (throws) throw std::runtime_error("no autostart folder");
    return switch_result;
  }
  bool open_at_login_enabled() override { return still_enabled; }
  bool remove_installed_app() override { return app_removed; }
};

TEST(UninstallTest, EachFailedStepIsNamedAndNoneStopsTheNext) {
  struct Case {
    const char* name;
    // Rows fill these by position and all are bool, so two swapped values would still compile.
    bool switch_result, still_enabled, throws, data_removed, data_throws, app_removed;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"all removed", true, false, false, true, false, true, {}},
      {"switch reported success but the entry still starts us",
       true,
       true,
       false,
       true,
       false,
       true,
       {"Open at Login"}},
      {"switch failed", false, false, false, true, false, true, {"Open at Login"}},
      {"switch threw", true, false, true, true, false, true, {"Open at Login"}},
      {"data refused", true, false, false, false, false, true, {"saved settings"}},
      {"data threw, app left",
       true,
       false,
       false,
       true,
       true,
       false,
       {"saved settings", "Applications copy"}},
  };
  for (const Case& c : cases) {
    ScriptedLoginItems login;
    login.switch_result = c.switch_result;
    login.still_enabled = c.still_enabled;
    login.throws = c.throws;
    login.app_removed = c.app_removed;
    // Counted before the callback can throw, so the expected 1 also holds for the row whose data
    // removal throws.
    int data_calls = 0;
    UninstallResult result = uninstall_application(login, [&] {
      ++data_calls;
      if (c.data_throws) throw std::runtime_error("busy");
      return DataRemoval{c.data_removed, {}};
    });
    EXPECT_EQ(result.errors, c.errors) << c.name;
    EXPECT_EQ(result.succeeded(), c.errors.empty()) << c.name;
    EXPECT_EQ(data_calls, 1) << c.name;
    // In the second row the switch answers true but the entry is still enabled, so login_removed
    // must be false.
    EXPECT_EQ(result.login_removed, c.switch_result && !c.still_enabled && !c.throws) << c.name;
  }
}

}  // namespace
}  // namespace sonavel
