/*
 * Keeps the vocabulary file's entries in memory, derives rows and search keys from them, and
 * drives the window that lists them. An edit goes to the store first; the snapshot it returns
 * replaces snapshot_, index_entries rebuilds what depends on it, changed tells the callback, and
 * refresh gives the window a new listing. That order matters, because a search yields positions in
 * snapshot_.entries and stale keys would point at the wrong entries. Window events come back as
 * searches, selections or flows, and in_flow_ lets one flow run at a time.
 */
#include "text/vocabulary_window.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "common/errors.h"
#include "common/strings.h"

namespace sonavel {
namespace {

// Only exactly 1 takes the singular: 1 gives "1 entry", 0 gives "0 entries".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string entries_word(std::size_t n) {
  return counted(n, "entry", "entries");
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

CardSpec message_card(const std::string& title, const std::string& body) {
  CardSpec card{title, body, {CardAction{"ok", "OK", "primary"}}};
  card.dismiss_id = "ok";
  return card;
}

}  // namespace

namespace detail {

// Queries and entries both pass through here, so they compare byte for byte: "Straße" and
// "STRASSE" both become "strasse". If ICU cannot normalise, the text is still case-folded and
// search goes on with that.
std::string search_key(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_SUCCESS(status)) {
    // Normalised into a second string, so a failure leaves the original text in place for the
    // folding below.
    icu::UnicodeString normalized = nfkc->normalize(unicode, status);
    if (U_SUCCESS(status)) unicode = std::move(normalized);
  }
  unicode.foldCase();
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace detail

std::vector<std::string> parse_spoken_forms(std::string_view field) {
  std::vector<std::string> forms;
  std::size_t start = 0;
  // The bound includes field.size(), so the last part is handled like the others. For "a, b" the
  // parts are "a" and " b"; start then becomes 5, past the size of 4, and the loop ends. An empty
  // field makes one pass and adds nothing.
  while (start <= field.size()) {
    std::size_t end = field.find_first_of(",\n", start);
    if (end == std::string_view::npos) end = field.size();
    std::string part = trim(field.substr(start, end - start));
    if (!part.empty()) forms.push_back(std::move(part));
    start = end + 1;
  }
  return forms;
}

std::string spoken_forms_text(const VocabularyEntry& entry) {
  if (entry.spoken_forms().empty()) return "Hint only";
  return join(entry.spoken_forms(), ", ");
}

std::string vocabulary_count_text(std::size_t shown, std::size_t total, bool searching) {
  // The noun follows the total, not the number shown: "3 of 20 entries", "0 of 1 entry". A search
  // that hides nothing reads like no search.
  if (searching && shown != total) return std::to_string(shown) + " of " + entries_word(total);
  return entries_word(total);
}

std::string import_summary(const VocabularyImportResult& result, bool replaced) {
  auto total = result.snapshot.entries.size();
  // A replacement reports only the final size; the imported and skipped counts matter just for a
  // merge. Merging 2 new entries with 1 match into a total of 12 gives "Imported 2 entries. Your
  // vocabulary now contains 12 entries. 1 matching entry already existed."
  if (replaced) return "Your vocabulary now contains " + entries_word(total) + ".";
  if (result.imported_count == 0)
    return "No changes were needed. All entries in the selected file were already present.";
  std::string text = "Imported " + entries_word(static_cast<std::size_t>(result.imported_count)) +
                     ". Your vocabulary now contains " + entries_word(total) + ".";
  if (result.skipped_count > 0)
    text += " " +
            counted(static_cast<std::size_t>(result.skipped_count), "matching entry",
                    "matching entries") +
            " already existed.";
  return text;
}

// Marks a flow as running; a close() asked for meanwhile happens when it ends.
class VocabularyWindowController::FlowGuard {
 public:
  // Guards do not nest: an inner one would clear the flag while the outer flow still runs. Callers
  // therefore test in_flow_ before making one.
  explicit FlowGuard(VocabularyWindowController& owner) : owner_(owner) { owner_.in_flow_ = true; }
  ~FlowGuard() {
    // Runs on every way out of a flow, early returns and exceptions included. The pending flag is
    // cleared before the window goes, so the next flow does not inherit the request.
    owner_.in_flow_ = false;
    if (owner_.close_pending_) {
      owner_.close_pending_ = false;
      owner_.drop_window();
    }
  }
  FlowGuard(const FlowGuard&) = delete;
  FlowGuard& operator=(const FlowGuard&) = delete;

 private:
  VocabularyWindowController& owner_;
};

VocabularyWindowController::VocabularyWindowController(
    VocabularyStore store, VocabularyChangeCallback on_change,
    std::shared_ptr<VocabularyWindowToolkit> toolkit)
    : store_(std::move(store)), on_change_(std::move(on_change)), toolkit_(std::move(toolkit)) {
  reload();
}

VocabularyWindowController::~VocabularyWindowController() {
  // The window's event handlers hold a bare pointer to this controller, so the window is destroyed
  // before the members they use.
  drop_window();
}

void VocabularyWindowController::index_entries() {
  // Builds a new vector instead of changing the old one, because listings already handed out share
  // it and must keep their rows. Row i, key i and entry i belong together.
  auto rows = std::make_shared<std::vector<VocabularyRow>>();
  rows->reserve(snapshot_.entries.size());
  keys_.clear();
  keys_.reserve(snapshot_.entries.size());
  for (const auto& entry : snapshot_.entries) {
    rows->push_back({entry.id(), entry.preferred(), spoken_forms_text(entry)});
    // Forms never hold a line feed, so no match can run from one form into the next.
    std::string forms = entry.preferred();
    // "McAllister" with the form "mick allister" gives the key "mcallister\nmick allister", so one
    // substring search covers the whole entry.
    for (const auto& form : entry.spoken_forms()) forms += "\n" + form;
    keys_.push_back(detail::search_key(forms));
  }
  rows_ = std::move(rows);
  // The cached matches are positions in the previous entries and mean nothing for the new ones.
  matched_key_.clear();
  matched_.reset();
}

std::shared_ptr<const std::vector<std::size_t>> VocabularyWindowController::matches() const {
  std::string key = detail::search_key(trim(query_));
  // Null means no filter, which differs from an empty vector, meaning a search that found nothing.
  // A query of white space alone counts as no filter.
  if (key.empty()) return nullptr;
  if (matched_ && key == matched_key_) return matched_;
  auto found = std::make_shared<std::vector<std::size_t>>();
  if (key.find('\n') != std::string::npos) return found;  // no form holds a line feed
  auto test = [&](std::size_t i) {
    if (keys_[i].find(key) != std::string::npos) found->push_back(i);
  };
  // Whatever matches the longer query also matched the one it contains.
  if (matched_ && key.find(matched_key_) != std::string::npos) {
    // After "mc", the query "mca" tests only the earlier matches; going back to "mc" scans every
    // key. Both ways visit positions in ascending order, so rows keep the order of the entries.
    for (std::size_t i : *matched_) test(i);
  } else {
    for (std::size_t i = 0; i < keys_.size(); ++i) test(i);
  }
  // The test above reads key by reference, so it may be moved away only after the loops.
  matched_key_ = std::move(key);
  matched_ = std::move(found);
  return matched_;
}

std::vector<VocabularyEntry> VocabularyWindowController::filtered_entries() const {
  auto shown = matches();
  if (!shown) return snapshot_.entries;
  std::vector<VocabularyEntry> out;
  out.reserve(shown->size());
  for (std::size_t i : *shown) out.push_back(snapshot_.entries[i]);
  return out;
}

// The query and selection survive a reload, though refresh drops a selection whose row is gone.
// The change callback is not called here, unlike after an edit made through the controller.
VocabularySnapshot VocabularyWindowController::reload() {
  snapshot_ = store_.load();
  index_entries();
  refresh();
  return snapshot_;
}

std::vector<VocabularyEntry> VocabularyWindowController::set_search_query(
    const std::string& query) {
  search(query);
  return filtered_entries();
}

void VocabularyWindowController::search(const std::string& query) {
  // Kept as typed; trimming and folding happen when the query is used.
  query_ = query;
  refresh();
}

VocabularyEntry VocabularyWindowController::add_entry(std::string_view preferred,
                                                      const std::vector<std::string>& spoken) {
  // If the store throws, the assignment does not happen and the list, keys and selection stay as
  // they were. The same holds for the other edits.
  snapshot_ = store_.add(preferred, spoken);
  index_entries();
  changed();
  refresh();
  // Takes the last entry as the new one, so the store has to append additions.
  return snapshot_.entries.back();
}

VocabularyEntry VocabularyWindowController::edit_entry(std::string_view id,
                                                       std::string_view preferred,
                                                       const std::vector<std::string>& spoken) {
  snapshot_ = store_.update(id, preferred, spoken);
  index_entries();
  changed();
  // Selects the edited entry, unless its new text no longer matches the current search; then
  // nothing stays selected.
  refresh(std::string(id));
  for (const auto& entry : snapshot_.entries)
    if (entry.id() == id) return entry;
  throw VocabularyError("That vocabulary entry no longer exists.");
}

void VocabularyWindowController::delete_entry(std::string_view id) {
  snapshot_ = store_.delete_entry(id);
  index_entries();
  changed();
  refresh();
}

VocabularyImportResult VocabularyWindowController::import_file(const std::filesystem::path& path,
                                                               bool replace) {
  VocabularyImportResult result = store_.import_from(path, replace);
  snapshot_ = result.snapshot;
  index_entries();
  // Drops the search so that imported entries are not hidden by it. The index is already rebuilt,
  // so a search event raised by clearing the field works on the new entries.
  query_.clear();
  if (window_) window_->clear_search_field();
  changed();
  refresh();
  return result;
}

VocabularySnapshot VocabularyWindowController::export_file(const std::filesystem::path& path) {
  return store_.export_to(path);
}

void VocabularyWindowController::changed() {
  if (on_change_) on_change_(snapshot_.entries);
}

VocabularyListing VocabularyWindowController::listing() const {
  VocabularyListing listing;
  listing.rows = VocabularyRows(rows_, matches());
  const VocabularyRows& shown = listing.rows;
  if (selected_) {
    // The index counts shown rows, not entries: if the search kept entries 2 and 5 and entry 5 is
    // selected, selected_index is 1.
    for (std::size_t i = 0; i < shown.size() && !listing.selected_id; ++i) {
      if (shown[i].id != *selected_) continue;
      listing.selected_id = selected_;
      listing.selected_index = i;
    }
  }
  bool searching = !trim(query_).empty();
  if (shown.empty()) listing.empty_text = std::string(searching ? NO_RESULTS_COPY : EMPTY_COPY);
  listing.count_text = vocabulary_count_text(shown.size(), snapshot_.entries.size(), searching);
  listing.selection_actions_enabled = listing.selected_id.has_value();
  return listing;
}

void VocabularyWindowController::select(const std::optional<std::string>& id) {
  // Assigned directly because refresh takes an absent id as "keep the selection"; passing none
  // through it could not clear one.
  selected_ = id;
  refresh();
}

void VocabularyWindowController::refresh(std::optional<std::string> select_id) {
  if (select_id) selected_ = std::move(select_id);
  VocabularyListing now = listing();
  // A row the search hid is no longer selected: Edit and Delete must not act on it unseen.
  selected_ = now.selected_id;
  if (window_) window_->show_listing(now);
}

// The pointer leads into snapshot_.entries and dies with the next snapshot, so flows copy the
// entry before they wait or edit.
const VocabularyEntry* VocabularyWindowController::selected_entry() const {
  if (!selected_) return nullptr;
  for (const auto& entry : snapshot_.entries)
    if (entry.id() == *selected_) return &entry;
  return nullptr;
}

VocabularyWindowEvents VocabularyWindowController::window_events() {
  VocabularyWindowEvents events;
  events.search_changed = [this](const std::string& query) { search(query); };
  events.selection_changed = [this](const std::optional<std::string>& id) { select(id); };
  events.add_requested = [this] { add_flow(); };
  events.edit_requested = [this] { edit_flow(); };
  events.delete_requested = [this] { delete_flow(); };
  events.import_requested = [this] { import_flow(); };
  events.export_requested = [this] { export_flow(); };
  events.close_requested = [this] {
    if (window_) window_->hide();
  };
  return events;
}

bool VocabularyWindowController::show() {
  if (!toolkit_) return false;
  if (!window_) {
    window_ = toolkit_->make_window(window_events());
    if (!window_) return false;
    // Earlier refreshes had no window to reach, so a new one is filled here.
    refresh();
  }
  window_->bring_to_front();
  // If a flow is running, the flag stays unset and a later show can still give the warning. Once
  // given, it is not repeated by this controller, even after a reload.
  if (!snapshot_.is_healthy() && !warnings_shown_ && !in_flow_) {
    warnings_shown_ = true;
    FlowGuard flow(*this);
    show_message("Vocabulary file needs attention",
                 join(snapshot_.warnings, "\n") + "\n\nThe original file has not been changed.");
  }
  return true;
}

void VocabularyWindowController::close() {
  if (in_flow_) {
    // The flow's modal wait is still on the stack: end it, and let the flow drop the window.
    close_pending_ = true;
    // Only an editor can be ended from here. A card or file chooser runs until it returns, so the
    // window is hidden now and FlowGuard drops it afterwards.
    if (end_editor_) end_editor_();
    if (window_) window_->hide();
    return;
  }
  drop_window();
}

void VocabularyWindowController::drop_window() {
  if (!window_) return;
  // Emptying window_ first means that events raised during destroy() find no window, and a second
  // call does nothing.
  auto window = std::move(window_);
  window->destroy();
}

void VocabularyWindowController::show_message(const std::string& title, const std::string& body) {
  if (toolkit_) toolkit_->run_card(message_card(title, body));
}

void VocabularyWindowController::add_flow() {
  if (in_flow_ || !toolkit_) return;
  FlowGuard flow(*this);
  run_editor(nullptr);
}

void VocabularyWindowController::edit_flow() {
  if (in_flow_ || !toolkit_) return;
  const VocabularyEntry* selected = selected_entry();
  if (!selected) return;
  // Saving replaces snapshot_ while the editor still uses this entry's id, so a pointer into the
  // old entries would dangle.
  VocabularyEntry entry = *selected;
  FlowGuard flow(*this);
  run_editor(&entry);
}

// A null entry means add, otherwise edit. The handlers refer to locals of this function, which
// works because run_until blocks here and the editor, declared after those locals, is destroyed
// before them.
void VocabularyWindowController::run_editor(const VocabularyEntry* entry) {
  VocabularyEditorForm form{entry ? "Edit vocabulary entry" : "Add vocabulary entry",
                            entry ? entry->preferred() : "",
                            entry ? join(entry->spoken_forms(), ", ") : ""};
  bool done = false;
  VocabularyEditorView* view = nullptr;
  VocabularyEditorEvents events;
  events.save = [&](const std::string& preferred, const std::string& spoken) {
    // A second save arriving before the wait notices the first would add the entry twice.
    if (done) return;
    try {
      if (entry) {
        edit_entry(entry->id(), preferred, parse_spoken_forms(spoken));
      } else {
        VocabularyEntry added = add_entry(preferred, parse_spoken_forms(spoken));
        // The id exists only once the store has added the entry, so selecting it takes a second
        // step.
        select(added.id());
      }
      // Reached only when nothing was thrown; after an error the editor stays open for another
      // try.
      done = true;
    } catch (const VocabularyError& error) {
      if (view) view->show_error(error.what());
    } catch (const std::exception& error) {
      // Disk full, permissions: the file is unchanged and the typed text is still there.
      if (view) view->show_error(friendly_exception(error));
    }
  };
  events.cancel = [&] { done = true; };
  events.edited = [&] {
    if (view) view->hide_error();
  };
  std::unique_ptr<VocabularyEditorView> editor = toolkit_->make_editor(form, std::move(events));
  if (!editor) return;
  // Set only once the editor exists; events raised while it is being built find null and touch no
  // view.
  view = editor.get();
  end_editor_ = [&] { done = true; };
  editor->run_until([&] { return done; });
  // The function refers to the local done, so it must not outlive this wait.
  end_editor_ = nullptr;
  editor->close();
}

void VocabularyWindowController::delete_flow() {
  if (in_flow_ || !toolkit_) return;
  const VocabularyEntry* selected = selected_entry();
  if (!selected) return;
  VocabularyEntry entry = *selected;
  FlowGuard flow(*this);
  CardSpec confirm{
      "Delete “" + entry.preferred() + "”?",
      "Its vocabulary hint and spoken-form replacements will stop immediately.",
      {CardAction{"cancel", "Cancel", "quiet"}, CardAction{"delete", "Delete", "destructive"}}};
  // Any answer other than "delete" leaves the entry alone, however the card was closed.
  if (toolkit_->run_card(confirm).action != "delete") return;
  try {
    delete_entry(entry.id());
  } catch (const std::exception& error) {
    show_message("Could not delete this entry", friendly_exception(error));
  }
}

void VocabularyWindowController::import_flow() {
  if (in_flow_ || !toolkit_) return;
  FlowGuard flow(*this);
  std::optional<std::filesystem::path> path = toolkit_->choose_import_file();
  if (!path) return;
  // With no current entries there is nothing to merge with or lose, so the question is skipped and
  // the summary gives just the new total.
  bool replace = true;
  if (!snapshot_.entries.empty()) {
    CardSpec ask{
        "Import vocabulary?",
        "Merge adds new entries and spoken forms while keeping your current vocabulary. "
        "Replace removes the current entries first. The selected file is validated "
        "before anything changes.",
        {CardAction{"cancel", "Cancel", "quiet"}, CardAction{"replace", "Replace", "destructive"},
         CardAction{"merge", "Merge", "primary"}}};
    std::string choice = toolkit_->run_card(ask).action;
    if (choice != "merge" && choice != "replace") return;
    replace = choice == "replace";
  }
  VocabularyImportResult result;
  try {
    // The file is read only after the choice, and a failure leaves the list as it was because
    // import_file assigns the snapshot after the store succeeds.
    result = import_file(*path, replace);
  } catch (const std::exception& error) {
    show_message("Could not import vocabulary", friendly_exception(error));
    return;
  }
  show_message("Vocabulary imported", import_summary(result, replace));
}

void VocabularyWindowController::export_flow() {
  if (in_flow_ || !toolkit_) return;
  FlowGuard flow(*this);
  std::optional<std::filesystem::path> path = toolkit_->choose_export_file();
  if (!path) return;
  VocabularySnapshot exported;
  try {
    exported = export_file(*path);
  } catch (const std::exception& error) {
    show_message("Could not export vocabulary", friendly_exception(error));
    return;
  }
  // The count comes from the snapshot the export returned, not from the list on screen, which may
  // be filtered or older than the file.
  show_message("Vocabulary exported",
               "Exported " + entries_word(exported.entries.size()) + " as a private JSON file.");
}

}  // namespace sonavel
