// The AT-SPI adapter against a real GTK 3 window (tests/support/gtk_fields.py) on a private
// D-Bus session whose accessibility bus the session starts itself. Skipped without a
// display, dbus-daemon or Python's GTK 3 bindings.
#include "insert/atspi/atspi_fields.h"
#include "destination/destination_reader.h"
#include "destination/focused_field_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace sonavel {
namespace {

using Clock = std::chrono::steady_clock;

// A child process with its standard input and output on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    output_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (input_ != nullptr) fclose(input_);
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) fclose(output_);
  }
  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    fputs((line + "\n").c_str(), input_);
    fflush(input_);
  }
  std::string read_line() {
    char buffer[4096];
    if (output_ == nullptr || fgets(buffer, sizeof buffer, output_) == nullptr) return "";
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
};

bool has_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class AtspiFieldsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr || !has_program("dbus-daemon") ||
        std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\"); "
                    "from gi.repository import Gtk' >/dev/null 2>&1") != 0) {
      skip_ = "needs DISPLAY, dbus-daemon and python3-gi with GTK 3";
      return;
    }
    // A session bus of our own; it starts the accessibility bus when the window asks.
    bus_ = new Child({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string address = bus_->read_line();
    if (address.empty()) {
      skip_ = "dbus-daemon did not start";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    state_file_ = testing::TempDir() + "gtk_fields_state.json";
    window_ = new Child(
        {"/usr/bin/python3", SONAVEL_SOURCE_DIR "/tests/support/gtk_fields.py", state_file_});
    if (window_->read_line() != "ready") skip_ = "the GTK window did not start";
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
    delete bus_;  // the accessibility bus and its registry follow the session bus out
    bus_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    const pid_t pid = window_->pid();
    fields_ = std::make_shared<AtspiFields>(
        [pid]() -> std::optional<std::int64_t> { return static_cast<std::int64_t>(pid); });
    ASSERT_EQ(accessibility_bus_problem(10.0), std::nullopt);
  }

  static void command(const std::string& line) {
    window_->send(line);
    ASSERT_EQ(window_->read_line(), "ok") << line;
  }
  // Gives the field its text and the focus, and waits until the window says it has both and
  // the bus shows a focused field (the bus may trail the window by a moment).
  void prepare(const std::string& field, const std::string& text) {
    command("set " + field + " " + text);
    command("focus " + field);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      const nlohmann::json now = state(field);
      if (now["focused"] == true && now["text"] == text &&
          (field == "locked" || fields_->focused_element()))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << field << " did not take the focus";
  }
  static nlohmann::json state(const std::string& field) {
    std::ifstream in(state_file_);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str()).at(field);
  }
  bool insert(const std::string& text) {
    return AccessibilityInsertion(fields_).insert_text_at_focused_cursor(text) ==
           FieldInsertion::inserted;
  }

  static inline std::string skip_;
  static inline Child* bus_ = nullptr;
  static inline Child* window_ = nullptr;
  static inline std::string state_file_;
  std::shared_ptr<AtspiFields> fields_;
};

TEST_F(AtspiFieldsTest, ReadsTheFocusedFieldsValueAndCaretInUtf16Units) {
  prepare("entry", "a😀b");
  auto reading = fields_->focused_element();
  ASSERT_TRUE(reading);
  EXPECT_FALSE(reading->is_secure);
  EXPECT_EQ(reading->value, "a😀b");
  // The caret at the end: four UTF-16 units, although AT-SPI counts three characters.
  EXPECT_EQ(reading->selected_range, std::make_pair(std::int64_t{4}, std::int64_t{0}));
}

TEST_F(AtspiFieldsTest, InsertsAtTheCaretOfTheEntryAndTheTextViewAndLeavesTheCaretAfterIt) {
  for (const std::string field : {"entry", "view"}) {
    prepare(field, "Dear 😀 team,");
    EXPECT_TRUE(insert(" hello")) << field;
    EXPECT_EQ(state(field)["text"], "Dear 😀 team, hello") << field;
    EXPECT_EQ(state(field)["caret"], 18) << field;
  }
}

TEST_F(AtspiFieldsTest, TheWalkWithoutCollectionFindsTheSameFieldInAnyApplication) {
  prepare("view", "walked");
  command("select view 0 6");
  // No process given: every application on the bus is searched.
  fields_ = std::make_shared<AtspiFields>(nullptr, FieldSearch::Walk);
  auto reading = fields_->focused_element();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->value, "walked");
  EXPECT_EQ(reading->selected_range, std::make_pair(std::int64_t{0}, std::int64_t{6}));
  EXPECT_TRUE(insert("talked"));
  EXPECT_EQ(state("view")["text"], "talked");
}

TEST_F(AtspiFieldsTest, ReplacesTheSelection) {
  for (const std::string field : {"entry", "view"}) {
    prepare(field, "one two three");
    command("select " + field + " 4 7");
    EXPECT_TRUE(insert("2")) << field;
    EXPECT_EQ(state(field)["text"], "one 2 three") << field;
    EXPECT_EQ(state(field)["caret"], 5) << field;
  }
}

TEST_F(AtspiFieldsTest, APasswordFieldIsSecureAndNothingIsWrittenToIt) {
  prepare("password", "secret");
  auto reading = fields_->focused_element();
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->is_secure);
  EXPECT_FALSE(reading->value);
  EXPECT_FALSE(insert("typed"));
  EXPECT_EQ(state("password")["text"], "secret");
}

TEST_F(AtspiFieldsTest, FieldsThatDoNotTakeTheTextAreNotInserted) {
  // One drops the write while answering success; the other turns read-only on focus.
  prepare("stubborn", "kept");
  EXPECT_FALSE(insert(" more"));
  EXPECT_EQ(state("stubborn")["text"], "kept");
  prepare("locked", "fixed");
  EXPECT_FALSE(fields_->focused_element());
  EXPECT_FALSE(insert(" more"));
  EXPECT_EQ(state("locked")["text"], "fixed");
}

// The destination context on X11 comes from the focused field: the text before and after the
// caret and the selection, as contextual polishing is given them.
TEST_F(AtspiFieldsTest, TheDestinationContextReadsAroundTheSelection) {
  prepare("entry", "Dear Zoë, thanks for the crème brûlée.");
  command("select entry 10 16");
  DestinationContextReader reader(std::make_shared<FocusedFieldPlatform>(
      nullptr, [this] { return fields_->focused_element(); }));
  DestinationContext context = reader.read();
  EXPECT_EQ(context.text_before_cursor, "Dear Zoë, ");
  EXPECT_EQ(context.selected_text, "thanks");
  EXPECT_EQ(context.text_after_cursor, " for the crème brûlée.");

  prepare("password", "secret");
  context = reader.read();
  EXPECT_EQ(context.text_before_cursor, "");
  EXPECT_EQ(context.selected_text, "");
}

TEST_F(AtspiFieldsTest, AnotherProcessOrAHungApplicationGivesNoFieldWithinTheLimit) {
  prepare("entry", "here");
  auto elsewhere = std::make_shared<AtspiFields>(
      []() -> std::optional<std::int64_t> { return static_cast<std::int64_t>(getpid()); });
  EXPECT_FALSE(elsewhere->focused_element());

  kill(window_->pid(), SIGSTOP);
  const auto start = Clock::now();
  const bool inserted = insert("lost");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  kill(window_->pid(), SIGCONT);
  EXPECT_FALSE(inserted);
  // Bounded, not the D-Bus default of 25 s; scripts/measure-insertion.sh gives the number.
  EXPECT_LT(seconds, 5.0);
  RecordProperty("hung_application_seconds", std::to_string(seconds));
}

}  // namespace
}  // namespace sonavel
