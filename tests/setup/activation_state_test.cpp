// First-run progress: reading stored states, the exact file, unreadable files kept aside,
// resuming at start-up and every transition with its guards.
#include "setup/activation_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using P = ActivationPhase;

// Binary mode keeps line endings as stored, so the exact-file test compares bytes. A file that
// cannot be opened gives an empty string instead of an exception, so a missing file shows up as a
// failed comparison.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before a caller goes on to load it. It creates no folders, so the parent must already exist.
void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Goes through a real file and load(), so the rows below exercise the same path as a start-up. The
// state is returned by value and does not depend on the folder afterwards.
ActivationState stored(const std::string& json) {
  TempDir dir;
  write_text(dir / "activation.json", json);
  return ActivationStore(dir / "activation.json").load();
}

TEST(ActivationStateTest, StoredStatesArePutRightAgainstTheirFlags) {
  struct Case {
    const char* json;
    P phase;
    bool credentials;
    bool completed;
  };
  // The flags decide and the phase text is only a hint. Without credentials, a later phase falls
  // back to credentials_needed, while not_started or an unknown name gives not_started. With
  // credentials, an empty phase or credentials_needed moves up to credentials_configured, but
  // permissions_incomplete is kept. In the row with "true" and 1, neither value is JSON true, so
  // both flags read as false and the phase "completed" drops to credentials_needed.
  const Case cases[] = {
      // Completed wins over everything, even a false credentials flag.
      {R"({"version":1,"phase":"not_started","completed":true})", P::completed, false, true},
      {R"({"version":1,"phase":"waiting_for_first_insertion"})", P::credentials_needed, false,
       false},
      {R"({"version":1,"phase":"not_started"})", P::not_started, false, false},
      {R"({"version":1,"phase":"bogus"})", P::not_started, false, false},
      {R"({"version":1,"phase":"","credentials_configured":true})", P::credentials_configured, true,
       false},
      {R"({"version":1,"phase":"credentials_needed","credentials_configured":true})",
       P::credentials_configured, true, false},
      {R"({"version":1,"phase":"permissions_incomplete","credentials_configured":true})",
       P::permissions_incomplete, true, false},
      // Only JSON true counts.
      {R"({"version":1,"phase":"completed","completed":"true","credentials_configured":1})",
       P::credentials_needed, false, false},
      // Anything but a version-1 object is the default state.
      {R"({"version":2,"phase":"completed","completed":true})", P::not_started, false, false},
      {R"({"phase":"completed","completed":true})", P::not_started, false, false},
      {R"([{"version":1,"completed":true}])", P::not_started, false, false},
      {"{not json", P::not_started, false, false},
  };
  for (const auto& c : cases) {
    ActivationState state = stored(c.json);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // JSON tells which row failed.
    EXPECT_EQ(state.phase, c.phase) << c.json;
    EXPECT_EQ(state.credentials_configured, c.credentials) << c.json;
    EXPECT_EQ(state.completed, c.completed) << c.json;
  }
  // Unknown keys are ignored, known flags kept.
  ActivationState state = stored(
      R"({"extra":[1],"version":1,"phase":"ready_for_first_dictation","credentials_configured":true,)"
      R"("permissions_reviewed":true,"fn_available":true,"first_dictation_started":true})");
  // The braces follow the order of the saved keys: version, phase, credentials_configured,
  // permissions_reviewed, fn_available, first_dictation_started, completed. Swapping two of the
  // bools still compiles, so check the order when adding a field.
  EXPECT_EQ(state,
            (ActivationState{1, P::ready_for_first_dictation, true, true, true, true, false}));
}

TEST(ActivationStateTest, SaveWritesTheExactFileAtomically) {
  TempDir dir;
  ActivationStore store(dir / "nested" / "activation.json");
  EXPECT_FALSE(store.exists());
  // The "nested" folder does not exist yet, so save() has to create the parent as well as the
  // file.
  store.save(ActivationState{1, P::permissions_incomplete, true, true, false, false, false});
  EXPECT_TRUE(store.exists());
  // Comparing the whole text pins key order, two-space indentation and the final newline. A new
  // field or another JSON writer setting has to be reflected here.
  EXPECT_EQ(read_text(store.path()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"phase\": \"permissions_incomplete\",\n"
            "  \"credentials_configured\": true,\n"
            "  \"permissions_reviewed\": true,\n"
            "  \"fn_available\": false,\n"
            "  \"first_dictation_started\": false,\n"
            "  \"completed\": false\n"
            "}\n");
  // No temporary file is left beside it.
  int entries = 0;
  // The one entry expected is activation.json itself. A leftover from writing and then renaming
  // would raise the count to 2.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "nested")) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(store.load().phase, P::permissions_incomplete);
}

TEST(ActivationStateTest, AnUnusableFileIsKeptAsideBeforeTheFirstWrite) {
  // One sample for each way of being unusable: broken syntax, an object of another version, and
  // valid JSON that is not an object. Each gets its own folder, so a copy kept for one sample
  // cannot satisfy the check for the next.
  for (const char* content : {"{broken", R"({"version":2,"phase":"completed"})", "[]"}) {
    TempDir dir;
    write_text(dir / "activation.json", content);
    ActivationStore store(dir / "activation.json");
    store.save(ActivationState{});
    EXPECT_EQ(read_text(dir / "activation.json.unreadable"), content);
    // A usable file is simply replaced: the kept copy stays the first one.
    store.save(ActivationState{1, P::credentials_needed});
    EXPECT_EQ(read_text(dir / "activation.json.unreadable"), content);
    EXPECT_EQ(store.load().phase, P::credentials_needed);
  }
}

TEST(ActivationStateTest, AFailedSaveRaisesAndKeepsTheCurrentState) {
  TempDir dir;
  // A regular file stands where the parent folder should be, so creating the folder fails whatever
  // the user's rights are.
  write_text(dir / "not-a-folder", "");  // even root cannot make a folder here
  ActivationCoordinator coordinator(ActivationStore(dir / "not-a-folder" / "activation.json"));
  EXPECT_ANY_THROW(coordinator.need_credentials());
  // The new state has to be saved before it replaces the one in memory. With the opposite order
  // the phase here would be credentials_needed although nothing reached the disk.
  EXPECT_EQ(coordinator.state().phase, P::not_started);
}

TEST(ActivationStateTest, ResumeAdoptsOlderInstallationsAndKeysItDidNotKnow) {
  TempDir dir;
  ActivationStore store(dir / "activation.json");
  // No file, but a key: a working user from before setup existed.
  ActivationCoordinator adopted = ActivationCoordinator::resume(store, true);
  EXPECT_TRUE(adopted.completed());
  // Adoption marks credentials, review and completion as true, but leaves fn_available and
  // first_dictation_started false, since neither was observed. The next resume gets no key and
  // still reports completed, so a finished setup does not depend on the key being found.
  EXPECT_EQ(store.load(), (ActivationState{1, P::completed, true, true, false, false, true}));
  EXPECT_TRUE(ActivationCoordinator::resume(store, false).completed());

  // A file whose flag is false: the flag is saved as true, and this run already goes on from
  // the phase the next load would read.
  store.save(ActivationState{1, P::credentials_needed});
  ActivationCoordinator known = ActivationCoordinator::resume(store, true);
  EXPECT_TRUE(known.state().credentials_configured);
  EXPECT_EQ(known.state().phase, P::credentials_configured);
  // Memory and file must agree here. If only the flag were saved, this run would continue from
  // credentials_needed while the next start read credentials_configured.
  EXPECT_EQ(store.load(), known.state());

  // No file and no key: nothing is written.
  TempDir fresh;
  ActivationStore empty(fresh / "activation.json");
  EXPECT_EQ(ActivationCoordinator::resume(empty, false).state(), ActivationState{});
  EXPECT_FALSE(empty.exists());
}

TEST(ActivationStateTest, TheFlowSavesEveryStepAndResumesThere) {
  TempDir dir;
  ActivationStore store(dir / "activation.json");
  ActivationCoordinator c(store);
  // Each step needs the one before it, so on a fresh state these four calls throw.
  // need_credentials() is the way in and has no such guard.
  EXPECT_THROW(c.permissions_incomplete(), ActivationError);
  EXPECT_THROW(c.ready_for_first_dictation(true), ActivationError);
  EXPECT_THROW(c.first_dictation_started(), ActivationError);
  EXPECT_THROW(c.insertion_succeeded(), ActivationError);
  EXPECT_FALSE(store.exists());  // failed guards change nothing

  c.need_credentials();
  EXPECT_EQ(store.load().phase, P::credentials_needed);
  c.credentials_saved();
  // A second coordinator built on the same store plays the part of a restart: it sees only what
  // was saved, not what c holds in memory.
  EXPECT_EQ(ActivationCoordinator(store).state().phase, P::credentials_configured);
  c.need_credentials();  // configured: no change
  EXPECT_EQ(c.state().phase, P::credentials_configured);

  // The arguments are whether the permissions were reviewed and whether fn is available. Calling
  // it without arguments, as below, counts as reviewed.
  c.permissions_incomplete(false, true);
  EXPECT_FALSE(c.state().permissions_reviewed);
  EXPECT_TRUE(c.state().fn_available);
  c.permissions_incomplete();
  EXPECT_TRUE(c.state().permissions_reviewed);
  c.permissions_incomplete(false, false);
  EXPECT_TRUE(c.state().permissions_reviewed);  // once reviewed, always reviewed
  // Credentials and reviewed permissions are not enough: an insertion counts only after
  // first_dictation_started() has been called.
  EXPECT_THROW(c.insertion_succeeded(), ActivationError);

  c.ready_for_first_dictation(true);
  EXPECT_EQ(ActivationCoordinator(store).state().phase, P::ready_for_first_dictation);
  c.first_dictation_started();
  c.first_dictation_started();  // twice is fine
  // fn_available is true because ready_for_first_dictation(true) set it, although the last
  // permissions_incomplete call had passed false. The repeated start left one consistent waiting
  // state.
  EXPECT_EQ(ActivationCoordinator(store).state(),
            (ActivationState{1, P::waiting_for_first_insertion, true, true, true, true, false}));
  c.insertion_succeeded();
  EXPECT_TRUE(ActivationCoordinator(store).completed());

  // Completed: everything but the practice start leaves it alone.
  const ActivationState done = c.state();
  c.credentials_missing();
  c.credentials_saved();
  c.permissions_incomplete();
  c.ready_for_first_dictation(false);
  c.insertion_succeeded();
  EXPECT_EQ(c.state(), done);
  EXPECT_THROW(c.first_dictation_started(), ActivationError);
}

TEST(ActivationStateTest, AKeyThatDisappearedSendsSetupBackToTheKeyStep) {
  TempDir dir;
  ActivationStore store(dir / "activation.json");
  // Starts beyond the key step with the permissions already reviewed, so the test can tell what
  // losing the key undoes from what it leaves.
  store.save(ActivationState{1, P::permissions_incomplete, true, true, false, false, false});
  ActivationCoordinator c = ActivationCoordinator::resume(store, false);
  c.credentials_missing();
  EXPECT_EQ(ActivationCoordinator(store).state().phase, P::credentials_needed);
  EXPECT_FALSE(c.state().credentials_configured);
  // Only the key is lost. The review stays recorded, so it need not be repeated once a new key is
  // entered.
  EXPECT_TRUE(c.state().permissions_reviewed);
}

}  // namespace
}  // namespace sonavel
