/*
 * Plays short sounds when listening starts and stops, and manages their settings and catalogue. A
 * cue value is either a file path or a normalized name, which is looked up among the program's own
 * recordings first and then in an index of the system's sound folders. play_listen_cue picks the
 * name on the caller's thread, then a detached thread finds the file and plays it. Everything
 * shared sits in one State behind one mutex, which is released before disk scans, playback and the
 * preference writer. A process about to exit calls wait_for_listen_cues so that running cues can
 * finish.
 */
#include "desktop/listen_cues.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "common/log.h"
#include "common/package_files.h"
#include "common/strings.h"
#include "common/subprocess.h"
#include "common/threads.h"
#include "common/user_paths.h"
#include "common/xdg_dirs.h"

namespace sonavel {
namespace fs = std::filesystem;
namespace {

// The user's choices, changed through configure_listen_cues, which normalizes names and clamps the
// volume.
struct Settings {
  bool enabled = true;
  std::string on_name{DEFAULT_LISTEN_CUE_ON};
  std::string off_name{DEFAULT_LISTEN_CUE_OFF};
  double volume = DEFAULT_LISTEN_CUE_VOLUME;
};

// One mutex guards all the other members. It is not recursive, so code that holds it must not call
// a helper here that locks it again, such as sound_suffixes or current_sources.
struct State {
  std::mutex mutex;
  Settings settings;
  // When set, replaces both the package folder and the system folders.
  std::optional<detail::ListenCueSources> sources_override;
  // Empty until the first lookup, and again after the folders or suffixes change; the next lookup
  // then scans afresh.
  std::optional<std::map<std::string, fs::path>> sound_index;
  // Called by set_listen_cues_enabled when the choice is to be kept; may be empty.
  std::function<void(bool)> preference_writer;
  // Empty means play_with_afplay.
  ListenCuePlayer player;
  SystemSoundLibrary library = macos_sound_library();
  // Cue threads still running, for the wait before exit.
  int playing = 0;
  // Notified as a cue thread ends, with `playing` already lowered.
  std::condition_variable played;
};

State& state() {
  // Built on first use; the language makes this initialization happen once even when several
  // threads arrive together.
  static State value;
  return value;
}

// Names must already be in the form normalize_sound_name gives, because lookups use normalized
// text. The paths are relative to the package folder.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kOwnCueFiles = {{
    {"chess_move", "sounds/chess_move.wav"},
    {"chess_capture", "sounds/chess_capture.wav"},
}};

detail::ListenCueSources current_sources() {
  // Returns a copy, so callers can walk the folders without holding the mutex.
  std::lock_guard lock(state().mutex);
  if (state().sources_override) return *state().sources_override;
  return detail::ListenCueSources{package_dir(), state().library.folders};
}

std::vector<std::string> sound_suffixes() {
  std::lock_guard lock(state().mutex);
  return state().library.suffixes;
}

bool has_sound_suffix(const fs::path& path, const std::vector<std::string>& suffixes) {
  // Lower-cased before comparing, so "Ping.WAV" matches a listed ".wav". The installed suffixes
  // must therefore be in lower case and include the dot.
  std::string suffix = to_lower_ascii(path.extension().string());
  return std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end();
}

// The system catalogue, built once per process (or per sources override).
std::map<std::string, fs::path> sound_index() {
  {
    std::lock_guard lock(state().mutex);
    if (state().sound_index) return *state().sound_index;
  }
  // Scanned without the mutex: a walk through the folders can be slow, and both argument helpers
  // take the lock themselves.
  auto index = detail::discover_system_sounds(current_sources().system_folders, sound_suffixes());
  std::lock_guard lock(state().mutex);
  // Two threads may scan at the same time; the first result stored is kept and both return that
  // one.
  if (!state().sound_index) state().sound_index = std::move(index);
  return *state().sound_index;
}

// Our own recordings that exist.
std::map<std::string, fs::path> own_cue_files() {
  fs::path base = current_sources().package_dir;
  std::map<std::string, fs::path> files;
  for (const auto& [name, relative] : kOwnCueFiles) {
    // With an error code a missing or unreadable file simply counts as absent instead of throwing.
    std::error_code ec;
    fs::path file = base / relative;
    if (fs::is_regular_file(file, ec)) files.emplace(name, file);
  }
  return files;
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string stored_cue(std::string_view value) {
  std::string trimmed = trim(value);
  // A path keeps its spelling, since normalizing would destroy it; a name such as "Chess Move" is
  // stored as "chess_move".
  return detail::looks_like_sound_path(trimmed) ? trimmed : normalize_sound_name(trimmed);
}

// `afplay -v 0.500 <file>`, output discarded. Fails quietly where there is no afplay.
void play_with_afplay(const fs::path& file, double volume) {
  // Room enough for a volume from 0 to 1, which prints as five characters such as "0.500" plus the
  // final null.
  char volume_text[16];
  std::snprintf(volume_text, sizeof volume_text, "%.3f", volume);
  // argv needs writable char pointers, so the arguments live in local strings that outlast the
  // spawn call.
  std::string program = "afplay", flag = "-v", path = file.string();
  char* argv[] = {program.data(), flag.data(), volume_text, path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These redirections apply to the child alone; the program's own output stays as it is.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ChildEnvironment environment;
  int rc = posix_spawnp(&pid, "afplay", &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // Only the cue thread waits, so the player never leaves a zombie behind.
  if (rc == 0) ::waitpid(pid, nullptr, 0);
}

void sleep_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

// Keeps a-z and 0-9 and turns each run of other bytes into one "_", then strips "_" from both
// ends: " Sub-Marine!! 2" becomes "sub_marine_2". A name already in this form comes back
// unchanged, so normalizing twice does no harm.
std::string normalize_sound_name(std::string_view text) {
  std::string lowered = to_lower_ascii(trim(text));
  std::string out;
  bool last_underscore = false;
  for (char c : lowered) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      out += c;
      last_underscore = false;
    } else if (!last_underscore) {
      // "-", blanks and any other run of characters all become one "_".
      out += '_';
      last_underscore = true;
    }
  }
  size_t start = out.find_first_not_of('_');
  // Text with no letter or digit, such as "!!", has no name.
  if (start == std::string::npos) return "";
  size_t end = out.find_last_not_of('_');
  return out.substr(start, end - start + 1);
}

namespace detail {

// "ping.wav" counts as a path when ".wav" is an installed suffix, "sounds/ping" because of its
// slash, and plain "ping" is a name. Takes the state mutex through sound_suffixes, so it must be
// called without it.
bool looks_like_sound_path(std::string_view value) {
  if (has_sound_suffix(expand_user(value), sound_suffixes())) return true;
  return starts_with(value, "~") || value.find('/') != std::string_view::npos;
}

std::map<std::string, fs::path> discover_system_sounds(const std::vector<fs::path>& folders) {
  return discover_system_sounds(folders, sound_suffixes());
}

std::map<std::string, fs::path> discover_system_sounds(const std::vector<fs::path>& folders,
                                                       const std::vector<std::string>& suffixes) {
  std::map<std::string, fs::path> found;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    // Sorted so the catalogue does not depend on directory order.
    std::vector<fs::path> files;
    // An error stops the walk of this folder, but the files gathered so far are still used and the
    // next folder is still read.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from `ec`, which the loop condition tests: one entry whose type cannot be read
      // must not end the walk.
      std::error_code type_ec;
      if (it->is_regular_file(type_ec) && has_sound_suffix(it->path(), suffixes))
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    // Folders are taken in the order given, so the first file of a name normally stays. One with
    // "/Sounds/" in its path replaces whatever was found before it.
    for (const fs::path& file : files) {
      std::string name = normalize_sound_name(file.stem().string());
      // An empty name could not be looked up.
      if (name.empty()) continue;
      // A sound from a "Sounds" folder wins over one of the same name elsewhere.
      if (!found.contains(name) || file.string().find("/Sounds/") != std::string::npos)
        found[name] = file;
    }
  }
  return found;
}

void override_listen_cue_sources(std::optional<ListenCueSources> sources) {
  std::lock_guard lock(state().mutex);
  state().sources_override = std::move(sources);
  // The index was built from the previous folders, so it is dropped and the next lookup scans the
  // new ones.
  state().sound_index.reset();
}

void reset_listen_cue_settings() {
  std::lock_guard lock(state().mutex);
  // Resets the user's choices alone; the library, index, player and writer stay.
  state().settings = Settings{};
}

}  // namespace detail

void configure_listen_cues(std::optional<bool> enabled, std::optional<std::string> on,
                           std::optional<std::string> off, std::optional<double> volume) {
  // Worked out before locking: the path test reads the installed suffixes.
  std::optional<std::string> on_name, off_name;
  if (on) on_name = stored_cue(*on);
  if (off) off_name = stored_cue(*off);
  std::lock_guard lock(state().mutex);
  Settings& s = state().settings;
  // An argument left out keeps its present value, so callers can change one setting by itself.
  if (enabled) s.enabled = *enabled;
  if (on_name) s.on_name = std::move(*on_name);
  if (off_name) s.off_name = std::move(*off_name);
  // Out-of-range volumes are pulled in rather than refused: 1.5 becomes 1.0.
  if (volume) s.volume = std::clamp(*volume, 0.0, 1.0);
}

bool listen_cues_enabled() {
  std::lock_guard lock(state().mutex);
  return state().settings.enabled;
}

double listen_cue_volume() {
  std::lock_guard lock(state().mutex);
  return state().settings.volume;
}

void install_listen_cue_preference_writer(std::function<void(bool)> writer) {
  std::lock_guard lock(state().mutex);
  state().preference_writer = std::move(writer);
}

void set_listen_cues_enabled(bool enabled, bool persist) {
  configure_listen_cues(enabled);
  if (!persist) return;
  std::function<void(bool)> writer;
  {
    std::lock_guard lock(state().mutex);
    // Copied and called after the lock is released; a writer that asked for a cue setting while
    // the mutex was held would deadlock.
    writer = state().preference_writer;
  }
  if (writer) writer(enabled);
}

std::optional<std::string> listen_cue_sound_name(std::string_view kind) {
  std::lock_guard lock(state().mutex);
  const Settings& s = state().settings;
  // Disabled cues, an unknown kind and the silent choice all give nothing, so callers have one
  // case to test.
  if (!s.enabled) return std::nullopt;
  std::string name;
  if (kind == "on")
    name = s.on_name;
  else if (kind == "off")
    name = s.off_name;
  else
    return std::nullopt;
  if (name == SILENT_LISTEN_CUE) return std::nullopt;
  return name;
}

std::map<std::string, fs::path> available_listen_cues() {
  auto cues = sound_index();
  // Our own recording replaces a system sound of the same name, matching the order in
  // resolve_listen_cue.
  for (auto& [name, file] : own_cue_files()) cues[name] = file;
  return cues;
}

std::optional<fs::path> resolve_listen_cue(std::string_view value) {
  std::string trimmed = trim(value);
  std::string name = normalize_sound_name(trimmed);
  if (trimmed.empty() || name == SILENT_LISTEN_CUE) return std::nullopt;
  // A value that looks like a path is not retried as a name: if the file is missing, nothing is
  // found.
  if (detail::looks_like_sound_path(trimmed)) {
    fs::path path = expand_user(trimmed);
    if (is_existing_file(path)) return path;
    return std::nullopt;
  }
  // Own recordings come first, so a cue among them is found without building the system index.
  auto own = own_cue_files();
  if (auto it = own.find(name); it != own.end()) return it->second;
  auto index = sound_index();
  if (auto it = index.find(name); it != index.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> known_listen_cue_names() {
  // The set removes duplicates and sorts the names, and listen_cue_is_known relies on that order
  // for its binary search.
  std::set<std::string> names{std::string(SILENT_LISTEN_CUE)};
  for (const auto& cue : CURATED_LISTEN_CUES) names.emplace(cue.name);
  for (const auto& [name, file] : available_listen_cues()) names.insert(name);
  // Own names stay known even when their files are missing, which available_listen_cues would
  // leave out.
  for (const auto& [name, file] : kOwnCueFiles) names.emplace(name);
  return {names.begin(), names.end()};
}

bool listen_cue_is_known(std::string_view value) {
  if (value.empty()) return false;
  auto names = known_listen_cue_names();
  // Normalized first, so "Chess-Move" is recognized as "chess_move".
  if (std::binary_search(names.begin(), names.end(), normalize_sound_name(value))) return true;
  // A path is known only while it leads to an existing file.
  return detail::looks_like_sound_path(trim(value)) && resolve_listen_cue(value).has_value();
}

std::string format_listen_cue_list() {
  auto index = sound_index();
  auto own = own_cue_files();
  auto field = [](std::string_view name) {
    std::string text(name);
    // Pads to 16 columns: "chess_move" gets 6 blanks. Longer names are not cut.
    if (text.size() < 16) text.append(16 - text.size(), ' ');
    return text;
  };
  std::string out = "Listen cues for --listen-cue-on / --listen-cue-off\n";
  out += "default: on=" + std::string(DEFAULT_LISTEN_CUE_ON) +
         "  off=" + std::string(DEFAULT_LISTEN_CUE_OFF) + "\n";
  out += "\nA local .wav / .aiff / .mp3 path also works.\n\nSuggested:\n";
  out += "  " + field(SILENT_LISTEN_CUE) + " no sound";
  std::set<std::string> listed;
  for (const auto& cue : CURATED_LISTEN_CUES) {
    std::string name(cue.name);
    listed.insert(name);
    // A suggestion with no file on this system is still listed, marked with "?".
    bool found = index.contains(name) || own.contains(name);
    out +=
        "\n" + std::string(found ? "  " : " ? ") + field(name) + " " + std::string(cue.description);
  }
  // Own recordings count as listed, so a system sound of the same name does not show up again
  // among the extras.
  for (const auto& [name, file] : kOwnCueFiles) listed.emplace(name);
  std::vector<std::string> extra;
  for (const auto& [name, file] : index)
    if (!listed.contains(name)) extra.push_back(name);
  if (!extra.empty()) {
    std::string heading;
    {
      // The lock covers just this copy; sound_index and own_cue_files above take the same mutex.
      std::lock_guard lock(state().mutex);
      heading = state().library.others_heading;
    }
    out += "\n\n" + heading;
    for (const auto& name : extra) out += "\n  " + name;
  }
  return out;
}

void install_listen_cue_player(ListenCuePlayer player) {
  std::lock_guard lock(state().mutex);
  state().player = std::move(player);
}

namespace {

// One cue thread: resolves the cue (the first use builds the catalogue, which must not hold
// up the hotkey path) and plays it. Failures end up in the log, never in the caller.
void play_cue_file(const std::string& name) {
  // Looked up again for each cue, so a file that has since disappeared gives silence, not an
  // error.
  auto file = resolve_listen_cue(name);
  if (!file) return;
  ListenCuePlayer player;
  double volume = 0;
  {
    // Copied so that the player runs unlocked; holding the mutex for the length of a sound would
    // block settings calls and other cues.
    std::lock_guard lock(state().mutex);
    player = state().player;
    volume = state().settings.volume;
  }
  if (!player) player = play_with_afplay;
  // Standard exceptions are logged here; anything else passes on to the catch in play_listen_cue's
  // thread.
  try {
    player(*file, volume);
  } catch (const std::exception& error) {
    log_stage("listen cue " + file->string() + " did not play: " + friendly_exception(error));
  }
}

}  // namespace

void play_listen_cue(std::string_view kind) {
  try {
    // The name is fixed now, so a settings change after this point does not alter the cue, though
    // the volume is read later on the cue thread.
    auto name = listen_cue_sound_name(kind);
    if (!name) return;
    {
      std::lock_guard lock(state().mutex);
      // Counted before the thread starts, so a wait that follows at once already sees this cue.
      ++state().playing;
    }
    // A daemon thread: the hotkey path never waits for audio. The count lets the process
    // wait for it before exiting.
    std::thread([name = *name] {
      set_current_thread_name("dictation-listen-cue");
      // An exception leaving a thread function would end the whole process. Catching it here also
      // lets the count below go down after a failed cue.
      try {
        play_cue_file(name);
      } catch (...) {
        // Nothing to report to: the cue is simply not heard.
      }
      std::lock_guard lock(state().mutex);
      --state().playing;
      state().played.notify_all();
    }).detach();
  } catch (...) {
    // No thread could be started: the cue is skipped, the turn goes on.
  }
}

bool wait_for_listen_cues(double max_seconds) {
  // True once no cue is playing, false when the time runs out first. The wait releases the mutex,
  // which cue threads need to lower the count.
  std::unique_lock lock(state().mutex);
  return state().played.wait_for(lock, std::chrono::duration<double>(max_seconds),
                                 [] { return state().playing == 0; });
}

SystemSoundLibrary macos_sound_library() {
  SystemSoundLibrary library;
  for (std::string_view folder : SYSTEM_SOUND_FOLDERS) library.folders.emplace_back(folder);
  for (std::string_view suffix : SOUND_SUFFIXES) library.suffixes.emplace_back(suffix);
  library.others_heading = "Also on this Mac:";
  return library;
}

SystemSoundLibrary freedesktop_sound_library() {
  SystemSoundLibrary library;
  // The user's own folder goes first, because discover_system_sounds normally keeps the first file
  // of a name.
  library.folders.push_back(xdg_home_folder("XDG_DATA_HOME", ".local/share") / "sounds");
  // With the fallback this adds /usr/local/share/sounds/freedesktop/stereo, then the same folder
  // below /usr/share.
  for (const fs::path& dir : xdg_folder_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
    library.folders.push_back(dir / "sounds" / "freedesktop" / "stereo");
  for (std::string_view suffix : SOUND_SUFFIXES) library.suffixes.emplace_back(suffix);
  for (const char* suffix : {".oga", ".ogg", ".flac"}) library.suffixes.emplace_back(suffix);
  library.others_heading = "Also on this computer:";
  return library;
}

void install_system_sound_library(SystemSoundLibrary library) {
  std::lock_guard lock(state().mutex);
  state().library = std::move(library);
  // The old index reflects the previous folders and suffixes; the next lookup builds a new one.
  state().sound_index.reset();
}

void preview_listen_cues(double pause) {
  auto on = listen_cue_sound_name("on");
  auto off = listen_cue_sound_name("off");
  if (!on && !off) {
    std::fputs("Listen cues are disabled.\n", stdout);
    std::fflush(stdout);
    return;
  }
  // A pause of 0 still leaves 0.2 seconds between the starts of the two cues.
  double wait = std::max(0.2, pause);
  // Prints the line and flushes it before the sound, so the text is visible as the cue plays. The
  // sleep runs from the start of the cue, so a long first sound may overlap the second. A missing
  // name prints "none" and does not wait.
  auto one = [&](const std::optional<std::string>& name, const char* label, const char* kind) {
    std::string line = std::string(label) + (name ? *name : std::string("none")) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (!name) return;
    play_listen_cue(kind);
    sleep_seconds(wait);
  };
  one(on, "on:  ", "on");
  one(off, "off: ", "off");
  // The process ends right after: let the last cue finish first.
  wait_for_listen_cues(5.0);
}

}  // namespace sonavel
