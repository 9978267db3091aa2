#pragma once
// Raw keyboard events as the macOS tap sees them: Quartz event types and flag bits, the
// fixed key-code names that form the hotkey vocabulary, and the small pure readers of events.
// Names come only from virtual key codes: the layout services may not be called from the
// event thread, and hotkeys need nothing but codes and modifier flags.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/subprocess.h"

namespace sonavel {

inline constexpr std::int64_t EVENT_KEY_DOWN = 10;
inline constexpr std::int64_t EVENT_KEY_UP = 11;
inline constexpr std::int64_t EVENT_FLAGS_CHANGED = 12;
inline constexpr std::int64_t EVENT_SYSTEM_DEFINED = 14;
inline constexpr std::int64_t EVENT_TAP_DISABLED_BY_TIMEOUT = 4294967294LL;
inline constexpr std::int64_t EVENT_TAP_DISABLED_BY_USER_INPUT = 4294967295LL;

inline constexpr std::uint64_t FLAG_SHIFT = 131072;
inline constexpr std::uint64_t FLAG_CONTROL = 262144;
inline constexpr std::uint64_t FLAG_OPTION = 524288;
inline constexpr std::uint64_t FLAG_COMMAND = 1048576;
inline constexpr std::uint64_t FLAG_SECONDARY_FN = 8388608;

inline constexpr int FN_KEY_CODE = 63;
inline constexpr int F13_KEY_CODE = 105;
inline constexpr int RETURN_KEY_CODE = 36;

// Virtual key code to hotkey key name. Codes not listed have no name and are never reported.
inline constexpr std::array<std::pair<int, std::string_view>, 92> KEYCODE_NAMES = {{
    {0, "a"},          {1, "s"},           {2, "d"},        {3, "f"},        {4, "h"},
    {5, "g"},          {6, "z"},           {7, "x"},        {8, "c"},        {9, "v"},
    {11, "b"},         {12, "q"},          {13, "w"},       {14, "e"},       {15, "r"},
    {16, "y"},         {17, "t"},          {18, "1"},       {19, "2"},       {20, "3"},
    {21, "4"},         {22, "6"},          {23, "5"},       {24, "="},       {25, "9"},
    {26, "7"},         {27, "-"},          {28, "8"},       {29, "0"},       {30, "]"},
    {31, "o"},         {32, "u"},          {33, "["},       {34, "i"},       {35, "p"},
    {36, "enter"},     {37, "l"},          {38, "j"},       {39, "'"},       {40, "k"},
    {41, ";"},         {42, "\\"},         {43, ","},       {44, "/"},       {45, "n"},
    {46, "m"},         {47, "."},          {48, "tab"},     {49, "space"},   {50, "`"},
    {51, "backspace"}, {53, "esc"},        {54, "cmd_r"},   {55, "cmd"},     {56, "shift"},
    {57, "caps_lock"}, {58, "option"},     {59, "ctrl"},    {60, "shift_r"}, {61, "option_r"},
    {62, "ctrl_r"},    {63, "fn"},         {64, "f17"},     {79, "f18"},     {80, "f19"},
    {90, "f20"},       {96, "f5"},         {97, "f6"},      {98, "f7"},      {99, "f3"},
    {100, "f8"},       {101, "f9"},        {103, "f11"},    {105, "f13"},    {106, "f16"},
    {107, "f14"},      {109, "f10"},       {111, "f12"},    {113, "f15"},    {114, "help"},
    {115, "home"},     {116, "page_up"},   {117, "delete"}, {118, "f4"},     {119, "end"},
    {120, "f2"},       {121, "page_down"}, {122, "f1"},     {123, "left"},   {124, "right"},
    {125, "down"},     {126, "up"},
}};

// A keyboard, flags-changed or system-defined event handed over by a macOS route. The
// adapters wrap a Quartz event or an AppKit event; every reader may throw, as the
// underlying calls can (AppKit refuses to give a system-defined event's key code).
class KeyboardEvent {
 public:
  virtual ~KeyboardEvent() = default;
  // True for an AppKit event (it has type, key-code and modifier-flag accessors).
  virtual bool is_appkit_event() const = 0;
  virtual std::int64_t type() const = 0;
  virtual std::int64_t key_code() const = 0;
  virtual std::uint64_t flags() const = 0;
  // System-defined events only (a Quartz event is read through its AppKit conversion).
  virtual std::int64_t subtype() const = 0;
  virtual std::int64_t data1() const = 0;
};

// The table name of `key_code`, or "".
std::string name_for_keycode(std::int64_t key_code);

struct NamedKeyReport {
  std::string name;
  bool pressed = false;
  bool operator==(const NamedKeyReport&) const = default;
};

// (name, pressed) for the chord tracker, or nullopt. Fn is left to the gesture machine.
std::optional<NamedKeyReport> interpret_quartz_event(std::int64_t event_type, std::int64_t key_code,
                                                     std::uint64_t flags);

// What an event says about Fn. Globe keys often send flags-changed without the Fn flag:
// that only says Fn changed, and the listener flips its own Fn state.
enum class FnSignal { none, down, up, changed };
FnSignal fn_signal_from_event(std::int64_t event_type, std::int64_t key_code, std::uint64_t flags);

// Function-row, arrow and navigation keys, F13 aside: Fn held with them is a modifier.
bool is_function_row_key_code(std::int64_t key_code);

struct KeyCodeAndFlags {
  std::int64_t key_code = 0;
  std::uint64_t flags = 0;
  bool operator==(const KeyCodeAndFlags&) const = default;
};

// Never throws.
KeyCodeAndFlags event_key_code_and_flags(const KeyboardEvent& event);

// Volume, brightness, media and keyboard-light keys; false on any failure.
bool system_defined_is_function_family(const KeyboardEvent& event);

// Runs a command with a time-out in seconds.
using TimedCommandRunner =
    std::function<ProcessResult(const std::vector<std::string>& argv, double timeout_seconds)>;

// What the Globe key is set to do ("emoji", "dictation"...), asked of the system's defaults
// tool through `runner` (the macOS adapter passes run_process), or "" when unknown. Without a
// runner there is nobody to ask: "".
std::string globe_key_usage_note(const TimedCommandRunner& runner);

}  // namespace sonavel
