/*
 * Puts text into the focused window by the first route that takes it: the accessibility field,
 * typed Unicode keys where the caller needs no confirmation, or the clipboard with a synthetic
 * paste key. The clipboard route runs in steps on the main loop: promise the text, wait for
 * modifiers to be released, send the key, wait for a read, then give the user's clipboard back.
 * Each attempt is an Insertion with its own generation, so starting another makes the earlier
 * one's callbacks stale. `pending_` is the attempt whose text still holds the clipboard, and its
 * snapshot passes to the next one.
 */
#include "insert/cursor_paster.h"

#include <unicode/unistr.h>

#include <chrono>
#include <utility>

#include "common/log.h"
#include "insert/insertion_resolution.h"

namespace sonavel {

namespace {

using Clock = std::chrono::steady_clock;

std::string milliseconds_since(Clock::time_point start) {
  return std::to_string(
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
         " ms";
}

}  // namespace

// One attempt at the clipboard route, or one text offered for a paste by hand. Timers and the
// pasteboard callback share ownership, so it lives as long as something can still report on it.
struct CursorPaster::Insertion {
  std::uint64_t generation = 0;
  std::string text;
  DestinationContext context;
  PasteboardSnapshot snapshot;
  std::shared_ptr<InsertionResolution> resolution;
  Clock::time_point started = Clock::now();
  std::string window_class;
  PasteKey key = PasteKey::control_v;
  // Set at the first read of the promised text, which may come before the paste key is sent. Only
  // together with `chord_posted` does it count as a landed paste.
  bool consumed = false;
  // Keeps several reads of one paste from arming several restores.
  bool restore_scheduled = false;
  bool chord_posted = false;
  bool restored = false;
  bool failed = false;  // not inserted: the text waits for a paste by hand

  // "clipboard, shift+insert into XTerm".
  std::string route() const {
    std::string words = "clipboard, " + std::string(paste_key_name(key));
    if (!window_class.empty()) words += " into " + window_class;
    return words;
  }
};

CursorPaster::CursorPaster(MainLoop& loop, CursorPasterPorts ports)
    : loop_(loop), ports_(std::move(ports)) {}

// Callbacks hold only a weak pointer to `alive_`, so one that fires after destruction fails to
// lock it and never touches `this`.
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

// `not_taken` is the only outcome that lets the caller go on to another route; a missing port and
// an exception both map to it.
FieldInsertion CursorPaster::insert_into_focused_field(const std::string& text) {
  if (!ports_.focused_field) return FieldInsertion::not_taken;
  FieldInsertion outcome = FieldInsertion::not_taken;
  try {
    outcome = ports_.focused_field->insert_text_at_focused_cursor(text);
  } catch (...) {
    return FieldInsertion::not_taken;  // any failure just means the clipboard route
  }
  // Pasting as well would leave the text in the field twice; the caller offers it instead.
  if (outcome == FieldInsertion::altered)
    log("insert: not inserted: the field changed otherwise (accessibility); not pasted");
  return outcome;
}

// Skips the typed-keys route, whose result cannot be confirmed. When the accessibility route
// settles the matter, the answer is returned directly and `on_done` is not called; it is passed on
// only to the clipboard route.
std::optional<bool> CursorPaster::paste_with_confirmation(const std::string& text,
                                                          const DestinationContext& context,
                                                          std::function<void(bool)> on_done) {
  if (text.empty()) return false;
  const Clock::time_point started = Clock::now();
  if (FieldInsertion outcome = insert_into_focused_field(text);
      outcome != FieldInsertion::not_taken) {
    if (outcome == FieldInsertion::inserted)
      log("insert: inserted (accessibility, " + milliseconds_since(started) + ")");
    return outcome == FieldInsertion::inserted;
  }
  return paste_via_clipboard(text, context, std::move(on_done));
}

bool CursorPaster::paste(const std::string& text, const DestinationContext& context) {
  if (text.empty()) return false;
  if (FieldInsertion outcome = insert_into_focused_field(text);
      outcome != FieldInsertion::not_taken)
    return outcome == FieldInsertion::inserted;
  auto via_clipboard = [&] {
    auto result = paste_via_clipboard(text, context, {});
    // No result yet means the paste is still under way, which this unconfirmed variant counts as
    // success.
    return !result || *result;
  };
  if (destination_uses_clipboard_insert(context)) return via_clipboard();
  // The limit is in UTF-16 units, not bytes or characters: "hi 😀" counts as 5, since the emoji
  // takes two.
  const auto units = static_cast<std::size_t>(icu::UnicodeString::fromUTF8(text).length());
  // Typed keys would carry a held modifier; the clipboard route waits for its release.
  if (units <= UNICODE_UTF16_LIMIT && ports_.keystrokes && !ports_.keystrokes->modifiers_held() &&
      ports_.keystrokes->type_unicode(text)) {
    log("insert: typed as Unicode keys (unconfirmed)");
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
  // Must come before the promise: it takes the snapshot of the user's clipboard, which would
  // otherwise capture our own text.
  begin_session(insertion);

  std::optional<std::string> focused;
  if (ports_.keystrokes) focused = ports_.keystrokes->focused_window_class();
  insertion->window_class = focused.value_or("");
  // Chosen before the promise, because the key decides whether the text must be offered on the
  // primary selection too.
  insertion->key = ports_.paste_keys ? ports_.paste_keys->choose(insertion->window_class)
                                     : paste_key_candidates(insertion->window_class).front();
  bool promised = false;
  try {
    if (!ports_.pasteboard || !ports_.keystrokes) throw Error("no clipboard");
    std::weak_ptr<bool> alive = alive_;
    ports_.pasteboard->promise(
        text,
        [this, alive, insertion] {
          if (alive.lock()) on_provided(insertion);
        },
        paste_key_reads_primary(insertion->key));
    promised = true;
  } catch (...) {
    // Handled below: the text goes on the clipboard plainly.
  }
  // Nothing is promised here, so no read can be noticed: `pending_` stays empty and the plain text
  // remains on the clipboard without a later restore.
  if (!promised) {
    leave_text_for_hand_paste(insertion);
    log("insert: not inserted: the clipboard could not be taken");
    complete(insertion, false);
    return insertion->resolution->return_result();
  }
  // Only an absent class means no window. A focused window with an empty class name still gets the
  // key.
  if (!focused) {
    fail(insertion, "no focused window");
    return insertion->resolution->return_result();
  }
  pending_ = insertion;
  // May fail before it returns, for instance when the key cannot be sent, so the result is read
  // from the resolution afterwards.
  send_chord_when_released(insertion, 0);
  return insertion->resolution->return_result();
}

void CursorPaster::offer_for_hand_paste(const std::string& text) {
  if (text.empty()) return;
  auto insertion = std::make_shared<Insertion>();
  insertion->text = text;
  insertion->resolution = std::make_shared<InsertionResolution>(nullptr);
  // Set before the promise, so that the first read schedules the restore even though no paste key
  // is ever sent.
  insertion->failed = true;  // nothing is sent: the user pastes it
  begin_session(insertion);  // keeps the user's clipboard if an earlier text still holds it
  try {
    if (!ports_.pasteboard) throw Error("no clipboard");
    std::weak_ptr<bool> alive = alive_;
    ports_.pasteboard->promise(
        text,
        [this, alive, insertion] {
          if (alive.lock()) on_provided(insertion);
        },
        false);
  } catch (...) {
    leave_text_for_hand_paste(insertion);
    return;
  }
  pending_ = insertion;
}

// Acts only on a text waiting for a paste by hand. An attempt still in progress is left alone,
// since restoring then would swap the clipboard under the paste.
void CursorPaster::give_back_clipboard() {
  InsertionPtr held = pending_;
  if (!held || !held->failed || held->restored || held->generation != generation_) return;
  restore(held);
}

// Retires the earlier attempt: the new generation and the cancelled timers stop its remaining
// steps. If the user had "A" copied and a first text still holds the clipboard, the second attempt
// inherits "A" as its snapshot instead of saving the first text.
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
  // A newer attempt owns the clipboard now, and sending the key would paste its text on behalf of
  // this one.
  if (insertion->generation != generation_) return;
  const bool held = ports_.keystrokes->modifiers_held();
  // Adding 0.5 rounds to the nearest count, so a quotient of 39.999 gives 40 polls rather than 39.
  const int poll_limit =
      static_cast<int>(MODIFIER_RELEASE_LIMIT_SECONDS / MODIFIER_POLL_SECONDS + 0.5);
  if (held && polls < poll_limit) {
    arm(MODIFIER_POLL_SECONDS,
        [this, insertion, polls] { send_chord_when_released(insertion, polls + 1); });
    return;
  }
  // Sending the key now would combine it with the held modifier into a different shortcut.
  if (held) {
    fail(insertion, "modifier keys still held");
    return;
  }
  if (!ports_.keystrokes->post_paste_key(insertion->key)) {
    fail(insertion, "the paste key could not be sent");
    return;
  }
  insertion->chord_posted = true;
  // The text was already read before the key went out, so there is no first read left to time out
  // on; the restore delay starts now.
  if (insertion->consumed) {
    schedule_restoration(insertion);
    return;
  }
  pending_ = insertion;
  arm(CONSUME_TIMEOUT_SECONDS, [this, insertion] { fall_back(insertion); });
}

void CursorPaster::on_provided(const InsertionPtr& insertion) {
  insertion->consumed = true;
  // After a failure the read is the user's own paste: the text is where they wanted it.
  if (insertion->failed) log("insert: pasted by hand; the clipboard comes back");
  // A read before the key is sent is only recorded. Restoring then would take the text away before
  // the focused window could ask for it, so send_chord_when_released schedules it later.
  if (insertion->chord_posted || insertion->failed) schedule_restoration(insertion);
}

void CursorPaster::schedule_restoration(const InsertionPtr& insertion) {
  if (insertion->restore_scheduled || insertion->generation != generation_) return;
  insertion->restore_scheduled = true;
  pending_ = insertion;
  // Reads of the same paste that come before the restore still get the text.
  arm(RESTORE_AFTER_CONSUME_SECONDS, [this, insertion] { restore(insertion); });
}

void CursorPaster::restore(const InsertionPtr& insertion) {
  if (insertion->generation != generation_ || insertion->restored) return;
  try {
    ports_.pasteboard->restore(insertion->snapshot);
  } catch (...) {
    // The text landed; a clipboard we cannot write back is all that is lost.
  }
  // Set even when the write back threw, so a restore is attempted only once.
  insertion->restored = true;
  // A text pasted by hand says nothing about the chosen key, so it is not recorded as landed and
  // the attempt is not reported as inserted.
  if (insertion->failed) {
    if (pending_ == insertion) pending_.reset();
    return;
  }
  if (ports_.paste_keys) ports_.paste_keys->landed(insertion->window_class, insertion->key);
  log("insert: inserted (" + insertion->route() + ", " + milliseconds_since(insertion->started) +
      ")");
  complete(insertion, true);
}

void CursorPaster::fall_back(const InsertionPtr& insertion) {
  // The timer is not cancelled when a read arrives; this check makes it do nothing in that case.
  if (insertion->generation != generation_ || insertion->consumed) return;
  if (ports_.paste_keys) ports_.paste_keys->missed(insertion->window_class, insertion->key);
  fail(insertion, "no read within 1 s");
}

// The text stays promised for a paste by hand, and the snapshot stays with it until that
// paste (or `give_back_clipboard`) puts the user's clipboard back.
void CursorPaster::fail(const InsertionPtr& insertion, const std::string& why) {
  insertion->failed = true;
  log("insert: not inserted: " + why + " (" + insertion->route() + ", " +
      milliseconds_since(insertion->started) + ")");
  pending_ = insertion;
  // Comes last, so whatever the outcome sets off already finds this attempt marked failed and held
  // in `pending_`.
  insertion->resolution->finish(false);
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
  // Cleared before the outcome is reported, and only if it is still this attempt: begin_session
  // may be completing an earlier one.
  if (pending_ == insertion) pending_.reset();
  insertion->resolution->finish(inserted);
}

// The handle is kept so that begin_session and the destructor can cancel the timer. Handles of
// timers that have fired stay in the list until then.
void CursorPaster::arm(double delay_seconds, std::function<void()> callback) {
  std::weak_ptr<bool> alive = alive_;
  timers_.push_back(loop_.schedule(delay_seconds, [alive, callback = std::move(callback)] {
    if (alive.lock()) callback();
  }));
}

}  // namespace sonavel
