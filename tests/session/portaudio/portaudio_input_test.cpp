/*
 * Runs the PortAudio input against the audio system of the machine. One test asks for devices that
 * do not exist and compares the error texts. The other starts a PulseAudio server with a null
 * sink, plays a constant tone into it with paplay and counts what the capture callback receives.
 * The stream is started before the player and stopped before the counts are compared.
 */
#include "session/portaudio/portaudio_input.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/subprocess.h"
#include "session/portaudio/portaudio_devices.h"
#include "support/null_sink_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace sonavel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::NullSinkServer;

TEST(PortAudioInputTest, UnknownDevicesAreErrors) {
  auto input = make_portaudio_input();
  // Asking for the rate of an unknown device gives no value, whereas opening it throws.
  EXPECT_EQ(input->default_sample_rate(InputDevice(100000)), std::nullopt);
  auto ignore = [](std::span<const std::int16_t>, const AudioInputStatus&) {};
  struct Case {
    InputDevice device;
    const char* message;
  };
  const Case cases[] = {
      {100000, "Error querying device 100000"},
      {std::string("no-such-microphone-here"),
       "No input device matching 'no-such-microphone-here'"},
  };
  for (const Case& c : cases) {
    try {
      input->open_input_stream({c.device, 24000, 960}, ignore);
      ADD_FAILURE() << "opened " << c.message;
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(PortAudioInputTest, CapturesSixteenBitMonoBlocksFromTheDefaultInput) {
  if (!NullSinkServer::available()) GTEST_SKIP() << "PulseAudio is not installed";
  NullSinkServer server;
  ASSERT_TRUE(server.ready());

  auto devices = make_portaudio_devices()->query_devices();
  ASSERT_TRUE(devices.default_input.has_value());

  // A constant tone, played into the sink while the stream runs.
  const fs::path tone = server.dir() / "tone.raw";
  {
    // Twenty seconds of mono sound, longer than the ten seconds the test waits at most, so the
    // tone cannot run out first.
    std::vector<std::int16_t> samples(48000 * 20, 1234);
    std::ofstream(tone, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  }

  // Atomic because the callback counts on an audio thread while the test polls.
  std::atomic<int> blocks{0};
  std::atomic<int> wrong_sizes{0};
  std::atomic<int> tone_samples{0};
  auto input = make_portaudio_input();
  auto stream =
      input->open_input_stream({std::monostate{}, 48000, 1920},
                               [&](std::span<const std::int16_t> samples, const AudioInputStatus&) {
                                 if (samples.size() != 1920) ++wrong_sizes;
                                 for (std::int16_t s : samples) {
                                   // A band around 1234 leaves room for small changes on the way
                                   // and ignores the silence before the tone.
                                   if (s > 1000 && s < 1500) ++tone_samples;
                                 }
                                 ++blocks;
                               });
  ASSERT_NE(stream, nullptr);
  stream->start();

  pid_t player = 0;
  std::vector<std::string> args = {"paplay",       "--raw",        "--format=s16le",
                                   "--rate=48000", "--channels=1", "--device=nullsink",
                                   tone.string()};
  // posix_spawnp wants a null-terminated array of mutable pointers. They point into the strings of
  // `args`, which must stay unchanged until the call.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ASSERT_EQ(::posix_spawnp(&player, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  // Gives up after 200 * 50 ms = 10 s.
  for (int i = 0; i < 200 && (blocks.load() < 5 || tone_samples.load() == 0); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  stream->stop();
  // A block lasts 1920 / 48000 s = 40 ms, so the 200 ms that follow would show about five more if
  // the stream went on after stop().
  const int after_stop = blocks.load();
  std::this_thread::sleep_for(200ms);
  stream->close();
  ::kill(player, SIGTERM);
  ::waitpid(player, nullptr, 0);

  EXPECT_GE(after_stop, 5);
  EXPECT_EQ(wrong_sizes.load(), 0);
  EXPECT_GT(tone_samples.load(), 0);
  EXPECT_EQ(blocks.load(), after_stop) << "a block arrived after stop returned";
}

}  // namespace
}  // namespace sonavel
