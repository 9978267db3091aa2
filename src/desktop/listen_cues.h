#pragma once
// Listen cues: the short sounds played when listening starts ("on") and stops ("off").
// Settings are process-wide: configured at start-up from the command line and the saved
// switch, then only the on/off switch changes (menu bar, main thread). Cue threads only read.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel {

inline constexpr std::string_view DEFAULT_LISTEN_CUE_ON = "chess_move";
inline constexpr std::string_view DEFAULT_LISTEN_CUE_OFF = "none";
inline constexpr double DEFAULT_LISTEN_CUE_VOLUME = 0.5;
inline constexpr std::string_view SILENT_LISTEN_CUE = "none";
inline constexpr std::array<std::string_view, 6> SOUND_SUFFIXES = {".aif", ".caf", ".m4a",
                                                                   ".mp3", ".wav", ".aiff"};
inline constexpr std::array<std::string_view, 2> SYSTEM_SOUND_FOLDERS = {
    "/System/Library/Sounds",
    "/System/Library/Components/CoreAudio.component/Contents/SharedSupport/SystemSounds"};

struct CuratedListenCue {
  std::string_view name;
  std::string_view description;
};
inline constexpr std::array<CuratedListenCue, 22> CURATED_LISTEN_CUES = {{
    {"chess_move", "recorded wooden chess piece being set down"},
    {"chess_capture", "same recorded piece place, second take"},
    {"begin_record", "macOS start-recording click"},
    {"end_record", "macOS stop-recording click"},
    {"mic_unmute", "mic unmute"},
    {"mic_mute", "mic mute"},
    {"tink", "alert: short glass tick"},
    {"pop", "alert: short pop"},
    {"purr", "alert: soft purr"},
    {"morse", "alert: Morse click"},
    {"bottle", "alert: bottle"},
    {"glass", "alert: glass"},
    {"ping", "alert: ping"},
    {"submarine", "alert: low sonar"},
    {"basso", "alert: low thud"},
    {"blow", "alert: whoosh"},
    {"frog", "alert: frog"},
    {"funk", "alert: funk"},
    {"hero", "alert: hero"},
    {"sosumi", "alert: Sosumi"},
    {"shutter", "camera shutter"},
    {"media_keys", "media-key click"},
}};

// "Mic-Unmute" -> "mic_unmute", "Media Keys!" -> "media_keys".
std::string normalize_sound_name(std::string_view text);

// Absent arguments leave a setting unchanged. Names that look like paths are stored trimmed
// as typed, others normalised; the volume is clamped to 0..1.
void configure_listen_cues(std::optional<bool> enabled = std::nullopt,
                           std::optional<std::string> on = std::nullopt,
                           std::optional<std::string> off = std::nullopt,
                           std::optional<double> volume = std::nullopt);
bool listen_cues_enabled();
double listen_cue_volume();
// Switches the cues; with `persist`, saves the choice through the installed writer.
void set_listen_cues_enabled(bool enabled, bool persist = true);
// The preferences writer behind set_listen_cues_enabled (installed by the application).
void install_listen_cue_preference_writer(std::function<void(bool)> writer);

// The stored cue name for "on" or "off"; nullopt when cues are off, the kind is unknown, or
// the cue is "none".
std::optional<std::string> listen_cue_sound_name(std::string_view kind);

// Name -> sound file: the system catalogue, then our own recordings on top.
std::map<std::string, std::filesystem::path> available_listen_cues();
// The file a name or path plays; nullopt for silence or anything not found.
std::optional<std::filesystem::path> resolve_listen_cue(std::string_view value);
// Whether a --listen-cue-on/--listen-cue-off value names a known cue or an existing sound file.
bool listen_cue_is_known(std::string_view value);
// Sorted: curated names, the system catalogue, our own cue names and "none".
std::vector<std::string> known_listen_cue_names();

// The --list-listen-cues text (no final newline).
std::string format_listen_cue_list();

// Plays the cue of `kind` on a background thread; returns at once and never throws.
void play_listen_cue(std::string_view kind);
// Prints and plays the configured cues one after the other, pausing `pause` seconds
// (at least 0.2) after each.
void preview_listen_cues(double pause = 0.45);

// Plays one sound file at a volume (0..1). Runs on a cue thread; may block until the sound
// has played. Throws with a message fit for the log when the file cannot be played.
using ListenCuePlayer = std::function<void(const std::filesystem::path& file, double volume)>;
// Replaces the player (nullptr restores the default, the `afplay` command).
void install_listen_cue_player(ListenCuePlayer player);
// Waits up to `max_seconds` for the cues still playing (before the process ends, so no cue
// thread runs into the exit). True when none is left.
bool wait_for_listen_cues(double max_seconds);

// The system's own sounds: where they live, which files count as sounds, and the heading of
// the listing's section for names beyond the suggested ones. The defaults are macOS's.
struct SystemSoundLibrary {
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> suffixes;
  std::string others_heading;
};
SystemSoundLibrary macos_sound_library();
// The freedesktop sound theme: the user's own sounds first ($XDG_DATA_HOME/sounds, default
// ~/.local/share/sounds), then `sounds/freedesktop/stereo` under each $XDG_DATA_DIRS folder
// (default /usr/local/share:/usr/share). Adds the suffixes the decoder reads there.
SystemSoundLibrary freedesktop_sound_library();
// Installed once at start-up by the platform; drops the cached catalogue.
void install_system_sound_library(SystemSoundLibrary library);

namespace detail {
bool looks_like_sound_path(std::string_view value);
// Name -> file for every sound file under `folders`, walked recursively in order.
std::map<std::string, std::filesystem::path> discover_system_sounds(
    const std::vector<std::filesystem::path>& folders);
std::map<std::string, std::filesystem::path> discover_system_sounds(
    const std::vector<std::filesystem::path>& folders, const std::vector<std::string>& suffixes);

// Where cues come from; tests point these at temporary folders.
struct ListenCueSources {
  std::filesystem::path package_dir;
  std::vector<std::filesystem::path> system_folders;
};
// nullopt restores the real sources. Drops the cached system catalogue.
void override_listen_cue_sources(std::optional<ListenCueSources> sources);
// Restores the start-up settings (tests).
void reset_listen_cue_settings();
}  // namespace detail

}  // namespace sonavel
