// Runs the real program as a separate process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/instance_lock.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const fs::path kProgram = fs::path(SONAVEL_BINARY_DIR) / "brimble-dictate";

// The status stays -1 if the program could not be started or was ended by a signal, which no real
// exit status (0 to 255) can be mistaken for.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` and the current environment changed by `env` (nullopt removes
// a variable); output is collected in files under `scratch`. Killed after a minute.
Outcome run_program(const fs::path& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const fs::path& scratch) {
  std::vector<std::string> env_text;
  for (char** item = environ; *item != nullptr; ++item) {
    std::string entry = *item;
    // Inherited variables named in `env` are left out here and added below only if they have a
    // value. That way a name never appears twice, and nullopt removes it.
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (value) env_text.push_back(name + "=" + *value);
  // These arrays hold pointers into the strings, so env_text must be complete before the first
  // data() call: a later push_back could move the strings. The strings must also live until
  // posix_spawn returns.
  std::vector<char*> envp, argv;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  // argv needs writable char pointers, which the const arguments cannot give, so they are copied.
  std::vector<std::string> arg_text = args;
  argv.push_back(program_text.data());
  for (auto& arg : arg_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading from /dev/null gives the program an immediate end of input. The output goes to files
  // because a full pipe would block the program while this side only waits for it to end.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  // Nothing was started, so there is nothing to wait for, and the result keeps status -1 and empty
  // output.
  if (rc != 0) return outcome;
  int wstatus = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // With WNOHANG, waitpid returns 0 while the program still runs, its pid once it has ended and -1
  // on an error, so the loop stops in both of the latter cases.
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      // The second waitpid blocks until the killed program is collected, so no zombie is left and
      // wstatus describes the signal.
      ADD_FAILURE() << "the program did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  return outcome;
}

class ProgramTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so a missing program gives this one message
  // instead of many confusing ones.
  void SetUp() override { ASSERT_TRUE(fs::exists(kProgram)) << kProgram; }
  Outcome run(const std::vector<std::string>& args,
              std::map<std::string, std::optional<std::string>> env = {}) {
    // emplace does not overwrite, so a value passed by the test wins. Otherwise the data folder is
    // temporary and OPENAI_API_KEY is removed, which keeps a key from the developer's shell out of
    // the run.
    env.emplace("BRIMBLE_DICTATION_DATA", (dir_ / "data").string());
    env.emplace("OPENAI_API_KEY", std::nullopt);
    return run_program(program_, args, env, dir_.path());
  }
  TempDir dir_;
  // Not constant, because the packaged build test points it at its own place for the program.
  fs::path program_ = kProgram;
};

TEST_F(ProgramTest, UsageErrorsEndWithStatusTwoAndTheErrorLine) {
  const std::string usage = CommandLineParser().usage();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--polish-timeout", "0"}, "--polish-timeout must be greater than zero."},
      {{"--listen-cue-volume", "1.5"}, "--listen-cue-volume must be between 0 and 1."},
      {{"--hotkey", "+"}, "The hotkey must contain at least one key."},
      {{"--polish-mode", "standard", "--polish-model", "  "},
       "--polish-model must not be empty when polishing is enabled."},
      {{"--listen-cue-on", "nope"},
       "Unknown listen cue 'nope' for --listen-cue-on. Use --list-listen-cues to see names, or "
       "pass a sound file path."},
  };
  for (const Case& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.message;
    EXPECT_EQ(outcome.out, "");
    // The whole of stderr is compared, so an extra line before or after the error would fail too.
    EXPECT_EQ(outcome.err, usage + "\nbrimble-dictate: error: " + c.message + "\n");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--clean-language", "--no-clean-language"},
        std::vector<std::string>{"--unknown"}}) {
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 2) << args.front();
    // The rest of the line is the parser's own wording, so only the beginning is compared.
    EXPECT_EQ(outcome.err.rfind(usage + "\nbrimble-dictate: error: ", 0), 0u) << outcome.err;
  }
}

TEST_F(ProgramTest, HelpPrintsTheListingAndEndsWithZero) {
  Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, CommandLineParser().help());
  EXPECT_EQ(outcome.err, "");
}

TEST_F(ProgramTest, SecondCopyLogsAlreadyRunningAndLeavesTheLockAlone) {
  // The lock functions run in this process, so it needs the same data folder that run() gives the
  // child. With different folders the two would never meet at one lock file.
  ScopedEnv data("BRIMBLE_DICTATION_DATA", (dir_ / "data").string());
  ASSERT_TRUE(acquire_instance_lock());
  EXPECT_TRUE(acquire_instance_lock());  // already held by this process
  const std::string own_pid = std::to_string(::getpid());
  // The file holds the bare process number, without a newline.
  EXPECT_EQ(read_file(lock_path()), own_pid);

  Outcome outcome = run({"--no-paste"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "[brimble-dictate] already running\n");
  // The second copy must find the lock taken before it writes its own number into the file.
  EXPECT_EQ(read_file(lock_path()), own_pid);
  release_instance_lock();
  release_instance_lock();  // nothing held: does nothing
  // Releasing gives up the lock but leaves the file and its text in place.
  EXPECT_EQ(read_file(lock_path()), own_pid);
}

TEST_F(ProgramTest, PackagedBuildAppendsRedactedOutputToTheLog) {
  // A packaged build: the program in <prefix>/bin with <prefix>/share/sonavel beside it.
  fs::path bin = dir_ / "prefix" / "bin";
  fs::create_directories(bin);
  fs::create_directories(dir_ / "prefix" / "share" / "sonavel");
  std::error_code ec;
  fs::create_hard_link(kProgram, bin / "brimble-dictate", ec);
  // A hard link saves copying the binary but cannot cross file systems, so a real copy is the
  // fallback.
  if (ec) fs::copy_file(kProgram, bin / "brimble-dictate");
  program_ = bin / "brimble-dictate";
  fs::path log = dir_ / "data" / "dictation.log";
  // This earlier line shows later whether the program appends to the log or starts it afresh.
  write_file(log, "earlier run\n");

  // The two words test two ways of hiding: sk-leak123 is recognised by its form, while
  // hunter2secret is hidden because it equals the value of OPENAI_API_KEY. Each has its own
  // replacement text in the log.
  Outcome usage_error =
      run({"--listen-cue-on", "sk-leak123 hunter2secret"}, {{"OPENAI_API_KEY", "hunter2secret"}});
  EXPECT_EQ(usage_error.status, 2);
  Outcome listing = run({"--list-listen-cues"});
  EXPECT_EQ(listing.status, 0);
  // A packaged build sends both streams to the log, so nothing may reach the files that stand for
  // the console.
  EXPECT_EQ(usage_error.out + usage_error.err + listing.out + listing.err, "");

  std::string text = read_file(log);
  const std::string expected_start =
      "earlier run\n" + CommandLineParser().usage() +
      "\nbrimble-dictate: error: Unknown listen cue '[OpenAI key hidden] [OPENAI_API_KEY hidden]' "
      "for --listen-cue-on. Use --list-listen-cues to see names, or pass a sound file path.\n"
      "Listen cues for --listen-cue-on / --listen-cue-off\n";
  // Only the start is compared, since the list of cue names follows. It also shows that the two
  // runs were logged in order.
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  // These search the whole log, including the part after the compared beginning.
  EXPECT_EQ(text.find("sk-leak123"), std::string::npos);
  EXPECT_EQ(text.find("hunter2secret"), std::string::npos);
}

}  // namespace
}  // namespace sonavel
