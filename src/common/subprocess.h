#pragma once
// Runs a helper program to completion: arguments go on argv, anything secret goes on
// standard input, and both outputs are captured. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel {

struct ProcessResult {
  bool started = false;  // false: the program could not be run at all (see `error`)
  int exit_status = -1;  // the exit code, or 128 + signal number when killed by a signal
  std::string standard_output;
  std::string standard_error;
  std::string error;       // why it could not be started
  bool timed_out = false;  // killed after `timeout_seconds`
};

// argv[0] is looked up in PATH when it holds no slash. The environment is inherited, less
// the API key (see child_environment). With a time-out the program is killed (SIGKILL) once it has
// run that long; what it wrote until then is kept.
ProcessResult run_process(const std::vector<std::string>& argv,
                          std::string_view standard_input = {},
                          std::optional<double> timeout_seconds = std::nullopt);

// This process's environment as every child gets it: without OPENAI_API_KEY, which the
// controller keeps in its own environment and no helper program needs.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  // A null-terminated block for exec and posix_spawn, valid while this object lives.
  char* const* data() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace sonavel
