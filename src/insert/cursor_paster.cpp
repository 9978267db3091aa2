#include "insert/cursor_paster.h"

#include <unicode/unistr.h>

#include <utility>

#include "common/log.h"
#include "insert/insertion_resolution.h"

namespace sonavel {

struct CursorPaster::Insertion {
  std::uint64_t generation = 0;
  std::string text;
  DestinationContext context;
  PasteboardSnapshot snapshot;
  std::shared_ptr<InsertionResolution> resolution;
  bool consumed = false;
  bool restore_scheduled = false;
  bool chord_posted = false;
  bool restored = false;
};

CursorPaster::CursorPaster(MainLoop& loop, CursorPasterPorts ports)
    : loop_(loop), ports_(std::move(ports)) {}

CursorPaster::~CursorPaster() {
  *alive_ = false;
  for (auto& timer : timers_) timer.cancel();
}

void CursorPaster::log(const std::string& line) const {
  if (ports_.log)
    ports_.log(line);
  else
    log_stage(line);
}

FieldInsertion CursorPaster::insert_into_focused_field(const std::string& text) {
  if (!ports_.focused_field) return FieldInsertion::not_taken;
  FieldInsertion outcome = FieldInsertion::not_taken;
  try {
    outcome = ports_.focused_field->insert_text_at_focused_cursor(text);
  } catch (...) {
    return FieldInsertion::not_taken;  // any failure just means the clipboard route
  }
  if (outcome == FieldInsertion::inserted) log("insert: accessibility");
  // Pasting as well would leave the text in the field twice; the caller offers it instead.
  if (outcome == FieldInsertion::altered) log("insert: the field changed otherwise; not pasted");
  return outcome;
}

std::optional<bool> CursorPaster::paste_with_confirmation(const std::string& text,
                                                          const DestinationContext& context,
                                                          std::function<void(bool)> on_done) {
  if (text.empty()) return false;
  if (FieldInsertion outcome = insert_into_focused_field(text);
      outcome != FieldInsertion::not_taken)
    return outcome == FieldInsertion::inserted;
  auto result = paste_via_clipboard(text, context, std::move(on_done));
  log("insert: clipboard");
  return result;
}

bool CursorPaster::paste(const std::string& text, const DestinationContext& context) {
  if (text.empty()) return false;
  if (FieldInsertion outcome = insert_into_focused_field(text);
      outcome != FieldInsertion::not_taken)
    return outcome == FieldInsertion::inserted;
  auto via_clipboard = [&] {
    auto result = paste_via_clipboard(text, context, {});
    log("insert: clipboard");
    return !result || *result;
  };
  if (destination_uses_clipboard_insert(context)) return via_clipboard();
  const auto units = static_cast<std::size_t>(icu::UnicodeString::fromUTF8(text).length());
  // Typed keys would carry a held modifier; the clipboard route waits for its release.
  if (units <= UNICODE_UTF16_LIMIT && ports_.keystrokes && !ports_.keystrokes->modifiers_held() &&
      ports_.keystrokes->type_unicode(text)) {
    log("insert: unicode");
    return true;
  }
  return via_clipboard();
}

std::optional<bool> CursorPaster::paste_via_clipboard(const std::string& text,
                                                      const DestinationContext& context,
                                                      std::function<void(bool)> on_done) {
  auto insertion = std::make_shared<Insertion>();
  insertion->text = text;
  insertion->context = context;
  insertion->resolution = std::make_shared<InsertionResolution>(std::move(on_done));
  begin_session(insertion);

  bool promised = false;
  try {
    if (!ports_.pasteboard || !ports_.keystrokes) throw Error("no clipboard");
    std::weak_ptr<bool> alive = alive_;
    ports_.pasteboard->promise(text, [this, alive, insertion] {
      if (alive.lock()) on_provided(insertion);
    });
    promised = true;
  } catch (...) {
    // Handled below: the text goes on the clipboard plainly.
  }
  if (!promised) {
    leave_text_for_hand_paste(insertion);
    complete(insertion, false);
    return insertion->resolution->return_result();
  }
  pending_ = insertion;
  send_chord_when_released(insertion, 0);
  return insertion->resolution->return_result();
}

void CursorPaster::begin_session(const InsertionPtr& next) {
  InsertionPtr earlier = std::exchange(pending_, nullptr);
  ++generation_;
  next->generation = generation_;
  for (auto& timer : timers_) timer.cancel();
  timers_.clear();
  if (earlier && !earlier->restored) {
    // The clipboard still holds the earlier text, not the user's: keep the user's contents
    // as the ones to give back. Text the destination already read did land.
    next->snapshot = earlier->snapshot;
    complete(earlier, earlier->consumed && earlier->chord_posted);
    return;
  }
  if (ports_.pasteboard) next->snapshot = ports_.pasteboard->snapshot();
}

void CursorPaster::send_chord_when_released(const InsertionPtr& insertion, int polls) {
  if (insertion->generation != generation_) return;
  const bool held = ports_.keystrokes->modifiers_held();
  const int poll_limit =
      static_cast<int>(MODIFIER_RELEASE_LIMIT_SECONDS / MODIFIER_POLL_SECONDS + 0.5);
  if (held && polls < poll_limit) {
    arm(MODIFIER_POLL_SECONDS,
        [this, insertion, polls] { send_chord_when_released(insertion, polls + 1); });
    return;
  }
  if (held || !ports_.keystrokes->post_paste_chord(insertion->context)) {
    leave_text_for_hand_paste(insertion);
    complete(insertion, false);
    return;
  }
  insertion->chord_posted = true;
  if (insertion->consumed) {
    schedule_restoration(insertion);
    return;
  }
  pending_ = insertion;
  arm(CONSUME_TIMEOUT_SECONDS, [this, insertion] { fall_back(insertion); });
}

void CursorPaster::on_provided(const InsertionPtr& insertion) {
  insertion->consumed = true;
  if (insertion->chord_posted) schedule_restoration(insertion);
}

void CursorPaster::schedule_restoration(const InsertionPtr& insertion) {
  if (insertion->restore_scheduled || insertion->generation != generation_) return;
  insertion->restore_scheduled = true;
  pending_ = insertion;
  // Reads of the same paste that come before the restore still get the text.
  arm(RESTORE_AFTER_CONSUME_SECONDS, [this, insertion] { restore(insertion); });
}

void CursorPaster::restore(const InsertionPtr& insertion) {
  if (insertion->generation != generation_) return;
  try {
    ports_.pasteboard->restore(insertion->snapshot);
  } catch (...) {
    // The text landed; a clipboard we cannot write back is all that is lost.
  }
  insertion->restored = true;
  complete(insertion, true);
}

void CursorPaster::fall_back(const InsertionPtr& insertion) {
  if (insertion->generation != generation_ || insertion->consumed) return;
  leave_text_for_hand_paste(insertion);
  complete(insertion, false);
}

void CursorPaster::leave_text_for_hand_paste(const InsertionPtr& insertion) {
  if (!ports_.pasteboard) return;
  try {
    ports_.pasteboard->write_plain(insertion->text);
  } catch (...) {
    // Nothing more to try: the controller's recovery path still holds the text.
  }
}

void CursorPaster::complete(const InsertionPtr& insertion, bool inserted) {
  if (pending_ == insertion) pending_.reset();
  insertion->resolution->finish(inserted);
}

void CursorPaster::arm(double delay_seconds, std::function<void()> callback) {
  std::weak_ptr<bool> alive = alive_;
  timers_.push_back(loop_.schedule(delay_seconds, [alive, callback = std::move(callback)] {
    if (alive.lock()) callback();
  }));
}

}  // namespace sonavel
