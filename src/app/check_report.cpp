#include "app/check_report.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <portaudio.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <boost/version.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "common/product.h"
#include "common/errors.h"
#include "common/platform.h"
#include "common/strings.h"
#include "engine/api_key.h"
#include "engine/microphone.h"
#include "engine/portaudio/portaudio_devices.h"
#include "engine/portaudio/portaudio_library.h"

namespace sonavel {

namespace {

constexpr std::string_view kErrorMark = "ERROR \u2014 ";

std::string error_text() {
  return std::string(kErrorMark) + friendly_current_exception();
}

// The XInput version the X server speaks, or "installed" without a display.
std::string xinput_version() {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return "";
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return "";
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) {
    throw Error("the X server has no XInput extension");
  }
  int major = 2, minor = 4;
  if (XIQueryVersion(display.get(), &major, &minor) != Success) {
    throw Error("the X server does not support XInput 2");
  }
  return std::to_string(major) + "." + std::to_string(minor);
}

std::string portaudio_version() {
  const PaVersionInfo* info = Pa_GetVersionInfo();
  if (!info) return "";
  return std::to_string(info->versionMajor) + "." + std::to_string(info->versionMinor) + "." +
         std::to_string(info->versionSubMinor);
}

std::string beast_version() {
  return std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000) +
         "." + std::to_string(BOOST_VERSION % 100);
}

// Loads Tk in a throw-away interpreter when there is a display; without one the linked
// library's own patch level stands (Tk cannot start without a display, but it is present).
std::string tk_version() {
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) return TK_PATCH_LEVEL;
  Tcl_FindExecutable(nullptr);
  std::unique_ptr<Tcl_Interp, void (*)(Tcl_Interp*)> interp(Tcl_CreateInterp(), Tcl_DeleteInterp);
  if (Tcl_Init(interp.get()) != TCL_OK || Tk_Init(interp.get()) != TCL_OK ||
      Tcl_Eval(interp.get(), "set v [package provide Tk]; destroy .; set v") != TCL_OK) {
    throw Error(Tcl_GetStringResult(interp.get()));
  }
  return Tcl_GetStringResult(interp.get());
}

std::string build_line() {
  std::string line = "build: " + std::string(APP_NAME) + " " + std::string(VERSION);
#if defined(__clang__)
  line += " (Clang " __clang_version__ ")";
#elif defined(__GNUC__)
  line += " (GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
          std::to_string(__GNUC_PATCHLEVEL__) + ")";
#endif
  return line;
}

}  // namespace

CheckEnvironment system_check_environment() {
  CheckEnvironment env;
  env.is_macos = [] { return running_on_macos(); };
  env.macos_version = []() -> std::optional<std::string> { return std::nullopt; };
  env.build_line = build_line();
  env.dependencies = {{"X11 XInput2", xinput_version},
                      {"PortAudio", portaudio_version},
                      {"Boost.Beast", beast_version}};
  env.tk_version = tk_version;
  env.overlay_kind = [] { return std::string("Tk"); };
  auto devices = std::shared_ptr<AudioDevices>(make_portaudio_devices());
  auto transports = std::shared_ptr<AudioTransports>(make_audio_transports());
  env.devices = [devices] { return devices.get(); };
  env.transports = [transports] { return transports.get(); };
  env.api_key_source = [] { return describe_api_key_source(); };
  return env;
}

int run_check(const CheckEnvironment& env, std::ostream& out) {
  bool failed = false;
  const bool macos = env.is_macos && env.is_macos();
  std::optional<std::string> version = env.macos_version ? env.macos_version() : std::nullopt;
  out << "macOS: " << (version ? *version : "not detected") << "\n";
  if (!env.build_line.empty()) out << env.build_line << "\n";

  for (const auto& [name, probe] : env.dependencies) {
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
    std::string tk = env.tk_version();
    out << "Tk: available (Tk " << tk << ")\n";
  } catch (...) {
    out << "Tk: " << error_text() << "\n";
    failed = true;
  }

  out << "overlay: " << env.overlay_kind() << "\n";

  try {
    AudioDevices* devices = env.devices();
    if (!devices) throw Error("audio devices are not available");
    AudioDeviceTable table = devices->query_devices();
    const AudioDeviceInfo* input = nullptr;
    for (const AudioDeviceInfo& device : table.devices) {
      if (table.default_input && device.index == *table.default_input) input = &device;
    }
    if (!input) throw Error("no default input device");
    MicrophoneEnvironment mic{env.is_macos, devices, env.transports ? env.transports() : nullptr};
    MicrophoneChoice choice = resolve_input_device(std::monostate{}, mic);
    out << "default microphone: " << input->name << "\n";
    out << "dictation microphone: " << choice.reason << "\n";
  } catch (...) {
    out << "default microphone: " << error_text() << "\n";
    failed = true;
  }

  out << "OPENAI_API_KEY: " << env.api_key_source() << "\n";
  out.flush();
  return failed ? 1 : 0;
}

int list_devices(AudioDevices* devices, const std::string& load_error, std::ostream& out,
                 std::ostream& err) {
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

int run_check() {
  return run_check(system_check_environment(), std::cout);
}

int list_devices() {
  std::unique_ptr<AudioDevices> devices = make_portaudio_devices();
  return list_devices(devices.get(), "", std::cout, std::cerr);
}

}  // namespace sonavel
