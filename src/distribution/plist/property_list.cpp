// libplist's reader behind parse_property_list.
#include "distribution/property_list.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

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
  if (bytes.empty() || bytes.size() > MAX_FILE_BYTES) return std::nullopt;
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
