/*
 * Drives the vocabulary window's controller without a display: a fake toolkit records what it is
 * asked to show and answers from queues filled beforehand. A test usually seeds a vocabulary file
 * in a temporary directory, builds a controller on it, then calls the controller directly or fires
 * the events that the fake window or editor received. Results are read from the file's bytes, the
 * lists passed to the change callback, and the recorded listings, cards and editor errors. Queues
 * have to be filled before the flow that uses them starts, because the fake modal calls return as
 * soon as their script runs out.
 */
#include "text/vocabulary_window.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/hostile_json.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using Forms = std::vector<std::string>;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Drops identifiers, which are generated anew for entries added or imported without one, so lists
// can be compared by text and order.
std::vector<std::string> preferred_of(const std::vector<VocabularyEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.preferred());
  return out;
}

// Keeps the last listing and the event handlers, so a test can act as the user and read the
// outcome. The controller owns the window; the toolkit's raw pointer to it is good only until the
// controller drops it.
struct FakeWindow : VocabularyWindowView {
  explicit FakeWindow(VocabularyWindowEvents e) : events(std::move(e)) {}
  void show_listing(const VocabularyListing& l) override { listing = l; }
  void clear_search_field() override { ++search_clears; }
  void bring_to_front() override { ++raised; }
  void hide() override { hidden = true; }
  void destroy() override { *destroyed = true; }
  VocabularyWindowEvents events;
  VocabularyListing listing;
  int search_clears = 0;
  int raised = 0;
  bool hidden = false;
  // Shared so that a test can hold a copy and read the flag after the window object is gone.
  std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);
};

// The user's part in one editor: each step runs once per turn of the modal wait.
using EditorStep = std::function<void(VocabularyEditorEvents&)>;

struct FakeToolkit : VocabularyWindowToolkit {
  std::unique_ptr<VocabularyWindowView> make_window(VocabularyWindowEvents events) override {
    auto w = std::make_unique<FakeWindow>(std::move(events));
    window = w.get();
    return w;
  }

  struct Editor : VocabularyEditorView {
    Editor(FakeToolkit& t, VocabularyEditorEvents e) : toolkit(t), events(std::move(e)) {}
    void show_error(const std::string& m) override { toolkit.editor_errors.push_back(m); }
    void hide_error() override { toolkit.editor_errors.push_back("(hidden)"); }
    // Runs the script in place of a modal wait. The condition is tested before each step, so steps
    // queued behind the one that ends the editor stay unrun, and an empty queue ends the wait even
    // if the condition is still false.
    void run_until(const std::function<bool()>& finished) override {
      while (!finished() && !toolkit.editor_steps.empty()) {
        // The step leaves the queue before it runs, so it stays alive during its own call and the
        // queue's size afterwards counts the steps not reached.
        EditorStep step = std::move(toolkit.editor_steps.front());
        toolkit.editor_steps.pop_front();
        step(events);
      }
    }
    void close() override { ++toolkit.editors_closed; }
    FakeToolkit& toolkit;
    VocabularyEditorEvents events;
  };
  std::unique_ptr<VocabularyEditorView> make_editor(const VocabularyEditorForm& form,
                                                    VocabularyEditorEvents events) override {
    editor_forms.push_back(form);
    return std::make_unique<Editor>(*this, std::move(events));
  }

  // With no answer queued the card is dismissed, so a test that expects just a message need not
  // script a reply.
  CardResult run_card(const CardSpec& card) override {
    cards.push_back(card);
    std::string answer = card_answers.empty() ? card.dismiss_id : card_answers.front();
    if (!card_answers.empty()) card_answers.pop_front();
    return {answer};
  }
  std::optional<fs::path> choose_import_file() override { return chosen_file; }
  std::optional<fs::path> choose_export_file() override { return chosen_file; }

  FakeWindow* window = nullptr;
  std::vector<VocabularyEditorForm> editor_forms;
  std::deque<EditorStep> editor_steps;
  std::vector<std::string> editor_errors;
  int editors_closed = 0;
  std::vector<CardSpec> cards;
  std::deque<std::string> card_answers;
  std::optional<fs::path> chosen_file;
};

// Reports an edit before saving, as typing would, so a save step adds "(hidden)" ahead of a
// possible error. The texts are captured by copy because the step runs after this function has
// returned.
EditorStep type_and_save(std::string preferred, std::string spoken) {
  return [=](VocabularyEditorEvents& e) {
    e.edited();
    e.save(preferred, spoken);
  };
}

class VocabularyWindowTest : public ::testing::Test {
 protected:
  fs::path live() const { return dir_ / "vocabulary.json"; }
  // Each controller gets its own store on the same file but reports to the shared changes_ list.
  // The callback captures the fixture, so controllers must not outlive the test. Without a toolkit
  // the controller gets a null pointer and has nothing to draw on.
  std::unique_ptr<VocabularyWindowController> controller(bool with_toolkit = true) {
    return std::make_unique<VocabularyWindowController>(
        VocabularyStore(live()),
        [this](const std::vector<VocabularyEntry>& entries) { changes_.push_back(entries); },
        with_toolkit ? toolkit_ : nullptr);
  }
  // Writes through a separate store, so nothing lands in changes_, and a controller built earlier
  // needs reload() to see the entries.
  void seed(const std::vector<std::pair<std::string, Forms>>& entries) {
    VocabularyStore store(live());
    for (const auto& [preferred, forms] : entries) store.add(preferred, forms);
  }

  TempDir dir_;
  std::shared_ptr<FakeToolkit> toolkit_ = std::make_shared<FakeToolkit>();
  std::vector<std::vector<VocabularyEntry>> changes_;
};

// A carriage return is no separator but goes with the trimmed white space, so "two\r\n" gives
// "two". Pieces that are blank after trimming vanish instead of becoming empty forms.
TEST(VocabularyWindowText, SpokenFormsFieldSplitsAtCommasAndLineFeeds) {
  struct Case {
    std::string field;
    Forms forms;
  } cases[] = {
      {"mick allister, , mac allister\nm allister",
       {"mick allister", "mac allister", "m allister"}},
      {"  one  ,two\r\n", {"one", "two"}},
      {" ,\n, ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_spoken_forms(c.field), c.forms) << c.field;
}

TEST(VocabularyWindowText, SearchKeyNormalisesAndFoldsFully) {
  EXPECT_EQ(detail::search_key("Straße"), detail::search_key("STRASSE"));
  EXPECT_EQ(detail::search_key("ＭｃＡｌｌｉｓｔｅｒ"), "mcallister");  // full-width letters
  EXPECT_EQ(detail::search_key("ﬁle"), "file");                         // ligature
  EXPECT_EQ(detail::search_key("a  b"), "a  b");  // white space is not collapsed
}

TEST(VocabularyWindowText, CountsAndImportSummariesAgreeInNumber) {
  // Arguments are the rows shown, the total and whether a search is active. Five of five during a
  // search reads "5 entries", so the "of" wording marks a narrowed list.
  EXPECT_EQ(vocabulary_count_text(0, 0, false), "0 entries");
  EXPECT_EQ(vocabulary_count_text(1, 1, false), "1 entry");
  EXPECT_EQ(vocabulary_count_text(0, 5, true), "0 of 5 entries");
  EXPECT_EQ(vocabulary_count_text(5, 5, true), "5 entries");

  // The total is expressed as that many generated entries in the snapshot, since the summary takes
  // it from there and not from the two counts: one imported and one skipped can still leave a
  // total of one.
  auto result = [](int imported, int skipped, std::size_t total) {
    VocabularyImportResult r;
    r.imported_count = imported;
    r.skipped_count = skipped;
    for (std::size_t i = 0; i < total; ++i)
      r.snapshot.entries.push_back(VocabularyEntry::create("E" + std::to_string(i), {}));
    return r;
  };
  EXPECT_EQ(import_summary(result(2, 3, 5), false),
            "Imported 2 entries. Your vocabulary now contains 5 entries. 3 matching entries "
            "already existed.");
  EXPECT_EQ(import_summary(result(1, 1, 1), false),
            "Imported 1 entry. Your vocabulary now contains 1 entry. 1 matching entry already "
            "existed.");
  EXPECT_EQ(import_summary(result(0, 4, 4), false),
            "No changes were needed. All entries in the selected file were already present.");
  EXPECT_EQ(import_summary(result(1, 0, 1), true), "Your vocabulary now contains 1 entry.");
}

TEST_F(VocabularyWindowTest, ListingShowsEmptyNoResultsAndSearchMatches) {
  // Built before the file is written, so the first listing covers a missing vocabulary and the
  // reload below is what brings in the seeded entries.
  auto c = controller();
  VocabularyListing empty = c->listing();
  EXPECT_EQ(empty.empty_text, EMPTY_COPY);
  EXPECT_EQ(empty.count_text, "0 entries");

  seed({{"McAllister", {"mick allister", "mac allister"}},
        {"OpenAI", {}},
        {"Straße", {}},
        {"Kubernetes", {"cooper netties"}},
        {"Zoë", {}}});
  c->reload();
  // The query is trimmed and folded, then matched inside the text: "allister" is found within
  // "McAllister", the one match among five.
  c->set_search_query("  ALLISTER ");
  VocabularyListing found = c->listing();
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.rows[0].preferred, "McAllister");
  EXPECT_EQ(found.rows[0].spoken, "mick allister, mac allister");
  EXPECT_EQ(found.count_text, "1 of 5 entries");

  EXPECT_EQ(preferred_of(c->set_search_query("strasse")), Forms{"Straße"});
  EXPECT_EQ(preferred_of(c->set_search_query("   ")).size(), 5u);

  c->set_search_query("nothing like it");
  VocabularyListing none = c->listing();
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.empty_text, NO_RESULTS_COPY);
  EXPECT_EQ(none.count_text, "0 of 5 entries");

  c->set_search_query("");
  EXPECT_EQ(c->listing().rows[1].spoken, "Hint only");
}

// Typing narrows the last result and deleting widens it again; either way a query finds
// what the same query finds typed at once, also after the vocabulary changed in between.
TEST_F(VocabularyWindowTest, SearchWhileTypingFindsWhatAFreshSearchFinds) {
  seed({{"McAllister", {"mick allister", "mac allister"}},
        {"Allison", {}},
        {"Straße", {"street"}},
        {"ＡＰＩ", {}},
        {"Kubernetes", {"cooper netties"}}});
  auto typed = controller(false);
  // The order covers extending a query, shortening it, dropping its first letter and putting one
  // in front ("p", "ap"), so the previous matches would suffice for some steps and be too few for
  // others. "ss" reaches Straße through folding, and "api" reaches the full-width entry.
  const std::vector<std::string> keystrokes = {"a",   "al", "all", "alli", "allis", "alli",
                                               "lli", "s",  "ss",  "str",  "st",    "api",
                                               "API", "p",  "ap",  "",     "z",     "e"};
  for (const std::string& query : keystrokes) {
    // A new controller has no earlier result to narrow, so its answer is the reference.
    auto fresh = controller(false);
    EXPECT_EQ(preferred_of(typed->set_search_query(query)),
              preferred_of(fresh->set_search_query(query)))
        << query;
  }
  // With the matches for "alli" in hand, the entry added next belongs to "allip" but was not among
  // them; narrowing the old matches would miss Gallipoli.
  typed->set_search_query("alli");
  typed->add_entry("Gallipoli", {});
  EXPECT_EQ(preferred_of(typed->set_search_query("allip")), Forms{"Gallipoli"});
  typed->delete_entry(typed->entries()[0].id());
  EXPECT_EQ(preferred_of(typed->set_search_query("alli")), (Forms{"Allison", "Gallipoli"}));
  EXPECT_EQ(typed->listing().count_text, "2 of 5 entries");
}

TEST_F(VocabularyWindowTest, EditingOperationsWriteTheFileAndReportEveryChange) {
  auto c = controller(false);
  VocabularyEntry added = c->add_entry("  McAllister ", {"mick allister", "Mick  Allister", ""});
  EXPECT_EQ(added.preferred(), "McAllister");
  EXPECT_EQ(added.spoken_forms(), Forms{"mick allister"});
  EXPECT_NE(read_file(live()).find("\"McAllister\""), std::string::npos);

  VocabularyEntry edited = c->edit_entry(added.id(), "McAllister", {"mac allister"});
  EXPECT_EQ(edited.id(), added.id());
  EXPECT_EQ(VocabularyStore(live()).load().entries, c->entries());

  c->delete_entry(added.id());
  EXPECT_TRUE(VocabularyStore(live()).load().entries.empty());

  // The callback receives the complete list after each change, so the deletion of the last entry
  // arrives as an empty list rather than as no call.
  ASSERT_EQ(changes_.size(), 3u);
  EXPECT_EQ(changes_[0], std::vector<VocabularyEntry>{added});
  EXPECT_EQ(changes_[1], std::vector<VocabularyEntry>{edited});
  EXPECT_TRUE(changes_[2].empty());
}

TEST_F(VocabularyWindowTest, RejectedChangesLeaveFileSnapshotAndDictationAlone) {
  seed({{"McAllister", {"mick allister"}}, {"OpenAI", {"open a i"}}});
  auto c = controller(false);
  const std::string before = read_file(live());
  const auto entries = c->entries();

  // The cases share one controller and one file. That works because a refused change leaves both
  // as they were, so no case alters the start of the next.
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string message;
  } cases[] = {
      {"duplicate preferred", [&] { c->add_entry(" mcallister ", {}); },
       "Preferred form “mcallister” duplicates “McAllister”."},
      {"spoken form claimed twice", [&] { c->add_entry("Mick", {"Mick Allister"}); },
       "Spoken form “Mick Allister” is already assigned to “McAllister”."},
      {"spoken form is another preferred",
       [&] { c->edit_entry(entries[0].id(), "McAllister", {"openai"}); },
       "Spoken form “openai” conflicts with preferred form “OpenAI”."},
      {"empty preferred", [&] { c->add_entry("   ", {}); }, "Preferred form cannot be empty."},
      {"entry gone", [&] { c->delete_entry("no-such-id"); },
       "That vocabulary entry no longer exists."},
  };
  for (const auto& k : cases) {
    try {
      k.change();
      ADD_FAILURE() << k.name << ": no error";
    } catch (const VocabularyError& e) {
      EXPECT_EQ(std::string(e.what()), k.message) << k.name;
    }
    EXPECT_EQ(read_file(live()), before) << k.name;
    EXPECT_EQ(c->entries(), entries) << k.name;
  }
  EXPECT_TRUE(changes_.empty());
}

TEST_F(VocabularyWindowTest, HostileImportFailsWholeAndChangesNothing) {
  seed({{"McAllister", {"mick allister"}}});
  auto c = controller();
  ASSERT_TRUE(c->show());
  const std::string before = read_file(live());
  const auto entries = c->entries();
  const fs::path hostile = dir_ / "hostile.json";
  // Each value sits in the spoken forms of an otherwise valid entry, so an import that kept the
  // good parts would show up as a Zed entry or a changed file.
  for (const auto& value : testing::hostile_json_values()) {
    write_file(hostile,
               "{\"version\": 1, \"entries\": [{\"preferred\": \"Zed\", \"spoken_forms\": [" +
                   value.text + "]}]}\n");
    // Replace has to accept the whole file before it discards the current entries, or a failure
    // would lose the vocabulary.
    for (bool replace : {false, true}) {
      EXPECT_THROW(c->import_file(hostile, replace), VocabularyFileError) << value.name;
      EXPECT_EQ(read_file(live()), before) << value.name;
      EXPECT_EQ(c->entries(), entries) << value.name;
    }
  }
  // The same through the window: the message card names the problem.
  write_file(hostile, "{\"version\": 1, \"entries\": [\"caf\xe9\"]}");
  toolkit_->chosen_file = hostile;
  // The vocabulary is not empty, so the first card asks whether to merge or replace and the second
  // reports the failure.
  toolkit_->card_answers = {"replace"};
  c->import_flow();
  ASSERT_EQ(toolkit_->cards.size(), 2u);
  EXPECT_EQ(toolkit_->cards[1].title, "Could not import vocabulary");
  // Searching backwards from position 0 finds the text only at the very start, so this is a prefix
  // test; the detail that follows it is left open.
  EXPECT_EQ(toolkit_->cards[1].body.rfind(
                "The selected file is not a complete, valid Sonavel vocabulary export. The "
                "vocabulary file could not be read",
                0),
            0u)
      << toolkit_->cards[1].body;
  EXPECT_EQ(read_file(live()), before);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(VocabularyWindowTest, ExportThenImportRoundTripsByteForByte) {
  seed({{"McAllister", {"mick allister", "mac allister"}},
        {"Zoë \"Q\" \\ Tab\t", {"zoe"}},
        {"API", {}}});
  auto c = controller(false);
  const fs::path exported = dir_ / "out" / "Sonavel Vocabulary.json";
  EXPECT_EQ(c->export_file(exported).entries.size(), 3u);
  const std::string first = read_file(exported);
  // Identifiers stay out of an export. The importing side makes its own, which is why the lists
  // below are compared by preferred form and the files byte for byte.
  EXPECT_EQ(first.find("\"id\""), std::string::npos);
  EXPECT_THROW(c->export_file(live()), VocabularyFileError);

  TempDir other;
  VocabularyWindowController fresh(VocabularyStore(other / "vocabulary.json"));
  VocabularyImportResult result = fresh.import_file(exported, false);
  EXPECT_EQ(result.imported_count, 3);
  fresh.export_file(other / "again.json");
  EXPECT_EQ(read_file(other / "again.json"), first);
  EXPECT_EQ(preferred_of(fresh.entries()), preferred_of(c->entries()));

  // Merging the same export back changes nothing and says so.
  toolkit_->chosen_file = exported;
  toolkit_->card_answers = {"merge"};
  auto windowed = controller();
  windowed->import_flow();
  ASSERT_EQ(toolkit_->cards.size(), 2u);
  EXPECT_EQ(toolkit_->cards[0].title, "Import vocabulary?");
  EXPECT_EQ(toolkit_->cards[1].body,
            "No changes were needed. All entries in the selected file were already present.");
}

TEST_F(VocabularyWindowTest, ImportClearsTheSearchAndAsksOnlyWhenThereIsAVocabulary) {
  const fs::path file = dir_ / "in.json";
  write_file(file,
             "{\"version\": 1, \"entries\": [{\"preferred\": \"A1\"}, {\"preferred\": \"B2\"}]}");
  toolkit_->chosen_file = file;
  auto c = controller();
  ASSERT_TRUE(c->show());
  // "zzz" matches neither imported entry, so a search left in place would hide them both right
  // after the import.
  c->set_search_query("zzz");
  c->import_flow();
  ASSERT_EQ(toolkit_->cards.size(), 1u);  // no Merge-or-Replace question
  EXPECT_EQ(toolkit_->cards[0].title, "Vocabulary imported");
  EXPECT_EQ(toolkit_->cards[0].body, "Your vocabulary now contains 2 entries.");
  EXPECT_EQ(c->search_query(), "");
  EXPECT_EQ(toolkit_->window->search_clears, 1);
  EXPECT_EQ(toolkit_->window->listing.rows.size(), 2u);
  ASSERT_EQ(changes_.size(), 1u);

  toolkit_->card_answers = {"cancel"};
  // With entries present the question appears, and cancelling it ends the flow without a result
  // card or a change.
  c->import_flow();
  EXPECT_EQ(toolkit_->cards.back().title, "Import vocabulary?");
  EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(VocabularyWindowTest, EditorKeepsOpenOnConflictAndSelectsWhatItSaved) {
  seed({{"McAllister", {"mick allister"}}});
  auto c = controller();
  ASSERT_TRUE(c->show());
  const std::string before = read_file(live());
  // The first step fails to save and leaves the editor open, the second clears the error by
  // typing, and the third cancels. The expected log holds three items because the saving step also
  // reports an edit first.
  toolkit_->editor_steps = {type_and_save("mcallister", ""),
                            [](VocabularyEditorEvents& e) { e.edited(); },
                            [](VocabularyEditorEvents& e) { e.cancel(); }};
  c->add_flow();
  EXPECT_EQ(toolkit_->editor_forms.at(0).title, "Add vocabulary entry");
  EXPECT_EQ(
      toolkit_->editor_errors,
      (Forms{"(hidden)", "Preferred form “mcallister” duplicates “McAllister”.", "(hidden)"}));
  EXPECT_EQ(toolkit_->editors_closed, 1);
  EXPECT_EQ(read_file(live()), before);
  EXPECT_EQ(toolkit_->window->listing.rows.size(), 1u);

  toolkit_->editor_steps = {type_and_save("Kubernetes", "cooper netties,\nkuber nettis")};
  c->add_flow();
  ASSERT_EQ(c->entries().size(), 2u);
  EXPECT_EQ(c->entries()[1].spoken_forms(), (Forms{"cooper netties", "kuber nettis"}));
  // The saved entry becomes the selection, and the edit below depends on it, as edit_flow() works
  // on the selected entry.
  EXPECT_EQ(toolkit_->window->listing.selected_id, c->entries()[1].id());
  EXPECT_TRUE(toolkit_->window->listing.selection_actions_enabled);

  // Edit starts from the entry's forms and keeps its identifier.
  toolkit_->editor_steps = {type_and_save("Kubernetes", "k eights")};
  c->edit_flow();
  EXPECT_EQ(toolkit_->editor_forms.back().title, "Edit vocabulary entry");
  EXPECT_EQ(toolkit_->editor_forms.back().spoken, "cooper netties, kuber nettis");
  EXPECT_EQ(c->entries()[1].spoken_forms(), Forms{"k eights"});
  EXPECT_EQ(changes_.size(), 2u);
}

TEST_F(VocabularyWindowTest, SelectionActionsFollowTheVisibleSelection) {
  seed({{"McAllister", {}}, {"OpenAI", {}}});
  auto c = controller();
  ASSERT_TRUE(c->show());
  EXPECT_FALSE(toolkit_->window->listing.selection_actions_enabled);
  c->edit_flow();
  c->delete_flow();
  EXPECT_TRUE(toolkit_->editor_forms.empty());
  EXPECT_TRUE(toolkit_->cards.empty());

  toolkit_->window->events.selection_changed(c->entries()[1].id());
  EXPECT_TRUE(toolkit_->window->listing.selection_actions_enabled);
  toolkit_->window->events.search_changed("mcall");  // hides the selected row
  EXPECT_FALSE(toolkit_->window->listing.selection_actions_enabled);
  // The selection itself is cleared, not just its buttons, so a later edit or delete cannot act on
  // a row that is out of sight.
  EXPECT_FALSE(c->selected_id().has_value());
}

TEST_F(VocabularyWindowTest, DeleteAsksFirstAndOnlyDeleteProceeds) {
  seed({{"McAllister", {"mick allister"}}});
  auto c = controller();
  ASSERT_TRUE(c->show());
  c->select(c->entries()[0].id());
  toolkit_->card_answers = {"cancel"};
  c->delete_flow();
  ASSERT_EQ(toolkit_->cards.size(), 1u);
  EXPECT_EQ(toolkit_->cards[0].title, "Delete “McAllister”?");
  EXPECT_EQ(toolkit_->cards[0].body,
            "Its vocabulary hint and spoken-form replacements will stop immediately.");
  EXPECT_EQ(c->entries().size(), 1u);

  toolkit_->card_answers = {"delete"};
  c->delete_flow();
  EXPECT_TRUE(c->entries().empty());
  EXPECT_EQ(toolkit_->window->listing.empty_text, EMPTY_COPY);
  EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(VocabularyWindowTest, DamagedFileIsReportedOnceAndRefusesEdits) {
  // Entry 2 has no preferred form, so loading keeps the first entry and skips the second.
  write_file(live(),
             "{\"version\": 1, \"entries\": [{\"preferred\": \"Keep\", \"id\": \"a\"}, "
             "{\"id\": \"b\", \"spoken_forms\": []}]}");
  const std::string before = read_file(live());
  auto c = controller();
  EXPECT_EQ(preferred_of(c->entries()), Forms{"Keep"});
  ASSERT_TRUE(c->show());
  ASSERT_TRUE(c->show());
  ASSERT_EQ(toolkit_->cards.size(), 1u);
  EXPECT_EQ(toolkit_->cards[0].title, "Vocabulary file needs attention");
  EXPECT_EQ(toolkit_->cards[0].body,
            "Entry 2 was skipped: Preferred form must be text.\n\nThe original file has not been "
            "changed.");
  EXPECT_EQ(toolkit_->window->raised, 2);

  // Saving would write only the entries that loaded and so lose the skipped one; the save is
  // refused and the editor stays open until cancelled.
  toolkit_->editor_steps = {type_and_save("New", ""),
                            [](VocabularyEditorEvents& e) { e.cancel(); }};
  c->add_flow();
  EXPECT_EQ(toolkit_->editor_errors.back(),
            "The vocabulary file contains invalid data, so Sonavel left it unchanged. Correct or "
            "move vocabulary.json before editing it.");
  EXPECT_EQ(read_file(live()), before);
}

TEST_F(VocabularyWindowTest, ExportFlowReportsCountOrError) {
  seed({{"McAllister", {}}});
  auto c = controller();
  // Three choices in turn: a new file, the live file, which is refused, and none. The last adds no
  // card, hence two.
  toolkit_->chosen_file = dir_ / "export.json";
  c->export_flow();
  toolkit_->chosen_file = live();
  c->export_flow();
  toolkit_->chosen_file.reset();
  c->export_flow();  // cancelled: nothing
  ASSERT_EQ(toolkit_->cards.size(), 2u);
  EXPECT_EQ(toolkit_->cards[0].title, "Vocabulary exported");
  EXPECT_EQ(toolkit_->cards[0].body, "Exported 1 entry as a private JSON file.");
  EXPECT_EQ(toolkit_->cards[1].title, "Could not export vocabulary");
  EXPECT_EQ(toolkit_->cards[1].body,
            "Choose a different location for the exported vocabulary file.");
  EXPECT_EQ(toolkit_->cards[1].actions.at(0).title, "OK");
}

TEST_F(VocabularyWindowTest, CloseDuringTheEditorEndsItAndDropsTheWindowAfterwards) {
  auto c = controller();
  ASSERT_TRUE(c->show());
  auto destroyed = toolkit_->window->destroyed;
  bool still_there_during_flow = false;
  // close() is called from inside the editor's wait, while the add flow is still running.
  // Destroying the window there would pull it from under the flow, so the controller puts that off
  // until the editor has returned.
  toolkit_->editor_steps = {[&](VocabularyEditorEvents&) {
                              c->close();
                              still_there_during_flow = !*destroyed;
                            },
                            type_and_save("Never", "")};
  c->add_flow();
  EXPECT_TRUE(still_there_during_flow);
  EXPECT_TRUE(*destroyed);
  EXPECT_TRUE(c->entries().empty());
  EXPECT_EQ(toolkit_->editor_steps.size(), 1u);  // the wait ended at the close
}

TEST_F(VocabularyWindowTest, WithoutAToolkitNothingIsShown) {
  auto c = controller(false);
  EXPECT_FALSE(c->show());
  c->add_flow();  // no window system: nothing to do, nothing thrown
  EXPECT_TRUE(c->entries().empty());
}

}  // namespace
}  // namespace sonavel
