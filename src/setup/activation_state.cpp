/*
 * Turns setup progress into JSON text and back, and moves it on one milestone at a time. Each
 * transition copies the current state, edits the copy and hands it to adopt(), which writes
 * through the store only when something changed. On reading, the flags outrank the stored phase,
 * so the phase is corrected to fit them. The permission steps need configured credentials, and the
 * practice dictation needs the phase those steps lead to, so the coordinator's calls have to come
 * in that order until setup is completed.
 */
#include "setup/activation_state.h"

#include <array>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/json_file.h"
#include "common/json_writer.h"

namespace sonavel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Read in both directions, for saving and for loading. Changing a word here makes files already
// saved with the old word load as not_started before the flags correct the phase.
constexpr std::array<std::pair<ActivationPhase, std::string_view>, 7> kPhaseValues{{
    {ActivationPhase::not_started, "not_started"},
    {ActivationPhase::credentials_needed, "credentials_needed"},
    {ActivationPhase::credentials_configured, "credentials_configured"},
    {ActivationPhase::permissions_incomplete, "permissions_incomplete"},
    {ActivationPhase::ready_for_first_dictation, "ready_for_first_dictation"},
    {ActivationPhase::waiting_for_first_insertion, "waiting_for_first_insertion"},
    {ActivationPhase::completed, "completed"},
}};

constexpr const char* kCredentialsFirst = "Provider credentials must be configured first";

bool is_current_version(const ordered_json& object) {
  auto it = object.find("version");
  return it != object.end() && it->is_number() && *it == ACTIVATION_STATE_VERSION;
}

// A number 1 or the string "true" counts as false, so a damaged flag can only make setup ask
// again, not skip a step.
bool exactly_true(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A file whose content a rewrite would lose: anything present that is not our current form.
bool holds_unusable_content(const JsonFileRead& content) {
  if (content.state == JsonFileState::missing) return false;
  // A well-formed file with another version number also counts, because save() would overwrite it
  // with version 1 fields only.
  return content.state != JsonFileState::ok || !content.value.is_object() ||
         !is_current_version(content.value);
}

}  // namespace

std::string_view activation_phase_value(ActivationPhase phase) {
  for (const auto& [each, value] : kPhaseValues)
    if (each == phase) return value;
  return "not_started";
}

std::optional<ActivationPhase> activation_phase_from_value(std::string_view value) {
  for (const auto& [phase, each] : kPhaseValues)
    if (each == value) return phase;
  return std::nullopt;
}

ActivationState activation_state_from_json(const ordered_json& value) {
  ActivationState state;
  // Nothing is salvaged from another version: its flags could mean something else, so setup starts
  // from the defaults.
  if (!value.is_object() || !is_current_version(value)) return state;
  auto phase = value.find("phase");
  if (phase != value.end() && phase->is_string())
    state.phase = activation_phase_from_value(phase->get<std::string>())
                      .value_or(ActivationPhase::not_started);
  state.credentials_configured = exactly_true(value, "credentials_configured");
  state.permissions_reviewed = exactly_true(value, "permissions_reviewed");
  state.fn_available = exactly_true(value, "fn_available");
  state.first_dictation_started = exactly_true(value, "first_dictation_started");
  state.completed = exactly_true(value, "completed");

  // Completed wins over everything, even a missing credentials flag, so a finished user is not
  // sent back by an odd phase word.
  if (state.completed) {
    state.phase = ActivationPhase::completed;
  } else if (!state.credentials_configured) {
    // Without credentials no later phase can stand: a stored "ready_for_first_dictation" becomes
    // credentials_needed. Only not_started is kept, since it is already earlier than that step.
    if (state.phase != ActivationPhase::not_started)
      state.phase = ActivationPhase::credentials_needed;
  } else if (state.phase == ActivationPhase::not_started ||
             state.phase == ActivationPhase::credentials_needed) {
    // The key is there but the phase lies before it, so it moves up to credentials_configured.
    // Later phases such as permissions_incomplete stay as stored.
    state.phase = ActivationPhase::credentials_configured;
  }
  return state;
}

std::string activation_state_text(const ActivationState& state) {
  ordered_json object = ordered_json::object();
  object["version"] = state.version;
  object["phase"] = std::string(activation_phase_value(state.phase));
  object["credentials_configured"] = state.credentials_configured;
  object["permissions_reviewed"] = state.permissions_reviewed;
  object["fn_available"] = state.fn_available;
  object["first_dictation_started"] = state.first_dictation_started;
  object["completed"] = state.completed;
  return write_json(object, kIndented2Utf8) + "\n";
}

ActivationStore::ActivationStore(fs::path path) : path_(std::move(path)) {}

bool ActivationStore::exists() const {
  // The error_code overload keeps a failing lookup from throwing; such a failure reads as no file.
  std::error_code ec;
  return fs::is_regular_file(path_, ec);
}

ActivationState ActivationStore::load() const {
  JsonFileRead content = read_json_file(path_);
  if (content.state != JsonFileState::ok) return ActivationState{};
  return activation_state_from_json(content.value);
}

void ActivationStore::save(const ActivationState& state) const {
  // The file is read again at each save, so content damaged since start-up is noticed too. The
  // copy must succeed before the write below, which replaces the only other instance of that
  // content.
  if (holds_unusable_content(read_json_file(path_)) && !keep_unreadable_copy(path_))
    throw Error("Sonavel could not keep a copy of the unreadable " + path_.filename().string() +
                ", so it was left unchanged.");
  write_file_atomically(path_, activation_state_text(state));
}

// Loads through store_, not the parameter, which has been moved from by then. This relies on
// store_ being declared before state_ in the class.
ActivationCoordinator::ActivationCoordinator(ActivationStore store,
                                             std::optional<ActivationState> initial)
    : store_(std::move(store)), state_(initial ? *initial : store_.load()) {}

ActivationCoordinator ActivationCoordinator::resume(ActivationStore store,
                                                    bool credentials_available) {
  // Asked separately because load() gives the same default state for a missing file and a damaged
  // one. Only a missing file may mean an installation older than setup; a damaged one with a key
  // available goes on to the second branch and resumes setup.
  const bool existed = store.exists();
  ActivationState state = store.load();
  if (!existed && credentials_available) {
    // A working user from before setup existed is never sent through it.
    state = ActivationState{};
    state.phase = ActivationPhase::completed;
    state.credentials_configured = true;
    state.permissions_reviewed = true;
    state.completed = true;
    store.save(state);
  } else if (credentials_available && !state.credentials_configured) {
    // For example, a stored credentials_needed with the flag false is saved with the flag true and
    // the old phase, then read back as credentials_configured. If the save throws, no coordinator
    // is created.
    state.credentials_configured = true;
    store.save(state);
    // The phase as the reader puts it right: left at "credentials_needed" for this run, setup
    // would wait for a key it already has until the next launch.
    state = activation_state_from_json(nlohmann::ordered_json::parse(activation_state_text(state)));
  }
  return ActivationCoordinator(std::move(store), state);
}

const ActivationState& ActivationCoordinator::adopt(const ActivationState& next) {
  // Repeating a transition that changes nothing costs no disk write. The returned reference is to
  // state_ itself, so a caller that keeps it sees later transitions as well.
  if (next == state_) return state_;
  store_.save(next);
  state_ = next;
  return state_;
}

const ActivationState& ActivationCoordinator::need_credentials() {
  if (state_.credentials_configured) return state_;
  ActivationState next = state_;
  next.phase = ActivationPhase::credentials_needed;
  return adopt(next);
}

// Goes back to credentials_configured even from a later phase, so permissions are gone through
// again after a key change. The permission and dictation flags keep their values.
const ActivationState& ActivationCoordinator::credentials_saved() {
  if (state_.completed) return state_;
  ActivationState next = state_;
  next.phase = ActivationPhase::credentials_configured;
  next.credentials_configured = true;
  return adopt(next);
}

const ActivationState& ActivationCoordinator::credentials_missing() {
  if (state_.completed) return state_;
  ActivationState next = state_;
  next.phase = ActivationPhase::credentials_needed;
  next.credentials_configured = false;
  return adopt(next);
}

const ActivationState& ActivationCoordinator::permissions_incomplete(bool reviewed,
                                                                     bool fn_available) {
  if (state_.completed) return state_;
  if (!state_.credentials_configured) throw ActivationError(kCredentialsFirst);
  ActivationState next = state_;
  next.phase = ActivationPhase::permissions_incomplete;
  // Once reviewed stays reviewed: a later call with false cannot take it back. The hotkey flag
  // below, in contrast, follows the latest report in both directions.
  next.permissions_reviewed = state_.permissions_reviewed || reviewed;
  next.fn_available = fn_available;
  return adopt(next);
}

const ActivationState& ActivationCoordinator::ready_for_first_dictation(bool fn_available) {
  if (state_.completed) return state_;
  if (!state_.credentials_configured) throw ActivationError(kCredentialsFirst);
  ActivationState next = state_;
  next.phase = ActivationPhase::ready_for_first_dictation;
  next.permissions_reviewed = true;
  next.fn_available = fn_available;
  return adopt(next);
}

const ActivationState& ActivationCoordinator::first_dictation_started() {
  // The waiting phase is accepted too, so a practice dictation can be repeated after a failed
  // insertion. The second call builds an equal state and adopt() leaves the file alone.
  if (state_.phase != ActivationPhase::ready_for_first_dictation &&
      state_.phase != ActivationPhase::waiting_for_first_insertion)
    throw ActivationError("Activation is not ready for a first dictation");
  ActivationState next = state_;
  next.phase = ActivationPhase::waiting_for_first_insertion;
  next.first_dictation_started = true;
  return adopt(next);
}

const ActivationState& ActivationCoordinator::insertion_succeeded() {
  // Checked before the phase, so a second success report after completion is harmless instead of
  // throwing.
  if (state_.completed) return state_;
  if (state_.phase != ActivationPhase::waiting_for_first_insertion)
    throw ActivationError("A successful insertion was not being awaited");
  ActivationState next = state_;
  next.phase = ActivationPhase::completed;
  next.completed = true;
  return adopt(next);
}

}  // namespace sonavel
