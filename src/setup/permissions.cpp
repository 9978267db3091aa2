/*
 * Reads the state of three permissions, turns it into words and checklist rows, and opens the page
 * that helps with one of them. A snapshot is taken first through the probes; labels, details, rows
 * and the choice of what to fix next are then computed from that plain value without asking the
 * system again. Wording that holds a placeholder has to pass through name_the_hotkey before its
 * texts are shown. For help, a permission kind becomes a guide name, the name becomes an address,
 * and a function supplied by the caller opens it. Nothing here keeps state between calls.
 */
#include "setup/permissions.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include "common/strings.h"

#include "common/product.h"
#include "common/strings.h"
#include "common/subprocess.h"
#include "common/threads.h"
#include "desktop/api_key.h"
#include "setup/credential_validator.h"

namespace sonavel {

namespace {

// Catches every exception, so one failing check costs only its own field and the others are still
// read. The empty case is tested first because calling an empty std::function would throw.
PermissionStatus probe(const std::function<PermissionStatus()>& check) {
  if (!check) return PermissionStatus::unknown;
  try {
    return check();
  } catch (...) {
    // A probe: failure means "unknown", which is what the permission center shows.
    return PermissionStatus::unknown;
  }
}

// The first executable `name` on PATH.
std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The fallback list applies only when PATH is unset. A PATH that is set but empty stays empty,
  // gives a single empty entry and so finds nothing.
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    // For "/a:/b" the first turn takes 0 to 2 ("/a") and continues at 3; the second finds no
    // colon, takes 3 to 5 ("/b") and moves start to 6, past the size of 5, which ends the loop.
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // By convention an empty PATH entry means the current directory. It is skipped, so a program
    // lying in the working directory is not picked up that way.
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string_view permission_status_value(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted:
      return "granted";
    case PermissionStatus::denied:
      return "denied";
    case PermissionStatus::not_determined:
      return "not_determined";
    case PermissionStatus::unknown:
      // Leaving the switch lets the final return serve this case and any value outside the
      // enumeration.
      break;
  }
  return "unknown";
}

// An unknown status counts against the result, so a system that cannot report one of the three
// never gets true here. The hotkey flag needs no test of its own: read_permission_snapshot has
// already folded it into input_monitoring.
bool PermissionSnapshot::all_verifiably_granted() const {
  return microphone == PermissionStatus::granted && accessibility == PermissionStatus::granted &&
         input_monitoring == PermissionStatus::granted;
}

std::optional<std::string> PermissionSnapshot::next_settings_permission() const {
  const std::array<std::pair<const char*, PermissionStatus>, 3> order{{
      {"accessibility", accessibility},
      {"input_monitoring", input_monitoring},
      {"microphone", microphone},
  }};
  // Severity is the outer loop, so a worse status wins over an earlier place in the order. With
  // accessibility unknown, input_monitoring granted and microphone denied, the first pass already
  // returns "microphone"; swapping the loops would return "accessibility".
  for (PermissionStatus wanted :
       {PermissionStatus::denied, PermissionStatus::not_determined, PermissionStatus::unknown})
    for (const auto& [name, status] : order)
      if (status == wanted) return std::string(name);
  return std::nullopt;
}

PermissionSnapshot read_permission_snapshot(const PermissionProbes& probes, bool fn_available) {
  PermissionSnapshot snapshot;
  snapshot.fn_available = fn_available;
  snapshot.microphone = probe(probes.microphone);
  snapshot.accessibility = probe(probes.accessibility);
  // A live hotkey settles this field even when its probe is empty, which would otherwise read as
  // unknown.
  snapshot.input_monitoring =
      fn_available ? PermissionStatus::granted : probe(probes.input_monitoring);
  return snapshot;
}

// Starts from the macOS defaults of SetupWording, so a field that is not assigned here shows macOS
// text on Linux. A new field with a macOS default needs a line here too.
SetupWording linux_setup_wording() {
  SetupWording w;
  w.this_computer = "this computer";
  w.key_store = "your keyring (the Secret Service)";
  w.key_store_short = "The keyring";
  w.system = "Linux";
  w.settings_action = "Open guide";
  w.key_store_title = "Your keyring may ask to be unlocked";
  w.key_store_body =
      "Sonavel keeps your OpenAI API key in your keyring (the Secret Service) on this "
      "computer. It does not read other keyring items.\n\nIf your keyring is locked, your "
      "desktop will now ask for its password. That unlocks the keyring so this app can write "
      "the key there. Sonavel never sees that password, and it is not stored.";
  w.storage_error_title = "The keyring could not save the key";
  w.storage_error_body =
      "The key was validated but was not saved. Unlock your keyring (the Secret Service) and "
      "try again. Sonavel will not put the key in preferences or continue with an insecure "
      "copy.";
  w.storage_retry = "Try the keyring again";
  w.reopen_note = "Linux has no privacy switches for these: each guide says what to check instead.";
  // Each text holding {label} must also be in the list inside name_the_hotkey, or the braces reach
  // the user.
  w.blocked_fallback = "If {label} stays blocked, Listen in the capsule’s menu remains available.";
  w.fn_working = "{label} is working now.";
  w.fn_unavailable =
      "{label} is not available now; use Listen in the capsule’s menu as a fallback.";
  w.denied_detail = "not working now; the guide says what to check";
  w.microphone_not_determined = "checked when you first listen";
  w.other_not_determined = "not checked yet";
  w.unknown_detail = "this runtime cannot verify the current status";
  w.granted_detail = "working on this computer";
  w.unavailable_note =
      " A status marked Unavailable means this computer cannot report it reliably; it is not "
      "being claimed as granted.";
  w.permission_intro =
      "Microphone is used only while you dictate. Accessibility (the X server’s XTest "
      "extension and the clipboard) inserts at the cursor. Input Monitoring (the X11 key "
      "listener) enables the hotkey.";
  w.practice_with_fn =
      "Click the box below. Then press and hold {label} to test dictation. Say a short "
      "sentence and release {label}. Your words will appear in the box; then click Finish.";
  w.practice_fallback =
      "Click the box below. Choose Listen from the capsule’s menu, say a short sentence, then "
      "choose Listen again. Your words will appear in the box; then click Finish. {label} can "
      "be enabled later.";
  w.ready_hint = "To start dictation, hold {label}.";
  return w;
}

// Edits its own copy, so a caller that keeps the template can name a different hotkey later; the
// returned texts have no placeholder left to replace. With "F13" the Linux ready_hint becomes "To
// start dictation, hold F13." The macOS defaults contain no placeholder and come back unchanged.
SetupWording name_the_hotkey(SetupWording wording, std::string_view label) {
  for (std::string* text :
       {&wording.blocked_fallback, &wording.fn_working, &wording.fn_unavailable,
        &wording.practice_with_fn, &wording.practice_fallback, &wording.ready_hint})
    *text = replace_all(*text, "{label}", label);
  return wording;
}

std::string permission_status_label(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted:
      return "Granted";
    case PermissionStatus::denied:
      return "Needs attention";
    case PermissionStatus::not_determined:
      return "Not asked yet";
    case PermissionStatus::unknown:
      break;
  }
  return "Unavailable";
}

std::string permission_status_detail(PermissionStatus status, std::string_view kind,
                                     const SetupWording& wording) {
  switch (status) {
    case PermissionStatus::granted:
      return wording.granted_detail;
    case PermissionStatus::denied:
      return wording.denied_detail;
    case PermissionStatus::not_determined:
      return kind == "microphone" ? wording.microphone_not_determined
                                  : wording.other_not_determined;
    case PermissionStatus::unknown:
      break;
  }
  return wording.unknown_detail;
}

std::vector<CardProgressItem> permission_progress_rows(const PermissionSnapshot& snapshot,
                                                       const SetupWording& wording,
                                                       const std::string& undecided_status) {
  // Each row carries a name to display and the kind that permission_status_detail compares. The
  // order differs from that of next_settings_permission, so the first unfinished row need not be
  // the one suggested for fixing.
  const std::array<std::tuple<const char*, const char*, PermissionStatus>, 3> rows{{
      {"Microphone", "microphone", snapshot.microphone},
      {"Accessibility", "accessibility", snapshot.accessibility},
      {"Input Monitoring", "input_monitoring", snapshot.input_monitoring},
  }};
  std::vector<CardProgressItem> items;
  for (const auto& [name, kind, status] : rows) {
    // Not determined and unknown share undecided_status, and only the label and detail tell them
    // apart. A denied microphone in the Linux wording gives "Microphone — Needs attention",
    // "warning" and "not working now; the guide says what to check".
    std::string row_status = status == PermissionStatus::granted  ? "complete"
                             : status == PermissionStatus::denied ? "warning"
                                                                  : undecided_status;
    items.push_back({std::string(name) + " — " + permission_status_label(status), row_status,
                     permission_status_detail(status, kind, wording)});
  }
  return items;
}

std::optional<std::string> api_key_error(const std::string& text) {
  if (looks_like_api_key(text)) return std::nullopt;
  return malformed_key_message();
}

// The result is a guide name for open_named_guide, not a kind: "input_monitoring" turns into "fn"
// here.
std::string permission_guide_name(std::string_view kind) {
  if (kind == "microphone") return "microphone";
  if (kind == "accessibility" || kind == "insertion") return "accessibility";
  return "fn";
}

void open_named_guide(std::string_view name, const UrlOpener& open) {
  const std::string wanted = trim(name);
  auto it = GUIDE_URLS.find(wanted);
  if (it == GUIDE_URLS.end() || !open) return;
  try {
    // The opener's answer is dropped, so the caller cannot learn whether a page appeared.
    open(it->second);
  } catch (...) {
    // Opening a page that fails does nothing further.
  }
}

bool open_with_desktop(const std::string& opener, const std::string& url) {
  std::optional<std::string> program = find_on_path(opener);
  if (!program) return false;
  // The key in our environment stays ours: the browser it starts inherits this list.
  ChildEnvironment environment;
  // posix_spawn takes pointers to writable characters, so both strings are copied into locals that
  // live until the call returns. The address is a single argument, and characters such as & in it
  // have no special meaning because no shell reads them.
  std::string arg0 = opener;
  std::string address = url;
  std::array<char*, 3> argv{arg0.data(), address.data(), nullptr};

  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno and returning -1, so anything but
  // zero is a failure.
  if (::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0)
    return false;
  // xdg-open may stay as long as the browser it starts: only reap it, never wait for it.
  std::thread([pid] {
    // The pid is captured by value because this detached thread can outlive the call that started
    // it.
    set_current_thread_name("dictation-guide-reaper");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  // True means the opener was started. Its exit status is read only by the reaper and dropped, so
  // a later failure to show the page goes unnoticed.
  return true;
}

}  // namespace sonavel
