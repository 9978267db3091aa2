#pragma once
// The floating capsule as the controller uses it.
//
// Contract: created, run, closed and asked to refresh on the main thread. The post_*
// producers are called from any thread and only enqueue; status and level are all the capsule
// takes, since it never shows transcript text. `close` ends the main loop that
// `run` drives and calls the close callback given at creation unless `detach` came first.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "overlay/capsule_menu.h"
#include "overlay/glow.h"

namespace sonavel {

class MainLoop;

struct OverlayCallbacks {
  std::function<void()> on_close;
  std::function<void()> on_edit_api_key;
  std::function<void()> on_toggle_listen;
  std::function<void()> on_polish_settings_changed;
  std::function<void()> on_open_vocabulary;  // absent: no "Vocabulary…" menu item
  // Quit from the menu or a close signal; the controller closes when it is ready. Absent:
  // the capsule closes at once.
  std::function<void()> on_quit_request;
};

class CapsuleOverlay {
 public:
  virtual ~CapsuleOverlay() = default;

  virtual void post_status(StatusState state, const std::string& message) = 0;
  virtual void post_level(double level) = 0;

  // The state the capsule shows now (main thread).
  virtual StatusState shown_state() const = 0;
  // Runs the main loop until `close` ends it.
  virtual void run() = 0;
  virtual void close() = 0;
  // Forget the controller: a later close no longer calls back into it.
  virtual void detach() = 0;
  virtual void ensure_on_top(bool force) = 0;
  virtual void refresh_polish_settings_state() = 0;
  // Whether Control-C or a termination signal asked for the close.
  virtual bool closed_by_signal() const { return false; }
  // False when the capsule runs without a window (no window system).
  virtual bool shows_window() const { return true; }
  // Entries the capsule's menu carries above Quit, asked for each time it opens (main thread):
  // the tray menu's own when no tray shows it.
  virtual void set_more_menu(std::function<std::vector<MenuEntry>()> entries) = 0;
};

struct OverlayRequest {
  std::string hotkey_label;
  std::optional<ListeningLook> listening_style;
  OverlayCallbacks callbacks;
};

using OverlayFactory = std::function<std::unique_ptr<CapsuleOverlay>(OverlayRequest request)>;

}  // namespace sonavel
