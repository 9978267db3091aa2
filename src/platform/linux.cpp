// Linux: Wayland first, then X11, per part; the Secret Service, AT-SPI, the tray item, XDG
// autostart and PortAudio serve both. No CoreAudio transports: that port keeps its "absent"
// answers.
#include <string>

#include "app/platform.h"
#include "desktop/portaudio/portaudio_cue_player.h"
#include "desktop/secret_service/secret_service_store.h"
#include "desktop/xdg/xdg_autostart.h"
#include "hotkey/x11/x11_keyboard_listener.h"
#include "insert/atspi/atspi_fields.h"
#include "platform/wayland_system.h"
#include "platform/x11_system.h"
#include "runtime/tk/tk_main_loop.h"
#include "session/portaudio/portaudio_devices.h"
#include "session/portaudio/portaudio_input.h"
#include "session/portaudio/portaudio_library.h"
#include "setup/permissions.h"
#include "tray/sdbus/sdbus_status_item.h"

namespace sonavel {
namespace {

// No menu bar, no Input Monitoring, no Accessibility trust: the hotkey is a listener on the
// window system and the capsule's menu is the way in.
SystemTexts linux_system_texts() {
  SystemTexts texts;
  texts.hotkey_live = "{label} hotkey is live";
  // The key listener has already said why it is not running.
  texts.hotkey_not_live.clear();
  texts.hotkey_unavailable = "hotkey listener unavailable; Listen is in the capsule’s menu";
  texts.hotkey_unavailable_status = "Hotkey unavailable. Use Listen in the capsule’s menu.";
  texts.accessibility_off.clear();
  texts.running =
      "running — capsule is up; {label} arms on the next UI tick. Control-C or Quit in the "
      "capsule’s menu stops the process.";
  texts.running_headless =
      "running without the capsule window; {label} arms on the next UI tick. Control-C stops "
      "the process.";
  return texts;
}

// Uninstall leaves the program's files to the package manager that installed them.
CardSpec uninstall_confirmation_card_spec() {
  return {"Uninstall Sonavel?",
          "This turns off Open at Login and deletes the saved settings, vocabulary, capsule "
          "position and logs. The program itself stays installed; remove it with your package "
          "manager.",
          {{"cancel", "Cancel", "secondary"}, {"uninstall", "Uninstall", "destructive"}}};
}

CardSpec uninstall_result_card_spec(const UninstallResult& result) {
  std::string body = "Sonavel’s settings and Open at Login are gone.";
  if (!result.succeeded()) {
    body = "Some items could not be removed: ";
    for (size_t i = 0; i < result.errors.size(); ++i) body += (i ? "; " : "") + result.errors[i];
  }
  if (!result.kept_files.empty()) {
    // The data folder was one the user chose, with files of their own in it.
    constexpr std::size_t kNamed = 5;
    body +=
        "\n\nThe data folder also held files that are not Sonavel’s; they were kept, and "
        "the folder with them: ";
    for (std::size_t i = 0; i < result.kept_files.size() && i < kNamed; ++i)
      body += (i ? ", " : "") + result.kept_files[i];
    if (result.kept_files.size() > kNamed)
      body += " and " + std::to_string(result.kept_files.size() - kNamed) + " more";
    body += ".";
  }
  return {"Uninstall finished", body, {{"done", "Done", "primary"}}, "Sonavel", {}, {}, "done"};
}

Platform linux_platform() {
  Platform platform;
  PlatformValues& values = platform.values;
  values.name = "Linux";
  values.data_folder = DataFolderRule::home_folder;
  values.opener = "xdg-open";
  values.updates = UpdatePresentation::download_page;
  values.installer_cleanup = false;
  values.overlay_kind = "Tk";
  values.texts = linux_system_texts();
  values.setup_wording = linux_setup_wording();
  values.uninstall_confirmation_card = uninstall_confirmation_card_spec;
  values.uninstall_result_card = uninstall_result_card_spec;

  platform.windowing = {wayland_windowing_system(), x11_windowing_system()};

  SharedAdapters& shared = platform.shared;
  shared.focused_fields.name = "AT-SPI";
  shared.focused_fields.open = [](std::function<std::optional<std::int64_t>()> focused_process) {
    return std::make_shared<AtspiFields>(std::move(focused_process));
  };
  shared.focused_fields.reachability = []() -> std::pair<bool, std::string> {
    if (auto problem = accessibility_bus_problem(2.0))
      return {false, "accessibility bus not reachable: " + *problem};
    return {true, "accessibility bus reachable"};
  };
  shared.secret_store = [](bool quiet) {
    SecretServiceOptions options;
    if (quiet) options.log = nullptr;
    return make_secret_service_store(std::move(options));
  };
  shared.key_store_label = std::string(SECRET_SERVICE_LABEL);
  shared.audio_input = make_portaudio_input;
  shared.audio_devices = make_portaudio_devices;
  shared.cue_player = make_portaudio_cue_player();
  shared.sound_library = freedesktop_sound_library();
  shared.status_item = make_sdbus_status_item;
  shared.login_items = [](bool packaged) {
    return std::make_shared<XdgAutostart>(xdg_autostart_places(packaged));
  };
  shared.dependencies = {{"X11 XInput2", [] { return xinput_version(); }},
                         {"PortAudio", portaudio_version}};
  shared.tk_version = tk_version;
  return platform;
}

}  // namespace

const Platform& this_platform() {
  static const Platform platform = linux_platform();
  return platform;
}

}  // namespace sonavel
