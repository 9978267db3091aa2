// The standalone fake provider that end-to-end runs of the whole program talk to.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "session/realtime_transcriber.h"
#include "support/fake_provider.h"
#include "support/memory_audio_input.h"

// Handed to the spawn call so that the provider inherits this process's environment.
extern char** environ;

namespace sonavel {
namespace {

TEST(FakeProviderExecutable, AnswersEveryTurnWithTheGivenTranscript) {
  const std::string program = std::string(SONAVEL_BINARY_DIR) + "/tests/fake_provider";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "not built in this configuration";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe; the read end is of no use to it
  // and is closed there.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // With port 0 the system picks a free port, so the test has to read the real one from the first
  // line printed.
  const char* argv[] = {program.c_str(), "--port", "0", "--transcript", "ship it", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(
      posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing the parent's copy, fgets would wait for ever if the child ended before
  // printing a line.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "listening on 127.0.0.1:%u", &port), 1);

  // The final transcript may be reported from a thread of the session, so both sides lock.
  std::mutex mutex;
  std::vector<std::string> finals;
  auto mic = std::make_shared<testing::MemoryAudioInput>();
  SessionRequest params;
  params.callbacks.on_final = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    finals.push_back(text);
  };
  RealtimeTranscriberPorts ports;
  ports.audio_input = mic;
  ports.realtime_url = [port](const DictationConfig&) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/v1/realtime?intent=transcription";
  };
  {
    // The inner scope ends the session before the provider is told to stop.
    RealtimeTranscriber session(params, ports);
    session.start();
    session.start_turn([] { return true; });  // waits for the session to be ready
    EXPECT_EQ(mic->play_blocks(5, 960), 5);
    session.stop_turn();
    EXPECT_TRUE(testing::FakeProvider::wait_until([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !finals.empty();
    }));
  }
  // SIGTERM must lead to an orderly exit with status 0, not to death by the signal.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(lines);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(finals, std::vector<std::string>{"ship it"});
}

}  // namespace
}  // namespace sonavel
