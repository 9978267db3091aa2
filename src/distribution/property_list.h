#pragma once
// Property lists (XML or binary) read into JSON values: dictionaries become objects,
// arrays arrays, strings, integers, reals and booleans themselves; dates, data and the
// rest become null. libplist does the reading (plist/).
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonavel {

// Nothing when the bytes are not a property list, nest deeper than any we read, or hold a
// string with a NUL in it.
std::optional<nlohmann::ordered_json> parse_property_list(std::string_view bytes);
// Nothing when the file cannot be read or is not a property list. Files larger than 16 MiB
// are not read.
std::optional<nlohmann::ordered_json> read_property_list_file(const std::filesystem::path& file);

}  // namespace sonavel
