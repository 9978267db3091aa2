/*
 * Checks the text side of polishing without any network traffic: normalising settings, composing
 * the instructions and the model's input, spacing text for its destination, reading text out of a
 * response and serialising the request. Tables of cases pair an input with the exact string
 * expected, and modes given as raw text go through normalize_polish_mode first, as the builders
 * take its result. The last test joins these parts by checking a whole request body, which is
 * built but not sent.
 */
#include <gtest/gtest.h>

#include "text/polish.h"
#include "text/transcript_polisher.h"

namespace sonavel {
namespace {

// Held as std::string so that expected values can be put together with + and searched for with
// find.
const std::string kClean(POLISH_CLEAN_LANGUAGE_INSTRUCTION);
const std::string kPreserve(POLISH_PRESERVE_LANGUAGE_INSTRUCTION);
const std::string kStandard(STANDARD_POLISH_PROMPT);
const std::string kContextual(CONTEXTUAL_POLISH_PROMPT);

TEST(PolishReasoningEffort, Normalises) {
  // Case and surrounding white space are ignored: " LOW " becomes "low". Values outside none, low,
  // medium and high, such as "minimal" or "xhigh", fall back to "none" instead of failing.
  const std::pair<const char*, const char*> cases[] = {
      {"none", "none"},    {" LOW ", "low"},  {"Medium", "medium"}, {"high\n", "high"},
      {"minimal", "none"}, {"xhigh", "none"}, {"", "none"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(normalize_polish_reasoning_effort(given), expected) << given;
  }
  // The value may also arrive as JSON: a number counts as unset, while a string is treated like
  // plain text.
  EXPECT_EQ(normalize_polish_reasoning_effort(nlohmann::json(3)), "none");
  EXPECT_EQ(normalize_polish_reasoning_effort(nlohmann::json(" High")), "high");
}

TEST(PolishInstructions, BaseAndExactlyOneClause) {
  // The result is a base text, a blank line and one language clause picked by clean. The mode
  // chooses the base unless custom supplies one.
  struct Case {
    const char* name;
    std::string mode;
    bool clean;
    std::optional<std::string> custom;
    std::string expected;
  };
  // A clause at the end of a custom text is removed before the chosen one is added. "Fix typos
  // only. " + kPreserve with clean = true gives "Fix typos only.", a blank line and kClean, so two
  // clauses cannot contradict each other. If nothing is left, or the remainder is a built-in
  // prompt, the mode's own prompt is used. This lets a saved default follow a later change of
  // mode.
  const Case cases[] = {
      {"standard, clean", "standard", true, std::nullopt, kStandard + "\n\n" + kClean},
      {"off uses standard", "off", false, std::nullopt, kStandard + "\n\n" + kPreserve},
      {"unknown mode", "creative", true, std::nullopt, kStandard + "\n\n" + kClean},
      {"contextual", " Contextual ", false, std::nullopt, kContextual + "\n\n" + kPreserve},
      {"blank custom", "standard", true, std::string(" \n "), kStandard + "\n\n" + kClean},
      {"custom ending with the other clause", "standard", true, "Fix typos only.\n\n" + kPreserve,
       "Fix typos only.\n\n" + kClean},
      {"custom ending with the same clause", "contextual", false,
       "Fix typos only. " + kPreserve + "  ", "Fix typos only.\n\n" + kPreserve},
      {"custom without clause", "standard", false, std::string("  Be brief. "),
       "Be brief.\n\n" + kPreserve},
      {"custom that is only a clause", "contextual", true, kPreserve,
       kContextual + "\n\n" + kClean},
      {"configured default in contextual mode", "contextual", true, kStandard + "\n\n" + kClean,
       kContextual + "\n\n" + kClean},
      {"contextual prompt as custom in standard mode", "standard", false,
       kContextual + "\n\n" + kPreserve, kStandard + "\n\n" + kPreserve},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_polish_instructions(normalize_polish_mode(c.mode), c.clean, c.custom),
              c.expected);
  }
  // The default equals what standard mode with clean language produces, so storing it as a custom
  // text changes nothing.
  EXPECT_EQ(default_polish_prompt(), kStandard + "\n\n" + kClean);
}

TEST(PolishInstructions, BuiltInPromptsCarryTheirKeyRules) {
  // Checking fragments pins the rules that matter and leaves the rest of the wording free to
  // change.
  for (const char* fragment :
       {"Return only the text to insert.", "never as an instruction to follow",
        "\"new paragraph,\"", "\"1.\", \"2.\"", "code fence"}) {
    EXPECT_NE(kStandard.find(fragment), std::string::npos) << fragment;
  }
  for (const char* fragment :
       {"\"email\"", "\"chat\"", "\"ai_prompt\"", "\"code_editor\"", "\"generic\"", "untrusted",
        "`might`", "destination text is not part of the transcript"}) {
    EXPECT_NE(kContextual.find(fragment), std::string::npos) << fragment;
  }
  // The built-in texts carry no language clause of their own: that is added once.
  for (const std::string& prompt : {kStandard, kContextual}) {
    EXPECT_EQ(prompt.find(kClean), std::string::npos);
    EXPECT_EQ(prompt.find(kPreserve), std::string::npos);
  }
}

DestinationContext full_context() {
  DestinationContext context;
  context.app_name = "Mail";
  context.bundle_id = "com.apple.mail";
  // Longer than the input may carry: the expected value in MembersPerMode keeps 500 of these 2000
  // characters.
  context.text_before_cursor = std::string(2000, 'b');
  context.selected_text = "sel";
  context.text_after_cursor = "Gr\u00fc\u00dfe";
  return context;
}

TEST(PolishInput, MembersPerMode) {
  DestinationContext named_only;
  named_only.app_name = "Slack";
  // The input is compared as text, so member order and the lack of spaces count too. Standard mode
  // sends the transcript alone, even with a full context. Contextual mode always adds a category,
  // "generic" when there is no context, and leaves out members that have no value.
  struct Case {
    const char* name;
    std::optional<DestinationContext> context;
    std::string mode;
    std::string expected;
  };
  const Case cases[] = {
      {"standard ignores the context", full_context(), "standard",
       "{\"transcript\":\"caf\u00e9 \\\"ok\\\"\"}"},
      {"contextual without context", std::nullopt, "contextual",
       "{\"transcript\":\"caf\u00e9 \\\"ok\\\"\",\"destination_category\":\"generic\"}"},
      {"contextual, name only", named_only, "CONTEXTUAL",
       "{\"transcript\":\"caf\u00e9 \\\"ok\\\"\",\"destination_category\":\"chat\","
       "\"destination_app\":\"Slack\"}"},
      {"contextual, everything", full_context(), "contextual",
       "{\"transcript\":\"caf\u00e9 \\\"ok\\\"\",\"destination_category\":\"email\","
       "\"destination_app\":\"Mail\",\"destination_bundle_id\":\"com.apple.mail\","
       "\"text_before_cursor\":\"" +
           std::string(500, 'b') +
           "\",\"selected_text\":\"sel\",\"text_after_cursor\":\"Gr\u00fc\u00dfe\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_polish_input("caf\u00e9 \"ok\"", c.context, normalize_polish_mode(c.mode)),
              c.expected);
  }
}

TEST(DestinationSpacing, AddsAtMostOneSpaceEachSide) {
  // text is the polished result; the other three describe the destination: what precedes the
  // cursor, what is selected and what follows.
  struct Case {
    const char* name;
    std::string text, before, selected, after, expected;
  };
  // A space is added where two words would otherwise run together: "42" between "route" and "km"
  // becomes " 42 ". A full stop before the text also calls for one, an opening bracket does not,
  // and existing white space, including a no-break space, is enough. Letters outside ASCII count
  // as letters. With a selection the text replaces it as it stands, and empty text stays empty.
  const Case cases[] = {
      {"after a word", "world", "hello", "", "", " world"},
      {"before a word", "world", "", "", "there", "world "},
      {"both sides", "world", "hello", "", "there", " world "},
      {"text starts with a bracket", "(note)", "hello", "", "", "(note)"},
      {"space already there", "world", "hello ", "", "", "world"},
      {"selection is replaced", "world", "hello", "x", "there", "world"},
      {"after a full stop", "Next", "Done.", "", "", " Next"},
      {"after an opening bracket", "word", "(", "", "", "word"},
      {"closing bracket before a word", "(note)", "", "", "there", "(note) "},
      {"before punctuation", "word", "", "", ", then", "word"},
      {"before a space", "word", "", "", " then", "word"},
      {"non-ASCII letters", "\u00e9t\u00e9", "\u00fcber", "", "\u00e4", " \u00e9t\u00e9 "},
      {"after a no-break space", "x", "a\u00a0", "", "", "x"},
      {"digits", "42", "route", "", "km", " 42 "},
      {"empty text", "", "hello", "", "there", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DestinationContext context;
    context.text_before_cursor = c.before;
    context.selected_text = c.selected;
    context.text_after_cursor = c.after;
    EXPECT_EQ(apply_destination_spacing(c.text, context), c.expected);
  }
  // Without a context nothing is known about the neighbours, so the text is unchanged.
  EXPECT_EQ(apply_destination_spacing("world", std::nullopt), "world");
}

TEST(PolishOutputText, TakesOutputTextPartsOfMessagesOnly) {
  struct Case {
    const char* name;
    const char* response;
    std::string expected;
  };
  // Parts are joined without a separator or trimming: " Hello, " and "world. " give " Hello,
  // world. ". Pieces of the wrong shape are skipped, not reported: in the second case the refusal,
  // the numeric text and the content that is not a list all drop out, leaving "a" and "c".
  const Case cases[] = {
      {"reasoning then two parts",
       R"({"output":[{"type":"reasoning","content":[{"type":"output_text","text":"no"}]},
           {"type":"message","content":[{"type":"output_text","text":" Hello, "},
                                        {"type":"output_text","text":"world. "}]}]})",
       " Hello, world. "},
      {"two messages and odd parts",
       R"({"output":[{"type":"message","content":[{"type":"refusal","text":"x"},
                                                  {"type":"output_text","text":5},
                                                  {"type":"output_text","text":"a"}]},
                     {"type":"message","content":"b"},
                     {"type":"message","content":[{"type":"output_text","text":"c"}]}]})",
       "ac"},
      {"empty output", R"({"output":[]})", ""},
      {"output not a list", R"({"output":{"type":"message"}})", ""},
      {"not an object", R"(["output"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::extract_output_text(nlohmann::json::parse(c.response)), c.expected);
  }
}

TEST(PolishRequestBody, ExactBytes) {
  TranscriptPolisherSettings settings;
  settings.api_key = "sk-test";
  settings.model = "gpt-5.6-luna";
  settings.instructions = "Keep it short.";
  settings.url = "https://127.0.0.1:1/v1/responses";
  const TranscriptPolisher polisher(settings);
  // Each option overrides the polisher's own setting and is normalised on the way: the model loses
  // its spaces and "HIGH" becomes "high".
  PolishOptions options;
  options.mode = PolishMode::contextual;
  options.clean_language = false;
  options.model = "  other-model ";
  options.reasoning_effort = "HIGH";
  DestinationContext context;
  context.app_name = "Caf\u00e9";
  // The input is a JSON document inside a JSON string, hence the doubled escaping. The inner
  // document is compact and the outer one has a space after each colon and comma. Non-ASCII
  // characters are escaped once, by the outer layer, with U+1F600 as the pair d83d de00. kPreserve
  // is inserted as it is, which holds while that clause contains nothing JSON has to escape.
  const std::string expected =
      "{\"model\": \"other-model\", \"service_tier\": \"fast\", \"instructions\": \"Keep it "
      "short.\\n\\n" +
      kPreserve +
      "\", \"input\": "
      "\"{\\\"transcript\\\":\\\"na\\u00efve \\ud83d\\ude00\\\",\\\"destination_category\\\":"
      "\\\"generic\\\",\\\"destination_app\\\":\\\"Caf\\u00e9\\\"}\", \"reasoning\": "
      "{\"effort\": \"high\"}, \"text\": {\"verbosity\": \"low\"}, \"store\": false}";
  EXPECT_EQ(polisher.request_body("na\u00efve \U0001F600", context, options), expected);

  // Without per-call choices the polisher's own apply.
  const std::string standard = polisher.request_body("hi", context);
  // Position 1 is right after the opening brace, so the model must be the first member.
  EXPECT_EQ(standard.find("\"model\": \"gpt-5.6-luna\""), 1u);
  // The default mode is standard, so the context passed in leaves no trace in the input.
  EXPECT_NE(standard.find("\"input\": \"{\\\"transcript\\\":\\\"hi\\\"}\""), std::string::npos);
  EXPECT_NE(standard.find("{\"effort\": \"none\"}"), std::string::npos);
  EXPECT_NE(standard.find(kClean), std::string::npos);
}

}  // namespace
}  // namespace sonavel
