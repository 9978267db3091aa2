#pragma once
// The one way the program reads its JSON data files (preferences, vocabulary, capsule
// position, ...). Hostile content never throws, never recurses without bound and never
// crashes: it ends up as `invalid`, which each caller treats as its ordinary unreadable case.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonavel {

// Deeper nesting than this is refused; no file of ours comes near it.
inline constexpr int kMaxJsonDepth = 256;

enum class JsonFileState {
  missing,     // no file (or a folder on the way is missing)
  unreadable,  // exists but the bytes could not be read (permissions, a folder, ...)
  invalid,     // read, but not JSON we accept (syntax, depth, overflow, bad text)
  ok,
};

struct JsonFileRead {
  JsonFileState state = JsonFileState::missing;
  nlohmann::ordered_json value;  // the document when `ok`
  std::string error;             // why, when unreadable or invalid
};

// The most a data file may hold; the largest vocabularies are a few megabytes.
inline constexpr std::size_t kMaxDataFileBytes = 32u << 20;

// Why a data file could not be read: the errno value and its text.
struct FileReadError {
  int code = 0;
  std::string text;
};

// Reads a data file whole, following links: a regular file only (a FIFO or a device is
// refused without waiting on it) of at most kMaxDataFileBytes.
std::optional<FileReadError> read_data_file(const std::filesystem::path& file, std::string& body);

// Parses text. Integers too large for any 64-bit type keep their digits (see raw_json_number
// in json_writer.h) so that rewriting a file does not turn them into floats.
JsonFileRead parse_json_text(std::string_view text);
JsonFileRead read_json_file(const std::filesystem::path& file);

// JSON a peer sent (a provider's events and answers, an error body): the same limits as the
// files, so hostile nesting is refused before anything walks it. Nothing when not accepted.
std::optional<nlohmann::json> parse_json_message(std::string_view text);

// Path of the copy kept of a file that could not be read: "<name>.unreadable".
std::filesystem::path unreadable_copy_path(const std::filesystem::path& file);

// Before a write replaces a file whose content could not be used, keeps its bytes beside it
// (replacing an older copy) and logs one line. False when no copy could be made: the caller
// must then leave the file alone rather than lose what is in it.
bool keep_unreadable_copy(const std::filesystem::path& file);

}  // namespace sonavel
