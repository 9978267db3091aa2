/*
 * Finds the focused editable field of an application over AT-SPI, reads its text and selection,
 * and replaces that selection in place. A detached thread connects once per process and publishes
 * the outcome in a shared Connection; until that says ok, reads and writes decline at once. A read
 * picks the applications to ask, finds the focused accessible through Collection or a tree walk,
 * then turns its code point offsets into UTF-16 ones. A write takes the element and offsets of
 * such a reading and converts them back. One process-wide mutex covers both operations, because
 * they share libatspi's state and change its call timeout.
 */
#include "insert/atspi/atspi_fields.h"

#include <atspi/atspi.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/threads.h"

namespace sonavel {
namespace {

// libatspi keeps one connection per process; so does this.
struct Connection {
  std::mutex mutex;
  std::condition_variable changed;
  // Set last, once the attempt has ended either way. `ok` and `problem` are final only after this
  // is true, and `mutex` guards all three.
  bool done = false;
  bool ok = false;
  std::string problem;
};

// A variable set to the empty string counts as unset.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Without an address libdbus would "autolaunch" a session bus of its own on the X display,
// which outlives us: only a session that already has a bus is asked.
bool session_has_a_bus() {
  if (set("AT_SPI_BUS_ADDRESS") || set("DBUS_SESSION_BUS_ADDRESS")) return true;
  // A session can have its bus at the socket named bus in the runtime directory without exporting
  // an address. A plain file of that name does not count.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  return runtime != nullptr && *runtime != '\0' &&
         ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::shared_ptr<Connection> connection() {
  // The static initialiser runs once even when several threads arrive together, so there is a
  // single connection attempt and its outcome is final: a failure is not retried.
  static const std::shared_ptr<Connection> shared = [] {
    auto state = std::make_shared<Connection>();
    if (!session_has_a_bus()) {
      state->done = true;
      state->problem = "no D-Bus session bus";
      return state;
    }
    // Detached: it touches only libatspi's globals and `state`, which it keeps alive, and a
    // session bus that never answers must not hold up the exit.
    std::thread([state] {
      set_current_thread_name("dictation-atspi-connect");
      atspi_set_timeout(ATSPI_CALL_TIMEOUT_MS, ATSPI_CALL_TIMEOUT_MS);
      const int status = atspi_init();  // 0 connected, 1 already, anything else failed
      const bool ok = (status == 0 || status == 1) && atspi_get_a11y_bus() != nullptr;
      // The lock is taken only after the last libatspi call, so a slow bus never blocks a caller
      // that merely asks for the state.
      std::lock_guard lock(state->mutex);
      state->ok = ok;
      state->problem = ok ? "" : "no accessibility bus on the session bus";
      state->done = true;
      state->changed.notify_all();
    }).detach();
    return state;
  }();
  return shared;
}

// libatspi's state (its call timeout among it) is process-wide: one caller at a time.
std::mutex& calls_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Does not wait: an attempt still running reads as not connected. This also keeps callers out of
// libatspi while atspi_init is working on the other thread.
bool connected() {
  auto state = connection();
  std::lock_guard lock(state->mutex);
  return state->ok;
}

// Drops the one reference that the libatspi getters hand over. unique_ptr skips the deleter for
// null, so an absent interface needs no special case.
struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Object = std::unique_ptr<AtspiAccessible, Unref>;
template <typename T>
using Iface = std::unique_ptr<T, Unref>;

// One reading or write: each call is bounded by the bus timeout, the whole by this.
class Budget {
 public:
  // The deadline is fixed at construction on the steady clock, so changes to the wall clock do not
  // move it. It is checked between calls; a call already under way can overrun it by up to the
  // call's own timeout.
  explicit Budget(double seconds = ATSPI_OPERATION_LIMIT_SECONDS)
      : end_(std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(seconds))) {}
  bool left() const { return std::chrono::steady_clock::now() < end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Takes the call's error: true when there was one.
bool failed(GError*& error) {
  if (error == nullptr) return false;
  g_error_free(error);
  // GLib expects a null error pointer at the start of a call, so clearing it here lets callers
  // reuse one variable for a whole series of calls.
  error = nullptr;
  return true;
}

// An object that returns no state set counts as not having the state.
bool has_state(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  if (states == nullptr) return false;
  const bool has = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return has;
}

// The applications to search: the one of `process` when known (no other application is
// ever asked), else all of them.
std::vector<Object> applications(std::optional<std::int64_t> process, const Budget& budget) {
  std::vector<Object> apps;
  Object desktop(atspi_get_desktop(0));
  if (!desktop) return apps;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
  if (failed(error)) return apps;
  // An application that fails to answer is skipped rather than ending the search. When the budget
  // runs out, those gathered so far are returned.
  for (gint i = 0; i < count && budget.left(); ++i) {
    Object app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
    if (failed(error) || !app) continue;
    if (!process) {
      apps.push_back(std::move(app));
      continue;
    }
    const guint pid = atspi_accessible_get_process_id(app.get(), &error);
    if (!failed(error) && static_cast<std::int64_t>(pid) == *process) {
      apps.push_back(std::move(app));
      break;
    }
  }
  return apps;
}

// `supported` tells the two empty results apart: false means there is no Collection interface and
// the caller should walk the tree, true means the application was asked and gave no match.
Object focused_by_collection(AtspiAccessible* app, bool& supported) {
  Iface<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
  supported = collection != nullptr;
  if (!collection) return nullptr;
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  const AtspiStateType focused = ATSPI_STATE_FOCUSED;
  g_array_append_val(wanted, focused);
  AtspiStateSet* states = atspi_state_set_new(wanted);
  g_array_free(wanted, TRUE);
  // Only the state set restricts the match; attributes, roles and interfaces are null and so leave
  // it open. The rule holds its own reference to the states, hence the unref right after.
  AtspiMatchRule* rule = atspi_match_rule_new(
      states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
      ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
  g_object_unref(states);
  GError* error = nullptr;
  GArray* found = atspi_collection_get_matches(
      collection.get(), rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  g_object_unref(rule);
  // An application that fails or does not answer here is not walked through as well.
  if (failed(error) || found == nullptr) return nullptr;
  // One match is requested, but the array may hold more. Each element carries a reference: the
  // first passes to the result, the others are dropped here, since freeing the array does not
  // release them.
  Object first;
  for (guint i = 0; i < found->len; ++i) {
    auto* object = g_array_index(found, AtspiAccessible*, i);
    if (!first)
      first.reset(object);
    else
      g_object_unref(object);
  }
  g_array_free(found, TRUE);
  return first;
}

// For toolkits without Collection: depth first through what is showing.
Object focused_by_walk(AtspiAccessible* node, int& visits, const Budget& budget, bool root) {
  // `visits` is shared by the whole recursion, so this caps the nodes visited per application, not
  // the depth.
  constexpr int kVisitLimit = 2000;
  if (++visits > kVisitLimit || !budget.left()) return nullptr;
  // The application node itself is not tested, since it need not be showing for its windows to be.
  // Below it, a node that is not showing prunes its whole subtree.
  if (!root) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    if (states == nullptr) return nullptr;
    const bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
    // The caller's handle to this node is released when the recursion unwinds, so the hit needs a
    // reference of its own.
    if (focused) return Object(static_cast<AtspiAccessible*>(g_object_ref(node)));
    if (!showing) return nullptr;
  }
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(node, &error);
  if (failed(error)) return nullptr;
  for (gint i = 0; i < count; ++i) {
    Object child(atspi_accessible_get_child_at_index(node, i, &error));
    if (failed(error) || !child) continue;
    if (Object hit = focused_by_walk(child.get(), visits, budget, false)) return hit;
  }
  return nullptr;
}

Object focused_object(std::optional<std::int64_t> process, FieldSearch search,
                      const Budget& budget) {
  for (Object& app : applications(process, budget)) {
    if (!budget.left()) break;
    bool supported = false;
    Object hit;
    if (search == FieldSearch::Collection) hit = focused_by_collection(app.get(), supported);
    // Reached with Walk, where Collection was never asked, and with Collection when the
    // application lacks it. Each application starts with a fresh visit count, while the time
    // budget is common to all.
    if (!supported) {
      int visits = 0;
      hit = focused_by_walk(app.get(), visits, budget, true);
    }
    if (hit) return hit;
  }
  return nullptr;
}

// AT-SPI offsets count code points; the port counts UTF-16 units. Offsets beyond the value
// stay beyond it, so the caller's range check still sees them.
std::int64_t utf16_offset(const icu::UnicodeString& value, gint characters) {
  // For "a😀b", 3 code points in 4 units, offset 2 becomes 3 because the emoji takes two units.
  // Offset 5 is 2 past the end and becomes 4 + 2 = 6. Zero and negative offsets pass through
  // unchanged.
  if (characters <= 0) return characters;
  const int32_t total = value.countChar32();
  if (characters > total) return value.length() + (characters - total);
  return value.moveIndex32(0, characters);
}

std::optional<FocusedElementReading> read_field(AtspiAccessible* object, const Budget& budget) {
  GError* error = nullptr;
  FocusedElementReading reading;
  // The reading keeps its own reference, so the element outlives the search result and can be
  // handed back to replace_selection later.
  reading.element =
      std::shared_ptr<void>(g_object_ref(object), [](void* held) { g_object_unref(held); });
  const AtspiRole role = atspi_accessible_get_role(object, &error);
  if (failed(error)) return std::nullopt;
  // The role is checked before the state and the interfaces, so a password field is reported as
  // secure whatever else it supports.
  if (role == ATSPI_ROLE_PASSWORD_TEXT) {
    reading.is_secure = true;  // and nothing more is read
    return reading;
  }
  if (!budget.left() || !has_state(object, ATSPI_STATE_EDITABLE)) return std::nullopt;
  Iface<AtspiText> text(atspi_accessible_get_text_iface(object));
  Iface<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
  if (!text || !editable || !budget.left()) return std::nullopt;

  const gint count = atspi_text_get_character_count(text.get(), &error);
  if (failed(error) || count < 0) return std::nullopt;
  gchar* raw = atspi_text_get_text(text.get(), 0, count, &error);
  if (failed(error) || raw == nullptr) return std::nullopt;
  std::string value(raw);
  g_free(raw);
  const gint caret = atspi_text_get_caret_offset(text.get(), &error);
  if (failed(error) || !budget.left()) return std::nullopt;
  // Without a selection both ends stay at the caret, which gives an empty range: an insertion
  // point.
  gint start = caret;
  gint end = caret;
  const gint selections = atspi_text_get_n_selections(text.get(), &error);
  if (failed(error)) return std::nullopt;
  if (selections > 0) {
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
    if (failed(error) || range == nullptr) return std::nullopt;
    // The two ends may come in either order, for instance after selecting backwards. Ordering them
    // keeps the length from going negative.
    start = std::min(range->start_offset, range->end_offset);
    end = std::max(range->start_offset, range->end_offset);
    g_free(range);
  }
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(value);
  const std::int64_t location = utf16_offset(units, start);
  // The end is converted on its own and the start subtracted. In "a😀b", selecting code points 1 to
  // 2 gives location 1 and length 3 - 1 = 2.
  reading.selected_range = std::make_pair(location, utf16_offset(units, end) - location);
  reading.value = std::move(value);
  return reading;
}

}  // namespace

AtspiFields::AtspiFields(FocusedProcess focused_process, FieldSearch search)
    : focused_process_(std::move(focused_process)), search_(search) {
  connection();
}

std::optional<FocusedElementReading> AtspiFields::focused_element() {
  if (!connected()) return std::nullopt;
  std::optional<std::int64_t> process;
  // The window system is asked before the mutex is taken, so a slow answer does not hold up
  // another thread's AT-SPI call.
  if (focused_process_) process = focused_process_();
  std::lock_guard lock(calls_mutex());
  Object focused;
  {
    // The search alone has the short budget, its calls too; reading the field it found
    // has the operation's.
    const Budget search(ATSPI_SEARCH_LIMIT_SECONDS);
    const int search_call_ms = static_cast<int>(ATSPI_SEARCH_LIMIT_SECONDS * 1000);
    atspi_set_timeout(search_call_ms, ATSPI_CALL_TIMEOUT_MS);
    focused = focused_object(process, search_, search);
    // The timeout is process-wide, so it goes back before either way out of this block; otherwise
    // later calls would run with the short one.
    atspi_set_timeout(ATSPI_CALL_TIMEOUT_MS, ATSPI_CALL_TIMEOUT_MS);
    if (!focused || !search.left()) return std::nullopt;
  }
  const Budget budget;
  return read_field(focused.get(), budget);
}

// Deletes the selection, then inserts at its start. False means the text is not in the field as
// far as the application reported, and the caller may use another route.
bool AtspiFields::replace_selection(const FocusedTextField& field, const std::string& text) {
  if (!connected() || !field.element || text.empty()) return false;
  std::lock_guard lock(calls_mutex());
  auto* object = static_cast<AtspiAccessible*>(field.element.get());
  Iface<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
  if (!editable) return false;
  const icu::UnicodeString value = icu::UnicodeString::fromUTF8(field.value);
  const auto location = static_cast<int32_t>(field.location);
  const auto length = static_cast<int32_t>(field.length);
  // For "a😀b" with location 3 and length 1, the first three units hold 2 code points, so start is
  // 2 and end is 3. An empty selection gives end equal to start and skips the deletion.
  const gint start = value.countChar32(0, location);
  const gint end = start + value.countChar32(location, length);
  GError* error = nullptr;
  if (end > start) {
    const gboolean deleted = atspi_editable_text_delete_text(editable.get(), start, end, &error);
    if (failed(error) || !deleted) return false;
  }
  const gboolean inserted = atspi_editable_text_insert_text(editable.get(), start, text.c_str(),
                                                            static_cast<gint>(text.size()), &error);
  if (failed(error) || !inserted) {
    if (end > start) {
      // Put the selection back as it was, so the clipboard route replaces it instead.
      std::string removed;
      value.tempSubString(location, length).toUTF8String(removed);
      atspi_editable_text_insert_text(editable.get(), start, removed.c_str(),
                                      static_cast<gint>(removed.size()), &error);
      failed(error);
      if (Iface<AtspiText> fields_text{atspi_accessible_get_text_iface(object)}) {
        // The reinserted text has the same code points as the deleted text, so the old start and
        // end mark it again. Errors here are only cleared: the result is false either way.
        atspi_text_set_selection(fields_text.get(), 0, start, end, &error);
        failed(error);
      }
    }
    return false;
  }
  // The caret goes after the text, where typing it would have left it.
  if (Iface<AtspiText> fields_text{atspi_accessible_get_text_iface(object)}) {
    const gint after = start + icu::UnicodeString::fromUTF8(text).countChar32();
    atspi_text_set_caret_offset(fields_text.get(), after, &error);
    // A caret that cannot be moved does not undo the insertion, so the result stays true.
    failed(error);
  }
  return true;
}

std::optional<std::string> accessibility_bus_problem(double limit_seconds) {
  auto state = connection();
  std::unique_lock lock(state->mutex);
  // The predicate is checked before waiting, so a finished attempt answers at once and a
  // notification sent earlier is not missed.
  state->changed.wait_for(lock, std::chrono::duration<double>(limit_seconds),
                          [&] { return state->done; });
  if (!state->done) return "no answer from the session bus";
  if (!state->ok) return state->problem;
  return std::nullopt;
}

}  // namespace sonavel
