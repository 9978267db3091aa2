// libplist's reader behind parse_property_list.
#include "distribution/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

namespace sonavel {
namespace {

using nlohmann::ordered_json;

constexpr int MAX_DEPTH = 64;
constexpr std::uintmax_t MAX_FILE_BYTES = 16u << 20;

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

std::string take_string(char* text) {
  std::string value = text ? text : "";
  std::free(text);
  return value;
}

// Big-endian unsigned integer of `size` bytes at `at`; nothing when it runs past the end.
std::optional<std::uint64_t> read_big_endian(std::string_view data, std::uint64_t at,
                                             std::uint64_t size) {
  if (size == 0 || size > 8 || at > data.size() || size > data.size() - at) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < size; ++i)
    value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

// Whether a string of the list (a key too) holds a NUL. libplist aborts the process when it
// hands out such a key, so these lists are refused before it builds them. A string object
// this scan cannot follow counts as holding one: libplist reads only the objects it reaches,
// so a malformed object it never reaches must not hide a key it does.
bool holds_nul_string(std::string_view data) {
  if (!data.starts_with("bplist")) {
    // XML: a character reference to U+0000 (a raw NUL ends the text for the parser anyway).
    for (std::size_t at = data.find("&#"); at != std::string_view::npos;
         at = data.find("&#", at + 2)) {
      std::size_t digit = at + 2;
      const bool hex = digit < data.size() && (data[digit] == 'x' || data[digit] == 'X');
      if (hex) ++digit;
      std::size_t end = digit;
      while (end < data.size() && data[end] == '0') ++end;
      if (end > digit && end < data.size() && data[end] == ';') return true;
    }
    return false;
  }
  if (data.size() < 8 + 32) return false;
  const std::uint64_t trailer = data.size() - 32;
  const auto offset_size = read_big_endian(data, trailer + 6, 1);
  const auto count = read_big_endian(data, trailer + 8, 8);
  const auto table = read_big_endian(data, trailer + 24, 8);
  if (!offset_size || !count || !table || *count > data.size()) return false;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto offset = read_big_endian(data, *table + i * *offset_size, *offset_size);
    if (!offset || *offset >= data.size()) return true;
    const auto marker = static_cast<unsigned char>(data[*offset]);
    const unsigned type = marker >> 4;
    if (type != 0x5 && type != 0x6 && type != 0x7) continue;  // ASCII, UTF-16, UTF-8
    std::uint64_t length = marker & 0x0F;
    std::uint64_t start = *offset + 1;
    if (length == 0x0F) {
      // The length follows as an integer object: 0x1N, then 2^N bytes.
      const auto int_marker = read_big_endian(data, start, 1);
      if (!int_marker || (*int_marker >> 4) != 0x1) return true;
      const std::uint64_t size = std::uint64_t{1} << (*int_marker & 0x0F);
      const auto value = read_big_endian(data, start + 1, size);
      if (!value) return true;
      length = *value;
      start += 1 + size;
    }
    const std::uint64_t unit = type == 0x6 ? 2 : 1;
    if (length > data.size() || start > data.size() || length * unit > data.size() - start)
      return true;
    for (std::uint64_t j = 0; j < length; ++j) {
      const std::string_view code = data.substr(start + j * unit, unit);
      if (code.find_first_not_of('\0') == std::string_view::npos) return true;
    }
  }
  return false;
}

// False when the nesting is too deep or a string holds a NUL.
bool convert(plist_t node, ordered_json& out, int depth) {
  if (depth > MAX_DEPTH) return false;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      out = ordered_json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (iter == nullptr) return true;
      bool ok = true;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (value == nullptr) {
          std::free(key);
          break;
        }
        std::string name = take_string(key);
        if (!convert(value, out[name], depth + 1)) {
          ok = false;
          break;
        }
      }
      std::free(iter);
      return ok;
    }
    case PLIST_ARRAY: {
      out = ordered_json::array();
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        ordered_json item;
        if (!convert(plist_array_get_item(node, i), item, depth + 1)) return false;
        out.push_back(std::move(item));
      }
      return true;
    }
    case PLIST_STRING: {
      // Read with its length: the copying reader aborts the program on an embedded NUL. Such
      // a string is no name or path we could use, so the list is refused.
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (text == nullptr) {
        out = "";
        return true;
      }
      if (std::memchr(text, '\0', length) != nullptr) return false;
      out = std::string(text, length);
      return true;
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      out = value != 0;
      return true;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      out = value;
      return true;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      out = value;
      return true;
    }
    default:
      out = nullptr;
      return true;
  }
}

}  // namespace

std::optional<ordered_json> parse_property_list(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > MAX_FILE_BYTES || holds_nul_string(bytes))
    return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return std::nullopt;
  std::unique_ptr<void, PlistDeleter> owned(root);
  ordered_json value;
  if (!convert(root, value, 0)) return std::nullopt;
  return value;
}

std::optional<ordered_json> read_property_list_file(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > MAX_FILE_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_property_list(bytes);
}

}  // namespace sonavel
