/*
 * Translates states to words and back through one table, so the two directions agree as long as no
 * state or word appears twice.
 */
#include "common/status.h"

#include <array>
#include <utility>

namespace sonavel {
namespace {

constexpr std::array<std::pair<StatusState, std::string_view>, 7> kWords{{
    {StatusState::ready, "ready"},
    {StatusState::listening, "listening"},
    {StatusState::finishing, "finishing"},
    {StatusState::connecting, "connecting"},
    {StatusState::busy, "busy"},
    {StatusState::warning, "warning"},
    {StatusState::error, "error"},
}};

}  // namespace

std::string_view status_word(StatusState state) {
  for (const auto& [known, word] : kWords)
    if (known == state) return word;
  // Reached for a state without a row in kWords; status_from_word would then turn that word into
  // StatusState::error.
  return "error";
}

std::optional<StatusState> status_from_word(std::string_view word) {
  for (const auto& [state, known] : kWords)
    if (known == word) return state;
  return std::nullopt;
}

}  // namespace sonavel
