/*
 * Tests VocabularyStore on real files, with a new temporary folder for each test. Loading reports
 * bad content as warnings in the snapshot and keeps the entries it can use. Edits, exports and
 * merging imports refuse to work on a snapshot with warnings, while a replacing import may
 * overwrite a damaged file after keeping a copy of it. Several tests therefore compare the bytes
 * on disk before and after a refused call. The last two look at atomic_write, which fills a
 * temporary file beside the destination, calls a hook and then renames it.
 */
#include "text/vocabulary_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/hostile_json.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using Forms = std::vector<std::string>;

// Owns the folder in which a test works, and offers helpers that look at files directly, so that
// results are not judged only by what the store itself reports.
class VocabularyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vocabulary-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and templ holds the real name only after the call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  // Runs after a failed assertion in the test body too, so nothing is left behind for a later run.
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the bytes unchanged. A missing file also gives an empty string, so a test that must
  // tell the two apart has to check for existence.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    return body.str();
  }
  static void write(const fs::path& path, const std::string& body) {
    // The unnamed stream is closed at the end of this statement, so the body is on file before the
    // store opens it.
    std::ofstream(path, std::ios::binary) << body;
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat st;
    // Keeps the permission bits and drops the file type. The value for a failed stat is larger
    // than 07777, so it cannot equal a real mode.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
  }
  // Everything in a folder except the named files: stray temporary files show up here.
  static std::vector<std::string> others_in(const fs::path& folder, const Forms& known) {
    std::vector<std::string> names;
    // The iterator does not go into subfolders and gives names in no fixed order. The order does
    // not matter, as the callers expect an empty list.
    for (const auto& item : fs::directory_iterator(folder)) {
      std::string name = item.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) names.push_back(name);
    }
    return names;
  }
  // Lets a test compare the whole message in one line. A call that does not throw gives a text
  // that differs from the expected messages, so it fails the comparison as well.
  template <typename F>
  static std::string error_of(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  fs::path live() const { return dir_ / "vocabulary.json"; }

  fs::path dir_;
};

TEST_F(VocabularyStoreTest, FirstAddCreatesPrivateFolderAndFile) {
  // Neither folder exists yet, and loading must take that as an empty, healthy vocabulary.
  // Otherwise the first add would be refused.
  VocabularyStore store(dir_ / "data" / "nested" / "vocabulary.json");
  VocabularySnapshot empty = store.load();
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_TRUE(empty.is_healthy());

  // The preferred form is trimmed and the blank spoken form dropped. "mick  allister" has the same
  // key as the form before it, so only the first spelling is kept.
  VocabularySnapshot after = store.add("  McAllister ", {"Mick Allister", "mick  allister", " "});
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_TRUE(after.is_healthy());
  EXPECT_EQ(after.entries[0].spoken_forms(), Forms{"Mick Allister"});
  // The intermediate folder must be private too, not only the one that holds the file.
  EXPECT_EQ(mode_of(dir_ / "data"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "data" / "nested"), 0700u);
  EXPECT_EQ(mode_of(store.path()), 0600u);
  EXPECT_EQ(store.load().entries, after.entries);
}

TEST_F(VocabularyStoreTest, WritesTheExactDocument) {
  VocabularyStore store(live());
  // Covers what could vary in the output: the order of the fields, the escapes for quote,
  // backslash and tab, accented letters left as UTF-8, an empty list on one line and the final
  // newline.
  store.save({{"id-1", "Zoë \"Q\" \\ Café", {"zoe q", "tab\there"}}, {"id-2", "API", {}}});
  EXPECT_EQ(read(live()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"preferred\": \"Zoë \\\"Q\\\" \\\\ Café\",\n"
            "      \"spoken_forms\": [\n"
            "        \"zoe q\",\n"
            "        \"tab\\there\"\n"
            "      ],\n"
            "      \"id\": \"id-1\"\n"
            "    },\n"
            "    {\n"
            "      \"preferred\": \"API\",\n"
            "      \"spoken_forms\": [],\n"
            "      \"id\": \"id-2\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  store.save({});
  EXPECT_EQ(read(live()), "{\n  \"version\": 1,\n  \"entries\": []\n}\n");
}

TEST_F(VocabularyStoreTest, ReadingTurnsProblemsIntoWarnings) {
  // Problems with the document as a whole give no entries and one warning, while a bad entry costs
  // only itself. Unknown fields are ignored. Version 1.0 counts as 1, since that case gets as far
  // as the complaint about entries, but the string "1" does not.
  struct Case {
    const char* body;
    Forms preferred;
    Forms warnings;
  } cases[] = {
      {R"({"version": 1, "entries": [{"preferred": "A", "id": "1", "x": 0}], "extra": true})",
       {"A"},
       {}},
      {"[]", {}, {"The vocabulary file must contain a JSON object."}},
      {R"({"version": 2, "entries": []})",
       {},
       {"Unsupported vocabulary version 2; the file was left unchanged."}},
      {R"({"version": "1", "entries": []})",
       {},
       {"Unsupported vocabulary version '1'; the file was left unchanged."}},
      {R"({"entries": []})",
       {},
       {"Unsupported vocabulary version None; the file was left unchanged."}},
      {R"({"version": 1.0, "entries": {}})", {}, {"The vocabulary entries value must be a list."}},
      {R"({"version": 1})", {}, {"The vocabulary entries value must be a list."}},
      {R"({"version": 1, "entries": [
           {"preferred": "A", "id": "1"},
           {"spoken_forms": ["b"], "id": "2"},
           {"preferred": "C", "id": "3"}]})",
       {"A", "C"},
       {"Entry 2 was skipped: Preferred form must be text."}},
      {R"({"version": 1, "entries": [
           "A",
           {"preferred": "B", "spoken_forms": "b", "id": "2"},
           {"preferred": "C", "spoken_forms": null, "id": "3"},
           {"preferred": "D"},
           {"preferred": "E", "id": "1", "spoken_forms": ["ee"]},
           {"preferred": "F", "id": "1"},
           {"preferred": "EE", "id": "6"},
           {"preferred": "G", "id": "7", "spoken_forms": ["E", 4]}]})",
       {"E"},
       {"Entry 1 was skipped: entry must be an object",
        "Entry 2 was skipped: spoken_forms must be a list",
        "Entry 3 was skipped: spoken_forms must be a list",
        "Entry 4 was skipped: Entry identifier must be text.",
        "Entry 6 was skipped: Entry identifier '1' is already in use.",
        "Entry 7 was skipped: Spoken form “ee” conflicts with preferred form “EE”.",
        "Entry 8 was skipped: Spoken forms must be text."}},
  };
  // Numbers in the warnings are positions in the file, starting at 1 and counting skipped entries.
  // In the last case E is the first entry accepted, so F fails on its identifier and EE on its
  // spoken form "ee": the earlier entry wins.
  for (const auto& c : cases) {
    write(live(), c.body);
    VocabularySnapshot snapshot = VocabularyStore(live()).load();
    Forms preferred;
    for (const auto& e : snapshot.entries) preferred.push_back(e.preferred());
    EXPECT_EQ(preferred, c.preferred) << c.body;
    EXPECT_EQ(snapshot.warnings, c.warnings) << c.body;
  }
}

TEST_F(VocabularyStoreTest, UnreadableFilesGiveOneWarning) {
  // The third body is valid JSON but for one byte. That byte has 42 bytes before it, so the
  // reported position counts from zero.
  struct Case {
    const char* body;
    const char* detail;
  } cases[] = {
      {"{\"version\": 1,", "parse error"},
      {"", "parse error"},
      {"{\"version\": 1, \"entries\": [{\"preferred\": \"\xFF\"}]}", "invalid UTF-8 at byte 42"},
  };
  const std::string prefix = "The vocabulary file could not be read and was left unchanged: ";
  for (const auto& c : cases) {
    write(live(), c.body);
    VocabularySnapshot snapshot = VocabularyStore(live()).load();
    EXPECT_TRUE(snapshot.entries.empty());
    ASSERT_EQ(snapshot.warnings.size(), 1u) << c.body;
    // A search from the end that may start only at position 0 is a test for the prefix. The rest
    // of the message is not compared in full here.
    EXPECT_EQ(snapshot.warnings[0].rfind(prefix, 0), 0u) << snapshot.warnings[0];
    EXPECT_NE(snapshot.warnings[0].find(c.detail), std::string::npos) << snapshot.warnings[0];
  }
  // A folder where the file should be is unreadable too, not missing; so are a FIFO, which
  // must not block the load, and an endless device.
  fs::create_directory(dir_ / "folder.json");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.json");
  // With no writer at the other end, a plain open of the FIFO for reading would wait forever, and
  // this test would hang instead of failing.
  for (const char* name : {"folder.json", "fifo.json", "zero.json"}) {
    VocabularySnapshot snapshot = VocabularyStore(dir_ / name).load();
    ASSERT_EQ(snapshot.warnings.size(), 1u) << name;
    EXPECT_EQ(snapshot.warnings[0].rfind(prefix, 0), 0u) << snapshot.warnings[0];
  }
  // Importing one is refused the same way, and the vocabulary is left alone.
  EXPECT_THROW(VocabularyStore(live()).import_from(dir_ / "fifo.json"), VocabularyError);
}

TEST_F(VocabularyStoreTest, EditsRefuseAnUnhealthyFileAndLeaveItAlone) {
  // The single entry looks valid, but the version is not supported. Saving an edit on top of such
  // a load would write back only what could be read and lose the rest.
  const std::string body = R"({"version": 2, "entries": [{"preferred": "A", "id": "1"}]})";
  write(live(), body);
  VocabularyStore store(live());
  const std::string refused =
      "The vocabulary file contains invalid data, so Sonavel left it unchanged. Correct or move "
      "vocabulary.json before editing it.";
  EXPECT_EQ(error_of([&] { store.add("B", {}); }), refused);
  EXPECT_EQ(error_of([&] { store.update("1", "B", {}); }), refused);
  EXPECT_EQ(error_of([&] { store.delete_entry("1"); }), refused);
  // Export follows the same rule with its own message, and must refuse before it creates the
  // target file.
  EXPECT_EQ(
      error_of([&] { store.export_to(dir_ / "out.json"); }),
      "The current vocabulary contains invalid data, so Sonavel did not export a partial copy.");
  EXPECT_EQ(read(live()), body);
  EXPECT_FALSE(fs::exists(dir_ / "out.json"));
}

TEST_F(VocabularyStoreTest, AddUpdateDeleteKeepOrderAndIdentity) {
  VocabularyStore store(live());
  store.add("McAllister", {"mick allister"});
  store.add("OpenAI", {"open a i"});
  // Identifiers are made by the store, so the test reads one back instead of assuming its value.
  std::string first = store.load().entries[0].id();

  // An update replaces both forms but keeps the identifier and the place in the list. The new
  // forms may repeat one that the same entry already had.
  VocabularySnapshot updated =
      store.update(first, "MacAllister", {"mac allister", "mick allister"});
  EXPECT_EQ(updated.entries[0],
            VocabularyEntry(first, "MacAllister", {"mac allister", "mick allister"}));
  EXPECT_EQ(updated.entries[1].preferred(), "OpenAI");
  EXPECT_EQ(store.load().entries, updated.entries);

  // A conflicting edit changes nothing on disk.
  const std::string before = read(live());
  // Comparison ignores case and runs of spaces, while the message shows the form as it was typed,
  // only trimmed. That is why "MAC  allister" keeps its two spaces in the next message.
  EXPECT_EQ(error_of([&] { store.add(" macallister ", {}); }),
            "Preferred form “macallister” duplicates “MacAllister”.");
  EXPECT_EQ(error_of([&] { store.add("Mick", {"MAC  allister"}); }),
            "Spoken form “MAC  allister” is already assigned to “MacAllister”.");
  EXPECT_EQ(error_of([&] { store.add("Mac", {"openai"}); }),
            "Spoken form “openai” conflicts with preferred form “OpenAI”.");
  EXPECT_EQ(read(live()), before);

  // An unknown identifier is an error for both calls, so a caller with an outdated list learns
  // that its edit had no effect.
  const std::string gone = "That vocabulary entry no longer exists.";
  EXPECT_EQ(error_of([&] { store.update("nope", "X", {}); }), gone);
  EXPECT_EQ(error_of([&] { store.delete_entry("nope"); }), gone);

  VocabularySnapshot after = store.delete_entry(first);
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_EQ(after.entries[0].preferred(), "OpenAI");
  EXPECT_EQ(store.load().entries, after.entries);
}

TEST_F(VocabularyStoreTest, ExportWritesTheDocumentWithoutIdentifiers) {
  VocabularyStore store(live());
  store.save({{"id-1", "McAllister", {"mick allister"}}});
  const std::string live_body = read(live());

  // The folder has to exist for the path through ".." to resolve.
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(live(), dir_ / "link.json");
  const std::string same = "Choose a different location for the exported vocabulary file.";
  // Three names for the live file: its own path, a detour through a subfolder and a symbolic link.
  // Comparing the text of the paths would catch only the first, and the export would then
  // overwrite the vocabulary with a copy that lacks identifiers.
  for (const fs::path& target :
       {live(), dir_ / "sub" / ".." / "vocabulary.json", dir_ / "link.json"})
    EXPECT_EQ(error_of([&] { store.export_to(target); }), same) << target;

  // The missing folder "out" is created on the way, and the exported file is as private as the
  // live one.
  VocabularySnapshot snapshot = store.export_to(dir_ / "out" / "Sonavel Vocabulary.json");
  EXPECT_EQ(snapshot.entries.size(), 1u);
  EXPECT_EQ(read(dir_ / "out" / "Sonavel Vocabulary.json"),
            "{\n  \"version\": 1,\n  \"entries\": [\n    {\n      \"preferred\": \"McAllister\",\n"
            "      \"spoken_forms\": [\n        \"mick allister\"\n      ]\n    }\n  ]\n}\n");
  EXPECT_EQ(mode_of(dir_ / "out" / "Sonavel Vocabulary.json"), 0600u);
  EXPECT_EQ(read(live()), live_body);
}

TEST_F(VocabularyStoreTest, ImportRejectsWhatIsNotACompleteExport) {
  VocabularyStore store(live());
  store.save({{"id-1", "McAllister", {}}});
  const std::string before = read(live());
  // Has two faults, a duplicate that differs only in case and an entry that is not an object. Both
  // must appear in one message. The missing identifiers are not reported, since an export has
  // none.
  write(dir_ / "bad.json",
        R"({"version": 1, "entries": [{"preferred": "A"}, {"preferred": "a"}, 7]})");
  fs::create_directory(dir_ / "folder");
  struct Case {
    fs::path source;
    std::string message;
  } cases[] = {
      {dir_ / "missing.json", "The selected vocabulary file does not exist or is not a file."},
      {dir_ / "folder", "The selected vocabulary file does not exist or is not a file."},
      {dir_ / "bad.json",
       "The selected file is not a complete, valid Sonavel vocabulary export. Entry 2 was "
       "skipped: Preferred form “a” duplicates “A”. Entry 3 was skipped: entry must be an "
       "object"},
  };
  for (const auto& c : cases) {
    // Replacing does not relax the checks on the source: both modes must fail with the same
    // message and leave the live file as it was.
    for (bool replace : {false, true}) {
      try {
        store.import_from(c.source, replace);
        ADD_FAILURE() << c.source;
      } catch (const VocabularyFileError& e) {
        // Catching this type, and not only comparing the text through error_of, also fixes the
        // class of the exception. Another type would escape and fail the test.
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
  EXPECT_EQ(read(live()), before);
}

TEST_F(VocabularyStoreTest, ImportReplaceGivesFreshIdentifiersEvenOverADamagedFile) {
  write(live(), "not json");
  // Both entries carry the same identifier, which loading would reject as a duplicate. Import
  // gives out new ones, so the file is still acceptable.
  write(dir_ / "in.json", R"({"version": 1, "entries": [
      {"preferred": "A", "spoken_forms": ["a a"], "id": "same"},
      {"preferred": "B", "id": "same"}]})");
  VocabularyImportResult result = VocabularyStore(live()).import_from(dir_ / "in.json", true);
  EXPECT_EQ(result.imported_count, 2);
  EXPECT_EQ(result.skipped_count, 0);
  ASSERT_EQ(result.snapshot.entries.size(), 2u);
  // The two checks together show that the source's identifier is not kept and that the new ones
  // differ from each other.
  EXPECT_NE(result.snapshot.entries[0].id(), "same");
  EXPECT_NE(result.snapshot.entries[0].id(), result.snapshot.entries[1].id());
  EXPECT_EQ(VocabularyStore(live()).load().entries, result.snapshot.entries);
}

// Hostile values anywhere give warnings, never an exception past the store; a replacing
// import keeps the old bytes beside the file before it writes.
TEST_F(VocabularyStoreTest, HostileFilesGiveWarningsAndSurviveAReplacingImport) {
  // One store serves all rounds, so a bad file in one round must not affect how it reads the next.
  VocabularyStore store(live());
  const fs::path copy = dir_ / "vocabulary.json.unreadable";
  write(dir_ / "in.json", R"({"version": 1, "entries": [{"preferred": "A"}]})");
  for (const auto& value : testing::hostile_json_values()) {
    // Each value is tried once as the version, where it concerns the whole document, and once as
    // an entry's identifier, where it concerns a single entry.
    for (const std::string& before :
         {R"({"version": )" + value.text + R"(, "entries": []})",
          R"({"version": 1, "entries": [{"preferred": "B", "id": )" + value.text + "}]}"}) {
      // Adds the value's name and the start of the document to failures inside the loop, which
      // would otherwise look the same in each round.
      SCOPED_TRACE(value.name + " in " + before.substr(0, 40));
      write(live(), before);
      write(dir_ / "hostile.json", before);
      EXPECT_FALSE(store.load().is_healthy());
      EXPECT_THROW(store.import_from(dir_ / "hostile.json"), VocabularyFileError);
      EXPECT_THROW(store.add("C", {}), VocabularyFileError);

      // Removing the copy from the last round makes sure that the bytes read below were written by
      // this import.
      fs::remove(copy);
      EXPECT_EQ(store.import_from(dir_ / "in.json", true).imported_count, 1);
      EXPECT_EQ(read(copy), before);
      // The hostile content is gone and the imported entry can be loaded, so the file can be
      // edited again.
      EXPECT_EQ(store.load().entries.size(), 1u);
    }
  }
}

TEST_F(VocabularyStoreTest, ImportMerge) {
  VocabularyStore store(live());
  store.save({{"id-1", "McAllister", {"mick allister"}}, {"id-2", "OpenAI", {"open a i"}}});

  // Merging our own export changes nothing.
  store.export_to(dir_ / "export.json");
  const std::string before = read(live());
  // Each entry finds its partner by preferred form and brings no new spoken form, so both count as
  // skipped and the bytes stay the same.
  VocabularyImportResult same = store.import_from(dir_ / "export.json");
  EXPECT_EQ(same.imported_count, 0);
  EXPECT_EQ(same.skipped_count, 2);
  EXPECT_EQ(read(live()), before);

  // The first entry matches McAllister but for case and adds one form, the second is new, and the
  // third adds nothing. That makes two imported and one skipped.
  write(dir_ / "in.json", R"({"version": 1, "entries": [
      {"preferred": "MCALLISTER", "spoken_forms": ["Mick  Allister", "mac allister"]},
      {"preferred": "Kubernetes", "spoken_forms": ["cube"]},
      {"preferred": "openai", "spoken_forms": ["open a i"]}]})");
  VocabularyImportResult merged = store.import_from(dir_ / "in.json");
  EXPECT_EQ(merged.imported_count, 2);
  EXPECT_EQ(merged.skipped_count, 1);
  const auto& entries = merged.snapshot.entries;
  ASSERT_EQ(entries.size(), 3u);
  // The existing entry keeps its identifier, its spelling and its place, and the new form goes
  // after the old one. "Mick  Allister" is not added, as it has the same key as the form already
  // there.
  EXPECT_EQ(entries[0], VocabularyEntry("id-1", "McAllister", {"mick allister", "mac allister"}));
  EXPECT_EQ(entries[1], VocabularyEntry("id-2", "OpenAI", {"open a i"}));
  EXPECT_EQ(entries[2].preferred(), "Kubernetes");
  EXPECT_EQ(store.load().entries, entries);
}

TEST_F(VocabularyStoreTest, ImportMergeIsAllOrNothing) {
  VocabularyStore store(live());
  store.save({{"id-1", "API", {}}});
  const std::string before = read(live());
  // The first entry could be merged without trouble, but the second clashes with API. Neither may
  // be saved, so the conflict has to be found before anything is written.
  write(dir_ / "in.json", R"({"version": 1, "entries": [
      {"preferred": "Kubernetes", "spoken_forms": ["cube"]},
      {"preferred": "OpenAI", "spoken_forms": ["api"]}]})");
  EXPECT_EQ(error_of([&] { store.import_from(dir_ / "in.json"); }),
            "Spoken form “api” conflicts with preferred form “API”.");
  EXPECT_EQ(read(live()), before);

  // Now the live file is damaged, and this test never created export.json. The message about the
  // missing source shows that the source is checked first; a valid source then brings up the
  // refusal for the live file.
  write(live(), R"({"version": 1, "entries": 3})");
  EXPECT_EQ(error_of([&] { store.import_from(dir_ / "export.json"); }),
            "The selected vocabulary file does not exist or is not a file.");
  write(dir_ / "ok.json", R"({"version": 1, "entries": []})");
  EXPECT_EQ(error_of([&] { store.import_from(dir_ / "ok.json"); }),
            "The vocabulary file contains invalid data, so Sonavel left it unchanged. Correct or "
            "move vocabulary.json before editing it.");
}

TEST_F(VocabularyStoreTest, AtomicWriteUsesAPrivateTemporaryFileBesideTheDestination) {
  write(live(), "old");
  fs::path seen;
  unsigned seen_mode = 0;
  std::string seen_body;
  // The hook runs when the temporary file is complete but not yet renamed. Mode and content are
  // taken inside it, because the temporary name no longer exists once the call returns.
  detail::atomic_write(live(), "new body", [&](const fs::path& temp) {
    seen = temp;
    seen_mode = mode_of(temp);
    seen_body = read(temp);
  });
  // Being in the same folder keeps the file on the same file system, which a rename needs in order
  // to replace the destination in one step.
  EXPECT_EQ(seen.parent_path(), dir_);
  const std::string name = seen.filename().string();
  // The length check proves that something stands between the last two dots.
  // ".vocabulary.json.tmp" would pass both other tests by sharing a dot, but has 20 characters
  // where more than 21 are needed.
  EXPECT_TRUE(name.starts_with(".vocabulary.json.") && name.ends_with(".tmp") &&
              name.size() > std::string(".vocabulary.json..tmp").size())
      << name;
  EXPECT_EQ(seen_mode, 0600u);
  EXPECT_EQ(seen_body, "new body");
  EXPECT_EQ(read(live()), "new body");
  // The old file was made with default permissions. The private mode comes with the temporary file
  // that takes its place.
  EXPECT_EQ(mode_of(live()), 0600u);
  EXPECT_EQ(others_in(dir_, {"vocabulary.json"}), Forms{});
}

TEST_F(VocabularyStoreTest, AtomicWriteCleansUpAfterAFailure) {
  write(live(), "old");
  // A failure after the temporary file is written.
  EXPECT_THROW(detail::atomic_write(live(), "new",
                                    [](const fs::path&) {
                                      throw std::system_error(
                                          std::make_error_code(std::errc::no_space_on_device));
                                    }),
               std::system_error);
  // The failure comes before the rename, so the destination has not been touched and only the
  // temporary file has to be removed.
  EXPECT_EQ(read(live()), "old");
  EXPECT_EQ(others_in(dir_, {"vocabulary.json"}), Forms{});

  // The rename itself fails: the destination is a non-empty folder.
  fs::create_directories(dir_ / "taken.json" / "inside");
  VocabularyStore blocked(dir_ / "taken.json");
  try {
    blocked.save({{"id-1", "A", {}}});
    ADD_FAILURE() << "saved over a folder";
  } catch (const std::system_error& e) {
    // The error must name the destination, since the system's reason alone would not say which
    // file could not be saved.
    EXPECT_NE(std::string(e.what()).find("taken.json"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.json" / "inside"));
  EXPECT_EQ(others_in(dir_, {"vocabulary.json", "taken.json"}), Forms{});

  // The folder cannot be created: a file is in the way.
  EXPECT_THROW(VocabularyStore(live() / "vocabulary.json").save({}), std::system_error);
  // The file that stood where a folder was needed must not be removed or replaced to make room.
  EXPECT_EQ(read(live()), "old");
}

}  // namespace
}  // namespace sonavel
