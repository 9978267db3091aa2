#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/program.h"
#include "desktop/api_key.h"
#include "desktop/listen_cues.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// An error type with its own kind(), needed to see what is printed when the message itself is
// blank.
class PolishingFailure : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "PolishingError"; }
};

// Whether some other open file could take the instance lock right now.
bool lock_is_free(const fs::path& file) {
  // There is no O_CREAT, so the probe never creates the lock file, and a file that cannot be
  // opened counts as free.
  int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) return true;
  // An flock lock belongs to the open file, not to the process, so this second open conflicts with
  // a lock held by this same process. LOCK_NB makes the probe fail at once instead of waiting, and
  // closing the descriptor drops the lock if it was gained.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class StartupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    detail::reset_listen_cue_settings();
    set_polish_mode(DEFAULT_POLISH_MODE, false);
  }
  // Runs `main` with `controller` in place of the real one; returns (status, stderr).
  std::pair<int, std::string> run(const std::vector<std::string>& args,
                                  std::function<ControllerEnd()> controller) {
    ::testing::internal::CaptureStderr();
    int status = run_program(args,
                             [&](const CommandLineOptions& options, const DictationConfig&) {
                               ++controller_runs_;
                               last_options_ = options;
                               // The probe has to happen in here, because the lock is free again
                               // by the time run_program returns.
                               lock_held_during_run_ = !lock_is_free(lock_file_);
                               return controller();
                             },
                             {[] { return 0; }, [] { return 0; }});
    return {status, ::testing::internal::GetCapturedStderr()};
  }

  TempDir dir_;
  ScopedEnv data_{"BRIMBLE_DICTATION_DATA", (dir_ / "data").string()};
  fs::path lock_file_ = dir_ / "data" / "instance.lock";
  int controller_runs_ = 0;
  CommandLineOptions last_options_;
  bool lock_held_during_run_ = false;
};

TEST_F(StartupTest, ControllerEndsMapToExitStatuses) {
  struct Case {
    std::function<ControllerEnd()> controller;
    int status;
    std::string err;
  };
  // Both normal ends give status 0. MissingAPIKey prints its message alone, and other errors get
  // "Error: " in front with outer blanks trimmed. A message of only blanks is replaced by kind(),
  // hence "PolishingError".
  const Case cases[] = {
      {[] { return ControllerEnd::normal; }, 0, ""},
      {[] { return ControllerEnd::interrupted; }, 0, ""},
      {[]() -> ControllerEnd { throw MissingAPIKey("Sonavel needs an OpenAI API key."); }, 1,
       "Sonavel needs an OpenAI API key.\n"},
      {[]() -> ControllerEnd { throw std::runtime_error("  socket closed \n"); }, 1,
       "Error: socket closed\n"},
      {[]() -> ControllerEnd { throw PolishingFailure(" "); }, 1, "Error: PolishingError\n"},
  };
  for (const Case& c : cases) {
    controller_runs_ = 0;
    auto [status, err] = run({"--no-paste"}, c.controller);
    EXPECT_EQ(controller_runs_, 1);
    EXPECT_TRUE(last_options_.no_paste);
    EXPECT_TRUE(lock_held_during_run_);
    EXPECT_TRUE(lock_is_free(lock_file_));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(StartupTest, UsageErrorEndsBeforeTheLockAndTheController) {
  auto [status, err] = run({"--polish-timeout", "-1"}, [] { return ControllerEnd::normal; });
  EXPECT_EQ(status, 2);
  EXPECT_EQ(controller_runs_, 0);
  // A usage error must not even create the lock file, so it cannot disturb a copy that is already
  // running.
  EXPECT_FALSE(fs::exists(lock_file_));
  // The usage text comes first on stderr, so the error is searched for; the newline in front makes
  // sure it starts its own line.
  EXPECT_NE(err.find("\nbrimble-dictate: error: --polish-timeout must be greater than zero.\n"),
            std::string::npos);
}

TEST_F(StartupTest, DataFolderThatCannotBeMadeEndsWithStatusOne) {
  testing::write_file(dir_ / "file", "x");
  // A path below a regular file cannot become a folder, whatever rights the user has. This value
  // replaces the fixture's for the rest of the test.
  ScopedEnv data("BRIMBLE_DICTATION_DATA", (dir_ / "file" / "data").string());
  auto [status, err] = run({}, [] { return ControllerEnd::normal; });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(controller_runs_, 0);
  // The reason may come from the system, so its wording is left open.
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace sonavel
