#pragma once
// The three things dictation needs from the system (the microphone, inserting at the cursor,
// hearing the hotkey), read without ever prompting and never claimed when they cannot be
// verified; how each is shown; and where the user goes to fix one.
//
// The kinds keep their names everywhere ("microphone", "accessibility", "input_monitoring");
// what each means on this system is the reader's business (on X11: an input stream of the
// chosen microphone opens; the XTest extension and the clipboard route are there; the key
// listener is live).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card.h"

namespace sonavel {

enum class PermissionStatus { granted, denied, not_determined, unknown };

// "granted", "denied", "not_determined", "unknown".
std::string_view permission_status_value(PermissionStatus status);

struct PermissionSnapshot {
  PermissionStatus microphone = PermissionStatus::not_determined;
  PermissionStatus accessibility = PermissionStatus::not_determined;
  PermissionStatus input_monitoring = PermissionStatus::not_determined;
  bool fn_available = false;  // the hotkey listener is live

  bool all_verifiably_granted() const;
  // "accessibility", "input_monitoring" or "microphone": the first denied one in that order,
  // else the first not yet determined, else the first unknown; nothing when all are granted.
  std::optional<std::string> next_settings_permission() const;
  friend bool operator==(const PermissionSnapshot&, const PermissionSnapshot&) = default;
};

// How a system checks each permission. An empty check reads as "unknown".
struct PermissionProbes {
  std::function<PermissionStatus()> microphone;
  std::function<PermissionStatus()> accessibility;
  // Only asked when the hotkey is not live (a live hotkey proves it).
  std::function<PermissionStatus()> input_monitoring;
};

// Never prompts and never throws: a failing check is "unknown".
PermissionSnapshot read_permission_snapshot(const PermissionProbes& probes, bool fn_available);

// Words a system uses for itself in setup texts: the defaults are macOS's, another system
// replaces the ones that name something it does not have.
struct SetupWording {
  std::string this_computer = "this Mac";
  std::string key_store = "macOS Keychain";  // "saved in {key_store}"
  std::string key_store_short = "Keychain";  // "Keychain could not save the key"
  std::string system = "macOS";              // "macOS reports granted"
  std::string settings_action = "Open Settings";
  // The explanation shown before the first store, and the card of a failed store.
  std::string key_store_title = "macOS will ask for your Mac password";
  std::string key_store_body =
      "Sonavel keeps your OpenAI API key in Keychain on this Mac. It does not read other "
      "Keychain items.\n\nmacOS will now ask for your Mac login password. That unlocks Keychain "
      "so this app can write those items here. Sonavel never sees that password, and it is not "
      "stored. If the dialog offers Always Allow, choose that so later launches do not ask "
      "again. You may see it once per item the first time.";
  std::string storage_error_title = "Keychain could not save the key";
  std::string storage_error_body =
      "The key was validated but was not saved. Unlock the login Keychain and try again. "
      "Sonavel will not put the key in preferences or continue with an insecure copy.";
  std::string storage_retry = "Try Keychain again";
  // A second paragraph of the permission card after a privacy change.
  std::string reopen_note =
      "macOS may require you to quit and reopen after changing a privacy setting.";
  std::string blocked_fallback =
      "If Fn stays blocked, the menu-bar Listen command remains available.";
  std::string fn_working = "Fn is working now.";
  std::string fn_unavailable = "Fn is not available now; use Listen in the menu bar as a fallback.";
  // The detail of a row that needs attention, per kind.
  std::string denied_detail = "open Privacy & Security to enable it";
  std::string microphone_not_determined = "macOS will ask on the first listen";
  std::string other_not_determined = "macOS has not reported a choice";
  std::string unknown_detail = "this runtime cannot verify the current status";
  std::string granted_detail = "macOS reports granted";
  std::string unavailable_note =
      " A status marked Unavailable means this macOS runtime cannot report it reliably; it is "
      "not being claimed as granted.";
  std::string permission_intro =
      "Microphone is used only while you dictate. Accessibility inserts at the cursor. Input "
      "Monitoring enables the Fn hotkey.";
  std::string practice_with_fn =
      "Click the box below. Then press and hold Fn on your keyboard to test dictation. Say a "
      "short sentence and release Fn. Your words will appear in the box; then click Finish.";
  std::string practice_fallback =
      "Click the box below. Choose Listen from the menu bar, say a short sentence, then choose "
      "Listen again. Your words will appear in the box; then click Finish. Fn can be enabled "
      "later.";
  // The ready guide's second line.
  std::string ready_hint = "To start dictation, press Fn.";
};

// The wording with "{label}" replaced by the configured hotkey's name ("F13", "Right Ctrl").
SetupWording name_the_hotkey(SetupWording wording, std::string_view label);

// The wording of this computer: X11, the Secret Service, the capsule's menu, guides instead
// of privacy panes.
SetupWording linux_setup_wording();

// "Granted", "Needs attention", "Not asked yet", "Unavailable".
std::string permission_status_label(PermissionStatus status);
// The row's detail; `kind` matters only for "not_determined" (the microphone's own text).
std::string permission_status_detail(PermissionStatus status, std::string_view kind,
                                     const SetupWording& wording);

// The three rows (Microphone, Accessibility, Input Monitoring) of a checklist: "Name — Label",
// complete when granted, warning when denied, else `undecided_status`.
std::vector<CardProgressItem> permission_progress_rows(const PermissionSnapshot& snapshot,
                                                       const SetupWording& wording,
                                                       const std::string& undecided_status);

// The invalid-key message, or nothing when the text looks like an API key.
std::optional<std::string> api_key_error(const std::string& text);

// Opens a page or a settings address in the user's browser or settings program; false when
// nothing opened. Main thread; must return at once.
using UrlOpener = std::function<bool(const std::string& url)>;

// The guide of a permission kind ("microphone"; "accessibility" and "insertion" share one;
// anything else is the hotkey's), or of a guide name for `open_named_guide`.
std::string permission_guide_name(std::string_view kind);
// Opens the guide named (trimmed); an unknown or empty name does nothing.
void open_named_guide(std::string_view name, const UrlOpener& open);

// Starts the system's opener (`program`, found on PATH: "xdg-open", "open") on the address
// without a shell and without waiting for it; the child does not inherit the API key. False
// when it could not be started.
bool open_with_desktop(const std::string& program, const std::string& url);

}  // namespace sonavel
