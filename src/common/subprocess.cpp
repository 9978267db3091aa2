/*
 * Starts a child with its three standard streams on pipes, then feeds its input and drains both
 * outputs in a single poll loop, so neither side can stall on a full pipe. The loop ends when both
 * outputs are closed or the deadline passes, and only then is the child reaped. Descriptors are
 * held by small owners, so the early returns close them too.
 */
#include "common/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace sonavel {

namespace {

// Owns one descriptor. After reset() it holds -1, which run_process reads as "closed" and poll()
// ignores.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // For filling an empty Fd: a descriptor already held would be overwritten without being closed.
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of other children, which could otherwise hold a pipe open
  // and delay its end of file. The dup2 copies on 0, 1 and 2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end.out() = fds[0];
  *write_end.out() = fds[1];
  return true;
}

// A child that exits before reading all its input must not kill us with SIGPIPE.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE raised meanwhile is still pending and would strike once unblocked, so it is
    // consumed first, unless the caller had it blocked already.
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      timespec zero{0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

ChildEnvironment::ChildEnvironment() {
  // The "=" limits the match to this exact variable; names that merely begin the same way are
  // passed on.
  constexpr std::string_view hidden = "OPENAI_API_KEY=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, hidden.size()) != hidden) entries_.emplace_back(text);
  }
  // Pointers are taken once the list is complete, because growing the vector can move the strings
  // and their characters.
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view standard_input,
                          std::optional<double> timeout_seconds) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) ||
      !make_pipe(err_read, err_write)) {
    result.error = std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  ChildEnvironment environment;
  int spawn_error =
      ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: while it held a write end, the outputs
  // would never reach end of file.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  if (spawn_error != 0) {
    result.error = std::strerror(spawn_error);
    return result;
  }
  result.started = true;

  // Set up after the spawn, because a child inherits the signal mask and should not start with
  // SIGPIPE blocked.
  SigpipeBlock no_sigpipe;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout_seconds) {
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, *timeout_seconds)));
  }
  size_t written = 0;
  // Without input the child sees end of file at once. Otherwise the pipe is made non-blocking, so
  // a large write cannot stop the loop from reading outputs.
  if (standard_input.empty()) in_write.reset();
  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  while (out_read.get() >= 0 || err_read.get() >= 0) {
    pollfd fds[3] = {
        {out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        // Pipes a grandchild still holds would keep us here: stop reading them too.
        ::kill(pid, SIGKILL);
        result.timed_out = true;
        out_read.reset();
        err_read.reset();
        break;
      }
      // The cap keeps a long time-out within int; the loop recomputes what is left after each
      // wait.
      wait_ms = static_cast<int>(std::min<long long>(left, 1000 * 60));
    }
    if (::poll(fds, 3, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t n =
          ::write(in_write.get(), standard_input.data() + written, standard_input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // On a real error, such as a child that closed its input, the rest is dropped and output is
      // still collected.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = standard_input.size();
      if (written >= standard_input.size()) in_write.reset();
    }
    Fd* readers[2] = {&out_read, &err_read};
    std::string* sinks[2] = {&result.standard_output, &result.standard_error};
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(readers[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        readers[i]->reset();
      }
    }
  }
  // A child that closed its outputs may still be reading; it needs end of file before the wait.
  in_write.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed at the deadline by SIGKILL, signal 9, reports 137.
    result.exit_status = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace sonavel
