#pragma once
// In-memory clipboard and keystrokes for the paster's tests. The clipboard behaves as the
// port's contract says: a promise answers every read with the text until the next write,
// and only the destination's first read confirms it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "insert/focused_field.h"
#include "insert/keystrokes.h"
#include "insert/pasteboard.h"

namespace sonavel {

inline PasteboardItem text_item(const std::string& text) {
  return {{{"text", text, "", 8}, {"concealed", "", "", 8}}};
}

struct FakePasteboard : Pasteboard {
  PasteboardSnapshot snapshot() override {
    ++snapshots;
    return contents;
  }
  void promise(const std::string& text, std::function<void()> on_provided,
               bool with_primary) override {
    if (fail_promise) throw Error("promise refused");
    contents = {text_item(text)};
    provided = std::move(on_provided);
    primary_asked.push_back(with_primary);
  }
  void write_plain(const std::string& text) override {
    ++plain_writes;
    if (fail_plain) throw Error("write refused");
    contents = {text_item(text)};
    provided = nullptr;
  }
  void restore(const PasteboardSnapshot& snapshot) override {
    ++restores;
    contents = snapshot;
    provided = nullptr;
  }

  // What a reader gets now: the first value of the first item, or nothing.
  std::optional<std::string> read() const {
    if (contents.empty() || contents.front().values.empty()) return std::nullopt;
    return contents.front().values.front().data;
  }
  // The destination pastes: it reads, and the first read of a promise confirms it.
  std::optional<std::string> destination_reads() {
    auto text = read();
    if (auto confirm = std::exchange(provided, nullptr)) confirm();
    return text;
  }

  PasteboardSnapshot contents;
  std::function<void()> provided;
  std::vector<bool> primary_asked;  // each promise's `with_primary`
  bool fail_promise = false;
  bool fail_plain = false;
  int snapshots = 0;
  int plain_writes = 0;
  int restores = 0;
};

struct FakeKeystrokes : Keystrokes {
  bool modifiers_held() override {
    ++modifier_checks;
    if (held_checks > 0) {
      --held_checks;
      return true;
    }
    return held_forever;
  }
  std::optional<std::string> focused_window_class() override { return focused; }
  bool post_paste_key(PasteKey key) override {
    chords.emplace_back(paste_key_name(key));
    if (on_chord) on_chord();
    return chord_works;
  }
  bool type_unicode(const std::string& text) override {
    typed.push_back(text);
    return typing_works;
  }

  std::optional<std::string> focused = "Gedit";  // nothing: no window has the focus
  int held_checks = 0;                           // this many checks answer "held"
  bool held_forever = false;
  bool chord_works = true;
  bool typing_works = true;
  std::function<void()> on_chord;  // a destination that reads while the chord is sent
  int modifier_checks = 0;
  std::vector<std::string> chords;
  std::vector<std::string> typed;
};

struct FakeFocusedField : FocusedFieldRoute {
  FieldInsertion insert_text_at_focused_cursor(const std::string& text) override {
    attempts.push_back(text);
    return outcome;
  }
  FieldInsertion outcome = FieldInsertion::not_taken;
  std::vector<std::string> attempts;
};

}  // namespace sonavel
