/*
 * Formats a hotkey for display by splitting it at plus signs and casing each piece, and drives a
 * wake-event source that may be absent or fail, keeping its exceptions inside.
 */
#include "app/lifecycle.h"

#include <cctype>
#include <utility>

#include "common/strings.h"

namespace sonavel {

namespace {

bool is_ascii_letter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// The first letter of every run of letters upper case, the rest lower case.
std::string title_case_runs(std::string_view part) {
  std::string out;
  // True inside a run of letters, so any other character makes the next letter upper case:
  // "page_down" becomes "Page_Down".
  bool in_letters = false;
  for (char c : part) {
    if (is_ascii_letter(c)) {
      out += static_cast<char>(in_letters ? std::tolower(static_cast<unsigned char>(c))
                                          : std::toupper(static_cast<unsigned char>(c)));
      in_letters = true;
    } else {
      out += c;
      in_letters = false;
    }
  }
  return out;
}

}  // namespace

std::string hotkey_label(std::string_view hotkey) {
  std::string label;
  size_t start = 0;
  while (true) {
    size_t plus = hotkey.find('+', start);
    std::string part = trim(hotkey.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (start > 0) label += " + ";
    label += to_lower_ascii(part) == "fn" ? std::string("Fn") : title_case_runs(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return label;
}

MacIdleGuard::MacIdleGuard(std::function<void()> on_resume, std::unique_ptr<WakeEvents> events)
    : on_resume_(std::move(on_resume)), events_(std::move(events)) {}

MacIdleGuard::~MacIdleGuard() {
  stop();
}

void MacIdleGuard::start() {
  if (!events_ || started_) return;
  try {
    events_->begin(on_resume_);
    // Set only once begin has returned: after a throw, a later start tries again and stop does not
    // call end.
    started_ = true;
  } catch (...) {
    // The guard is a comfort, never a reason to stop.
  }
}

void MacIdleGuard::stop() {
  if (!started_) return;
  // Cleared before end, so a throw there still leaves the guard stopped and the destructor does
  // not call end again.
  started_ = false;
  try {
    events_->end();
  } catch (...) {
  }
}

}  // namespace sonavel
