/*
 * Passes the ups and downs of the Fn element from a HidPort to one handler. start() takes the port
 * through binding, creating, matching, registering, scheduling and opening, and turns a standard
 * exception on the way into a logged false. Values then arrive in on_value(), which drops every
 * element but Fn. Two flags track progress: has_manager_ means there is something to tear down,
 * created_ that the whole start succeeded.
 */
#include "hotkey/hid_fn_monitor.h"

#include <exception>
#include <sstream>

#include "common/errors.h"
#include "common/log.h"

namespace sonavel {
namespace {

constexpr int kReportsLogCap = 8;

// Apple's vendor-defined top-case page and keyboard page, each with usage 3 for Fn.
bool is_fn_element(int usage_page, int usage) {
  return (usage_page == 0xFF || usage_page == 0xFF01) && usage == 3;
}

std::string error_text(const std::exception& error) {
  return friendly_exception(error);
}

}  // namespace

HidFnMonitor::HidFnMonitor(std::function<void(bool)> on_fn, HidPort& port)
    : on_fn_(std::move(on_fn)), port_(port) {}

bool HidFnMonitor::start() {
  if (created_) return true;
  try {
    port_.bind();
  } catch (const std::exception& error) {
    log_stage("HID Fn monitor unavailable: " + error_text(error));
    return false;
  }
  try {
    if (!port_.create_manager()) return false;
    has_manager_ = true;
    port_.set_device_matching({{1, 6}, {0xFF, std::nullopt}, {0xFF01, std::nullopt}});
    port_.register_input_value_callback(
        [this](int page, int usage, std::int64_t value) { on_value(page, usage, value); });
    port_.schedule();
    if (port_.open() != 0) {
      port_.unschedule();
      has_manager_ = false;
      return false;
    }
  } catch (const std::exception& error) {
    log_stage("HID Fn monitor unavailable: " + error_text(error));
    return false;
  }
  created_ = true;
  log_stage("HID Fn element is live");
  return true;
}

void HidFnMonitor::on_value(int usage_page, int usage, std::int64_t value) {
  try {
    if (!is_fn_element(usage_page, usage)) return;
    const bool pressed = value != 0;
    // The count runs for the monitor's lifetime, as stop() does not reset it: the ninth report is
    // no longer logged but still reaches the handler.
    if (reports_logged_ < kReportsLogCap) {
      ++reports_logged_;
      std::ostringstream line;
      line << "HID Fn page=0x" << std::hex << usage_page << std::dec << " usage=" << usage
           << " pressed=" << (pressed ? "True" : "False");
      log_stage(line.str());
    }
    if (on_fn_) on_fn_(pressed);
  } catch (const std::exception& error) {
    log_stage("HID Fn error: " + error_text(error));
  }
}

void HidFnMonitor::stop() {
  created_ = false;
  // Tests has_manager_, not created_: a start() that threw after creating the manager left
  // created_ false, yet its manager still needs closing. Clearing the flag first makes a second
  // stop() return here.
  if (!has_manager_) return;
  has_manager_ = false;
  try {
    port_.unschedule();
  } catch (...) {
    // Teardown: the manager is closed next and dropped either way.
  }
  try {
    port_.close();
  } catch (...) {
    // Teardown: nothing is left to use the manager.
  }
}

}  // namespace sonavel
