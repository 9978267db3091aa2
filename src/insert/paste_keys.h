#pragma once
// Which key pastes in which application, learnt from the paste receipt. Control+V is a paste
// in most applications but does harm in others (a terminal receives a literal ^V, Vim takes
// the next key literally, Emacs scrolls); Shift+Insert pastes in all of those, from the
// clipboard or from the primary selection, so it comes with the transcript on both.
//
// The key that produced a receipt is remembered per window class in a small file of the data
// folder; an entry the user set there ("set_by": "user") is never replaced. A key that got no
// receipt is not tried first again in this run.
//
// Threads: main thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonavel {

enum class PasteKey { control_v, shift_insert, control_shift_v };

inline constexpr std::string_view PASTE_KEYS_FILE_NAME = "paste-keys.json";

// "ctrl+v", "shift+insert", "ctrl+shift+v".
std::string_view paste_key_name(PasteKey key);
std::optional<PasteKey> paste_key_from_name(std::string_view name);
// Whether the key pastes from the primary selection in some applications, so the text must
// be offered there as well.
bool paste_key_reads_primary(PasteKey key);

// Terminals: matched against either half of WM_CLASS, case-insensitively.
bool is_terminal_class(std::string_view wm_class_part);

// Applications where Control+V is not a paste (terminals, Vim, Emacs), by either half of
// their window class, in any letter case.
bool control_v_does_harm(std::string_view window_class);

// The keys worth trying for a window class, best first; never one known to do harm there.
std::vector<PasteKey> paste_key_candidates(std::string_view window_class);

class PasteKeyBook {
 public:
  // `file`: where the learnt keys live; empty: nothing is read or kept.
  explicit PasteKeyBook(std::filesystem::path file);

  // The key for this window class: the user's, else the learnt one, else the first
  // candidate that has not missed in this run.
  PasteKey choose(const std::string& window_class);
  // A receipt: the destination read the text after this key. Kept when it is new.
  void landed(const std::string& window_class, PasteKey key);
  // No receipt after this key: the next candidate comes first for the rest of the run.
  void missed(const std::string& window_class, PasteKey key);

 private:
  struct Entry {
    PasteKey key = PasteKey::control_v;
    bool set_by_user = false;
  };
  void load();
  void save() const;

  std::filesystem::path file_;
  bool loaded_ = false;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::set<PasteKey>> missed_;
};

}  // namespace sonavel
