// The installer clean-up over fixtures: the disk image tool's listing, bundles built in a
// temporary folder standing in for /Applications and /Volumes, and fake alerts.
#include "distribution/disk_image_cleanup.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/strings.h"
#include "distribution/property_list.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Built from the source directory, so the tests do not depend on the working directory.
const fs::path kFixtures = fs::path(SONAVEL_SOURCE_DIR) / "tests/distribution/fixtures";

// The defaults describe the running build. Tests override fields by position, as in
// Build{"com.quorvin.sonavel", "Sonavel", "121"}, so reordering the fields would silently change
// what those rows mean.
struct Build {
  std::string identifier = "com.quorvin.sonavel";
  std::string executable = "Sonavel";
  std::string build = "120";
  std::string binary = "machine code";
};

// Fills the placeholders of the template property list and writes the files around it. The binary
// text goes only into the executable, so changing it alters the executable's digest while the
// property list stays the same.
void make_bundle(const fs::path& bundle, const Build& build) {
  std::string info = read_file(kFixtures / "Info.plist");
  info = replace_all(info, "@IDENTIFIER@", build.identifier);
  info = replace_all(info, "@EXECUTABLE@", build.executable);
  info = replace_all(info, "@BUILD@", build.build);
  write_file(bundle / "Contents/Info.plist", info);
  write_file(bundle / "Contents/MacOS" / build.executable, build.binary);
  write_file(bundle / "Contents/_CodeSignature/CodeResources", "<plist>signature</plist>");
}

class DiskImageTest : public ::testing::Test {
 protected:
  // The installed and the mounted bundle start out identical, so a match is the normal state and
  // each test breaks one condition. Nothing is really mounted: the image is a plain file, and only
  // the listing ties it to the folder under Volumes.
  void SetUp() override {
    places_.applications = root_ / "Applications";
    places_.volumes = root_ / "Volumes";
    installed_ = places_.applications / "Sonavel.app";
    make_bundle(installed_, Build{});
    image_ = root_ / "Downloads/Sonavel.dmg";
    write_file(image_, "installer bytes");
    make_bundle(places_.volumes / "Sonavel/Sonavel.app", Build{});
  }
  // The temporary folder is known only at run time, so its paths are put into the fixture on each
  // call.
  std::string listing() const {
    std::string text = read_file(kFixtures / "hdiutil_info.plist");
    text = replace_all(text, "@VOLUMES@", places_.volumes.string());
    return replace_all(text, "@DOWNLOADS@", (root_ / "Downloads").string());
  }
  DiskImageCandidate main_candidate() const {
    return {image_.string(), (places_.volumes / "Sonavel").string()};
  }

  testing::TempDir root_;
  DiskImagePlaces places_;
  fs::path installed_;
  fs::path image_;
};

TEST_F(DiskImageTest, ListingKeepsLocalDiskImagesMountedDirectlyInVolumes) {
  // The second image has an upper-case extension, and neither its file nor its mount folder exists
  // yet, so parsing must go by the listing alone. Comparing the whole vector also fixes the order
  // and rules out extra entries.
  std::vector<DiskImageCandidate> expected = {
      main_candidate(),
      {(root_ / "Downloads/Sonavel copy.DMG").string(), (places_.volumes / "Sonavel 1").string()}};
  EXPECT_EQ(attached_disk_images(listing(), places_), expected);

  // The same listing in binary form.
  plist_t root = nullptr;
  std::string xml = listing();
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  ASSERT_NE(root, nullptr);
  char* binary = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &binary, &length);
  plist_free(root);
  ASSERT_NE(binary, nullptr);
  // The length is passed explicitly because binary property lists contain NUL bytes, at which a
  // plain C string would end.
  std::string bytes(binary, length);
  // The buffer from plist_to_bin belongs to the caller and is released apart from the tree.
  free(binary);
  EXPECT_EQ(attached_disk_images(bytes, places_), expected);

  // Empty text, text in no known format, a root that is not a dictionary and an "images" entry
  // that is not an array all give an empty result instead of an error.
  for (const char* bad : {"", "not a plist", "<plist><array/></plist>",
                          "<plist><dict><key>images</key><dict/></dict></plist>"})
    EXPECT_TRUE(attached_disk_images(bad, places_).empty()) << bad;
}

// A string with a NUL in it (written as a character entity) is no name or path we can use:
// the list is refused, and reading it never aborts the program.
TEST(PropertyListTest, AStringWithANulRefusesTheList) {
  // Other control characters stay allowed; only NUL is refused. The expected literal is split in
  // two because "\x01b" would be read as the single character 0x1b.
  EXPECT_EQ(parse_property_list("<plist><string>a&#1;b</string></plist>"),
            nlohmann::ordered_json("a\x01"
                                   "b"));
  // Covers the decimal and the hexadecimal entity, in a value, in a key and in a path, since one
  // bad string anywhere must refuse the whole list.
  for (const char* bad : {"<plist><string>a&#0;b</string></plist>",
                          "<plist><dict><key>a&#x00;b</key><string>x</string></dict></plist>",
                          "<plist><dict><key>mount-point</key><string>/Volumes/&#0;x</string>"
                          "</dict></plist>"})
    EXPECT_FALSE(parse_property_list(bad)) << bad;

  // Binary: one UTF-16 string "a", U+0000, "b" as the whole list.
  std::string binary = std::string("bplist00") + '\x63' + std::string("\0a\0\0\0b", 6);
  // The string object starts right after the eight header bytes, hence offset 8. Its marker and
  // six content bytes end at 8 + 1 + 6 = 15, which is where this table begins and what the last
  // trailer number states.
  binary += '\x08';                         // the offset table: the string's offset
  binary += std::string(6, '\0');           // the trailer: unused,
  binary += "\x01\x01";                     // offset and reference sizes,
  binary += std::string(7, '\0') + '\x01';  // one object,
  binary += std::string(8, '\0');           // the first is the top,
  binary += std::string(7, '\0') + '\x0f';  // the offset table at byte 15
  EXPECT_FALSE(parse_property_list(binary));
  // Content starts at byte 9 with two bytes per character, so byte 12 is the low half of the
  // second character. Changing that one byte makes the list readable, which shows that the NUL
  // caused the refusal and not a mistake in the hand-built layout.
  binary[12] = 'c';  // U+0063 instead of U+0000: a fine list
  EXPECT_EQ(parse_property_list(binary), nlohmann::ordered_json("acb"));

  // A binary list whose dictionary key holds a NUL (found by fuzzing): libplist would abort.
  EXPECT_FALSE(read_property_list_file(std::filesystem::path(SONAVEL_SOURCE_DIR) /
                                       "fuzz/corpus/property_list/binary-key-with-nul"));
  // The same behind a malformed object that libplist never reaches.
  EXPECT_FALSE(
      read_property_list_file(std::filesystem::path(SONAVEL_SOURCE_DIR) /
                              "fuzz/corpus/property_list/binary-key-with-nul-behind-bad-object"));
}

TEST_F(DiskImageTest, BundleIdentityIsReadTrimmedAndComplete) {
  auto identity = read_bundle_identity(installed_);
  ASSERT_TRUE(identity);
  // The version 1.2.0 comes from the template, as make_bundle does not set it; the other three
  // parts come from Build.
  EXPECT_EQ(*identity, (BundleIdentity{"com.quorvin.sonavel", "1.2.0", "120", "Sonavel"}));
  // A build number of blanks is empty after trimming, and one empty part is enough to refuse the
  // whole identity.
  make_bundle(root_ / "Blank.app", Build{"com.quorvin.sonavel", "Sonavel", "  "});
  EXPECT_FALSE(read_bundle_identity(root_ / "Blank.app"));
  EXPECT_FALSE(read_bundle_identity(root_ / "Missing.app"));
}

TEST_F(DiskImageTest, OnlyTheOneImageOfTheRunningBuildMatches) {
  const auto candidates = attached_disk_images(listing(), places_);
  // The listing also names "Sonavel 1", but no bundle exists there yet, so it does not count as a
  // second match.
  EXPECT_EQ(find_matching_disk_image(installed_, candidates, places_), main_candidate());

  // Running from Downloads or from the image itself, or from nowhere: nothing.
  make_bundle(root_ / "Downloads/Sonavel.app", Build{});
  // This bundle has the right identity; only its place outside Applications rules it out.
  EXPECT_FALSE(find_matching_disk_image(root_ / "Downloads/Sonavel.app", candidates, places_));
  EXPECT_FALSE(
      find_matching_disk_image(places_.volumes / "Sonavel/Sonavel.app", candidates, places_));
  EXPECT_FALSE(find_matching_disk_image(std::nullopt, candidates, places_));

  // A second image holding the same build: ambiguous, nothing.
  write_file(root_ / "Downloads/Sonavel copy.DMG", "second copy");
  // The candidates were computed before this bundle existed, yet the result changes, so matching
  // must read the mounted bundles at the time of the call. With two equal matches it must not pick
  // one.
  make_bundle(places_.volumes / "Sonavel 1/Sonavel.app", Build{});
  EXPECT_FALSE(find_matching_disk_image(installed_, candidates, places_));
}

TEST_F(DiskImageTest, AnotherBuildOrALinkedImageIsNotOffered) {
  const DiskImageCandidate candidate = main_candidate();
  // Each row differs from the installed build in exactly one part. In the second the property list
  // is identical, so only comparing the executables can tell the two apart.
  struct Case {
    const char* name;
    Build mounted;
  } cases[] = {
      {"other build number", Build{"com.quorvin.sonavel", "Sonavel", "121"}},
      {"other executable digest", Build{"com.quorvin.sonavel", "Sonavel", "120", "patched"}},
      {"other identifier", Build{"com.example.other", "Sonavel", "120"}},
  };
  for (const Case& c : cases) {
    // Clears the volume first, because make_bundle writes files but does not remove those left by
    // the previous row.
    fs::remove_all(places_.volumes / "Sonavel");
    make_bundle(places_.volumes / "Sonavel/Sonavel.app", c.mounted);
    EXPECT_FALSE(find_matching_disk_image(installed_, {candidate}, places_)) << c.name;
  }
  fs::remove_all(places_.volumes / "Sonavel");
  make_bundle(places_.volumes / "Sonavel/Sonavel.app", Build{});
  // The counter-check: with the original build back in place the match returns, so the refusals
  // above were due to the changed part.
  ASSERT_TRUE(find_matching_disk_image(installed_, {candidate}, places_));

  // The installed bundle must be ours, with a bare executable name.
  fs::path renamed = places_.applications / "Other.app";
  make_bundle(renamed, Build{"com.example.other"});
  EXPECT_FALSE(find_matching_disk_image(renamed, {candidate}, places_));

  // An image path that is a link to a .dmg file is skipped.
  fs::path link = root_ / "Downloads/Link.dmg";
  fs::create_symlink(image_, link);
  // The mount point is still the matching one, so only the linked image path can cause the
  // refusal.
  EXPECT_FALSE(
      find_matching_disk_image(installed_, {{link.string(), candidate.mount_point}}, places_));
  EXPECT_FALSE(disk_image_fingerprint(link));
}

TEST_F(DiskImageTest, FingerprintFollowsTheFileNotItsName) {
  auto first = disk_image_fingerprint(image_);
  ASSERT_TRUE(first);
  // 64 lower-case hexadecimal digits, that is 256 bits.
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(disk_image_fingerprint(image_), first);
  // A fresh download at the same path is another file.
  fs::path fresh = root_ / "fresh.dmg";
  write_file(fresh, "installer bytes");
  // Renaming puts a different file at the old path, whereas writing over the image would keep the
  // same one. Bytes and path are equal before and after, so the fingerprint has to include
  // something of the file itself.
  fs::rename(fresh, image_);
  EXPECT_NE(disk_image_fingerprint(image_), first);
  // A directory has no fingerprint.
  EXPECT_FALSE(disk_image_fingerprint(root_ / "Downloads"));
}

// The offer's steps over fake ports.
class CleanupOfferTest : public DiskImageTest {
 protected:
  // Each fake step writes to the journal before it answers, so one vector shows which steps ran
  // and in what order. The lambdas read the fixture's members when called, so a test may change
  // the answers even after taking the ports.
  DiskImageCleanupPorts ports() {
    DiskImageCleanupPorts p;
    p.list_images = [this] { return std::optional<std::string>(listing()); };
    p.state_file = cleanup_prompt_state_file(root_ / "data");
    // Three answers are possible: true agrees, false keeps the installer, and no value means that
    // the alert could not be shown.
    p.confirm = [this](const DiskImageCandidate& c) -> std::optional<bool> {
      journal.push_back("confirm " + fs::path(c.image_path).filename().string());
      // Runs while the question counts as open, which lets a test change the image between the
      // check before it and the check after it.
      if (during_confirm) during_confirm();
      return answer;
    };
    p.eject = [this](const DiskImageCandidate& c) {
      journal.push_back("eject " + c.mount_point);
      if (during_eject) during_eject();
      return eject_result;
    };
    p.trash = [this](const fs::path& image) {
      journal.push_back("trash " + image.string());
      return trash_result;
    };
    p.show_error = [this](const std::string& m) { journal.push_back("error " + m); };
    p.log = [this](const std::string& line) { journal.push_back("log " + line); };
    p.places = places_;
    return p;
  }

  std::vector<std::string> journal;
  std::optional<bool> answer = true;
  // A step's outcome is a success flag and an error text; the text may stay empty even on failure.
  CleanupStep eject_result{true, {}};
  CleanupStep trash_result{true, {}};
  // Empty by default, which the fakes check before calling, since calling an empty std::function
  // throws.
  std::function<void()> during_confirm, during_eject;
};

TEST_F(CleanupOfferTest, AgreeingEjectsAndTrashes) {
  EXPECT_TRUE(offer_disk_image_cleanup(installed_, ports()));
  EXPECT_EQ(journal, (std::vector<std::string>{"confirm Sonavel.dmg",
                                               "eject " + (places_.volumes / "Sonavel").string(),
                                               "trash " + image_.string()}));
  // The fake trash leaves the image in place, so its fingerprint can still be computed here and
  // compared with the recorded line.
  EXPECT_EQ(read_file(root_ / "data/dmg-cleanup-prompted"), *disk_image_fingerprint(image_) + "\n");
  // No temporary file may stay behind next to the state file.
  EXPECT_FALSE(fs::exists(root_ / "data/dmg-cleanup-prompted.tmp"));
  EXPECT_EQ(disk_image_cleanup_question(main_candidate()),
            "Sonavel is installed in Applications. This will eject its disk image and move "
            "\u201cSonavel.dmg\u201d to the Trash.");
}

TEST_F(CleanupOfferTest, KeepIsRememberedUntilANewDownload) {
  answer = false;
  EXPECT_FALSE(offer_disk_image_cleanup(installed_, ports()));
  // The second offer finds the recorded fingerprint and ends without asking, so the journal still
  // holds a single entry.
  EXPECT_FALSE(offer_disk_image_cleanup(installed_, ports()));
  EXPECT_EQ(journal, std::vector<std::string>{"confirm Sonavel.dmg"});
  fs::path fresh = root_ / "fresh.dmg";
  write_file(fresh, "installer bytes");
  // The same bytes arrive as a new file, which gives a new fingerprint, so the earlier refusal no
  // longer applies and the question is asked again.
  fs::rename(fresh, image_);
  EXPECT_FALSE(offer_disk_image_cleanup(installed_, ports()));
  EXPECT_EQ(journal.size(), 2u);

  // No alert possible: nothing recorded, asked again next time.
  fs::remove(root_ / "data/dmg-cleanup-prompted");
  // The record had to go first: with the fingerprint still remembered, the offer would end before
  // reaching the alert.
  answer = std::nullopt;
  EXPECT_FALSE(offer_disk_image_cleanup(installed_, ports()));
  EXPECT_FALSE(fs::exists(root_ / "data/dmg-cleanup-prompted"));
}

TEST_F(CleanupOfferTest, FailuresAfterAgreeingAreExplained) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> tail;  // the journal after "confirm"
  };
  const std::string eject = "eject " + (places_.volumes / "Sonavel").string();
  const std::string trash = "trash " + image_.string();
  // Goes through a rename so that the image becomes another file, as a fresh download would, and
  // not just new content in the old one.
  auto replace_image = [this] {
    fs::path fresh = root_ / "fresh.dmg";
    write_file(fresh, "other bytes");
    fs::rename(fresh, image_);
  };
  // The tails show where the sequence stops. A change during the question prevents the ejection, a
  // failed ejection prevents the trashing, and the file is checked once more after ejecting. The
  // step's error text is logged after a colon, and with an empty text the colon is left out too.
  Case cases[] = {
      {"changed while asking",
       [&] { during_confirm = replace_image; },
       {"error The installer changed while the confirmation was open, so it was left alone."}},
      {"busy volume",
       [this] {
         eject_result = {false, "hdiutil: couldn't unmount: Resource busy"};
       },
       {eject, "log could not eject installer: hdiutil: couldn't unmount: Resource busy",
        "error The disk image could not be ejected. Close any Finder windows using it, then "
        "eject it and delete the DMG in Finder."}},
      {"changed while ejecting",
       [&] { during_eject = replace_image; },
       {eject,
        "error The disk image was ejected, but the installer file changed, so it was not "
        "moved to the Trash."}},
      {"trash refused",
       [this] {
         trash_result = {false, ""};
       },
       {eject, trash, "log could not trash installer",
        "error The disk image was ejected, but its DMG file could not be moved to the Trash. You "
        "can delete it in Finder."}},
  };
  for (Case& c : cases) {
    journal.clear();
    // Hooks and results are fixture members shared by the rows, so whatever one row arranged must
    // be undone before the next.
    during_confirm = during_eject = nullptr;
    eject_result = trash_result = {true, {}};
    // An earlier row may have recorded this image as already asked about, which would silence the
    // question in the next one.
    fs::remove(root_ / "data/dmg-cleanup-prompted");
    // Restores the content after a row that replaced the image.
    write_file(image_, "installer bytes");
    // For the two "changed" rows this only installs the hook; the file is replaced later, inside
    // confirm or eject.
    c.arrange();
    EXPECT_FALSE(offer_disk_image_cleanup(installed_, ports())) << c.name;
    std::vector<std::string> expected = {"confirm Sonavel.dmg"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(journal, expected) << c.name;
  }
}

TEST_F(CleanupOfferTest, UnexpectedErrorsAreLogged) {
  // Only confirm is exchanged, so the log port still writes to the journal.
  DiskImageCleanupPorts throwing = ports();
  throwing.confirm = [](const DiskImageCandidate&) -> std::optional<bool> {
    throw std::runtime_error("alert broke");
  };
  EXPECT_FALSE(offer_disk_image_cleanup(installed_, throwing));
  // The exception must not leave the offer. It appears in the log alone, with no error shown to
  // the user and nothing ejected or trashed.
  EXPECT_EQ(journal, std::vector<std::string>{"log installer cleanup failed: alert broke"});
  // The real ports must use the same state file name as the fakes; this only builds them and runs
  // none of their steps.
  EXPECT_EQ(system_disk_image_cleanup_ports(root_ / "data").state_file,
            root_ / "data/dmg-cleanup-prompted");
}

}  // namespace
}  // namespace sonavel
