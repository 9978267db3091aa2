/*
 * Keeps the vocabulary in a JSON file and reads it again for each operation, so no entries are
 * cached between calls. Bad content does not throw while reading: it becomes warnings in the
 * snapshot, and each caller decides whether an unhealthy snapshot stops it. Edits go through
 * load_for_update(), change a copy of the entries and hand it to save(), which validates before it
 * replaces the file. Export and import share the same writer and reader, but leave identifiers out
 * and make new ones.
 */
#include "text/vocabulary_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/atomic_file.h"
#include "common/json_file.h"
#include "common/json_writer.h"
#include "common/strings.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const char* const kUnhealthyEdit =
    "The vocabulary file contains invalid data, so Sonavel left it unchanged. Correct or move "
    "vocabulary.json before editing it.";
const char* const kMissingEntry = "That vocabulary entry no longer exists.";

std::string quoted_path(const fs::path& path) {
  return "'" + path.string() + "'";
}

// The whole file, or the description of why it could not be read.
bool read_whole_file(const fs::path& path, std::string& body, std::string& error) {
  if (std::optional<FileReadError> failure = read_data_file(path, body)) {
    error = failure->text + ": " + quoted_path(path);
    return false;
  }
  return true;
}

// Offset of the first byte that is not well-formed UTF-8, or -1.
int64_t first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int64_t length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    // U8_NEXT moves i past the bad sequence, so its start is kept: "ab" followed by the byte FF
    // reports 2.
    int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return start;
  }
  return -1;
}

// Gives two spellings of one location the same form so that they can be compared. weakly_canonical
// follows links only in the part of the path that exists, so an export target need not exist yet.
// On failure it falls back to a purely textual clean-up.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

namespace detail {

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the file.
std::string vocabulary_file_text(const std::vector<VocabularyEntry>& entries, bool with_ids) {
  ordered_json list = ordered_json::array();
  for (const auto& entry : entries) {
    ordered_json item = ordered_json::object();
    item["preferred"] = entry.preferred();
    // Set before the loop, so an entry without spoken forms is written with an empty list rather
    // than without the key.
    item["spoken_forms"] = ordered_json::array();
    for (const auto& form : entry.spoken_forms()) item["spoken_forms"].push_back(form);
    if (with_ids) item["id"] = entry.id();
    list.push_back(std::move(item));
  }
  ordered_json doc = ordered_json::object();
  doc["version"] = VOCABULARY_VERSION;
  doc["entries"] = std::move(list);
  return write_json(doc, kIndented2Utf8) + "\n";
}

// A fault in the file as a whole gives one warning and no entries. A fault in one entry skips only
// that entry, so a snapshot can hold entries and still be unhealthy.
VocabularySnapshot read_vocabulary_file(const fs::path& path, bool generate_ids) {
  VocabularySnapshot snapshot;
  auto fail = [&](std::string warning) {
    snapshot.warnings.push_back(std::move(warning));
    return snapshot;
  };

  struct stat st;
  // A missing file counts as an empty, healthy vocabulary, which lets the first add() create it.
  // Other stat errors go on to the read below, which reports the reason.
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return snapshot;

  std::string body, error;
  if (!read_whole_file(path, body, error))
    return fail("The vocabulary file could not be read and was left unchanged: " + error);
  // Checked ahead of parsing so that the warning can name the exact byte.
  if (int64_t bad = first_invalid_utf8(body); bad >= 0)
    return fail(
        "The vocabulary file could not be read and was left unchanged: invalid UTF-8 at byte " +
        std::to_string(bad));
  JsonFileRead parsed = parse_json_text(body);
  if (parsed.state != JsonFileState::ok)
    return fail("The vocabulary file could not be read and was left unchanged: " + parsed.error);
  const ordered_json& doc = parsed.value;

  if (!doc.is_object()) return fail("The vocabulary file must contain a JSON object.");
  auto version = doc.find("version");
  // The order of the tests matters: get<double> throws on a value that is not a number. Comparing
  // as double lets 1.0 pass as 1, while true is refused because a boolean is not a number.
  if (version == doc.end() || !version->is_number() || version->get<double>() != VOCABULARY_VERSION)
    return fail("Unsupported vocabulary version " +
                literal_text(version == doc.end() ? ordered_json() : *version) +
                "; the file was left unchanged.");
  auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_array())
    return fail("The vocabulary entries value must be a list.");

  IncrementalVocabularyValidator accepted;
  // Counts skipped elements too, so the number in a warning is the entry's position in the file,
  // starting at 1.
  size_t number = 0;
  for (const auto& item : *entries) {
    ++number;
    auto skip = [&](const std::string& message) {
      snapshot.warnings.push_back("Entry " + std::to_string(number) + " was skipped: " + message);
    };
    if (!item.is_object()) {
      skip("entry must be an object");
      continue;
    }
    auto forms = item.find("spoken_forms");
    // An explicit null is refused here; only a missing key means no spoken forms.
    if (forms != item.end() && !forms->is_array()) {
      skip("spoken_forms must be a list");
      continue;
    }
    // Stands in for missing fields. field() returns references to it, so it has to outlive the
    // calls below.
    const ordered_json none;
    const ordered_json& spoken = forms == item.end() ? none : *forms;
    auto field = [&](const char* key) -> const ordered_json& {
      auto it = item.find(key);
      return it == item.end() ? none : *it;
    };
    try {
      // When identifiers are generated, whatever the file holds under "id" is ignored.
      ordered_json id = generate_ids ? ordered_json(new_entry_id()) : field("id");
      // A conflict leaves the accepted set as it was, so of two clashing entries the first stays,
      // the second is skipped and later ones are still tried.
      accepted.accept(VocabularyEntry::from_values(id, field("preferred"), spoken));
    } catch (const VocabularyError& e) {
      skip(e.what());
    }
  }
  snapshot.entries = accepted.entries();
  return snapshot;
}

}  // namespace detail

VocabularyStore::VocabularyStore(fs::path path) : path_(std::move(path)) {}

// Keeps the identifiers stored in the file, so an id from one load still finds its entry in a
// later update() or delete_entry().
VocabularySnapshot VocabularyStore::load() const {
  return detail::read_vocabulary_file(path_, false);
}

// Entries skipped while reading are absent from the snapshot, so saving an edit based on it would
// erase them from the file.
VocabularySnapshot VocabularyStore::load_for_update() const {
  VocabularySnapshot snapshot = load();
  if (!snapshot.is_healthy()) throw VocabularyFileError(kUnhealthyEdit);
  return snapshot;
}

// Validation runs before the file is touched, so a conflict leaves it as it was.
VocabularySnapshot VocabularyStore::save(const std::vector<VocabularyEntry>& entries) const {
  std::vector<VocabularyEntry> valid = validate_entries(entries);
  // A file we could not read in full would lose entries to this rewrite: keep its bytes first.
  // (Anything but a file in the way makes the write itself fail, with its own message.)
  std::error_code ec;
  // A replacing import arrives here without load_for_update(), so an unhealthy file can still be
  // in place. The tests run left to right, and a copy is made only for such a file.
  if (fs::is_regular_file(path_, ec) && !load().is_healthy() && !keep_unreadable_copy(path_))
    throw VocabularyFileError(
        "Sonavel could not keep a copy of the unreadable vocabulary file, so it was left "
        "unchanged.");
  write_file_atomically(path_, detail::vocabulary_file_text(valid, true));
  return VocabularySnapshot{std::move(valid), {}};
}

// A bad preferred form throws in create() and a clash with another entry throws in save(); either
// way nothing is written.
VocabularySnapshot VocabularyStore::add(std::string_view preferred,
                                        const std::vector<std::string>& spoken_forms) const {
  std::vector<VocabularyEntry> entries = load_for_update().entries;
  entries.push_back(VocabularyEntry::create(preferred, spoken_forms));
  return save(entries);
}

VocabularySnapshot VocabularyStore::update(std::string_view entry_id, std::string_view preferred,
                                           const std::vector<std::string>& spoken_forms) const {
  std::vector<VocabularyEntry> entries = load_for_update().entries;
  for (auto& entry : entries) {
    if (entry.id() == entry_id) {
      // Assigning through the reference keeps the entry's place in the list, and edited() keeps
      // its identifier.
      entry = entry.edited(preferred, spoken_forms);
      return save(entries);
    }
  }
  throw VocabularyError(kMissingEntry);
}

VocabularySnapshot VocabularyStore::delete_entry(std::string_view entry_id) const {
  std::vector<VocabularyEntry> entries = load_for_update().entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->id() == entry_id) {
      // erase() invalidates the iterators from here on, so the function must return instead of
      // continuing the loop.
      entries.erase(it);
      return save(entries);
    }
  }
  throw VocabularyError(kMissingEntry);
}

VocabularySnapshot VocabularyStore::export_to(const fs::path& destination) const {
  // Exporting onto the store's own file would replace it with a version that has no identifiers.
  if (resolved(destination) == resolved(path_))
    throw VocabularyFileError("Choose a different location for the exported vocabulary file.");
  VocabularySnapshot snapshot = load();
  if (!snapshot.is_healthy())
    throw VocabularyFileError(
        "The current vocabulary contains invalid data, so Sonavel did not export a partial copy.");
  write_file_atomically(destination,
                        detail::vocabulary_file_text(validate_entries(snapshot.entries), false));
  // The returned snapshot still has the identifiers that the exported text leaves out.
  return snapshot;
}

VocabularyImportResult VocabularyStore::import_from(const fs::path& source, bool replace) const {
  struct stat st;
  // This check must come before the read: read_vocabulary_file() treats a missing file as an
  // empty, healthy vocabulary, and a replacing import would then save an empty list over the
  // user's entries.
  if (::stat(source.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
      throw VocabularyFileError("Sonavel could not access the selected vocabulary file.");
    throw VocabularyFileError("The selected vocabulary file does not exist or is not a file.");
  }
  if (!S_ISREG(st.st_mode))
    throw VocabularyFileError("The selected vocabulary file does not exist or is not a file.");

  VocabularySnapshot incoming = detail::read_vocabulary_file(source, true);
  // An import is all or nothing: a single skipped entry refuses the whole file, and the message
  // lists every warning.
  if (!incoming.is_healthy()) {
    std::string details;
    for (const auto& warning : incoming.warnings) details += (details.empty() ? "" : " ") + warning;
    throw VocabularyFileError(
        "The selected file is not a complete, valid Sonavel vocabulary export. " + details);
  }

  if (replace) {
    int count = static_cast<int>(incoming.entries.size());
    return VocabularyImportResult{save(incoming.entries), count, 0};
  }

  // Only merging needs a healthy current file, since replacing does not build on its entries.
  std::vector<VocabularyEntry> merged = load_for_update().entries;
  // Holds indices rather than pointers, because push_back on merged may move the entries.
  std::unordered_map<std::string, size_t> by_key;
  std::unordered_set<std::string> ids;
  for (size_t i = 0; i < merged.size(); ++i) {
    by_key.emplace(detail::comparison_key(merged[i].preferred()), i);
    ids.insert(merged[i].id());
  }
  int imported = 0, skipped = 0;
  for (const auto& entry : incoming.entries) {
    std::string key = detail::comparison_key(entry.preferred());
    if (auto found = by_key.find(key); found != by_key.end()) {
      VocabularyEntry& existing = merged[found->second];
      std::vector<std::string> forms = existing.spoken_forms();
      forms.insert(forms.end(), entry.spoken_forms().begin(), entry.spoken_forms().end());
      // The constructor drops duplicate forms. Existing {"a", "b"} with incoming {"b", "c"} gives
      // {"a", "b", "c"} and counts as imported; incoming {"b"} alone changes nothing and counts as
      // skipped. The existing identifier and preferred spelling stay.
      VocabularyEntry combined(existing.id(), existing.preferred(), forms);
      if (combined.spoken_forms() == existing.spoken_forms()) {
        ++skipped;
      } else {
        existing = std::move(combined);
        ++imported;
      }
      continue;
    }
    VocabularyEntry added =
        ids.count(entry.id())
            ? VocabularyEntry(detail::new_entry_id(), entry.preferred(), entry.spoken_forms())
            : entry;
    ids.insert(added.id());
    // merged.size() is the index the entry is about to take, so this must run before the
    // push_back. Recording it lets a later incoming entry with the same key combine with this one.
    by_key.emplace(std::move(key), merged.size());
    merged.push_back(std::move(added));
    ++imported;
  }
  // save() validates the merged list as a whole, so a spoken form already claimed by another entry
  // throws and the file stays unchanged.
  return VocabularyImportResult{save(merged), imported, skipped};
}

}  // namespace sonavel
