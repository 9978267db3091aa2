#pragma once
// The desktop around the controller: the menu bar extra (tray/menu_bar.h), system
// permissions, cards and alerts, login items, listen cues, the microphone choice and the API
// key store. Where the platform offers nothing of its own they do nothing
// (desktop_defaults.h).
//
// Threads: everything here runs on the main thread except `play_cue` (hotkey action thread,
// returns at once) and the key store's `resolve` during start-up (main thread too).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/api_key.h"
#include "desktop/login_items.h"
#include "distribution/update_gate.h"
#include "session/audio_input.h"
#include "tray/menu_bar.h"

namespace sonavel {

// Accessibility and the Globe key as the keyboard tap's layer sees them.
class SystemPermissions {
 public:
  virtual ~SystemPermissions() = default;
  virtual bool is_accessibility_trusted() = 0;
  virtual bool request_accessibility(bool prompt) = 0;
  // "" when there is nothing to say.
  virtual std::string globe_key_usage_note() = 0;
};

// Runtime cards and alerts. Shown on the main thread only.
class RuntimeCards {
 public:
  virtual ~RuntimeCards() = default;
  virtual void show_microphone_alert() = 0;
  virtual void show_accessibility_alert() = 0;
  virtual void show_input_monitoring_alert() = 0;
  virtual void show_ready_guide() = 0;
  virtual void show_permission_center() = 0;
  virtual void show_insertion_recovery(const std::string& text) = 0;
  // Whether the recovery panel can be shown at all (a window system to show it on). Any
  // thread.
  virtual bool can_show_insertion_recovery() const = 0;
  // A validated key, or nothing when the user entered none.
  virtual std::optional<std::string> prompt_for_validated_api_key() = 0;
  // True when the user wants to try storing the key again.
  virtual bool show_key_store_error() = 0;
  virtual void set_ready_guide_suppressed(bool suppressed) = 0;
};

// Begins the system activity that keeps timers and network awake, and reports wakes.
// Only macOS has one; elsewhere the idle guard has nothing to hold.
class WakeEvents {
 public:
  virtual ~WakeEvents() = default;
  virtual void begin(std::function<void()> on_wake) = 0;
  virtual void end() = 0;
};

// Log lines and capsule texts that name the system's own ways in (menu bar, permissions).
// The defaults are macOS's; another system replaces those that name something it lacks.
// "{label}" stands for the hotkey's label; an empty text is not written.
struct SystemTexts {
  std::string hotkey_live = "Fn hotkey is live";
  std::string hotkey_not_live = "hotkey tap needs Input Monitoring";
  std::string hotkey_unavailable = "hotkey tap unavailable; use Listen in the menu bar";
  std::string hotkey_unavailable_status = "Fn is blocked. Use Listen in the menu bar.";
  std::string accessibility_off =
      "Accessibility is off for this binary; insert may fail. Remove Sonavel from Privacy & "
      "Security → Accessibility, then add /Applications/Sonavel.app again.";
  std::string running =
      "running — overlay is up; {label} arms on the next UI tick. Control-C, the menu bar "
      "extra, or dict-quit stops the process.";
  // When the capsule has no window.
  std::string running_headless = running;
};

struct DesktopPorts {
  MenuBarFactory make_menu_bar;
  std::shared_ptr<SystemPermissions> permissions;
  std::shared_ptr<RuntimeCards> cards;
  std::shared_ptr<LoginItems> login_items;
  std::shared_ptr<ApiKeyStore> key_store;
  std::shared_ptr<UpdateGate> updates;
  std::function<std::unique_ptr<WakeEvents>()> make_wake_events;  // may give nullptr
  // "on" or "off"; returns at once.
  std::function<void(const std::string& kind)> play_cue;
  // The device to capture from and the reason for the log.
  std::function<std::pair<InputDevice, std::string>(const InputDevice& requested)>
      choose_microphone;
  // Calls back whenever the application becomes active; returns the unregistration.
  // Only macOS tells us; elsewhere it stays empty.
  std::function<std::function<void()>(std::function<void()> on_active)> observe_app_activation;
  // Offers to eject and trash the installer disk image of the running bundle.
  std::function<void(const std::optional<std::string>& bundle_path)> offer_installer_cleanup;
  SystemTexts texts;
};

}  // namespace sonavel
