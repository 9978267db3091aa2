#pragma once
// X11 adapter of the destination port: the focused top-level window stands for the
// frontmost application (its WM_CLASS class as the name, _NET_WM_PID as the process), the
// managed top-level windows for the running applications, and activation goes through the
// window manager's _NET_ACTIVE_WINDOW (or plain focus when no manager supports it).
// X11 has no bundle identifiers and no accessibility text, so those stay empty.
//
// Owns its own display connection; calls are serialised inside, so any thread may use it.
#include <memory>
#include <mutex>
#include <string>

#include "destination/destination_platform.h"

namespace sonavel {

class X11DestinationPlatform final : public DestinationPlatform {
 public:
  // Null when the display cannot be opened (no DISPLAY, no server).
  static std::shared_ptr<X11DestinationPlatform> open(const char* display_name = nullptr);
  ~X11DestinationPlatform() override;

  std::optional<RunningApplication> frontmost_application() override;
  std::vector<RunningApplication> running_applications() override;
  bool activate(const RunningApplication& app) override;
  std::optional<FocusedElementReading> focused_element() override;

 private:
  struct Impl;
  explicit X11DestinationPlatform(std::unique_ptr<Impl> impl);
  std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sonavel
