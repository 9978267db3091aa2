#include "common/openai_api.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sonavel {
namespace {

using testing::ScopedEnv;

TEST(OpenAIApiTest, AddressesFollowTheBaseSetting) {
  struct Case {
    std::optional<std::string> env;
    const char* realtime;
    const char* responses;
  };
  const Case cases[] = {
      {std::nullopt, "wss://api.openai.com/v1/realtime?intent=transcription",
       "https://api.openai.com/v1/responses"},
      {"  ", "wss://api.openai.com/v1/realtime?intent=transcription",
       "https://api.openai.com/v1/responses"},
      {"http://127.0.0.1:8123/v1/", "ws://127.0.0.1:8123/v1/realtime?intent=transcription",
       "http://127.0.0.1:8123/v1/responses"},
      {"https://proxy.example/openai/v1",
       "wss://proxy.example/openai/v1/realtime?intent=transcription",
       "https://proxy.example/openai/v1/responses"},
      {"HTTPS://Proxy.example/v1", "wss://Proxy.example/v1/realtime?intent=transcription",
       "HTTPS://Proxy.example/v1/responses"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("OPENAI_BASE_URL", c.env);
    EXPECT_EQ(build_realtime_url(DictationConfig{}), c.realtime);
    EXPECT_EQ(responses_url(), c.responses);
  }
}

TEST(OpenAIApiTest, BasesThatWouldLeakTheKeyOrBreakTheRoutesAreRefused) {
  struct Case {
    const char* base;
    const char* problem;  // a part of the message, or nullptr when the base is fine
  };
  const Case cases[] = {
      {"https://api.openai.com/v1", nullptr},
      {"HTTPS://api.openai.com/v1", nullptr},
      {"wss://proxy.example", nullptr},
      {"http://127.0.0.1:8123/v1", nullptr},
      {"HTTP://localhost:80/v1", nullptr},
      {"ws://127.255.0.1/v1", nullptr},
      {"http://[::1]:9000/v1", nullptr},
      {"http://user@LocalHost/v1", "user name"},
      {"ws://evil.example:1@127.0.0.1/v1", "user name"},
      {"https://key:secret@api.openai.com/v1", "user name"},
      {"http://api.openai.com/v1", "unencrypted"},
      {"http://127.0.0.1.evil.example/v1", "unencrypted"},
      {"http://localhost@evil.example/v1", "user name"},
      {"ws://128.0.0.1/v1", "unencrypted"},
      {"http://127.0.0.256/v1", "unencrypted"},
      {"http://[::2]/v1", "unencrypted"},
      {"https://api.openai.com/v1?k=1", "query or fragment"},
      {"https://api.openai.com/v1#top", "query or fragment"},
      {"ftp://api.openai.com/v1", "must start with https://"},
      {"api.openai.com/v1", "must start with https://"},
      {"https:///v1", "names no host"},
  };
  for (const Case& c : cases) {
    auto problem = openai_base_problem(c.base);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, std::nullopt) << c.base;
    } else {
      ASSERT_TRUE(problem.has_value()) << c.base;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

// Every client reads an address the same way; what it cannot read is nothing.
TEST(OpenAIApiTest, WebAddressesInTheirParts) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: not an address we read
    const char* port;
    const char* target;
    bool user_info;
  };
  const Case cases[] = {
      {"wss://api.openai.com/v1/realtime?intent=transcription", "api.openai.com", "443",
       "/v1/realtime?intent=transcription", false},
      {"WS://127.0.0.1:8080", "127.0.0.1", "8080", "/", false},
      {"http://[::1]:9/v1", "[::1]", "9", "/v1", false},
      {"https://host?x=1", "host", "443", "/?x=1", false},
      {"https://host/v1#part", "host", "443", "/v1", false},
      {"ws://evil.example:1@127.0.0.1/v1", "127.0.0.1", "80", "/v1", true},
      {"ws://127.0.0.1:8x/v1", nullptr, "", "", false},
      {"ws://127.0.0.1:/v1", nullptr, "", "", false},
      {"ws://[::1/v1", nullptr, "", "", false},
      {"ws:///v1", nullptr, "", "", false},
      {"ftp://host/v1", nullptr, "", "", false},
  };
  for (const Case& c : cases) {
    std::optional<WebAddress> address = parse_web_address(c.url);
    if (c.host == nullptr) {
      EXPECT_FALSE(address) << c.url;
      continue;
    }
    ASSERT_TRUE(address) << c.url;
    EXPECT_EQ(address->host, c.host) << c.url;
    EXPECT_EQ(address->port, c.port) << c.url;
    EXPECT_EQ(address->target, c.target) << c.url;
    EXPECT_EQ(address->has_user_info, c.user_info) << c.url;
  }
}

TEST(OpenAIApiTest, BearerHeaderTrimsTheKey) {
  EXPECT_EQ(bearer_authorization("  sk-abc\n"), "Bearer sk-abc");
}

TEST(SessionUpdateTest, DefaultMessageIsCompactAndOrdered) {
  EXPECT_EQ(session_update_text(DictationConfig{}),
            R"({"type":"session.update","session":{"type":"transcription","audio":{"input":)"
            R"({"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":)"
            R"("gpt-transcribe","prompt":"English personal dictation for software )"
            R"(development, product work, cryptocurrency infrastructure, emails, chat messages, )"
            R"(and notes.","keywords":["Brimble","OpenAI","Python","API","GitHub"],)"
            R"("languages":["en"]},"turn_detection":null}}}})");
}

TEST(SessionUpdateTest, OptionalTranscriptionMembers) {
  struct Case {
    const char* model;
    std::string prompt;
    std::vector<std::string> keywords;
    std::vector<std::string> languages;
    const char* transcription;
  };
  const Case cases[] = {
      {"gpt-transcribe", "", {}, {}, R"({"model":"gpt-transcribe"})"},
      {"gpt-live-transcribe", "", {}, {}, R"({"model":"gpt-live-transcribe","delay":"xhigh"})"},
      {"gpt-transcribe",
       "Caf\xC3\xA9",
       {"k"},
       {},
       R"({"model":"gpt-transcribe","prompt":"Caf\u00e9","keywords":["k"]})"},
      {"gpt-live-transcribe",
       "p",
       {},
       {"en", "de"},
       R"({"model":"gpt-live-transcribe","delay":"xhigh","prompt":"p","languages":["en","de"]})"},
  };
  for (const Case& c : cases) {
    const DictationConfig config = DictationConfig{}.with([&c](DictationConfig& d) {
      d.model = c.model;
      d.delay = "xhigh";
      d.prompt = c.prompt;
      d.keywords = c.keywords;
      d.languages = c.languages;
    });
    std::string text = session_update_text(config);
    std::string expected = std::string(R"("transcription":)") + c.transcription + ",";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace sonavel
