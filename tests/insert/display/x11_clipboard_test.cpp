// The X11 clipboard adapter and the paster against real X clients: a Tk entry that pastes,
// a Tk button that never does, xclip as the previous owner and as a polling reader on
// another connection (needs a display; skipped without one).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess.h"
#include "insert/cursor_paster.h"
#include "insert/x11/x11_clipboard.h"
#include "runtime/plain_main_loop.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A Tk window whose focused widget is an entry (or a button, which ignores Control+V). It
// writes "ready" once focused and the entry's content on every change, each to a file.
class TkWindow {
 public:
  TkWindow(const std::filesystem::path& dir, bool with_entry) : dir_(dir) {
    const auto script = dir / "window.tcl";
    std::ofstream(script) << R"(
set dir [lindex $argv 0]
set with_entry [lindex $argv 1]
wm geometry . 400x40+50+50
proc save {name text} { set f [open [file join $::dir $name] w]; fconfigure $f -encoding utf-8; puts -nonewline $f $text; close $f }
if {$::with_entry} { entry .w -width 40 } else { button .w -text x }
pack .w -fill x
set last ""
proc poll {} {
  if {[winfo class .w] eq "Entry" && [.w get] ne $::last} { set ::last [.w get]; save content $::last }
  after 10 poll
}
after 200 { focus -force .w; update; save ready 1; poll }
after 60000 exit
)";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("wish", "wish", script.c_str(), dir.c_str(), with_entry ? "1" : "0", nullptr);
      ::_exit(127);
    }
  }
  ~TkWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return std::filesystem::exists(dir_ / "ready"); }
  std::string content() const { return read_file(dir_ / "content"); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// A terminal running a one-line reader: what is pasted and then entered lands in a file.
class TerminalWindow {
 public:
  TerminalWindow(const std::filesystem::path& out, std::vector<std::string> command) : out_(out) {
    // A script file: lxterminal takes its command as one word.
    const auto reader = out.string() + ".sh";
    std::ofstream(reader) << "#!/bin/sh\nIFS= read -r l; printf %s \"$l\" > " << out.string()
                          << "; sleep 30\n";
    std::filesystem::permissions(reader, std::filesystem::perms::owner_all);
    command.insert(command.end(), {"-e", reader});
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& part : command) argv.push_back(part.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    const auto found = run_process(
        {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid_)});
    window_ = found.standard_output.substr(0, found.standard_output.find('\n'));
  }
  ~TerminalWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool focus() const {
    if (window_.empty()) return false;
    run_process({"xdotool", "windowfocus", "--sync", window_});
    run_process({"xdotool", "mousemove", "--window", window_, "20", "20"});
    return true;
  }
  void enter() const { run_process({"xdotool", "key", "--window", window_, "Return"}); }
  std::string content() const { return read_file(out_); }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  std::string window_;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no DISPLAY";
    if (run_process({"xclip", "-version"}).exit_status != 0) GTEST_SKIP() << "no xclip";
    clipboard = X11Clipboard::open(loop, X11ClipboardOptions{nullptr, 64 * 1024});
    ASSERT_NE(clipboard, nullptr);
    paster = std::make_unique<CursorPaster>(
        loop, CursorPasterPorts{clipboard, clipboard, nullptr, [](const std::string&) {}});
  }
  void TearDown() override {
    paster.reset();
    clipboard.reset();
  }

  // Runs the main loop until `done` or `limit`; the adapter serves requests meanwhile.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) loop.run_for(5ms);
    return done();
  }

  // A command run on another thread while this one keeps serving the clipboard.
  ProcessResult run_served(const std::vector<std::string>& argv, std::string_view input = {}) {
    ProcessResult result;
    std::atomic<bool> finished{false};
    std::thread runner([&] {
      result = run_process(argv, input);
      finished = true;
    });
    pump_until([&] { return finished.load(); }, 10000ms);
    runner.join();
    return result;
  }

  std::string clipboard_text(const char* target = "UTF8_STRING") {
    return run_served({"xclip", "-o", "-selection", "clipboard", "-t", target}).standard_output;
  }

  // xclip keeps serving its text from the background after it returns.
  void set_clipboard_with_xclip(const std::string& text) {
    // Its background half must not hold our output pipes open.
    ASSERT_TRUE(
        run_process({"sh", "-c", "xclip -i -selection clipboard >/dev/null 2>&1"}, text).started);
    pump_until([] { return false; }, 100ms);
  }

  std::unique_ptr<TkWindow> open_window(bool with_entry) {
    auto window = std::make_unique<TkWindow>(dir.path(), with_entry);
    EXPECT_TRUE(pump_until([&] { return window->ready(); }));
    return window;
  }

  PlainMainLoop loop;
  testing::TempDir dir;
  std::shared_ptr<X11Clipboard> clipboard;
  std::unique_ptr<CursorPaster> paster;
  std::vector<bool> outcomes;
};

TEST_F(X11ClipboardTest, TheTkEntryGetsTheTextAndTheClipboardComesBack) {
  auto window = open_window(true);
  set_clipboard_with_xclip("previous");
  auto answer = paster->paste_with_confirmation(
      "dictated ✓", {}, [&](bool inserted) { outcomes.push_back(inserted); });
  EXPECT_EQ(answer, std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_TRUE(pump_until([&] { return window->content() == "dictated ✓"; })) << window->content();
  EXPECT_EQ(clipboard_text(), "previous");
}

TEST_F(X11ClipboardTest, AWindowThatNeverReadsLeavesTheConcealedTextDespiteAPollingReader) {
  auto window = open_window(false);
  set_clipboard_with_xclip("previous");
  paster->paste_with_confirmation("for the button", {},
                                  [&](bool inserted) { outcomes.push_back(inserted); });
  // A clipboard manager reads every new owner, from a connection of its own.
  std::atomic<int> reads_of_text{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto read = run_process({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
      if (read.standard_output == "for the button") ++reads_of_text;
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(pump_until([&] { return !outcomes.empty(); }));
  stop = true;
  pump_until([] { return false; }, 100ms);
  reader.join();
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_GT(reads_of_text.load(), 0);  // the reader was served, and still did not count
  EXPECT_EQ(clipboard_text(), "for the button");
  EXPECT_NE(clipboard_text("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  EXPECT_EQ(clipboard_text("x-kde-passwordManagerHint"), "secret");
}

// A chord hotkey on its way up: nothing may reach the entry with Control still down.
TEST_F(X11ClipboardTest, HeldControlDelaysThePasteUntilReleased) {
  auto window = open_window(true);
  ASSERT_EQ(run_process({"xdotool", "keydown", "ctrl"}).exit_status, 0);
  ASSERT_TRUE(clipboard->modifiers_held());
  paster->paste_with_confirmation("after the chord", {},
                                  [&](bool inserted) { outcomes.push_back(inserted); });
  pump_until([] { return false; }, 150ms);
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(window->content(), "");
  run_served({"xdotool", "keyup", "ctrl"});
  ASSERT_TRUE(pump_until([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_TRUE(pump_until([&] { return window->content() == "after the chord"; }))
      << window->content();
}

TEST_F(X11ClipboardTest, ModifiersHeldPastTheLimitMeanNotInsertedAndNothingTyped) {
  auto window = open_window(true);
  ASSERT_EQ(run_process({"xdotool", "keydown", "alt"}).exit_status, 0);
  paster->paste_with_confirmation("never", {},
                                  [&](bool inserted) { outcomes.push_back(inserted); });
  ASSERT_TRUE(pump_until([&] { return !outcomes.empty(); }));
  run_process({"xdotool", "keyup", "alt"});
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(window->content(), "");
  EXPECT_EQ(clipboard_text(), "never");
}

TEST_F(X11ClipboardTest, UnicodeTypingReachesTheEntryAndGivesTheKeysBack) {
  auto window = open_window(true);
  const auto keymap = run_process({"xmodmap", "-pke"}).standard_output;
  EXPECT_TRUE(clipboard->type_unicode("Zoë ✓ ok"));
  EXPECT_TRUE(pump_until([&] { return window->content() == "Zoë ✓ ok"; })) << window->content();
  pump_until([] { return false; }, 400ms);  // past the unbinding delay
  EXPECT_EQ(run_process({"xmodmap", "-pke"}).standard_output, keymap);
}

// Terminals get Shift+Insert with the text on PRIMARY as well as CLIPBOARD: plain xterm
// pastes PRIMARY with it, a VTE terminal either. What the shell reads is the text and nothing
// else (no ^V), and both selections hold what they held before.
TEST_F(X11ClipboardTest, TerminalsPasteWithShiftInsertAndGetBothSelectionsBack) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"plain xterm", {"xterm"}},
      {"xterm with its own Control+Shift+V",
       {"xterm", "-xrm",
        "XTerm*VT100.translations: #override Ctrl Shift <Key>V: insert-selection(CLIPBOARD)"}},
      {"lxterminal", {"lxterminal", "--no-remote"}},
  };
  for (const Case& c : cases) {
    if (run_process({"sh", "-c", "command -v " + c.command.front()}).exit_status != 0)
      GTEST_SKIP() << c.command.front() << " is missing";
  }
  paster = std::make_unique<CursorPaster>(
      loop, CursorPasterPorts{clipboard,
                              clipboard,
                              nullptr,
                              {},
                              std::make_shared<PasteKeyBook>(dir.path() / "keys.json")});
  for (const Case& c : cases) {
    outcomes.clear();
    TerminalWindow terminal(dir.path() / (std::to_string(&c - cases) + ".txt"), c.command);
    ASSERT_TRUE(terminal.focus()) << c.name;
    pump_until([] { return false; }, 1000ms);  // until the shell reads
    set_clipboard_with_xclip("previous");
    ASSERT_TRUE(run_process({"sh", "-c", "xclip -i -selection primary >/dev/null 2>&1"}, "selected")
                    .started);
    pump_until([] { return false; }, 100ms);
    paster->paste_with_confirmation("typed in a terminal ✓", {},
                                    [&](bool inserted) { outcomes.push_back(inserted); });
    ASSERT_TRUE(pump_until([&] { return !outcomes.empty(); })) << c.name;
    EXPECT_EQ(outcomes, std::vector<bool>{true}) << c.name;
    terminal.enter();
    EXPECT_TRUE(pump_until([&] { return terminal.content() == "typed in a terminal ✓"; }, 2000ms))
        << c.name << ": " << terminal.content();
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(clipboard_text(), "previous") << c.name;
    EXPECT_EQ(run_served({"xclip", "-o", "-selection", "primary"}).standard_output, "selected")
        << c.name;
  }
}

// Ours goes out incrementally: the test sets the threshold at 64 KiB.
TEST_F(X11ClipboardTest, LargeTextsGoBothWays) {
  std::string large;
  for (int i = 0; large.size() < 300 * 1024; ++i) large += "line " + std::to_string(i) + " ✓\n";
  clipboard->write_plain(large);
  EXPECT_EQ(clipboard_text(), large);

  set_clipboard_with_xclip(large + "from xclip");
  PasteboardSnapshot snapshot = clipboard->snapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  bool found = false;
  for (const auto& value : snapshot.front().values)
    if (value.type == "UTF8_STRING") found = value.data == large + "from xclip";
  EXPECT_TRUE(found);
  clipboard->restore(snapshot);
  EXPECT_EQ(clipboard_text(), large + "from xclip");
}

TEST_F(X11ClipboardTest, RestoringAnEmptySnapshotGivesTheClipboardUp) {
  clipboard->write_plain("ours");
  clipboard->restore({});
  EXPECT_NE(run_served({"xclip", "-o", "-selection", "clipboard"}).exit_status, 0);
}

}  // namespace
}  // namespace sonavel
