#pragma once
// AT-SPI adapter of the focused-field port: the accessibility bus that GTK, Qt, LibreOffice
// and browsers (with accessibility on) export their widgets to. The focused field is the
// accessible with state FOCUSED in the destination's application that is EDITABLE and
// implements Text and EditableText; a PASSWORD_TEXT field is reported as secure, with
// nothing read from it.
//
// Every D-Bus call is bounded at ATSPI_CALL_TIMEOUT_MS, the search for the focused field at
// ATSPI_SEARCH_LIMIT_SECONDS and one reading or write at ATSPI_OPERATION_LIMIT_SECONDS, so a
// hung application costs a fraction of a second, never a hang. Calls are serialised across
// every instance: insertion (main thread) and the destination context (the thread that
// starts a turn) may both ask. Connecting to the bus (a session-bus round trip whose time
// libatspi does not bound) happens on a thread of its own; until it has succeeded every
// reading is absent and insertion takes the clipboard route.
//
// Offsets: AT-SPI counts characters (code points); the port counts UTF-16 code units of
// the value. The adapter converts both ways.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "insert/focused_field.h"

namespace sonavel {

inline constexpr int ATSPI_CALL_TIMEOUT_MS = 250;
inline constexpr double ATSPI_OPERATION_LIMIT_SECONDS = 1.0;
// Finding the focused field gives up after this (an office document's tree is large), and
// each of its calls after as long: the clipboard route goes on instead.
inline constexpr double ATSPI_SEARCH_LIMIT_SECONDS = 0.1;

// The process of the focused top-level window, when the window system knows it: only that
// application is asked. Without one every application on the bus is searched.
using FocusedProcess = std::function<std::optional<std::int64_t>()>;

// How the focused accessible is found: the application's Collection interface (one call),
// falling back to a walk through what is showing for toolkits without it (Qt); Walk skips
// Collection altogether.
enum class FieldSearch { Collection, Walk };

class AtspiFields final : public FocusedFieldAccess {
 public:
  // Starts connecting (once per process) and returns at once. Any thread from then on.
  explicit AtspiFields(FocusedProcess focused_process,
                       FieldSearch search = FieldSearch::Collection);

  std::optional<FocusedElementReading> focused_element() override;
  bool replace_selection(const FocusedTextField& field, const std::string& text) override;

 private:
  FocusedProcess focused_process_;
  FieldSearch search_;
};

// For --check: whether the accessibility bus can be reached, waiting at most
// `limit_seconds` for the connection; nullopt when reachable, else why not.
std::optional<std::string> accessibility_bus_problem(double limit_seconds);

}  // namespace sonavel
