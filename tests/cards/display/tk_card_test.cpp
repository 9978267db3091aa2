// Cards drawn with Tk under an X server: size and parts, validation and typing driven with
// xdotool, Escape, and timers that keep running during the modal wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cards/card_session.h"
#include "cards/tk/tk_card_style.h"
#include "cards/tk/tk_card_view.h"
#include "runtime/tk/tk_main_loop.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

CardSpec key_card() {
  CardSpec card_spec{"Add your OpenAI key",
                     "Sonavel sends your voice to OpenAI with your own key.\n\nIt stays on this "
                     "computer.",
                     {{"help", "Where is it?", "quiet", false},
                      {"later", "Not now", "secondary"},
                      {"save", "Save key", "primary"}},
                     "Sonavel · Setup"};
  card_spec.dismiss_id = "later";
  card_spec.placeholder = "sk-…";
  card_spec.validate = [](const std::string& text) -> std::optional<std::string> {
    if (text.rfind("sk-", 0) != 0) return "That doesn’t look like an OpenAI key.";
    return std::nullopt;
  };
  card_spec.progress = {{"Microphone", "complete"}, {"API key", "current"}, {"Accessibility"}};
  return card_spec;
}

class TkCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    loop_ = TkMainLoop::create();
    if (!loop_) GTEST_SKIP() << "Tk cannot start";
    forget_window_centers();
  }
  void TearDown() override { loop_.reset(); }

  // xdotool commands run on a worker while the card's modal wait serves the display.
  std::thread user(std::string script) {
    return std::thread([script] { std::system(script.c_str()); });
  }
  std::string card_path() {
    return loop_->eval("lindex [lsearch -all -inline [winfo children .] .sonavel_card*] end");
  }

  std::unique_ptr<TkMainLoop> loop_;
};

TEST_F(TkCardTest, FieldValidatesAndPrimaryReturnsTheTrimmedText) {
  CardSpec card_spec = key_card();
  TkTextMeasure measure(loop_->interp());
  CardLayout layout = layout_card(
      card_spec, measure, [&](const CardAction& a) { return tk_button_natural_width(measure, a); });
  const ButtonPlacement& save = layout.buttons[2];
  int save_x = save.x + save.width / 2, save_y = layout.buttons_y + BUTTON_HEIGHT / 2;
  std::string window = "$(xdotool search --sync --onlyvisible --name 'Add your OpenAI key')";
  std::string click = "xdotool mousemove --window " + window + " " + std::to_string(save_x) + " " +
                      std::to_string(save_y) + " click 1";
  std::string error_state, height;
  bool error_checked = false;
  // After the first press the error shows; typing hides it; Return saves.
  auto probe = loop_->schedule(
      0.05,
      [&] {
        std::string c = card_path();
        if (c.empty() || error_checked) return;
        std::string state = loop_->eval(c + ".c itemcget errline -state");
        if (state == "normal") {
          error_state = loop_->eval(c + ".c itemcget errline -text");
          height = loop_->eval("winfo height " + c);
          error_checked = true;
        }
      },
      true);
  std::thread u = user("sleep 0.3; " + click + "; sleep 0.4; xdotool type --delay 20 '  sk-test '" +
                       "; sleep 0.3; xdotool key Return");
  CardResult result = run_onboarding_card(loop_->interp(), card_spec);
  u.join();
  probe.cancel();
  EXPECT_EQ(error_state, "That doesn’t look like an OpenAI key.");
  EXPECT_EQ(height, std::to_string(layout.height));
  EXPECT_EQ(result, (CardResult{"save", "sk-test", false}));
  EXPECT_EQ(card_path(), "");  // torn down
  ASSERT_TRUE(remembered_window_center("cards").has_value());
}

// Without a window manager the card draws its own close button, and it closes the card.
TEST_F(TkCardTest, WithoutAWindowManagerTheCardHasItsOwnCloseButton) {
  std::string items;
  auto probe = loop_->schedule(
      0.3,
      [&] {
        std::string card = card_path();
        if (card.empty() || !items.empty()) return;
        items = loop_->eval(card + ".c find withtag closebtn");
        // What its click runs.
        loop_->eval("eval [" + card + ".c bind closebtn <ButtonRelease-1>]");
      },
      true);
  CardResult result = run_onboarding_card(loop_->interp(), key_card());
  probe.cancel();
  EXPECT_NE(items, "");
  EXPECT_EQ(result.action, "later");
}

// Every button is reachable from the keyboard: Tab walks the field and the enabled buttons,
// round again, and space presses the one it is on.
TEST_F(TkCardTest, TabReachesTheButtonsAndSpacePressesThem) {
  std::thread u = user(
      "sleep 0.6; xdotool type --delay 20 'sk-typed'; sleep 0.2; "
      "xdotool key --delay 80 Tab Tab Tab Tab Tab Tab Tab; sleep 0.2; xdotool key space; "
      "sleep 2; xdotool key Escape");  // only if the keys went nowhere
  CardResult result = run_onboarding_card(loop_->interp(), key_card());
  u.join();
  // field → Where is it? → Not now → Save key → field → Where is it? → Not now → Save key
  EXPECT_EQ(result, (CardResult{"save", "sk-typed", false}));
}

// The checklist's names start at one x whatever the row's mark ("✓", "●", "!", "○").
TEST_F(TkCardTest, ChecklistNamesLineUpWhateverTheMark) {
  CardSpec card_spec = key_card();
  card_spec.progress = {{"Microphone", "complete"},
                        {"API key", "current"},
                        {"Accessibility", "warning"},
                        {"Input Monitoring"}};
  std::vector<std::string> lefts;
  auto probe = loop_->schedule(
      0.2,
      [&] {
        std::string card = card_path();
        if (card.empty() || !lefts.empty()) return;
        for (const std::string& item :
             split_words(loop_->eval(card + ".c find withtag progress_title")))
          lefts.push_back(split_words(loop_->eval(card + ".c bbox " + item)).at(0));
        loop_->eval("event generate " + card + " <Escape>");
      },
      true);
  run_onboarding_card(loop_->interp(), card_spec);
  probe.cancel();
  ASSERT_EQ(lefts.size(), 4u);
  for (const std::string& left : lefts) EXPECT_EQ(left, lefts.front());
}

TEST_F(TkCardTest, EscapeDismissesAndTimersRunDuringTheWait) {
  CardSpec card_spec{"Ready", "Hold Fn and speak.", {{"done", "Done", "primary"}}};
  card_spec.dismiss_id = "done";
  card_spec.illustration_kind = "orb";
  card_spec.checkbox_title = "Don’t show again";
  int ticks = 0;
  auto tick = loop_->schedule(
      0.033, [&] { ++ticks; }, true);
  std::thread u = user(
      "xdotool search --sync --onlyvisible --name '^Ready$' >/dev/null; sleep 0.3; "
      "xdotool key Escape");
  CardResult result = run_onboarding_card(loop_->interp(), card_spec);
  u.join();
  tick.cancel();
  EXPECT_EQ(result, (CardResult{"done", "", false}));
  EXPECT_GT(ticks, 0);  // the capsule's frame timer kept firing inside the modal wait
}

TEST_F(TkCardTest, ControlShortcutsEditTheSecureField) {
  CardSpec card_spec{"Paste your key", "From the clipboard.", {{"save", "Save", "primary"}}};
  card_spec.placeholder = "";
  loop_->eval("clipboard clear; clipboard append sk-pasted");
  // Control-A then Control-V replaces what was typed; Alt-V pastes nothing.
  std::thread u = user(
      "xdotool search --sync --onlyvisible --name '^Paste your key$' >/dev/null; sleep 0.3; "
      "xdotool type --delay 20 typed; xdotool key ctrl+a ctrl+v alt+v; sleep 0.2; "
      "xdotool key Return");
  CardResult result = run_onboarding_card(loop_->interp(), card_spec);
  u.join();
  EXPECT_EQ(result, (CardResult{"save", "sk-pasted", false}));
}

// While the worker runs, the busy card's bar moves; the worker's finish ends the card.
TEST_F(TkCardTest, ABusyCardShowsMovementUntilTheWorkerFinishes) {
  CardSpec card_spec{"Checking your key…", "One moment.", {{"cancel", "Cancel", "secondary"}}};
  card_spec.busy = true;
  CardSession session(card_spec, nullptr, tk_card_view_factory(loop_->interp()));
  std::set<std::string> positions;
  auto probe = loop_->schedule(
      0.05,
      [&] {
        std::string card = card_path();
        if (!card.empty()) positions.insert(loop_->eval(card + ".c coords busy_bar"));
      },
      true);
  std::thread worker([&] {
    std::this_thread::sleep_for(600ms);
    loop_->post([&] { session.finish("validated"); });
  });
  session.present();
  worker.join();
  probe.cancel();
  EXPECT_EQ(session.result().action, "validated");
  EXPECT_GE(positions.size(), 3u);
}

// A refusal of three lines gets three lines of room: the buttons and the window move down
// instead of the text running into them, and come back for a one-line message.
TEST_F(TkCardTest, ALongErrorLineMovesTheButtonsDown) {
  CardSpec card_spec = key_card();
  card_spec.progress.clear();
  CardSession session(card_spec, nullptr, tk_card_view_factory(loop_->interp()));
  const std::string long_message =
      "OpenAI could not validate this key right now because the service did not answer in "
      "time. Check your connection, wait a moment, and try again with the same key.";
  std::vector<std::string> error_box, button_box;
  std::string before, grown, shrunk;
  // Once the card is up (its building runs the loop, so a task posted now could come first).
  auto once_up = loop_->schedule(0.2, [&] {
    std::string card = card_path();
    before = loop_->eval("winfo reqheight " + card + ".c");
    session.show_error(long_message);
    loop_->eval("update idletasks");
    error_box = split_words(loop_->eval(card + ".c bbox errline"));
    button_box = split_words(loop_->eval(card + ".c bbox btn2"));
    grown = loop_->eval("winfo reqheight " + card + ".c");
    session.show_error("Too short.");
    shrunk = loop_->eval("winfo reqheight " + card + ".c");
    session.dismiss();
  });
  session.present();
  once_up.cancel();
  ASSERT_EQ(error_box.size(), 4u);
  ASSERT_EQ(button_box.size(), 4u);
  EXPECT_LT(std::stoi(error_box[3]) + 8, std::stoi(button_box[1]));
  EXPECT_GT(std::stoi(grown), std::stoi(before));
  EXPECT_EQ(shrunk, before);
}

// An image-file illustration is scaled down into its box and turned by the hue shift; a
// file that cannot be read leaves the card without a picture.
TEST_F(TkCardTest, ImageFileIllustrationIsFittedAndHueShifted) {
  const std::string file = ::testing::TempDir() + "sonavel-card-picture.png";
  loop_->eval("image create photo ::test_picture -width 300 -height 300");
  loop_->eval("::test_picture put #ff0000 -to 0 0 300 300");
  loop_->eval("::test_picture write {" + file + "} -format png; image delete ::test_picture");
  for (const std::string& path : {file, file + ".missing"}) {
    CardSpec card_spec{"Look", "A picture.", {{"done", "Done", "primary"}}};
    card_spec.illustration_path = path;
    card_spec.illustration_hue_shift = 2.0943951;  // a third of the way round: red turns green
    CardSession session(card_spec, nullptr, tk_card_view_factory(loop_->interp()));
    std::string size, pixel, items;
    loop_->post([&] {
      std::string c = card_path() + ".c";
      items = loop_->eval(c + " find withtag illustration");
      if (!items.empty()) {
        std::string image = loop_->eval(c + " itemcget illustration -image");
        size = loop_->eval("list [image width " + image + "] [image height " + image + "]");
        pixel = loop_->eval(image + " get 70 70");
      }
      session.finish("done");
    });
    session.present();
    if (path == file) {
      EXPECT_EQ(size, "150 150");
      std::istringstream rgb(pixel);
      int r = 0, g = 0, b = 0;
      rgb >> r >> g >> b;
      EXPECT_LT(r, 100) << pixel;
      EXPECT_GT(g, 100) << pixel;
    } else {
      EXPECT_EQ(items, "");
    }
  }
}

}  // namespace
}  // namespace sonavel

namespace sonavel {
namespace {

// A private X server with openbox managing its windows, for as long as the test needs it.
class ManagedDisplay {
 public:
  ManagedDisplay() {
    if (std::system("command -v Xvfb >/dev/null && command -v openbox >/dev/null") != 0) return;
    name_ = ":" + std::to_string(60 + ::getpid() % 30);
    if (const char* display = std::getenv("DISPLAY")) previous_ = display;
    std::system(("Xvfb " + name_ +
                 " -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & echo $! >" + pids_ +
                 "; sleep 0.5; DISPLAY=" + name_ + " openbox >/dev/null 2>&1 & echo $! >>" + pids_ +
                 "; sleep 1")
                    .c_str());
    ::setenv("DISPLAY", name_.c_str(), 1);
  }
  ~ManagedDisplay() {
    if (name_.empty()) return;
    std::system(("kill $(cat " + pids_ + ") 2>/dev/null; rm -f " + pids_).c_str());
    if (previous_.empty())
      ::unsetenv("DISPLAY");
    else
      ::setenv("DISPLAY", previous_.c_str(), 1);
  }
  bool ready() const { return !name_.empty(); }

 private:
  std::string name_, previous_;
  std::string pids_ = "/tmp/sonavel-managed-display-" + std::to_string(::getpid());
};

// Under a window manager a card comes back where the last one was left, show after show; it
// must not sink by a title bar's height each time.
TEST(TkCardUnderAWindowManager, ReopensWhereTheLastOneWasLeft) {
  ManagedDisplay display;
  if (!display.ready()) GTEST_SKIP() << "no Xvfb or openbox";
  auto loop = TkMainLoop::create();
  if (!loop) GTEST_SKIP() << "Tk cannot start";
  forget_window_centers();
  std::vector<WindowCenter> centers;
  std::string own_close_button = "unread";
  auto probe = loop->schedule(
      0.3,
      [&] {
        const std::string card =
            loop->eval("lindex [lsearch -all -inline [winfo children .] .sonavel_card*] end");
        if (!card.empty()) own_close_button = loop->eval(card + ".c find withtag closebtn");
      },
      true);
  for (int show = 0; show < 3; ++show) {
    std::thread user([] {
      std::system(
          "sleep 0.8; xdotool search --sync --onlyvisible --name 'Add your OpenAI key' "
          "windowactivate --sync; xdotool key Escape");
    });
    CardResult result = run_onboarding_card(loop->interp(), key_card());
    user.join();
    EXPECT_EQ(result.action, "later");
    auto center = remembered_window_center("cards");
    ASSERT_TRUE(center.has_value());
    centers.push_back(*center);
  }
  probe.cancel();
  EXPECT_EQ(own_close_button, "");  // the frame's close button is the only one
  EXPECT_EQ(centers[1].x, centers[2].x);
  EXPECT_EQ(centers[1].y, centers[2].y);
  EXPECT_EQ(centers[0].y, centers[1].y);
  loop.reset();
}

}  // namespace
}  // namespace sonavel
