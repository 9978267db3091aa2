#pragma once
// What a status says, as it travels between the session, the controller and the capsule.
// The words are the ones the log and the capsule have always used.
#include <optional>
#include <string_view>

namespace sonavel {

enum class StatusState { ready, listening, finishing, connecting, busy, warning, error };

// Why a status reports a failure, so no one has to read the message text for it.
enum class FailureReason { none, microphone_unavailable };

std::string_view status_word(StatusState state);
// The state a word names; nothing for an unknown word.
std::optional<StatusState> status_from_word(std::string_view word);

}  // namespace sonavel
