// The system's opener, run without a shell and without waiting on what it starts.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/subprocess.h"
#include "distribution/updates.h"

namespace sonavel {
namespace {

// How long the main thread waits for the opener; a browser it starts keeps running anyway.
constexpr auto OPENER_WAIT = std::chrono::seconds(5);

std::string read_all(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 65536) break;
  }
  return text;
}

struct OutputFile {
  int fd = ::memfd_create("sonavel-opener", MFD_CLOEXEC);
  ~OutputFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Outputs go to memory files rather than pipes: a browser started by the opener inherits
// them, and a pipe would keep us waiting until the browser quits.
OpenCommandResult spawn_opener(const std::vector<std::string>& argv) {
  OpenCommandResult result;
  OutputFile out, err;
  if (argv.empty() || out.fd < 0 || err.fd < 0) {
    result.error = argv.empty() ? "no program given" : std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The browser it starts inherits this environment: never with our key in it.
  ChildEnvironment environment;
  int spawn_error =
      ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    result.error = std::strerror(spawn_error);
    return result;
  }
  result.started = true;
  auto deadline = std::chrono::steady_clock::now() + OPENER_WAIT;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Still running: some openers wait for the program they started. It was started.
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_status = 128 + WTERMSIG(status);
  result.standard_output = read_all(out.fd);
  result.standard_error = read_all(err.fd);
  return result;
}

}  // namespace

OpenCommand system_open_command() {
  return spawn_opener;
}

}  // namespace sonavel
