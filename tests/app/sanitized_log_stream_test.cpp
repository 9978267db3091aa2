#include "app/sanitized_log_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

void write_fd(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(SanitizedLogStreamTest, EveryWriteToEitherStreamIsRedactedAndAppended) {
  TempDir dir;
  ScopedEnv key("OPENAI_API_KEY", "hunter2secret");
  const auto log = dir / "dictation.log";
  write_file(log, "earlier\n");
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  {
    // Partial lines wait for the rest, so a key split over two writes is still whole.
    SanitizedLogStream stream(log, std::chrono::hours(1));
    write_fd(STDOUT_FILENO, "out sk-ab");
    write_fd(STDOUT_FILENO, "c123 done\n");
    std::fputs("err hunter2", stderr);
    std::fputs("secret!\n", stderr);
    std::printf("tail sk-x");
  }
  std::fflush(stdout);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  EXPECT_EQ(read_file(log),
            "earlier\nout [OpenAI key hidden] done\nerr [OPENAI_API_KEY hidden]!\n"
            "tail [OpenAI key hidden]");
  // The log is the user's alone, also one written before that rule.
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The log never grows past its cap: the older part moves to "<log>.1" (one of them) and the
// newest lines are in the log.
TEST(SanitizedLogStreamTest, AFullLogMovesAsideOnce) {
  TempDir dir;
  const auto log = dir / "dictation.log";
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  {
    SanitizedLogStream stream(log, std::chrono::milliseconds(1), 1000);
    for (int i = 0; i < 40; ++i) {
      std::string line = "line " + std::to_string(i) + " " + std::string(90, '.') + "\n";
      write_fd(STDERR_FILENO, line);
      ::usleep(3000);  // each line on its own, as a busy program writes them
    }
  }
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  // About 4,000 bytes went in; each file holds at most the cap, or one late batch of lines
  // more when the reader fell behind.
  const std::string now = read_file(log), older = read_file(dir / "dictation.log.1");
  EXPECT_LT(now.size(), 2000u);
  EXPECT_LT(older.size(), 2000u);
  EXPECT_FALSE(older.empty());
  EXPECT_NE(now.find("line 39 "), std::string::npos);
  EXPECT_EQ(now.rfind("line ", 0), 0u);  // starts at a line's beginning
  EXPECT_FALSE(std::filesystem::exists(dir / "dictation.log.2"));
}

// A process that ends abnormally still has every line it wrote in the log, redacted, even a
// last line without its line end.
TEST(SanitizedLogStreamTest, OutputSurvivesAnAbnormalEnd) {
  struct Case {
    const char* name;
    void (*end)();
    int status;  // the signal, or the exit status when positive and below 256
  };
  const Case cases[] = {
      {"abort", [] { std::abort(); }, SIGABRT},
      {"exit", [] { std::exit(3); }, 3},
      {"crash", [] { ::raise(SIGSEGV); }, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto log = dir / "dictation.log";
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("OPENAI_API_KEY", "hunter2secret", 1);
      SanitizedLogStream stream(log, std::chrono::hours(1));
      std::string lines;
      for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\n";
      (void)!::write(STDERR_FILENO, lines.data(), lines.size());
      (void)!::write(STDERR_FILENO, "last hunter2secret", 18);
      c.end();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.status == 3)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.status);
    std::string text = read_file(log);
    EXPECT_TRUE(text.starts_with("line 0\n")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("line 1999\nlast [OPENAI_API_KEY hidden]"))
        << text.substr(text.size() > 60 ? text.size() - 60 : 0);
  }
}

TEST(SanitizedLogStreamTest, OnlyAPackagedBuildWithoutATerminalWritesToTheLog) {
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  int other_end = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(other_end, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(output_belongs_in_log(true, other_end));
  EXPECT_TRUE(output_belongs_in_log(true, pipe_fds[1]));
  EXPECT_FALSE(output_belongs_in_log(false, pipe_fds[1]));
  EXPECT_FALSE(output_belongs_in_log(false, other_end));
  for (int fd : {terminal, other_end, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

TEST(SanitizedLogStreamTest, UnopenableFileThrows) {
  TempDir dir;
  EXPECT_THROW(SanitizedLogStream(dir / "missing" / "dictation.log"), std::system_error);
}

}  // namespace
}  // namespace sonavel
