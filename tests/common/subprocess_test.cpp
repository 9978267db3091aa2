#include "common/subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace sonavel {
namespace {

TEST(RunProcess, CapturesBothOutputsTheStatusAndFeedsStandardInput) {
  ProcessResult result = run_process({"sh", "-c", "cat; echo oops >&2; exit 3"}, "secret\n");
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.standard_output, "secret\n");
  EXPECT_EQ(result.standard_error, "oops\n");
}

// The controller keeps the key in its environment; no helper program may inherit it.
TEST(RunProcess, ChildrenInheritTheEnvironmentWithoutTheApiKey) {
  ::setenv("OPENAI_API_KEY", "sk-sentinel-child-environment-0123", 1);
  ::setenv("SONAVEL_CHILD_MARKER", "kept", 1);
  ProcessResult result = run_process({"env"});
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("SONAVEL_CHILD_MARKER");
  EXPECT_NE(result.standard_output.find("SONAVEL_CHILD_MARKER=kept\n"), std::string::npos);
  EXPECT_EQ(result.standard_output.find("sk-sentinel"), std::string::npos);
  EXPECT_EQ(result.standard_output.find("OPENAI_API_KEY"), std::string::npos);
}

TEST(RunProcess, AMissingProgramIsNotStarted) {
  ProcessResult result = run_process({"/nonexistent/sonavel-helper"});
  EXPECT_FALSE(result.started);
  EXPECT_FALSE(result.error.empty());
}

// A program that never ends is killed at its time-out, keeping what it wrote; a grandchild
// that still holds the output pipe does not keep us waiting either.
TEST(RunProcess, TimeOutKillsAndReturns) {
  const std::vector<std::vector<std::string>> commands = {
      {"sh", "-c", "echo started; exec sleep 30"},
      {"sh", "-c", "echo started; sleep 30 & exec sleep 30"},
  };
  for (const auto& argv : commands) {
    ProcessResult result = run_process(argv, {}, 0.3);
    EXPECT_TRUE(result.started) << argv[2];
    EXPECT_TRUE(result.timed_out) << argv[2];
    EXPECT_EQ(result.exit_status, 128 + 9) << argv[2];
    EXPECT_EQ(result.standard_output, "started\n") << argv[2];
  }
  EXPECT_FALSE(run_process({"true"}, {}, 5.0).timed_out);
}

}  // namespace
}  // namespace sonavel
