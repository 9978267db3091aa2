#include "app/sanitized_log_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
