/*
 * Routes card requests to the attached dialog windows or to the runtime cards; while the one
 * needed is missing, a request does nothing or gets an empty or false answer. Window-backed calls
 * go through live_windows() each time, since a toolkit can die after attach(). The recovery
 * controller is built for the first text to show and reused until the next attach().
 */
#include "app/desktop_cards.h"

#include <chrono>
#include <utility>

#include "app/preferences.h"

namespace sonavel {
namespace {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

DesktopCards::DesktopCards(LateMainLoop& late, std::shared_ptr<Pasteboard> clipboard)
    : late_(late), clipboard_(std::move(clipboard)) {}

// Ends the controller while the members its callbacks use still exist.
DesktopCards::~DesktopCards() {
  controller_.reset();
}

// The old controller was built on the old windows' panels, so it goes before they are replaced.
// Null detaches, and the flag then reads false.
void DesktopCards::attach(std::shared_ptr<DialogWindows> windows) {
  controller_.reset();
  windows_ = std::move(windows);
  attached_.store(windows_ != nullptr);
}

void DesktopCards::set_runtime_cards(std::shared_ptr<SetupRuntimeCards> runtime) {
  runtime_ = std::move(runtime);
}

std::shared_ptr<DialogWindows> DesktopCards::live_windows() const {
  return windows_ && windows_->alive() ? windows_ : nullptr;
}

void DesktopCards::show_insertion_recovery(const std::string& text) {
  auto windows = live_windows();
  if (!windows) return;
  if (!controller_) {
    // The paster wins over the plain clipboard; the windows' own writer is the last resort. The
    // choice is fixed here, so a paster set later takes effect only after another attach().
    ClipboardWriter write = windows->clipboard();
    if (hand_paste_) {
      // The user's clipboard comes back after their paste of the copy.
      write = [paster = hand_paste_](const std::string& text) {
        paster->offer_for_hand_paste(text);
        return true;
      };
    } else if (clipboard_) {
      write = [clipboard = clipboard_](const std::string& text) {
        clipboard->write_plain(text);
        return true;
      };
    }
    controller_ = std::make_unique<InsertionRecoveryController>(
        windows->recovery_panels(), std::move(write),
        [this](double delay, std::function<void()> callback) {
          return late_.schedule(delay, std::move(callback), false);
        },
        monotonic_seconds);
    if (hand_paste_)
      controller_->set_on_settled([paster = hand_paste_] { paster->give_back_clipboard(); });
  }
  controller_->present(text);
}

void DesktopCards::show_ready_guide() {
  if (runtime_) runtime_->show_ready_guide();
}

void DesktopCards::show_permission_center() {
  if (runtime_) runtime_->show_permission_center();
}

std::optional<std::string> DesktopCards::prompt_for_validated_api_key() {
  return runtime_ ? runtime_->prompt_for_validated_api_key() : std::nullopt;
}

// False without runtime cards, which ends the retry loop in DictationApp::edit_api_key().
bool DesktopCards::show_key_store_error() {
  return runtime_ && runtime_->show_key_store_error();
}

void DesktopCards::set_ready_guide_suppressed(bool suppressed) {
  // Unqualified, the name would find this method and recurse without end.
  sonavel::set_ready_guide_suppressed(suppressed);
}

std::optional<CardResult> DesktopCards::run_card(const CardSpec& card_spec) {
  auto windows = live_windows();
  if (!windows) return std::nullopt;
  return run_onboarding_card(card_spec, {}, windows->cards());
}

std::shared_ptr<VocabularyWindowToolkit> DesktopCards::vocabulary_toolkit() const {
  auto windows = live_windows();
  return windows ? windows->vocabulary_windows() : nullptr;
}

void DesktopCards::recovery(const std::string& kind) {
  if (runtime_) runtime_->show_permission_recovery(kind);
}

}  // namespace sonavel
