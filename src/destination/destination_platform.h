#pragma once
// Port to the windowing system's view of applications and of the focused text field.
//
// Contract for adapters:
//  - Called by the turn starter (reading the context, on the thread that starts a turn) and by
//    insertion (finding and activating the target, on the main thread). One adapter object is
//    never called from two threads at once unless it says so; the X11 adapter locks inside.
//  - Every call fails soft: no display, no permission or any error gives nullopt / an empty
//    list / false, never an exception.
//  - Range checks, password-field refusal and all cutting are done by the caller
//    (destination_reader.cpp); adapters report raw values.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonavel {

struct RunningApplication {
  std::optional<std::string> name;       // localised application name
  std::optional<std::string> bundle_id;  // absent where the platform has none (X11)
  std::optional<std::int64_t> process_id;
  bool active = false;       // it is the frontmost application now
  bool own_process = false;  // it belongs to this very process
  std::uint64_t handle = 0;  // adapter's own reference (X11: the top-level window)
};

// A raw reading of the focused accessibility element.
struct FocusedElementReading {
  std::shared_ptr<void> element;  // adapter's element, kept alive for a later write
  std::optional<std::string> subrole;
  bool is_secure = false;            // the subrole read successfully as a password field
  std::optional<std::string> value;  // absent when unreadable or not text
  // Selection as (location, length) in UTF-16 code units of the value; absent when unreadable.
  std::optional<std::pair<std::int64_t, std::int64_t>> selected_range;
};

class DestinationPlatform {
 public:
  virtual ~DestinationPlatform() = default;
  virtual std::optional<RunningApplication> frontmost_application() = 0;
  virtual std::vector<RunningApplication> running_applications() = 0;
  // Brings `app` to the front, ignoring other applications; the system's answer.
  virtual bool activate(const RunningApplication& app) = 0;
  // The focused element, or nullopt when there is none or it cannot be read.
  virtual std::optional<FocusedElementReading> focused_element() = 0;
};

}  // namespace sonavel
