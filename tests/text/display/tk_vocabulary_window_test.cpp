// The vocabulary window and its editor on Tk under an X server: the list follows the search,
// the editor shows a refusal in its error line and saves what was typed.
#include "text/tk/tk_vocabulary_window.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <cstdlib>

#include "cards/tk/tk_card_style.h"
#include "runtime/tk/tk_main_loop.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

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
    controller_.reset();
    loop_.reset();
  }

  Tcl_Interp* interp() { return loop_->interp(); }
  // The result of a Tcl script.
  std::string eval(const std::string& script) {
    EXPECT_TRUE(tk_call(interp(), {"eval", script})) << script << ": " << tk_result(interp());
    return tk_result(interp());
  }
  // The newest toplevel, or Tcl command, whose name starts with `prefix`.
  std::string newest_window(const std::string& prefix) {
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
  const std::string window = newest_window(".sonavel_vocabulary\\[0-9\\]");
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(eval("wm title " + window), "Sonavel Vocabulary");
  const std::string tree = window + ".c.list.tree";
  EXPECT_EQ(eval("llength [" + tree + " children {}]"), "2");

  const std::string search = eval(window + ".c.search cget -textvariable");
  eval("set " + search + " ALLISTER");
  loop_->run_for(50ms);
  EXPECT_EQ(eval("llength [" + tree + " children {}]"), "1");
  EXPECT_EQ(eval("lindex [" + tree + " item row0 -values] 0"), "McAllister");
  EXPECT_EQ(eval(window + ".c itemcget empty -state"), "hidden");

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
    eval("set [" + editor + ".c.preferred cget -textvariable] { mcallister }");
    eval(command + " save");
    refusal = eval(editor + ".c itemcget errline -text");
    refusal_state = eval(editor + ".c itemcget errline -state");
    eval("set [" + editor + ".c.preferred cget -textvariable] Kubernetes");
    eval("set [" + editor + ".c.spoken cget -textvariable] {cooper netties, kuber nettis}");
    eval(command + " save");
  });
  auto give_up = loop_->schedule(5.0, [&] {
    std::string command = newest_command("::sonavel_vocabulary_editor");
    if (!command.empty()) eval(command + " cancel");
  });
  controller_->add_flow();
  EXPECT_EQ(refusal, "Preferred form “mcallister” duplicates “McAllister”.");
  EXPECT_EQ(refusal_state, "normal");
  ASSERT_EQ(controller_->entries().size(), 3u);
  EXPECT_EQ(controller_->entries()[2].preferred(), "Kubernetes");
  EXPECT_EQ(controller_->entries()[2].spoken_forms(),
            (std::vector<std::string>{"cooper netties", "kuber nettis"}));
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(newest_window(".sonavel_vocabulary_editor"), "");  // closed
}

}  // namespace
}  // namespace sonavel
