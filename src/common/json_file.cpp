#include "common/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <type_traits>

#include "common/json_writer.h"
#include "common/log.h"

namespace sonavel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

bool is_integer_literal(const std::string& text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The library's DOM builder with a nesting limit and big integers kept as written. The
// library's parser itself is iterative, so the limit here bounds every later recursion
// (copies, comparisons, the writer) over what we read.
template <typename Json>
class LimitedDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit LimitedDomBuilder(Json& root) : Base(root, false) {}

  bool start_object(std::size_t length) { return deeper() && Base::start_object(length); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t length) { return deeper() && Base::start_array(length); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool number_float(double value, const std::string& literal) {
    // An integer literal reaches here only when it fits no 64-bit type; files keep its digits
    // for the writer.
    if constexpr (std::is_same_v<Json, ordered_json>) {
      if (is_integer_literal(literal)) {
        ordered_json::binary_t raw = raw_json_number(literal).get_binary();
        return Base::binary(raw);
      }
    }
    return Base::number_float(value, literal);
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    error_ = e.what();
    return Base::parse_error(position, token, e);
  }

  const std::string& error() const { return error_; }

 private:
  bool deeper() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error_ = "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
    return false;
  }

  int depth_ = 0;
  std::string error_;
};

// The library's messages start with a "[json.exception.kind.N] " tag; users need only the rest.
std::string without_library_tag(std::string text) {
  if (text.starts_with("[json.exception.")) {
    size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// Parses `text` into `root` within the limits; the reason when it is not accepted.
template <typename Json>
std::optional<std::string> parse_limited(std::string_view text, Json& root) {
  try {
    LimitedDomBuilder<Json> builder(root);
    bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
    if (parsed && !builder.is_errored()) return std::nullopt;
    return without_library_tag(builder.error().empty() ? "not valid JSON" : builder.error());
  } catch (const std::exception& e) {
    // Any other failure of the library (allocation, ...) is this text's problem only.
    return without_library_tag(e.what());
  }
}

}  // namespace

JsonFileRead parse_json_text(std::string_view text) {
  JsonFileRead result;
  ordered_json root;
  if (std::optional<std::string> error = parse_limited(text, root)) {
    result.state = JsonFileState::invalid;
    result.error = std::move(*error);
  } else {
    result.state = JsonFileState::ok;
    result.value = std::move(root);
  }
  return result;
}

std::optional<nlohmann::json> parse_json_message(std::string_view text) {
  nlohmann::json root;
  if (parse_limited(text, root)) return std::nullopt;
  return root;
}

std::optional<FileReadError> read_data_file(const fs::path& file, std::string& body) {
  auto failure = [](int code, std::string text = {}) {
    return FileReadError{code, text.empty() ? std::generic_category().message(code) : text};
  };
  // Non-blocking, so a FIFO in the file's place cannot hold us until someone writes to it.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return failure(EINVAL, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDataFileBytes) return failure(EFBIG);
  body.clear();
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno);
    if (n == 0) break;
    // A file still growing while we read it is held to the same limit.
    if (body.size() + static_cast<size_t>(n) > kMaxDataFileBytes) return failure(EFBIG);
    body.append(buffer, static_cast<size_t>(n));
  }
  return std::nullopt;
}

JsonFileRead read_json_file(const fs::path& file) {
  JsonFileRead result;
  std::string body;
  if (std::optional<FileReadError> error = read_data_file(file, body)) {
    result.state = error->code == ENOENT || error->code == ENOTDIR ? JsonFileState::missing
                                                                   : JsonFileState::unreadable;
    result.error = std::move(error->text);
    return result;
  }
  return parse_json_text(body);
}

fs::path unreadable_copy_path(const fs::path& file) {
  fs::path copy = file;
  copy += ".unreadable";
  return copy;
}

bool keep_unreadable_copy(const fs::path& file) {
  std::error_code ec;
  fs::path copy = unreadable_copy_path(file);
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log_stage("Could not keep a copy of the unreadable " + file.filename().string() + " (" +
              ec.message() + "); it was left unchanged.");
    return false;
  }
  log_stage("Kept the unreadable " + file.filename().string() + " as " + copy.filename().string() +
            " before replacing it.");
  return true;
}

}  // namespace sonavel
