// The vocabulary window and its editor on Tk under an X server: the list follows the search,
// the editor shows a refusal in its error line and saves what was typed.
#include "text/tk/tk_vocabulary_window.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cards/tk/tk_card_style.h"
#include "runtime/tk/tk_main_loop.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

// Gives each test its own folder, Tk loop and controller over two seeded entries, McAllister then
// OpenAI. changes_ counts how often the controller reports a changed vocabulary. Without a display
// or a working Tk the test is skipped, not failed.
class TkVocabularyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    loop_ = TkMainLoop::create();
    if (!loop_) GTEST_SKIP() << "Tk cannot start";
    VocabularyStore store(dir_ / "vocabulary.json");
    store.add("McAllister", {"mick allister"});
    store.add("OpenAI", {"open a i"});
    controller_ = std::make_unique<VocabularyWindowController>(
        store, [this](const std::vector<VocabularyEntry>&) { ++changes_; },
        tk_vocabulary_toolkit(loop_->interp()));
  }
  void TearDown() override {
    // The controller goes first because its toolkit was built on the loop's interpreter. After a
    // skipped SetUp both pointers are null and the resets do nothing.
    controller_.reset();
    loop_.reset();
  }

  Tcl_Interp* interp() { return loop_->interp(); }
  // The result of a Tcl script.
  std::string eval(const std::string& script) {
    // A failing script is recorded without stopping the test, and its error text is what the
    // caller gets back.
    EXPECT_TRUE(tk_call(interp(), {"eval", script})) << script << ": " << tk_result(interp());
    return tk_result(interp());
  }
  // The newest toplevel, or Tcl command, whose name starts with `prefix`.
  std::string newest_window(const std::string& prefix) {
    // Dictionary order compares embedded numbers by value, so a name ending in 10 sorts after one
    // ending in 9 and the last is the newest. With no match the result is an empty string.
    return eval("lindex [lsort -dictionary [lsearch -all -inline [winfo children .] " + prefix +
                "*]] end");
  }
  std::string newest_command(const std::string& prefix) {
    return eval("lindex [lsort -dictionary [info commands " + prefix + "*]] end");
  }

  testing::TempDir dir_;
  std::unique_ptr<TkMainLoop> loop_;
  std::unique_ptr<VocabularyWindowController> controller_;
  int changes_ = 0;
};

TEST_F(TkVocabularyWindowTest, ListFollowsTheSearchField) {
  ASSERT_TRUE(controller_->show());
  loop_->run_for(100ms);
  // The backslashes stop Tcl from running [0-9] as a command; what remains is a glob for one
  // digit. It keeps the editor's windows, whose names share this prefix, from matching.
  const std::string window = newest_window(".sonavel_vocabulary\\[0-9\\]");
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(eval("wm title " + window), "Sonavel Vocabulary");
  const std::string tree = window + ".c.list.tree";
  EXPECT_EQ(eval("llength [" + tree + " children {}]"), "2");

  const std::string search = eval(window + ".c.search cget -textvariable");
  // Writing the field's text variable stands in for typing. The upper-case query has to find
  // "McAllister", so the search ignores case.
  eval("set " + search + " ALLISTER");
  loop_->run_for(50ms);
  EXPECT_EQ(eval("llength [" + tree + " children {}]"), "1");
  EXPECT_EQ(eval("lindex [" + tree + " item row0 -values] 0"), "McAllister");
  EXPECT_EQ(eval(window + ".c itemcget empty -state"), "hidden");

  // With no match the list empties and the canvas item "empty", hidden until now, takes over with
  // its message.
  eval("set " + search + " nothing");
  loop_->run_for(50ms);
  EXPECT_EQ(eval("llength [" + tree + " children {}]"), "0");
  EXPECT_EQ(eval(window + ".c itemcget empty -state"), "normal");
  EXPECT_EQ(eval(window + ".c.empty cget -text"), NO_RESULTS_COPY);
}

TEST_F(TkVocabularyWindowTest, EditorShowsTheRefusalThenSavesWhatWasTyped) {
  ASSERT_TRUE(controller_->show());
  std::string refusal, refusal_state;
  // The editor's modal wait runs the loop: these steps play the user's part inside it.
  auto later = loop_->schedule(0.3, [&] {
    std::string editor = newest_window(".sonavel_vocabulary_editor");
    std::string command = newest_command("::sonavel_vocabulary_editor");
    // The braces keep the spaces around the word. The refusal quotes it without them and still
    // finds "McAllister", so the duplicate check trims and ignores case.
    eval("set [" + editor + ".c.preferred cget -textvariable] { mcallister }");
    eval(command + " save");
    refusal = eval(editor + ".c itemcget errline -text");
    refusal_state = eval(editor + ".c itemcget errline -state");
    // A refusal leaves the same editor open, so its fields can be corrected and saved again.
    eval("set [" + editor + ".c.preferred cget -textvariable] Kubernetes");
    // One field holds several spoken forms: the comma separates them and the space after it is
    // dropped, giving the two strings expected below.
    eval("set [" + editor + ".c.spoken cget -textvariable] {cooper netties, kuber nettis}");
    eval(command + " save");
  });
  // If a step above fails to close the editor, this cancels it after five seconds, so the test
  // fails on its expectations instead of hanging in add_flow().
  auto give_up = loop_->schedule(5.0, [&] {
    std::string command = newest_command("::sonavel_vocabulary_editor");
    if (!command.empty()) eval(command + " cancel");
  });
  controller_->add_flow();
  EXPECT_EQ(refusal, "Preferred form “mcallister” duplicates “McAllister”.");
  EXPECT_EQ(refusal_state, "normal");
  // Two seeded entries plus the new one: the refused attempt added nothing, and changes_ below
  // shows that it reported no change either.
  ASSERT_EQ(controller_->entries().size(), 3u);
  EXPECT_EQ(controller_->entries()[2].preferred(), "Kubernetes");
  EXPECT_EQ(controller_->entries()[2].spoken_forms(),
            (std::vector<std::string>{"cooper netties", "kuber nettis"}));
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(newest_window(".sonavel_vocabulary_editor"), "");  // closed
}

// Canvas items as "x1 y1 x2 y2" boxes.
struct Box {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // The comparisons are strict, so boxes that merely share an edge do not overlap: 0..10 and
  // 10..20 fail on 10 < 10.
  bool overlaps(const Box& o) const { return x1 < o.x2 && o.x1 < x2 && y1 < o.y2 && o.y1 < y2; }
};

Box box_of(const std::string& bbox) {
  Box b;
  // An item without a bounding box gives an empty string, which leaves the zeros in place.
  std::sscanf(bbox.c_str(), "%d %d %d %d", &b.x1, &b.y1, &b.x2, &b.y2);
  return b;
}

// The tree holds about a screenful of rows whatever the vocabulary's size, and scrolling refills
// those rows. Item names such as row0 therefore mean a position in view, not an entry.
TEST_F(TkVocabularyWindowTest, ALargeVocabularyKeepsOnlyTheRowsInViewInTheList) {
  std::vector<VocabularyEntry> entries;
  for (int i = 0; i < 3000; ++i)
    entries.emplace_back("id-" + std::to_string(i), "Term" + std::to_string(i),
                         std::vector<std::string>{"spoken " + std::to_string(i)});
  // Saved through a separate store on the same path, so the controller sees the entries after
  // reload().
  VocabularyStore(dir_ / "vocabulary.json").save(entries);
  controller_->reload();
  ASSERT_TRUE(controller_->show());
  loop_->run_for(150ms);
  const std::string window = newest_window(".sonavel_vocabulary\\[0-9\\]");
  const std::string tree = window + ".c.list.tree";
  const std::string command = newest_command("::sonavel_vocabulary\\[0-9\\]");
  int items = std::stoi(eval("llength [" + tree + " children {}]"));
  EXPECT_GT(items, 3);
  EXPECT_LT(items, 40);
  EXPECT_EQ(eval("lindex [" + tree + " item row0 -values] 0"), "Term0");
  EXPECT_EQ(eval("winfo ismapped " + window + ".c.list.scroll"), "1");

  // The scroll bar's end shows the last entries; End selects the very last one.
  eval(command + " yview moveto 1.0");
  // Scrolled to the end, the last of the few rows shows entry 2999, although its name is still
  // row(items - 1).
  EXPECT_EQ(eval("lindex [" + tree + " item row" + std::to_string(items - 1) + " -values] 0"),
            "Term2999");
  eval(command + " key Home");
  eval(command + " key End");
  EXPECT_EQ(controller_->selected_id(), "id-2999");
  // From the last entry, Up moves the selection one row without scrolling: id-2998 sits in the
  // second row from the bottom.
  eval(command + " key Up");
  EXPECT_EQ(controller_->selected_id(), "id-2998");
  EXPECT_EQ(eval(tree + " selection"), "row" + std::to_string(items - 2));

  // A search count too wide for its place beside Import… moves to a line of its own.
  eval("set " + eval(window + ".c.search cget -textvariable") + " term1");
  loop_->run_for(50ms);
  const std::string canvas = window + ".c";
  std::string count_item;
  // The count has no tag of its own here, so it is found by its text. Of the numbers 0 to 2999,
  // those starting with 1 are 1 + 10 + 100 + 1000 = 1111.
  std::istringstream ids(eval(canvas + " find withtag drawn"));
  for (std::string id; ids >> id;)
    if (eval(canvas + " type " + id) == "text" &&
        eval(canvas + " itemcget " + id + " -text") == "1111 of 3000 entries")
      count_item = id;
  ASSERT_FALSE(count_item.empty());
  EXPECT_FALSE(box_of(eval(canvas + " bbox " + count_item))
                   .overlaps(box_of(eval(canvas + " bbox btn_import"))));
  // Moving to its own line must not push the count into the list.
  EXPECT_FALSE(
      box_of(eval(canvas + " bbox " + count_item)).overlaps(box_of(eval(canvas + " bbox list"))));
}

TEST_F(TkVocabularyWindowTest, CellsAreCutWithAnEllipsisAndRightToLeftTextReadsRight) {
  std::string long_form;
  while (long_form.size() < 400) long_form += "cooper netties and kuber nettis ";
  VocabularyStore store(dir_ / "vocabulary.json");
  store.save({VocabularyEntry("id-he", "שלום", {"shalom"}),
              VocabularyEntry("id-long", "Kubernetes", {long_form})});
  controller_->reload();
  ASSERT_TRUE(controller_->show());
  loop_->run_for(150ms);
  const std::string tree = newest_window(".sonavel_vocabulary\\[0-9\\]") + ".c.list.tree";

  // The cell holds the letters in reversed order, so that drawing them left to right reads
  // correctly. The entry itself keeps the typed order.
  EXPECT_EQ(eval("lindex [" + tree + " item row0 -values] 0"), "םולש");
  EXPECT_EQ(controller_->entries()[0].preferred(), "שלום");  // stored as typed

  std::string cell = eval("lindex [" + tree + " item row1 -values] 1");
  ASSERT_GE(cell.size(), 3u);
  // The ellipsis is three bytes in UTF-8, so the last three bytes are compared, and what precedes
  // them must be an unbroken start of the full text.
  EXPECT_EQ(cell.substr(cell.size() - 3), "…");
  EXPECT_EQ(long_form.rfind(cell.substr(0, cell.size() - 3), 0), 0u);
  // The cut is judged in pixels, with the font of the tree's own style, against the column's
  // current width.
  int shown =
      std::stoi(eval("font measure [ttk::style lookup Sonavel.Vocabulary.Treeview "
                     "-font] {" +
                     cell + "}"));
  EXPECT_LE(shown, std::stoi(eval(tree + " column spoken -width")));
}

TEST_F(TkVocabularyWindowTest, TheEditorGrowsToShowAMessageOfSeveralLines) {
  auto toolkit = tk_vocabulary_toolkit(interp());
  // The editor is made straight from the toolkit, outside the modal flow, so the test can call its
  // methods step by step.
  auto editor = toolkit->make_editor({"Add vocabulary entry", "", ""}, {});
  ASSERT_TRUE(editor);
  const std::string path = newest_window(".sonavel_vocabulary_editor");
  const std::string canvas = path + ".c";
  loop_->run_for(50ms);
  const int normal = std::stoi(eval("winfo reqheight " + canvas));

  editor->show_error(
      "Spoken form “mick allister” already belongs to “McAllister”, and spoken form “mac "
      "allister” already belongs to “MacAllister”; remove them there first, or choose other "
      "spoken forms for this entry.");
  loop_->run_for(50ms);
  EXPECT_GT(std::stoi(eval("winfo reqheight " + canvas)), normal);
  Box error = box_of(eval(canvas + " bbox errline"));
  for (const char* button : {"btn_save", "btn_cancel"}) {
    Box b = box_of(eval(canvas + " bbox " + button));
    // Canvas y grows downwards: each button must start below the message and end inside the
    // enlarged canvas.
    EXPECT_GT(b.y1, error.y2) << button;
    EXPECT_LE(b.y2, std::stoi(eval("winfo reqheight " + canvas))) << button;
  }

  editor->hide_error();
  // The height is read without running the loop again, so hide_error() has to restore the original
  // size itself.
  EXPECT_EQ(std::stoi(eval("winfo reqheight " + canvas)), normal);
  editor->close();
}

}  // namespace
}  // namespace sonavel
