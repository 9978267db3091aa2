#pragma once
// Listen cues through the audio library: the file is decoded with libsndfile (WAV, AIFF,
// CAF, FLAC, Ogg Vorbis, MP3) and played on the default output, one stream per cue, opened
// for that cue only, so nothing runs while no cue plays.
#include "desktop/listen_cues.h"

namespace sonavel {

// Runs on the cue thread and returns once the sound has played; throws with the decoder's
// or the audio library's text when the file cannot be read or no output can be opened.
ListenCuePlayer make_portaudio_cue_player();

}  // namespace sonavel
