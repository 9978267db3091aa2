/*
 * Decodes a sound file block by block, scales the samples by the volume and writes them to a
 * blocking output stream opened for that one cue. The player handed out is a plain function
 * without state of its own: decoder, library reference and stream are locals of one call, so a
 * normal end and an exception release them alike, in reverse order of creation.
 */
#include "desktop/portaudio/portaudio_cue_player.h"

#include <portaudio.h>
#include <sndfile.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "session/portaudio/portaudio_library.h"

namespace sonavel {
namespace {

// Counted in frames, one sample per channel: a stereo file fills 1024 floats per chunk.
constexpr sf_count_t kChunkFrames = 512;

struct SndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// An output stream for one cue; closing it goes through the shared stream-list lock.
class CueStream {
 public:
  // Channels and sample rate are the file's own, with no conversion here, so a combination the
  // device refuses ends in the exception below. The destructor does not run after a throwing
  // constructor, so a stream that never opened is never closed.
  CueStream(const SF_INFO& info) {
    PaStreamParameters output{};
    output.device = Pa_GetDefaultOutputDevice();
    if (output.device == paNoDevice) throw PortAudioError("No default output device available");
    const PaDeviceInfo* device = Pa_GetDeviceInfo(output.device);
    if (!device) throw PortAudioError("Error querying the default output device");
    output.channelCount = info.channels;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = device->defaultLowOutputLatency;
    std::lock_guard lock(PortAudioLibrary::stream_list_mutex());
    check_portaudio(Pa_OpenStream(&stream_, nullptr, &output, info.samplerate,
                                  paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr));
  }
  ~CueStream() {
    std::lock_guard lock(PortAudioLibrary::stream_list_mutex());
    Pa_CloseStream(stream_);
  }
  CueStream(const CueStream&) = delete;
  CueStream& operator=(const CueStream&) = delete;

  PaStream* get() const { return stream_; }

 private:
  PaStream* stream_ = nullptr;
};

void play_file(const std::filesystem::path& path, double volume) {
  SF_INFO info{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  // With no handle to ask, libsndfile reports the error of the last failed open.
  if (!file) throw std::runtime_error(sf_strerror(nullptr));
  if (info.channels <= 0 || info.samplerate <= 0) throw std::runtime_error("no audio in the file");
  // A reference bump while the microphone holds the library; a full start otherwise.
  std::shared_ptr<PortAudioLibrary> library = PortAudioLibrary::acquire();
  // Declared after the library reference, so the stream closes before that reference is dropped.
  CueStream stream(info);
  std::vector<float> chunk(static_cast<size_t>(kChunkFrames * info.channels));
  const auto gain = static_cast<float>(volume);
  check_portaudio(Pa_StartStream(stream.get()));
  for (;;) {
    sf_count_t frames = sf_readf_float(file.get(), chunk.data(), kChunkFrames);
    if (frames <= 0) break;
    for (size_t i = 0; i < static_cast<size_t>(frames * info.channels); ++i) chunk[i] *= gain;
    // Blocks until the stream has taken the chunk, which paces the loop.
    PaError error = Pa_WriteStream(stream.get(), chunk.data(), static_cast<unsigned long>(frames));
    // An underflow only means a gap was heard; the rest still plays.
    if (error != paOutputUnderflowed) check_portaudio(error);
  }
  // Returns once what was written has been played.
  check_portaudio(Pa_StopStream(stream.get()));
}

}  // namespace

ListenCuePlayer make_portaudio_cue_player() {
  return play_file;
}

}  // namespace sonavel
