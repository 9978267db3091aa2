#pragma once
// Puts the final text at the destination's cursor and reports whether it really landed,
// leaving the user's clipboard as it was. Routes, in order: the focused field's own
// insertion (verified by reading it back), then the clipboard: the text is promised, the
// paste key that application takes is sent, and the old contents come back only once the
// destination itself has read the text. No read within CONSUME_TIMEOUT_SECONDS: not
// inserted, and the text stays promised for pasting by hand; the old contents come back
// after that paste (or when `give_back_clipboard` says so), never lost. One log line per
// outcome says which route and key, how long, or why not.
//
// Threads: main thread only; every timer runs on the main loop and nothing here ever waits,
// since the destination's read arrives through that same loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insert/focused_field.h"
#include "insert/keystrokes.h"
#include "insert/pasteboard.h"
#include "insert/text_paster.h"
#include "runtime/main_loop.h"

namespace sonavel {

inline constexpr double CONSUME_TIMEOUT_SECONDS = 1.0;
inline constexpr double RESTORE_AFTER_CONSUME_SECONDS = 0.05;
inline constexpr std::size_t UNICODE_UTF16_LIMIT = 20;
// A chord sent while the user still holds a modifier (the hotkey chord on its way up) would
// become another shortcut: wait this long for the release, polling at MODIFIER_POLL_SECONDS.
inline constexpr double MODIFIER_RELEASE_LIMIT_SECONDS = 0.5;
inline constexpr double MODIFIER_POLL_SECONDS = 0.02;

struct CursorPasterPorts {
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<Keystrokes> keystrokes;
  std::shared_ptr<FocusedFieldRoute> focused_field;  // null where the platform has none
  std::function<void(const std::string&)> log;       // log_stage when empty
  // The paste key per application; null: each application's first candidate.
  std::shared_ptr<PasteKeyBook> paste_keys = nullptr;
};

class CursorPaster final : public TextPaster {
 public:
  CursorPaster(MainLoop& loop, CursorPasterPorts ports);
  ~CursorPaster() override;
  CursorPaster(const CursorPaster&) = delete;
  CursorPaster& operator=(const CursorPaster&) = delete;

  std::optional<bool> paste_with_confirmation(const std::string& text,
                                              const DestinationContext& context,
                                              std::function<void(bool)> on_done) override;
  // The unconfirmed variant: true when the text likely landed. Short texts are typed as
  // Unicode key input unless the destination is known to need the clipboard.
  bool paste(const std::string& text, const DestinationContext& context);
  void offer_for_hand_paste(const std::string& text) override;
  void give_back_clipboard() override;

 private:
  struct Insertion;
  using InsertionPtr = std::shared_ptr<Insertion>;

  FieldInsertion insert_into_focused_field(const std::string& text);
  std::optional<bool> paste_via_clipboard(const std::string& text,
                                          const DestinationContext& context,
                                          std::function<void(bool)> on_done);
  void begin_session(const InsertionPtr& next);
  void send_chord_when_released(const InsertionPtr& insertion, int polls);
  void on_provided(const InsertionPtr& insertion);
  void schedule_restoration(const InsertionPtr& insertion);
  void restore(const InsertionPtr& insertion);
  void fall_back(const InsertionPtr& insertion);
  void fail(const InsertionPtr& insertion, const std::string& why);
  void leave_text_for_hand_paste(const InsertionPtr& insertion);
  void complete(const InsertionPtr& insertion, bool inserted);
  void arm(double delay_seconds, std::function<void()> callback);
  void log(const std::string& line) const;

  MainLoop& loop_;
  CursorPasterPorts ports_;
  std::uint64_t generation_ = 0;
  std::vector<ScheduledCall> timers_;  // of the current clipboard insertion
  InsertionPtr pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sonavel
