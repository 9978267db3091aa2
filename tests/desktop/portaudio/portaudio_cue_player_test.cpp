/*
 * Plays listen cues through the PortAudio player into a PulseAudio null sink and judges them by
 * what the sink's monitor recorded. The fixture starts the server, installs the player, writes two
 * tones, starts the recorder and plays a warm-up cue. A test then notes the size of the recording,
 * plays a cue and looks at the samples after that offset. The player and the cue settings are
 * shared by the whole process, so setup and teardown both reset the settings.
 */
#include "desktop/portaudio/portaudio_cue_player.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "support/null_sink_server.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;
using testing::BackgroundProcess;
using testing::NullSinkServer;
namespace fs = std::filesystem;

// A short 440 Hz tone in the given format (a WAV file or an Ogg Vorbis one).
void write_tone(const fs::path& path, int format) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // 44100 / 5 is 8820 samples, a fifth of a second.
  std::vector<float> samples(44100 / 5);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] =
        0.8f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100));
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// The sink's monitor, recorded into a file while the test runs.
class MonitorRecording {
 public:
  explicit MonitorRecording(const fs::path& file)
      : file_(file),
        recorder_({"parec", "--device=nullsink.monitor", "--raw", "--format=s16le", "--rate=48000",
                   "--channels=1"},
                  file) {}
  bool started() const { return recorder_.started(); }
  std::uintmax_t size() const {
    // The error_code overload keeps a file that does not exist yet from throwing; it counts as 0
    // bytes.
    std::error_code ec;
    auto bytes = fs::file_size(file_, ec);
    return ec ? 0 : bytes;
  }
  // Loudest sample recorded from byte `from` on.
  int peak_since(std::uintmax_t from) const {
    // Opened anew on each call, so bytes the recorder has added since the last call are included.
    // The offset must be even, because each sample takes two bytes.
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    // Samples are widened to int before abs, so -32768 gives 32768 instead of overflowing 16 bits.
    int peak = 0;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
      peak = std::max(peak, std::abs(static_cast<int>(sample)));
    return peak;
  }
  // Waits up to `limit` for a sample louder than `threshold` after byte `from`.
  bool heard_within(std::uintmax_t from, std::chrono::milliseconds limit, int threshold) const {
    // Each round scans again from the same offset, so a sound that arrives between two polls is
    // still found. The comparison is strict: with threshold 0 a single non-zero sample counts as
    // heard. A false answer takes the full limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (peak_since(from) > threshold) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  fs::path file_;
  BackgroundProcess recorder_;
};

class CuePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NullSinkServer::available() || std::system("command -v parec >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "PulseAudio is not installed";
    // The server has to be up before the recorder starts, since parec connects to this sink's
    // monitor. Both are optional so that a skipped test never starts them.
    server_.emplace();
    ASSERT_TRUE(server_->ready());
    detail::reset_listen_cue_settings();
    install_listen_cue_player(make_portaudio_cue_player());
    write_tone(dir_ / "start.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_tone(dir_ / "stop.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    monitor_.emplace(dir_ / "monitor.raw");
    ASSERT_TRUE(monitor_->started());
    // A null sink's first sound after the server starts can come late: play one first.
    configure_listen_cues(true, (dir_ / "start.wav").string(), "none", 1.0);
    auto before = monitor_->size();
    play_listen_cue("on");
    ASSERT_TRUE(wait_for_listen_cues(5));
    ASSERT_TRUE(monitor_->heard_within(before, 5000ms, 1000)) << "warm-up cue not heard";
  }
  void TearDown() override {
    // The player goes first and the server last, so that neither the player nor the recorder is
    // left with a server that has gone.
    install_listen_cue_player(nullptr);
    detail::reset_listen_cue_settings();
    monitor_.reset();
    server_.reset();
  }

  // Declared first and so destroyed last: the recorder writes into this folder.
  testing::TempDir dir_;
  std::optional<NullSinkServer> server_;
  std::optional<MonitorRecording> monitor_;
};

TEST_F(CuePlaybackTest, StartAndStopCuesAreHeardOnTheSink) {
  configure_listen_cues(true, (dir_ / "start.wav").string(), (dir_ / "stop.ogg").string(), 0.5);
  for (const char* kind : {"on", "off"}) {
    // Gives the tail of the previous cue time to reach the recording, so it falls before the new
    // offset and is not taken for this cue.
    std::this_thread::sleep_for(300ms);
    auto before = monitor_->size();
    play_listen_cue(kind);
    // 1000 is about 3 percent of the 16-bit range, enough to tell a tone from near silence.
    EXPECT_TRUE(monitor_->heard_within(before, 3000ms, 1000)) << kind << " cue not heard";
    EXPECT_TRUE(wait_for_listen_cues(5));
  }
}

TEST_F(CuePlaybackTest, VolumeZeroPlaysSilence) {
  configure_listen_cues(true, (dir_ / "start.wav").string(), "none", 0.0);
  std::this_thread::sleep_for(300ms);
  auto before = monitor_->size();
  play_listen_cue("on");
  ASSERT_TRUE(wait_for_listen_cues(5));
  // The monitor hands sound out late: give it the same 3 s a heard cue gets.
  EXPECT_FALSE(monitor_->heard_within(before, 3000ms, 0));
  // The recording must have grown, otherwise a recorder that had stopped would pass as silence.
  EXPECT_GT(monitor_->size(), before);
}

TEST_F(CuePlaybackTest, CorruptFileIsLoggedAndPlaysNothing) {
  testing::write_file(dir_ / "broken.wav", "RIFF, but not really a sound");
  configure_listen_cues(true, (dir_ / "broken.wav").string(), "none", 1.0);
  std::this_thread::sleep_for(300ms);
  auto before = monitor_->size();
  ::testing::internal::CaptureStderr();
  play_listen_cue("on");
  // Playing goes on after play_listen_cue returns, so the captured log is read after this wait.
  ASSERT_TRUE(wait_for_listen_cues(5));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("listen cue " + (dir_ / "broken.wav").string() + " did not play: "),
            std::string::npos)
      << log;
  EXPECT_FALSE(monitor_->heard_within(before, 1000ms, 0));
}

}  // namespace
}  // namespace sonavel
