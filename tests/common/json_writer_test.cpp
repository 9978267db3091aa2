/*
 * Checks the text the JSON writer produces: layout per style, string escapes, and number forms.
 * Whole documents go through write_json, single strings through json_quote.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

using nlohmann::ordered_json;

TEST(JsonWriter, Layouts) {
  // An ordered document keeps "b" before "a" as parsed. The empty object and list are there
  // because they stay {} and [] even when indented.
  ordered_json doc = ordered_json::parse(R"({"b":[1,2.5,"é"],"a":{},"c":[],"d":{"x":null,"y":true}})");
  struct Case {
    JsonStyle style;
    const char* expected;
  } cases[] = {
      {kCompactAscii, R"({"b":[1,2.5,"\u00e9"],"a":{},"c":[],"d":{"x":null,"y":true}})"},
      {kCompactUtf8, "{\"b\":[1,2.5,\"é\"],\"a\":{},\"c\":[],\"d\":{\"x\":null,\"y\":true}}"},
      {kSpacedAscii, R"({"b": [1, 2.5, "\u00e9"], "a": {}, "c": [], "d": {"x": null, "y": true}})"},
      {kIndented2Ascii,
       "{\n  \"b\": [\n    1,\n    2.5,\n    \"\\u00e9\"\n  ],\n  \"a\": {},\n  \"c\": [],\n"
       "  \"d\": {\n    \"x\": null,\n    \"y\": true\n  }\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(doc, c.style), c.expected);
}

TEST(JsonWriter, EscapesLikeTheReferenceEncoder) {
  struct Case {
    const char* text;
    bool ascii;
    const char* expected;
  } cases[] = {
      {"a\"b\\c\n\t\r\b\f", true, R"("a\"b\\c\n\t\r\b\f")"},
      {"\x01\x1f", false, R"("\u0001\u001f")"},
      {"\x7f", true, R"("\u007f")"},
      {"\x7f", false, "\"\x7f\""},
      {"😀", true, R"("\ud83d\ude00")"},
      {"😀 ’", false, "\"😀 ’\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quote(c.text, c.ascii), c.expected) << c.text;
}

// A whole-valued float stays 20.0, so it reads back as a float, while the integer 3 gets no point.
TEST(JsonWriter, FloatsKeepTheirPoint) {
  ordered_json doc = {{"t", 20.0}, {"v", 0.5}, {"n", 3}};
  EXPECT_EQ(write_json(doc, kCompactAscii), R"({"t":20.0,"v":0.5,"n":3})");
}

}  // namespace
}  // namespace sonavel
