/*
 * Runs child processes with posix_spawnp and ends them with SIGTERM followed by a wait. The sink
 * server gets a temporary runtime folder, which is put into the environment before the spawn so
 * that the child inherits it. Construction then waits for the server's socket and sets the default
 * source and sink, and the outcome is kept in ready_. Destruction undoes this in reverse.
 */
#include "support/null_sink_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/subprocess.h"

extern char** environ;

namespace sonavel::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

BackgroundProcess::BackgroundProcess(std::vector<std::string> args,
                                     const std::optional<fs::path>& output) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // Zero marks "no process", which makes started() false and stop() do nothing.
  if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
}

void BackgroundProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

bool NullSinkServer::available() {
  return ::system("command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1") == 0;
}

NullSinkServer::NullSinkServer() {
  std::string pattern = (fs::temp_directory_path() / "sonavel-pulse-XXXXXX").string();
  // mkdtemp fills in the X's in place. On failure dir_ stays empty, and the destructor then
  // removes nothing.
  if (!::mkdtemp(pattern.data())) return;
  dir_ = pattern;
  env_.emplace("XDG_RUNTIME_DIR", dir_.string());
  // Without DISPLAY: the server would otherwise try to start a D-Bus session on the X
  // display, which stalls two servers started at once.
  std::vector<std::string> args = {"env",
                                   "-u",
                                   "DISPLAY",
                                   "pulseaudio",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "-n",
                                   "--log-target=file:" + (dir_ / "log").string(),
                                   "--load=module-native-protocol-unix",
                                   "--load=module-null-sink sink_name=nullsink rate=48000 "
                                   "channels=1"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Success only means that `env` was launched; whether the server works shows in ready_.
  if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = 0;
    return;
  }
  // Up to 100 waits of 50 ms, about 5 seconds, for the socket that pactl connects to.
  for (int i = 0; i < 100 && !fs::exists(dir_ / "pulse" / "native"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ready_ = run_process({"pactl", "set-default-source", "nullsink.monitor"}).exit_status == 0 &&
           run_process({"pactl", "set-default-sink", "nullsink"}).exit_status == 0;
}

NullSinkServer::~NullSinkServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The variable is restored before the folder it names disappears.
  env_.reset();
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

}  // namespace sonavel::testing
