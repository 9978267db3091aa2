#pragma once
// Port to the system clipboard, as cursor insertion uses it.
//
// Contract for adapters:
//  - Every call comes from the main thread; `provided` is called there too.
//  - `snapshot` never throws: what cannot be read is left out (an unreadable clipboard is an
//    empty snapshot).
//  - `promise`, `write_plain` and `restore` throw Error when the clipboard cannot be written.
//  - Every item the adapter writes for a promise or a plain write carries the platform's
//    concealed marker, so clipboard histories that honour it skip the transcript.
//  - A promise keeps answering every reader with the text until the next write replaces it.
#include <functional>
#include <string>
#include <vector>

namespace sonavel {

// One representation of a clipboard item.
struct PasteboardValue {
  std::string type;  // the type's name (X11: the target atom's name)
  std::string data;  // raw bytes
  // How the bytes are labelled where the platform labels them apart from the type (X11: the
  // property type's name and its unit size in bits); empty and 8 elsewhere.
  std::string encoding;
  int unit_bits = 8;

  bool operator==(const PasteboardValue&) const = default;
};

struct PasteboardItem {
  std::vector<PasteboardValue> values;
  bool operator==(const PasteboardItem&) const = default;
};

// The clipboard's contents at one moment; empty when it held nothing.
using PasteboardSnapshot = std::vector<PasteboardItem>;

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual PasteboardSnapshot snapshot() = 0;
  // Publishes `text` lazily. `provided` is called the first time the destination itself
  // reads the text (never for other readers, such as clipboard managers). `with_primary`:
  // also as the primary selection, where the platform has one, for a paste key that reads
  // it; the adapter keeps what the primary selection held, and `restore` gives that back.
  virtual void promise(const std::string& text, std::function<void()> provided,
                       bool with_primary) = 0;
  // Publishes `text` for pasting by hand; no one is told when it is read.
  virtual void write_plain(const std::string& text) = 0;
  // Puts `snapshot` back; an empty snapshot leaves the clipboard empty.
  virtual void restore(const PasteboardSnapshot& snapshot) = 0;
};

}  // namespace sonavel
