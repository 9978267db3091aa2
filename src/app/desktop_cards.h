#pragma once
// The runtime cards and the recovery panel on the capsule's dialogs: nothing is shown before
// the capsule exists or once its toolkit is gone. Main thread, except
// `can_show_insertion_recovery`.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/ports/desktop_defaults.h"
#include "app/ports/windows.h"
#include "insert/pasteboard.h"
#include "insert/text_paster.h"
#include "recovery/insertion_recovery.h"
#include "runtime/late_main_loop.h"
#include "setup/runtime_cards.h"

namespace sonavel {

class DesktopCards final : public AbsentCards {
 public:
  // `clipboard`, when there is one, is insertion's: the recovery panel's copies are concealed
  // from clipboard histories and handed over at exit like the transcript's.
  DesktopCards(LateMainLoop& late, std::shared_ptr<Pasteboard> clipboard);
  ~DesktopCards() override;

  void attach(std::shared_ptr<DialogWindows> windows);
  // Where the recovery panel's Copy puts a text, and who gives the user's clipboard back once
  // a row is kept or expires (insertion's paster).
  void set_hand_paste(std::shared_ptr<TextPaster> paster) { hand_paste_ = std::move(paster); }
  // The runtime cards, once first-run setup's display exists.
  void set_runtime_cards(std::shared_ptr<SetupRuntimeCards> runtime);

  bool can_show_insertion_recovery() const override { return attached_.load(); }
  void show_insertion_recovery(const std::string& text) override;
  void show_microphone_alert() override { recovery("microphone"); }
  void show_accessibility_alert() override { recovery("accessibility"); }
  void show_input_monitoring_alert() override { recovery("input_monitoring"); }
  void show_ready_guide() override;
  void show_permission_center() override;
  std::optional<std::string> prompt_for_validated_api_key() override;
  bool show_key_store_error() override;
  void set_ready_guide_suppressed(bool suppressed) override;

  // A card on the capsule's toolkit; nothing without one.
  std::optional<CardResult> run_card(const CardSpec& card_spec);
  // The vocabulary window's toolkit; none before the capsule exists.
  std::shared_ptr<VocabularyWindowToolkit> vocabulary_toolkit() const;

 private:
  std::shared_ptr<DialogWindows> live_windows() const;
  void recovery(const std::string& kind);

  LateMainLoop& late_;
  std::shared_ptr<Pasteboard> clipboard_;
  std::atomic<bool> attached_{false};
  std::shared_ptr<DialogWindows> windows_;
  std::unique_ptr<InsertionRecoveryController> controller_;
  std::shared_ptr<SetupRuntimeCards> runtime_;
  std::shared_ptr<TextPaster> hand_paste_;
};

}  // namespace sonavel
