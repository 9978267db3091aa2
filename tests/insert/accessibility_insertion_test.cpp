#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insert/focused_field.h"

namespace sonavel {
namespace {

// A focused field as the accessibility interface shows it, with the ways real applications
// answer a write.
struct FakeAccess : FocusedFieldAccess {
  enum class Write { Honest, Ignored, Refused, Garbled, FocusLost, Throws };

  std::optional<FocusedElementReading> focused_element() override {
    ++reads;
    if (!present) return std::nullopt;
    FocusedElementReading reading;
    reading.element = element;
    reading.is_secure = secure;
    if (secure) return reading;  // nothing is read from a password field
    reading.value = value;
    reading.selected_range = std::make_pair(location, length);
    return reading;
  }

  bool replace_selection(const FocusedTextField& field, const std::string& text) override {
    writes.push_back(text);
    EXPECT_EQ(field.element, element);
    switch (write) {
      case Write::Honest:
        value = insertion_updated_value(value, location, length, text);
        return true;
      case Write::Ignored:
        return true;
      case Write::Refused:
        return false;
      case Write::Garbled:
        value += text;
        return true;
      case Write::FocusLost:
        value = insertion_updated_value(value, location, length, text);
        present = false;
        return true;
      case Write::Throws:
        throw std::runtime_error("bus gone");
    }
    return false;
  }

  std::shared_ptr<void> element = std::make_shared<int>(1);
  bool present = true;
  bool secure = false;
  std::string value = "Hello world";
  std::int64_t location = 6;
  std::int64_t length = 5;
  Write write = Write::Honest;
  int reads = 0;
  std::vector<std::string> writes;
};

TEST(AccessibilityInsertionTest, AVerifiedWriteReplacesTheSelection) {
  auto access = std::make_shared<FakeAccess>();
  AccessibilityInsertion route(access);
  EXPECT_EQ(route.insert_text_at_focused_cursor("there"), FieldInsertion::inserted);
  EXPECT_EQ(access->value, "Hello there");
  EXPECT_EQ(access->reads, 2);  // read, write, read back
}

TEST(AccessibilityInsertionTest, AnythingButAVerifiedChangeIsNotInserted) {
  using Write = FakeAccess::Write;
  struct Case {
    const char* name;
    Write write;
    bool present, secure;
    std::int64_t location, length;
    std::size_t writes;
    FieldInsertion outcome = FieldInsertion::not_taken;
  };
  const Case cases[] = {
      {"ignored write", Write::Ignored, true, false, 6, 5, 1},
      {"refused write", Write::Refused, true, false, 6, 5, 1},
      {"value changed otherwise", Write::Garbled, true, false, 6, 5, 1, FieldInsertion::altered},
      {"focus gone on read-back", Write::FocusLost, true, false, 6, 5, 1},
      {"adapter throws", Write::Throws, true, false, 6, 5, 1},
      {"no focused field", Write::Honest, false, false, 6, 5, 0},
      {"password field", Write::Honest, true, true, 6, 5, 0},
      {"selection beyond the value", Write::Honest, true, false, 6, 6, 0},
      {"negative caret", Write::Honest, true, false, -1, 0, 0},
  };
  for (const Case& c : cases) {
    auto access = std::make_shared<FakeAccess>();
    access->write = c.write;
    access->present = c.present;
    access->secure = c.secure;
    access->location = c.location;
    access->length = c.length;
    AccessibilityInsertion route(access);
    EXPECT_EQ(route.insert_text_at_focused_cursor("there"), c.outcome) << c.name;
    EXPECT_EQ(access->writes.size(), c.writes) << c.name;
  }
}

TEST(AccessibilityInsertionTest, EmptyTextOrNoAccessWritesNothing) {
  auto access = std::make_shared<FakeAccess>();
  EXPECT_EQ(AccessibilityInsertion(access).insert_text_at_focused_cursor(""),
            FieldInsertion::not_taken);
  EXPECT_TRUE(access->writes.empty());
  EXPECT_EQ(AccessibilityInsertion(nullptr).insert_text_at_focused_cursor("x"),
            FieldInsertion::not_taken);
}

}  // namespace
}  // namespace sonavel
