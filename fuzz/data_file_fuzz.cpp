// Data files: the input is the content of each JSON file the program keeps in its data folder,
// read through the calls the program makes, then rewritten by the writers that merge into or
// keep what they found. Whatever the content, nothing may crash, and each writer must leave
// a file its own reader gets the written value back from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "common/json_file.h"
#include "common/json_writer.h"
#include "distribution/updates.h"
#include "fuzz_support.h"
#include "overlay/position_store.h"
#include "setup/activation_state.h"
#include "text/vocabulary_store.h"

namespace {

using namespace sonavel;
using sonavel::fuzz::scratch_folder;
using sonavel::fuzz::write_bytes;
namespace fs = std::filesystem;

// The update cache is read without the network; a fetch has no place here.
class NoTransport : public HttpTransport {
 public:
  HttpGetOutcome get(const HttpGetRequest&, HttpBodySink&, const std::function<bool()>&) override {
    return {false, "no network here", false};
  }
};

std::pair<int, int> screen_size() {
  return {1920, 1080};
}

void read_everything(const fs::path& file, std::string_view bytes) {
  std::string body;
  SONAVEL_FUZZ_CHECK(!read_data_file(file, body) && body == bytes);

  JsonFileRead parsed = parse_json_text(bytes);
  SONAVEL_FUZZ_CHECK(read_json_file(file).state == parsed.state);
  // Peers' messages and files are held to the same limits.
  SONAVEL_FUZZ_CHECK(parse_json_message(bytes).has_value() == (parsed.state == JsonFileState::ok));
  if (parsed.state == JsonFileState::ok) {
    // What a writer puts back is read as the same document.
    JsonFileRead again = parse_json_text(write_json(parsed.value, kIndented2Ascii));
    SONAVEL_FUZZ_CHECK(again.state == JsonFileState::ok && again.value == parsed.value);
  }

  load_polish_mode_preference(file);
  load_clean_language_preference(file);
  load_listen_cue_preference(file);
  ready_guide_is_suppressed(file);
  VocabularyStore(file).load();
  detail::read_vocabulary_file(file, /*generate_ids=*/true);  // an import
  load_position(file, {640, 40}, DEFAULT_LISTENING_STYLE, screen_size);
  ActivationStore(file).load();
}

void rewrite_everything(const fs::path& file, std::string_view bytes) {
  write_bytes(file, bytes);
  save_listen_cue_preference(file, false);
  SONAVEL_FUZZ_CHECK(load_listen_cue_preference(file) == false);

  write_bytes(file, bytes);
  SONAVEL_FUZZ_CHECK(save_position(file, {12.25, 80}, ListeningLook::glow));
  LoadedPosition position = load_position(file, {0, 0}, DEFAULT_LISTENING_STYLE, screen_size);
  SONAVEL_FUZZ_CHECK(position.center.x == 12.25 && position.center.y == 80 &&
                     position.listening_style == ListeningLook::glow);

  write_bytes(file, bytes);
  ActivationState state;
  state.phase = ActivationPhase::permissions_incomplete;
  state.credentials_configured = true;
  state.permissions_reviewed = true;
  ActivationStore activation(file);
  activation.save(state);
  SONAVEL_FUZZ_CHECK(activation.load() == state);

  write_bytes(file, bytes);
  VocabularyStore vocabulary(file);
  VocabularySnapshot before = vocabulary.load();
  try {
    vocabulary.add("Sonavel", {"so navel"});
    VocabularySnapshot after = vocabulary.load();
    SONAVEL_FUZZ_CHECK(after.is_healthy() && after.entries.size() == before.entries.size() + 1);
  } catch (const VocabularyError&) {
    // A file with problems is left alone, and a conflicting entry refused.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = sonavel::fuzz::input_text(data, size);
  sonavel::fuzz::clear_scratch_folder();
  fs::path file = scratch_folder() / "data.json";
  write_bytes(file, bytes);
  read_everything(file, bytes);

  write_bytes(scratch_folder() / std::string(UPDATE_POLICY_FILE), bytes);
  UpdateSettings settings;
  settings.transport = std::make_shared<NoTransport>();
  settings.data_dir = scratch_folder();
  settings.current_version = "1.2.0";
  UpdateService updates(std::move(settings));
  updates.load_cached_update_policy();
  // Offline, the cached answer decides.
  SONAVEL_FUZZ_CHECK(updates.check_required_update().has_value() ==
                     (updates.load_cached_update_policy() &&
                      updates.is_update_required(*updates.load_cached_update_policy())));

  rewrite_everything(file, bytes);
  return 0;
}
