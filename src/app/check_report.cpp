/*
 * Writes the two one-shot reports as plain text to the streams given and returns the exit status.
 * The check report works through its probes one after another; a probe that throws becomes an
 * error line and sets the failure flag, so the later lines still appear and the status is 1. The
 * device list is all or nothing: without a table it writes only a problem to the error stream.
 */
#include "app/check_report.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "common/errors.h"
#include "common/openai_api.h"
#include "common/product.h"
#include "common/strings.h"
#include "desktop/api_key.h"
#include "session/microphone.h"

namespace sonavel {

namespace {

constexpr std::string_view kErrorMark = "ERROR \u2014 ";

// Call only inside a catch block: the text comes from the exception being handled.
std::string error_text() {
  return std::string(kErrorMark) + friendly_current_exception();
}

}  // namespace

std::string check_build_line() {
  std::string line = "build: " + std::string(APP_NAME) + " " + std::string(VERSION);
#if defined(__clang__)
  // Clang also defines __GNUC__, so it has to be tested first.
  line += " (Clang " __clang_version__ ")";
#elif defined(__GNUC__)
  line += " (GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
          std::to_string(__GNUC_PATCHLEVEL__) + ")";
#endif
  return line;
}

int run_check(const CheckEnvironment& env, std::ostream& out) {
  bool failed = false;
  // Calling an empty std::function throws, hence the test before the call here and for the other
  // optional entries.
  const bool macos = env.is_macos && env.is_macos();
  std::optional<std::string> version = env.macos_version ? env.macos_version() : std::nullopt;
  out << "macOS: " << (version ? *version : "not detected") << "\n";
  if (!env.build_line.empty()) out << env.build_line << "\n";

  for (const auto& [name, probe] : env.dependencies) {
    // The name goes out before the probe runs, so a throw finishes the same line with the error
    // text.
    out << name << ": ";
    try {
      std::string text = probe();
      out << (text.empty() ? "installed" : text) << "\n";
    } catch (...) {
      out << error_text() << "\n";
      failed = true;
    }
  }

  if (macos) {
    try {
      if (env.quartz_event_tap_probe) env.quartz_event_tap_probe();
      out << "hotkey: Quartz event tap\n";
    } catch (...) {
      out << "hotkey: " << error_text() << "\n";
      failed = true;
    }
  }

  try {
    // The version is fetched before anything is written; a throw therefore leaves no half line.
    std::string tk = env.tk_version();
    out << "Tk: available (Tk " << tk << ")\n";
  } catch (...) {
    out << "Tk: " << error_text() << "\n";
    failed = true;
  }

  // This call stands outside any try block: an exception from it would leave run_check and end the
  // report early.
  out << "overlay: " << env.overlay_kind() << "\n";
  if (env.platform) out << "platform: " << env.platform() << "\n";
  if (env.routes)
    for (const auto& [part, route] : env.routes()) out << part << ": " << route << "\n";

  try {
    AudioDevices* devices = env.devices();
    if (!devices) throw Error("audio devices are not available");
    AudioDeviceTable table = devices->query_devices();
    // Points into table.devices, so the table must stay alive and unchanged until the last use.
    const AudioDeviceInfo* input = nullptr;
    for (const AudioDeviceInfo& device : table.devices) {
      if (table.default_input && device.index == *table.default_input) input = &device;
    }
    if (!input) throw Error("no default input device");
    MicrophoneEnvironment mic{env.is_macos, devices, env.transports ? env.transports() : nullptr};
    // std::monostate means that no device was asked for. Both microphone lines wait for this call,
    // so a failure gives one error line instead.
    MicrophoneChoice choice = resolve_input_device(std::monostate{}, mic);
    out << "default microphone: " << input->name << "\n";
    out << "dictation microphone: " << choice.reason << "\n";
  } catch (...) {
    out << "default microphone: " << error_text() << "\n";
    failed = true;
  }

  out << "OPENAI_API_KEY: " << env.api_key_source() << "\n";
  if (env.key_store) out << "key store: " << env.key_store() << "\n";
  if (auto problem = openai_base_problem(openai_api_base())) {
    out << "OPENAI_BASE_URL: " << kErrorMark << *problem << "\n";
    failed = true;
  }
  out.flush();
  return failed ? 1 : 0;
}

int list_devices(AudioDevices* devices, const std::string& load_error, std::ostream& out,
                 std::ostream& err) {
  // Stays empty both when the library is missing and when the query throws; in the second case the
  // exception's text replaces load_error.
  std::optional<AudioDeviceTable> table;
  std::string problem = load_error;
  if (devices) {
    try {
      table = devices->query_devices();
    } catch (...) {
      problem = friendly_current_exception();
    }
  }
  if (!table) {
    err << "PortAudio is not installed: " << problem << "\n";
    err.flush();
    return 1;
  }
  int largest = 0;
  for (const AudioDeviceInfo& device : table->devices) largest = std::max(largest, device.index);
  // Pads indexes to the widest one: with 12 as the largest, the width is 2 and index 3 gets one
  // leading blank.
  const size_t width = std::to_string(largest).size();
  for (const AudioDeviceInfo& device : table->devices) {
    bool is_input = table->default_input && *table->default_input == device.index;
    bool is_output = table->default_output && *table->default_output == device.index;
    char mark = is_input && is_output ? '*' : is_input ? '>' : is_output ? '<' : ' ';
    std::string index = std::to_string(device.index);
    out << mark << ' ' << std::string(width - index.size(), ' ') << index << ' ' << device.name
        << ", " << device.host_api << " (" << device.max_input_channels << " in, "
        << device.max_output_channels << " out)\n";
  }
  out.flush();
  return 0;
}

}  // namespace sonavel
