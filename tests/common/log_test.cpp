#include "common/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

using testing::ScopedEnv;

TEST(SanitizeLogMessageTest, KeyShapedWordsAreHidden) {
  ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
  struct Case {
    const char* message;
    const char* expected;
  };
  for (Case c : {
           Case{"key sk-abc123 here", "key [OpenAI key hidden] here"},
           Case{"sk-proj.A_b-9", "[OpenAI key hidden]"},
           Case{"(sk-abc)", "([OpenAI key hidden])"},
           Case{"sk-abc- tail", "[OpenAI key hidden]- tail"},
           Case{"two sk-a,sk-b", "two [OpenAI key hidden],[OpenAI key hidden]"},
           Case{"\xE2\x80\x94sk-abc\xE2\x80\x9D", "\xE2\x80\x94[OpenAI key hidden]\xE2\x80\x9D"},
           Case{"task-force", "task-force"},
           Case{"xsk-abc", "xsk-abc"},
           Case{"sk-", "sk-"},
           Case{"sk-...", "sk-..."},
           Case{"SK-abc", "SK-abc"},
       }) {
    EXPECT_EQ(sanitize_log_message(c.message), c.expected) << c.message;
  }
}

TEST(SanitizeLogMessageTest, EnvironmentKeyIsHiddenEvenInsideWords) {
  struct Case {
    std::optional<std::string> env;
    const char* message;
    const char* expected;
  };
  for (const Case& c : {
           Case{"  secretvalue42 ", "auth=xsecretvalue42y", "auth=x[OPENAI_API_KEY hidden]y"},
           Case{"abc", "abc abcabc",
                "[OPENAI_API_KEY hidden] [OPENAI_API_KEY hidden][OPENAI_API_KEY hidden]"},
           Case{"   ", "keep   this", "keep   this"},
           Case{std::nullopt, "plain", "plain"},
       }) {
    ScopedEnv key("OPENAI_API_KEY", c.env);
    EXPECT_EQ(sanitize_log_message(c.message), c.expected) << c.message;
  }
}

// A key the program holds outside its environment is hidden the same way, from then on.
TEST(SanitizeLogMessageTest, AKeyHeldOutsideTheEnvironmentIsHidden) {
  ScopedEnv none("OPENAI_API_KEY", std::nullopt);
  EXPECT_EQ(sanitize_log_message("uses hunter2held now"), "uses hunter2held now");
  hide_in_log("  hunter2held\n");
  EXPECT_EQ(sanitize_log_message("uses hunter2held now"), "uses [OPENAI_API_KEY hidden] now");
  hide_in_log("   ");  // nothing to hide: nothing changes
  EXPECT_EQ(sanitize_log_message("keep   this"), "keep   this");
}

TEST(LogStageTest, WritesOneTaggedRedactedLine) {
  ScopedEnv key("OPENAI_API_KEY", "hunter2hunter2");
  ::testing::internal::CaptureStderr();
  log_stage("using sk-live123 and hunter2hunter2");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[brimble-dictate] using [OpenAI key hidden] and [OPENAI_API_KEY hidden]\n");
}

TEST(LogStageTest, LineBreaksInAMessageStayOnTheOneLine) {
  ::testing::internal::CaptureStderr();
  log_stage("closed: first\nsecond\r\nthird\rfourth");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[brimble-dictate] closed: first\\nsecond\\nthird\\nfourth\n");
}

}  // namespace
}  // namespace sonavel
