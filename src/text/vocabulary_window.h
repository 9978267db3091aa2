#pragma once
// The vocabulary window: a searchable list of the user's entries with Add, Edit, Delete,
// Import and Export, and a small modal editor for one entry. This is its logic, usable
// without any window: the list it shows, the copy, the flows with their cards and messages.
// The windows, cards and file choosers come from an injected VocabularyWindowToolkit (Tk's
// in `tk/`); without one `show` does nothing.
//
// Threads: main thread only. Store errors reach the callers of the operations; the flows
// started from the window catch them and show them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card.h"
#include "text/vocabulary_store.h"

namespace sonavel {

inline constexpr std::string_view EMPTY_COPY =
    "Add names, brands, acronyms, and jargon you use often. For example, add “McAllister” with "
    "the spoken forms “mick allister, mac allister”.";
inline constexpr std::string_view NO_RESULTS_COPY = "No vocabulary entries match your search.";
inline constexpr std::string_view PRIVACY_COPY =
    "Preferred terms may be included as vocabulary hints in requests to your selected "
    "transcription provider. Your vocabulary file stays on this Mac.";
// The same promise where the machine is not a Mac.
inline constexpr std::string_view PRIVACY_COPY_THIS_COMPUTER =
    "Preferred terms may be included as vocabulary hints in requests to your selected "
    "transcription provider. Your vocabulary file stays on this computer.";
inline constexpr std::string_view PREFERRED_PLACEHOLDER = "McAllister";
inline constexpr std::string_view SPOKEN_FORMS_PLACEHOLDER = "mick allister, mac allister";

inline constexpr int VOCABULARY_WINDOW_WIDTH = 700;
inline constexpr int VOCABULARY_WINDOW_HEIGHT = 530;
inline constexpr int VOCABULARY_WINDOW_MIN_WIDTH = 600;
inline constexpr int VOCABULARY_WINDOW_MIN_HEIGHT = 460;
inline constexpr int VOCABULARY_EDITOR_WIDTH = 480;
inline constexpr int VOCABULARY_EDITOR_HEIGHT = 356;

// The spoken-forms field: split at commas and line feeds, each part trimmed, empty parts
// dropped.
std::vector<std::string> parse_spoken_forms(std::string_view field);
// The spoken forms as the list shows them: joined with ", ", or "Hint only" when none.
std::string spoken_forms_text(const VocabularyEntry& entry);
// "{count} of {total} entries" while a search hides some, else "1 entry" / "{total} entries".
std::string vocabulary_count_text(std::size_t shown, std::size_t total, bool searching);
// The body of the "Vocabulary imported" message.
std::string import_summary(const VocabularyImportResult& result, bool replaced);

namespace detail {
// NFKC, then full case folding; white space is left as it is.
std::string search_key(std::string_view text);
}  // namespace detail

// One row of the list.
struct VocabularyRow {
  std::string id;
  std::string preferred;
  std::string spoken;
  friend bool operator==(const VocabularyRow&, const VocabularyRow&) = default;
};

// The rows a listing shows: every row of the vocabulary, or those a search kept. Shared
// with the controller, so a listing of 20,000 rows is not copied at each keystroke.
class VocabularyRows {
 public:
  VocabularyRows() = default;
  // `shown` holds indices into `all`, in order; null shows every row.
  VocabularyRows(std::shared_ptr<const std::vector<VocabularyRow>> all,
                 std::shared_ptr<const std::vector<std::size_t>> shown)
      : all_(std::move(all)), shown_(std::move(shown)) {}
  std::size_t size() const {
    if (!all_) return 0;
    return shown_ ? shown_->size() : all_->size();
  }
  bool empty() const { return size() == 0; }
  const VocabularyRow& operator[](std::size_t i) const {
    return (*all_)[shown_ ? (*shown_)[i] : i];
  }

 private:
  std::shared_ptr<const std::vector<VocabularyRow>> all_;
  std::shared_ptr<const std::vector<std::size_t>> shown_;
};

// Everything the window shows, recomputed after each change.
struct VocabularyListing {
  VocabularyRows rows;
  std::optional<std::string> selected_id;     // always one of `rows`
  std::optional<std::size_t> selected_index;  // its place in `rows`
  std::string empty_text;                     // "" while the list has rows
  std::string count_text;
  bool selection_actions_enabled = false;  // Edit and Delete
};

// What the vocabulary window reports.
struct VocabularyWindowEvents {
  std::function<void(const std::string& query)> search_changed;
  std::function<void(const std::optional<std::string>& id)> selection_changed;
  std::function<void()> add_requested;   // also Control-N
  std::function<void()> edit_requested;  // also a double click
  std::function<void()> delete_requested;
  std::function<void()> import_requested;
  std::function<void()> export_requested;
  std::function<void()> close_requested;  // the close button: hide, keep the window
};

class VocabularyWindowView {
 public:
  virtual ~VocabularyWindowView() = default;
  virtual void show_listing(const VocabularyListing& listing) = 0;
  virtual void clear_search_field() = 0;
  // Raises the window and focuses the search field.
  virtual void bring_to_front() = 0;
  virtual void hide() = 0;
  // Remembers the window's position and destroys it.
  virtual void destroy() = 0;
};

struct VocabularyEditorForm {
  std::string title;  // "Add vocabulary entry" or "Edit vocabulary entry"
  std::string preferred;
  std::string spoken;
};

// What the editor reports.
struct VocabularyEditorEvents {
  std::function<void(const std::string& preferred, const std::string& spoken)> save;
  std::function<void()> cancel;  // Cancel, Escape or the close button
  std::function<void()> edited;  // any change of a field
};

// The entry editor, modal over the vocabulary window for one presentation.
class VocabularyEditorView {
 public:
  virtual ~VocabularyEditorView() = default;
  virtual void show_error(const std::string& message) = 0;
  virtual void hide_error() = 0;
  // The modal wait: runs the toolkit's loop until `finished` says so or the window is gone.
  virtual void run_until(const std::function<bool()>& finished) = 0;
  virtual void close() = 0;
};

// The window system's part: windows, modal cards and file choosers. Main thread.
class VocabularyWindowToolkit {
 public:
  virtual ~VocabularyWindowToolkit() = default;
  // Null when the window cannot be built.
  virtual std::unique_ptr<VocabularyWindowView> make_window(VocabularyWindowEvents events) = 0;
  virtual std::unique_ptr<VocabularyEditorView> make_editor(const VocabularyEditorForm& form,
                                                            VocabularyEditorEvents events) = 0;
  // Shows the card modally and returns the choice.
  virtual CardResult run_card(const CardSpec& card_spec) = 0;
  // The chosen file, or nothing when cancelled.
  virtual std::optional<std::filesystem::path> choose_import_file() = 0;
  virtual std::optional<std::filesystem::path> choose_export_file() = 0;
};

using VocabularyChangeCallback = std::function<void(const std::vector<VocabularyEntry>& entries)>;

class VocabularyWindowController {
 public:
  // Loads the snapshot. Without a toolkit every operation works but nothing is shown.
  VocabularyWindowController(VocabularyStore store, VocabularyChangeCallback on_change = {},
                             std::shared_ptr<VocabularyWindowToolkit> toolkit = nullptr);
  ~VocabularyWindowController();
  VocabularyWindowController(const VocabularyWindowController&) = delete;
  VocabularyWindowController& operator=(const VocabularyWindowController&) = delete;

  const std::vector<VocabularyEntry>& entries() const { return snapshot_.entries; }
  const VocabularySnapshot& snapshot() const { return snapshot_; }
  std::vector<VocabularyEntry> filtered_entries() const;
  const std::string& search_query() const { return query_; }

  VocabularySnapshot reload();
  // Sets the query and returns the entries it finds (copies; the window itself uses search).
  std::vector<VocabularyEntry> set_search_query(const std::string& query);
  void search(const std::string& query);
  VocabularyEntry add_entry(std::string_view preferred, const std::vector<std::string>& spoken);
  VocabularyEntry edit_entry(std::string_view id, std::string_view preferred,
                             const std::vector<std::string>& spoken);
  void delete_entry(std::string_view id);
  VocabularyImportResult import_file(const std::filesystem::path& path, bool replace);
  VocabularySnapshot export_file(const std::filesystem::path& path);

  // Builds the window on first use and raises it; the first time the file has problems,
  // says so in a message card. False when there is no window to show.
  bool show();
  // Forgets the window (the controller lives on). During a flow the window goes when the
  // flow ends.
  void close();

  // What the list shows now.
  VocabularyListing listing() const;
  const std::optional<std::string>& selected_id() const { return selected_; }
  void select(const std::optional<std::string>& id);

  // The window's flows: editor, confirmations and messages. While one runs, the window's
  // other requests are ignored (the toolkit's modal waits still deliver events).
  void add_flow();
  void edit_flow();
  void delete_flow();
  void import_flow();
  void export_flow();

 private:
  class FlowGuard;
  // After every change of the snapshot: the rows and search keys of its entries.
  void index_entries();
  // Indices of the entries the query finds; null while the query is empty.
  std::shared_ptr<const std::vector<std::size_t>> matches() const;
  void refresh(std::optional<std::string> select_id = {});
  void changed();
  void show_message(const std::string& title, const std::string& body);
  void run_editor(const VocabularyEntry* entry);
  const VocabularyEntry* selected_entry() const;
  VocabularyWindowEvents window_events();
  void drop_window();

  VocabularyStore store_;
  VocabularyChangeCallback on_change_;
  std::shared_ptr<VocabularyWindowToolkit> toolkit_;
  VocabularySnapshot snapshot_;
  std::shared_ptr<const std::vector<VocabularyRow>> rows_;  // one per entry
  std::vector<std::string> keys_;  // per entry: its forms' search keys, one per line
  std::string query_;
  // The last search: a longer query that contains it only looks among its matches.
  mutable std::string matched_key_;
  mutable std::shared_ptr<const std::vector<std::size_t>> matched_;
  std::optional<std::string> selected_;
  std::unique_ptr<VocabularyWindowView> window_;
  bool warnings_shown_ = false;
  bool in_flow_ = false;
  bool close_pending_ = false;
  // The editor's way to end its modal wait from close().
  std::function<void()> end_editor_;
};

}  // namespace sonavel
