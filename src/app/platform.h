#pragma once
// What the program takes from the system it runs on: values where systems differ only in a
// setting, adapters where they differ in code. A platform file (src/platform/) fills one
// `Platform` and lists adapters; the wiring of the controller's parts from them is done once,
// in app/platform_parts.h. src/platform/README.md is the checklist of every port a platform
// provides.
//
// Windowing systems are tried in the order the platform lists them, part by part (SDL's
// bootstrap table): each `open_*` returns no part when its system is absent or lacks what the
// part needs (no display, no Wayland socket, a protocol the compositor does not offer), and
// the next system is asked. A system may leave a part out (empty function) for the next one
// to serve. Parts that serve every windowing system are listed once, in SharedAdapters.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data_paths.h"
#include "app/ports/desktop.h"
#include "app/ports/windows.h"
#include "desktop/api_key.h"
#include "desktop/listen_cues.h"
#include "desktop/login_items.h"
#include "destination/destination_platform.h"
#include "distribution/updates.h"
#include "hotkey/keyboard_listener.h"
#include "insert/focused_field.h"
#include "insert/keystrokes.h"
#include "insert/pasteboard.h"
#include "runtime/main_loop.h"
#include "session/audio_devices.h"
#include "session/audio_input.h"
#include "setup/permissions.h"
#include "setup/setup_display.h"
#include "tray/status_item.h"

namespace sonavel {

// One part as a windowing system opened it.
template <typename Part>
struct Opened {
  std::shared_ptr<Part> part;  // null: this system cannot serve the part here
  std::string route;           // how it is served, for --check and the log ("XInput2 on X11")
  std::string problem;         // without a part: why not ("no X display")
};

// The hotkey's key route. `listen` is called on every (re)try of the listener.
struct KeyRoute {
  KeyboardListenerFactory listen;
  // Types Return into the focused window (a lone F13 tap); false when it could not.
  std::function<bool()> type_return;
  // Whether the route can hear keys now: what the permission cards report for Input
  // Monitoring while the hotkey is not live.
  std::function<bool()> can_listen;
};

// The clipboard and the synthetic keys insertion works with. Main thread.
struct InsertionRoute {
  std::shared_ptr<Pasteboard> clipboard;
  std::shared_ptr<Keystrokes> keys;
};

struct WindowingSystem {
  std::string name;  // "Wayland", "X11"
  // The session of this system, when there is one ("wayland-0", ":0"); nothing when the
  // system is absent. Any thread.
  std::function<std::optional<std::string>()> session;
  // Main thread, once per run: the capsule's loop and window with the dialogs on its toolkit.
  std::function<Opened<CapsuleWindow>()> open_capsule;
  // Where first-run cards appear before the capsule exists; `late` is the capsule's loop.
  std::function<Opened<SetupDisplay>(MainLoop& late)> open_setup_display;
  std::function<Opened<KeyRoute>()> open_hotkey;
  // Served on `loop` (main thread).
  std::function<Opened<InsertionRoute>(MainLoop& loop)> open_insertion;
  // The frontmost application, its windows and their activation. Any thread.
  std::function<Opened<DestinationPlatform>()> open_destination;
};

// The focused text field of the accessibility interface, verified by reading it back; tried
// before the clipboard route.
struct FocusedFieldAdapter {
  std::string name;  // "AT-SPI"
  // `focused_process` says which application holds the keyboard focus, when the window
  // system knows.
  std::function<std::shared_ptr<FocusedFieldAccess>(
      std::function<std::optional<std::int64_t>()> focused_process)>
      open;
  // For --check: whether the interface can be reached, and in what words ("accessibility bus
  // reachable").
  std::function<std::pair<bool, std::string>()> reachability;
};

// Adapters that serve every windowing system of the platform. An empty one is absent.
struct SharedAdapters {
  FocusedFieldAdapter focused_fields;
  // The key store off the Keychain (the Secret Service); `quiet` logs nothing (--check).
  std::function<std::shared_ptr<SecretStore>(bool quiet)> secret_store;
  std::shared_ptr<KeychainFramework> keychain;  // macOS only
  std::string key_store_label{APP_NAME};
  std::function<std::shared_ptr<AudioInput>()> audio_input;
  // Throws with the library's text when it cannot load.
  std::function<std::unique_ptr<AudioDevices>()> audio_devices;
  std::function<std::unique_ptr<AudioTransports>()> audio_transports;
  ListenCuePlayer cue_player;
  std::optional<SystemSoundLibrary> sound_library;
  std::function<std::unique_ptr<StatusItem>()> status_item;  // the menu bar extra's item
  std::function<std::shared_ptr<LoginItems>(bool packaged)> login_items;
  std::function<std::unique_ptr<WakeEvents>()> wake_events;
  std::function<std::function<void()>(std::function<void()> on_active)> observe_app_activation;
  // Accessibility trust where the system grants it; absent: insertion needs no grant and
  // counts as trusted when its route opened.
  std::shared_ptr<SystemPermissions> permissions;
  // --check: (name, version probe) of the libraries the platform depends on, and Tk's.
  std::vector<std::pair<std::string, std::function<std::string()>>> dependencies;
  std::function<std::string()> tk_version;
  std::function<std::optional<std::string>()> macos_version;
  std::function<void()> quartz_event_tap_probe;
};

// What differs between systems only as a setting.
struct PlatformValues {
  std::string name;  // "Linux", "macOS"
  bool is_macos = false;
  DataFolderRule data_folder = DataFolderRule::home_folder;
  std::string opener = "xdg-open";  // opens an address or a file with the desktop's choice
  UpdatePresentation updates = UpdatePresentation::download_page;
  bool installer_cleanup = false;   // a disk image to eject and trash after a drag-install
  std::string overlay_kind = "Tk";  // the check's "overlay:" line
  SystemTexts texts;
  SetupWording setup_wording;
  std::function<CardSpec()> uninstall_confirmation_card;
  std::function<CardSpec(const UninstallResult&)> uninstall_result_card;
};

struct Platform {
  PlatformValues values;
  std::vector<WindowingSystem> windowing;  // tried in this order, part by part
  SharedAdapters shared;
};

// This build's platform (defined by the one platform file compiled in).
const Platform& this_platform();

}  // namespace sonavel
