#pragma once
// JSON values that have broken readers before, each to be placed as one member's value in an
// otherwise sound data file: nesting deep enough to overflow a recursive copy, numbers no
// double holds, tokens JSON does not have, text that is not UTF-8. `kept` is true for the one
// value a reader keeps (as written) instead of calling the whole file unreadable.
#include <string>
#include <vector>

namespace sonavel::testing {

struct HostileJsonValue {
  std::string name;
  std::string text;
  bool kept = false;
};

inline std::vector<HostileJsonValue> hostile_json_values() {
  return {
      {"100000 nested arrays", std::string(100000, '[') + std::string(100000, ']')},
      {"60000 nested objects",
       [] {
         std::string text;
         for (int i = 0; i < 60000; ++i) text += "{\"a\":";
         return text + "1" + std::string(60000, '}');
       }()},
      {"nesting without an end", std::string(100000, '[')},
      {"number overflow", "1e400"},
      {"negative overflow", "-1e400"},
      {"NaN", "NaN"},
      {"lone surrogate", "\"\\ud800\""},
      {"integer of 400 digits", std::string(400, '9')},
      {"not UTF-8", "\"caf\xe9\""},
      {"integer beyond 64 bits", "123456789012345678901234567890", true},
  };
}

}  // namespace sonavel::testing
