#include "insert/cursor_paster.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insert/fakes.h"
#include "support/stepped_main_loop.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

const PasteboardSnapshot kPrevious = {
    {{{"text", "previous", "", 8}, {"image/png", "\x89PNG", "", 8}}},
    {{{"text", "second item", "", 8}}},
};

class CursorPasterTest : public ::testing::Test {
 protected:
  CursorPasterTest() {
    pasteboard->contents = kPrevious;
    paster = std::make_unique<CursorPaster>(
        loop, CursorPasterPorts{pasteboard, keys, field,
                                [this](const std::string& line) { log.push_back(line); }});
  }

  std::optional<bool> paste(const std::string& text, DestinationContext context = {}) {
    return paster->paste_with_confirmation(text, context,
                                           [this](bool inserted) { outcomes.push_back(inserted); });
  }

  SteppedMainLoop loop;
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::shared_ptr<FakeKeystrokes> keys = std::make_shared<FakeKeystrokes>();
  std::shared_ptr<FakeFocusedField> field = std::make_shared<FakeFocusedField>();
  std::vector<std::string> log;
  std::vector<bool> outcomes;
  std::unique_ptr<CursorPaster> paster;
};

TEST_F(CursorPasterTest, ReadAfterTheChordRestoresEveryItemFiftyMillisecondsLater) {
  EXPECT_EQ(paste("hello"), std::nullopt);
  EXPECT_EQ(keys->chords.size(), 1u);
  EXPECT_EQ(pasteboard->read(), "hello");
  loop.advance(0.3);
  EXPECT_EQ(pasteboard->destination_reads(), "hello");
  loop.advance(0.049);
  EXPECT_TRUE(outcomes.empty());
  loop.advance(0.001);
  EXPECT_EQ(pasteboard->contents, kPrevious);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  loop.advance(2.0);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_EQ(pasteboard->contents, kPrevious);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("insert: inserted (clipboard, ctrl+v into Gedit, ")) << log[0];
}

TEST_F(CursorPasterTest, EveryReadBeforeTheRestoreGetsTheTextAndLaterReadsTheOldContents) {
  // Some toolkits read twice for one paste; the first read must not cut the second short.
  paste("twice");
  loop.advance(0.01);
  EXPECT_EQ(pasteboard->destination_reads(), "twice");
  loop.advance(0.04);
  EXPECT_EQ(pasteboard->destination_reads(), "twice");
  loop.advance(0.009);
  EXPECT_EQ(pasteboard->destination_reads(), "twice");
  loop.advance(0.001);
  EXPECT_EQ(pasteboard->destination_reads(), "previous");
  EXPECT_EQ(pasteboard->restores, 1);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
}

// Nothing lost: the text stays for the user's own paste, and once that paste has read it the
// clipboard they had comes back; a late read confirms nothing.
TEST_F(CursorPasterTest, NoReadWithinOneSecondKeepsTheTextUntilItIsPastedByHand) {
  EXPECT_EQ(paste("lost?"), std::nullopt);
  loop.advance(0.999);
  EXPECT_TRUE(outcomes.empty());
  loop.advance(0.001);
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("insert: not inserted: no read within 1 s (clipboard, ctrl+v"))
      << log.back();
  EXPECT_EQ(pasteboard->contents, PasteboardSnapshot{text_item("lost?")});
  EXPECT_EQ(pasteboard->restores, 0);
  loop.advance(10.0);
  EXPECT_EQ(pasteboard->destination_reads(), "lost?");  // Control+V in another window
  loop.advance(0.05);
  EXPECT_EQ(pasteboard->contents, kPrevious);
  EXPECT_EQ(outcomes, std::vector<bool>{false});

  // Unread, it is given back when the text is no longer wanted there.
  paste("unread");
  loop.advance(1.0);
  EXPECT_EQ(pasteboard->read(), "unread");
  paster->give_back_clipboard();
  EXPECT_EQ(pasteboard->contents, kPrevious);
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
}

// The paste key follows the application: Shift+Insert with the primary selection too where
// Control+V does harm; a key that got no read gives way to the next, one that did is kept.
TEST_F(CursorPasterTest, ThePasteKeyFollowsTheApplicationAndWhatLanded) {
  testing::TempDir dir;
  paster = std::make_unique<CursorPaster>(
      loop, CursorPasterPorts{pasteboard, keys, field, [](const std::string&) {},
                              std::make_shared<PasteKeyBook>(dir.path() / "keys.json")});
  keys->focused = "XTerm";
  paste("in a terminal");
  pasteboard->destination_reads();
  loop.advance(0.05);
  keys->focused = "Qutebrowser";
  paste("not read");
  loop.advance(1.0);
  paste("read");
  pasteboard->destination_reads();
  loop.advance(0.05);
  paste("again");
  EXPECT_EQ(keys->chords,
            (std::vector<std::string>{"shift+insert", "ctrl+v", "shift+insert", "shift+insert"}));
  EXPECT_EQ(pasteboard->primary_asked, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(PasteKeyBook(dir.path() / "keys.json").choose("Qutebrowser"), PasteKey::shift_insert);

  // No window has the focus: no key at all, and the text waits for a paste by hand.
  keys->focused.reset();
  keys->chords.clear();
  EXPECT_EQ(paste("nowhere"), std::optional<bool>(false));
  EXPECT_TRUE(keys->chords.empty());
  EXPECT_EQ(pasteboard->read(), "nowhere");
}

TEST_F(CursorPasterTest, ReadWhileTheChordIsSentStillWaitsForTheRestore) {
  keys->on_chord = [this] { pasteboard->destination_reads(); };
  EXPECT_EQ(paste("quick"), std::nullopt);
  loop.advance(0.05);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_EQ(pasteboard->contents, kPrevious);
}

TEST_F(CursorPasterTest, AnEmptyClipboardIsEmptyAgainAfterAConfirmedPaste) {
  pasteboard->contents = {};
  paste("into nothing");
  pasteboard->destination_reads();
  loop.advance(0.05);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_TRUE(pasteboard->contents.empty());
}

TEST_F(CursorPasterTest, ASecondPasteWhileOneIsPendingEndsTheFirstAndKeepsTheUsersClipboard) {
  std::vector<bool> first;
  paster->paste_with_confirmation("first", {}, [&](bool inserted) { first.push_back(inserted); });
  loop.advance(0.5);
  EXPECT_EQ(paste("second"), std::nullopt);
  EXPECT_EQ(first, std::vector<bool>{false});
  // The first one's fallback is gone: nothing at its 1 s mark.
  loop.advance(0.6);
  EXPECT_EQ(first, std::vector<bool>{false});
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(pasteboard->destination_reads(), "second");
  loop.advance(0.05);
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  // What comes back is what the user had, not the first transcript.
  EXPECT_EQ(pasteboard->contents, kPrevious);
}

TEST_F(CursorPasterTest, HeldModifiersDelayTheChordUntilReleased) {
  keys->held_checks = 3;
  EXPECT_EQ(paste("after release"), std::nullopt);
  EXPECT_TRUE(keys->chords.empty());
  loop.advance(0.059);
  EXPECT_TRUE(keys->chords.empty());
  loop.advance(0.001);
  EXPECT_EQ(keys->chords.size(), 1u);
  // The consume time-out counts from the chord.
  loop.advance(0.999);
  EXPECT_TRUE(outcomes.empty());
  loop.advance(0.001);
  EXPECT_EQ(outcomes, std::vector<bool>{false});
}

TEST_F(CursorPasterTest, ModifiersStillHeldAfterHalfASecondMeanNotInserted) {
  keys->held_forever = true;
  EXPECT_EQ(paste("never sent"), std::nullopt);
  loop.advance(0.49);
  EXPECT_TRUE(outcomes.empty());
  loop.advance(0.01);
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_TRUE(keys->chords.empty());
  EXPECT_EQ(pasteboard->contents, PasteboardSnapshot{text_item("never sent")});
  EXPECT_EQ(loop.pending(), 0u);
}

TEST_F(CursorPasterTest, FailuresLeaveTheTextPlainlyAndAnswerAtOnce) {
  struct Case {
    const char* name;
    bool fail_promise;
    bool chord_works;
  };
  for (const Case& c : {Case{"promise", true, true}, Case{"chord", false, false}}) {
    pasteboard->contents = kPrevious;
    pasteboard->fail_promise = c.fail_promise;
    keys->chord_works = c.chord_works;
    const int plain_before = pasteboard->plain_writes;
    EXPECT_EQ(paste("by hand"), std::optional<bool>(false)) << c.name;
    // Written plainly only when it could not be promised.
    EXPECT_EQ(pasteboard->plain_writes, plain_before + (c.fail_promise ? 1 : 0)) << c.name;
    EXPECT_EQ(pasteboard->read(), "by hand") << c.name;
    loop.advance(2.0);
    EXPECT_TRUE(outcomes.empty()) << c.name;  // answered once, by the return value
  }
}

TEST_F(CursorPasterTest, AVerifiedFieldInsertionLeavesTheClipboardAlone) {
  field->outcome = FieldInsertion::inserted;
  EXPECT_EQ(paste("direct"), std::optional<bool>(true));
  EXPECT_EQ(pasteboard->contents, kPrevious);
  EXPECT_EQ(pasteboard->snapshots, 0);
  EXPECT_TRUE(keys->chords.empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("insert: inserted (accessibility, ")) << log[0];
}

TEST_F(CursorPasterTest, AFieldThatIgnoresTheWriteGoesOnToTheClipboard) {
  EXPECT_EQ(paste("fallthrough"), std::nullopt);
  EXPECT_EQ(field->attempts, std::vector<std::string>{"fallthrough"});
  EXPECT_EQ(keys->chords.size(), 1u);
}

// A field that took the text but changed it (a length limit, say) already holds some of it:
// a paste on top would repeat it, so the insertion fails and the text is offered instead.
TEST_F(CursorPasterTest, AFieldThatAlteredTheWriteIsNotPastedInto) {
  field->outcome = FieldInsertion::altered;
  EXPECT_EQ(paste("once only"), std::optional<bool>(false));
  EXPECT_FALSE(paster->paste("once only", {}));
  EXPECT_EQ(pasteboard->contents, kPrevious);
  EXPECT_TRUE(keys->chords.empty());
  EXPECT_TRUE(keys->typed.empty());
}

TEST_F(CursorPasterTest, EmptyTextIsNotInsertedAndTouchesNothing) {
  EXPECT_EQ(paste(""), std::optional<bool>(false));
  EXPECT_FALSE(paster->paste("", {}));
  EXPECT_EQ(pasteboard->snapshots, 0);
  EXPECT_TRUE(field->attempts.empty());
}

TEST_F(CursorPasterTest, UnconfirmedPasteTypesShortTextsAndSendsTheRestThroughTheClipboard) {
  const std::string twenty(20, 'a');
  const std::string emoji = "😀😀😀😀😀😀😀😀😀😀😀";  // 11 characters, 22 UTF-16 units
  DestinationContext slack;
  slack.app_name = "Slack";
  struct Case {
    const char* name;
    std::string text;
    DestinationContext context;
    bool typed;
  };
  const Case cases[] = {
      {"20 units", twenty, {}, true},
      {"21 units", twenty + "b", {}, false},
      {"emoji beyond 20 units", emoji, {}, false},
      {"clipboard destination", "short", slack, false},
  };
  for (const Case& c : cases) {
    keys->typed.clear();
    keys->chords.clear();
    EXPECT_TRUE(paster->paste(c.text, c.context)) << c.name;
    EXPECT_EQ(keys->typed.size(), c.typed ? 1u : 0u) << c.name;
    EXPECT_EQ(keys->chords.size(), c.typed ? 0u : 1u) << c.name;
    if (c.typed) {
      EXPECT_EQ(log.back(), "insert: typed as Unicode keys (unconfirmed)") << c.name;
    }
  }
}

TEST_F(CursorPasterTest, UnconfirmedPasteUsesTheClipboardWhenTypingFails) {
  keys->typing_works = false;
  EXPECT_TRUE(paster->paste("short", {}));
  EXPECT_EQ(keys->chords.size(), 1u);
}

}  // namespace
}  // namespace sonavel
