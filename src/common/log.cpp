#include "common/log.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/strings.h"

namespace sonavel {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// ASCII word characters only: next to any other character a key still counts as a whole
// word, so a key written against accented text or typographic punctuation is hidden too.
bool is_word_char(unsigned char c) {
  return c < 0x80 && (std::isalnum(c) || c == '_');
}
bool is_key_body_char(unsigned char c) {
  return std::isalnum(c) || c == '.' || c == '_' || c == '-';
}

// "sk-" at a word boundary, one or more body characters, ending at a word boundary.
std::string hide_key_shaped_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool boundary_before = i == 0 || !is_word_char(static_cast<unsigned char>(text[i - 1]));
    if (boundary_before && text.compare(i, 3, "sk-") == 0) {
      size_t end = i + 3;
      while (end < text.size() && is_key_body_char(static_cast<unsigned char>(text[end]))) ++end;
      // Backtrack until the match ends at a word boundary (after a word character, before a
      // non-word one), as a regex engine would.
      while (end > i + 3) {
        unsigned char last = static_cast<unsigned char>(text[end - 1]);
        bool after_ok = end == text.size() || !is_word_char(static_cast<unsigned char>(text[end]));
        if (is_word_char(last) && after_ok) break;
        --end;
      }
      if (end > i + 3) {
        out += "[OpenAI key hidden]";
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void write_locked(std::string_view text) {
  std::lock_guard lock(log_mutex());
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) break;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

namespace {

struct HiddenSecrets {
  std::mutex mutex;
  std::vector<std::string> values;
};

HiddenSecrets& hidden_secrets() {
  static HiddenSecrets secrets;
  return secrets;
}

}  // namespace

void hide_in_log(std::string_view secret) {
  std::string value = trim(secret);
  if (value.empty()) return;
  HiddenSecrets& secrets = hidden_secrets();
  std::lock_guard lock(secrets.mutex);
  if (std::find(secrets.values.begin(), secrets.values.end(), value) == secrets.values.end())
    secrets.values.push_back(std::move(value));
}

std::string sanitize_log_message(std::string_view message) {
  std::string out = hide_key_shaped_words(message);
  const char* env = std::getenv("OPENAI_API_KEY");
  if (env != nullptr) {
    std::string value = trim(env);
    if (!value.empty()) out = replace_all(out, value, "[OPENAI_API_KEY hidden]");
  }
  HiddenSecrets& secrets = hidden_secrets();
  std::lock_guard lock(secrets.mutex);
  for (const std::string& value : secrets.values)
    out = replace_all(out, value, "[OPENAI_API_KEY hidden]");
  return out;
}

namespace {

// Line breaks inside a message (provider texts, close reasons) are written as the two
// characters backslash and n, so every entry stays one tagged line.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void log_stage(std::string_view message) {
  std::string line(kLogTag);
  line += one_line(sanitize_log_message(message));
  line += '\n';
  write_locked(line);
}

void write_stderr(std::string_view text) {
  write_locked(sanitize_log_message(text));
}

}  // namespace sonavel
