#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/log.h"
#include "support/https_test_server.h"
#include "text/transcript_polisher.h"

namespace sonavel {
namespace {

using testing::HttpsTestServer;
using testing::ScriptedResponse;

// A distinctive value, so that a search can tell whether the key leaked into a message or the log.
constexpr const char* kKey = "sk-polish-sentinel-0123456789";

// The two parts join to "  Ship it on Friday.\n", which polish() trims to "Ship it on Friday.";
// the reasoning item contributes nothing.
constexpr const char* kTwoPartAnswer = R"({"id":"resp_1","output":[
  {"type":"reasoning","summary":[]},
  {"type":"message","role":"assistant","content":[
    {"type":"output_text","text":"  Ship it on "},{"type":"output_text","text":"Friday.\n"}]}]})";

// googletest builds a new fixture for each test, so each starts with a server that has no queued
// responses and no recorded requests.
class TranscriptPolisherTest : public ::testing::Test {
 protected:
  TranscriptPolisher make(double timeout = 5.0, std::string mode = "standard") {
    TranscriptPolisherSettings settings;
    // The padding is deliberate: the Authorization header is later expected to carry the bare key,
    // so the polisher has to trim it.
    settings.api_key = std::string("  ") + kKey + "\n";
    settings.model = "gpt-5.6-luna";
    settings.timeout = timeout;
    settings.mode = normalize_polish_mode(mode);
    settings.url = server_.url("/v1/responses");
    return TranscriptPolisher(settings);
  }

  HttpsTestServer server_;
};

TEST_F(TranscriptPolisherTest, SendsTheBodyAndJoinsTheOutputText) {
  server_.script({200, kTwoPartAnswer});
  const TranscriptPolisher polisher = make(5.0, "contextual");
  DestinationContext context;
  context.app_name = "Slack";
  context.text_before_cursor = "\u00bfQu\u00e9 tal?";

  EXPECT_EQ(polisher.polish("ship it on friday", context), "Ship it on Friday.");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/responses");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // What was sent equals what request_body() returns, so tests of that method also hold for the
  // wire.
  EXPECT_EQ(request.body, polisher.request_body("ship it on friday", context));
  // The wire form itself: one line, ASCII only, spaced separators, fixed member order.
  EXPECT_THAT(request.body,
              ::testing::StartsWith(
                  "{\"model\": \"gpt-5.6-luna\", \"service_tier\": \"fast\", \"instructions\": "
                  "\"You are a conservative, context-aware dictation editor."));
  EXPECT_THAT(request.body,
              ::testing::EndsWith(
                  "\"input\": \"{\\\"transcript\\\":\\\"ship it on friday\\\","
                  "\\\"destination_category\\\":\\\"chat\\\",\\\"destination_app\\\":"
                  "\\\"Slack\\\",\\\"text_before_cursor\\\":\\\"\\u00bfQu\\u00e9 tal?\\\"}\", "
                  "\"reasoning\": {\"effort\": \"none\"}, \"text\": {\"verbosity\": \"low\"}, "
                  "\"store\": false}"));
  // The loop variable is unsigned because, where char is signed, bytes from 0x80 up would be
  // negative and pass the comparison.
  for (unsigned char c : request.body) EXPECT_LT(c, 0x80);
  EXPECT_EQ(request.body.find('\n'), std::string::npos);
}

TEST_F(TranscriptPolisherTest, OffMakesNoRequest) {
  const TranscriptPolisher off = make(5.0, "off");
  // In "off" mode the text comes back untouched, including the outer spaces that a polished result
  // would lose.
  EXPECT_EQ(off.polish("  um hello "), "  um hello ");
  const TranscriptPolisher standard = make();
  PolishOptions options;
  // A mode given for one call wins over the polisher's own, here "standard".
  options.mode = normalize_polish_mode(" OFF");
  EXPECT_EQ(standard.polish("raw", std::nullopt, options), "raw");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TranscriptPolisherTest, FailureMessages) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string message;
  };
  // For an HTTP error the detail is the trimmed message from the JSON body, or the reason phrase
  // when that is missing or blank. A key echoed by the server is replaced before the message is
  // built. A 200 response can still fail: on JSON that does not parse, on invalid UTF-8, on
  // extreme nesting, or when the joined text is empty after trimming.
  const Case cases[] = {
      {"401 with a JSON error",
       {401, R"({"error":{"message":"  Incorrect key\n","type":"invalid_request_error"}})"},
       "OpenAI polishing failed with HTTP 401: Incorrect key"},
      {"500 without body",
       {500, ""},
       "OpenAI polishing failed with HTTP 500: Internal Server Error"},
      {"429 with a blank error message",
       {429, R"({"error":{"message":"  "}})"},
       "OpenAI polishing failed with HTTP 429: Too Many Requests"},
      {"error echoing the key",
       {403, std::string(R"({"error":{"message":"bad key )") + kKey + "\"}}"},
       "OpenAI polishing failed with HTTP 403: bad key [OpenAI key hidden]"},
      {"invalid JSON", {200, "{\"output\": ["}, "OpenAI polishing returned invalid JSON."},
      {"invalid UTF-8", {200, "{\"output\":\"\xff\"}"}, "OpenAI polishing returned invalid JSON."},
      {"empty output", {200, R"({"output":[]})"}, "OpenAI polishing returned no text."},
      // Nesting deep enough to exhaust the stack of anything that walks it.
      {"nested a million deep",
       {200,
        R"({"output":[{"type":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}]}"},
       "OpenAI polishing returned invalid JSON."},
      {"only white space",
       {200, R"({"output":[{"type":"message","content":[{"type":"output_text","text":" \n"}]}]})"},
       "OpenAI polishing returned no text."},
  };
  // One polisher serves all the cases, so a failed call must leave it usable for the next.
  const TranscriptPolisher polisher = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(c.response);
    try {
      polisher.polish("hello");
      // Without this, a call that returned normally would pass unnoticed. It does not end the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const PolishingError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // One request per case: a failure such as 429 or 500 is not retried.
  EXPECT_EQ(server_.requests().size(), std::size(cases));
}

TEST_F(TranscriptPolisherTest, TimeOutAndRefusedConnectionAreRequestFailures) {
  // The response is held for 3000 ms against a limit of 0.2 seconds, so the time limit ends the
  // call.
  server_.script({200, kTwoPartAnswer, "application/json", std::chrono::milliseconds(3000)});
  const TranscriptPolisher slow = make(0.2);
  try {
    slow.polish("hello");
    ADD_FAILURE() << "no error";
  } catch (const PolishingError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("OpenAI polishing request failed: "));
    EXPECT_THAT(error.what(), ::testing::HasSubstr("timed out"));
  }

  TranscriptPolisherSettings settings;
  settings.api_key = kKey;
  settings.model = "m";
  settings.timeout = 2.0;
  // Nothing normally listens on port 1 of the local machine, so the connection is refused at once.
  settings.url = "https://127.0.0.1:1/v1/responses";
  try {
    TranscriptPolisher(settings).polish("hello");
    ADD_FAILURE() << "no error";
  } catch (const PolishingError& error) {
    const std::string message = error.what();
    EXPECT_THAT(message, ::testing::StartsWith("OpenAI polishing request failed: "));
    // The reason's wording is left open, but there must be some text after the prefix.
    EXPECT_GT(message.size(), std::string("OpenAI polishing request failed: ").size());
  }
}

// Quitting cancels a polish that a stalled server holds; it must not wait out the time limit.
TEST_F(TranscriptPolisherTest, CancelEndsARequestTheServerHolds) {
  server_.script({200, kTwoPartAnswer, "application/json", std::chrono::milliseconds(20000)});
  // Both the server's 20 seconds and this 30-second limit exceed the 10 seconds waited below, so
  // finishing in time can be due to the cancel alone.
  TranscriptPolisher stalled = make(30.0);
  auto polishing = std::async(std::launch::async, [&] { stalled.polish("hello"); });
  // Waits up to 500 x 10 ms = 5 seconds for the server to record the request, so that the cancel
  // hits one in progress and not one yet to start.
  for (int i = 0; i < 500 && server_.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_.requests().size(), 1u);
  stalled.cancel();
  ASSERT_EQ(polishing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // get() rethrows on this thread what polish() threw on the other.
  EXPECT_THAT([&] { polishing.get(); },
              ::testing::ThrowsMessage<PolishingError>(::testing::HasSubstr("Cancelled")));
  // Later requests are not even sent.
  EXPECT_THROW(stalled.polish("again"), PolishingError);
  // The count is still one: a cancel is lasting, and this polisher refuses later calls before
  // reaching the server.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TranscriptPolisherTest, TheKeyNeverReachesTheLog) {
  // Responses are used in the order they were queued: the success answers the first call, the 401
  // the second.
  server_.script({200, kTwoPartAnswer});
  server_.script({401, R"({"error":{"message":"Incorrect key"}})"});
  const TranscriptPolisher polisher = make();
  ::testing::internal::CaptureStderr();
  std::string first = polisher.polish("hello");
  std::string second;
  try {
    polisher.polish("hello");
  } catch (const PolishingError& error) {
    second = error.what();
    // The test logs the error text itself, so the captured output covers the message as well as
    // anything polish() writes.
    log_stage(second);
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "Ship it on Friday.");
  // An exact match: the successful call logged nothing, and the failed one added nothing beyond
  // the line logged above.
  EXPECT_EQ(logged, "[brimble-dictate] OpenAI polishing failed with HTTP 401: Incorrect key\n");
  EXPECT_EQ(logged.find(kKey), std::string::npos);
  ASSERT_EQ(server_.requests().size(), 2u);
}

}  // namespace
}  // namespace sonavel

namespace sonavel {
namespace {

// Answers every post with one scripted response or error.
class ScriptedClient : public PolishHttpClient {
 public:
  // A test sets one of these two before the call. transport_error is looked at first; without it
  // response must hold a value, because post() dereferences it unchecked.
  std::optional<HttpResponse> response;
  std::optional<std::string> transport_error;
  HttpResponse post(const std::string&, const HttpHeaders&, const std::string&, double) override {
    if (transport_error) throw HttpTransportError(*transport_error);
    return *response;
  }
  // post() returns or throws at once, so there is nothing to interrupt.
  void cancel() override {}
};

TEST(TranscriptPolisherErrors, StatusAndTransportCornerCases) {
  struct Case {
    const char* name;
    std::optional<HttpResponse> response;
    std::optional<std::string> transport_error;
    std::string message;
  };
  // These cases walk down the fallbacks for the detail. An "error" that is not an object is
  // ignored in favour of the trimmed reason phrase, and with no phrase either the text is "request
  // rejected". A redirect counts as a failure and is not followed. A blank transport error is
  // replaced by the name of its exception type.
  const Case cases[] = {
      {"no reason phrase, no JSON", HttpResponse{599, "", "oops"}, std::nullopt,
       "OpenAI polishing failed with HTTP 599: request rejected"},
      {"error that is not an object", HttpResponse{400, " Bad Request ", R"({"error":"x"})"},
       std::nullopt, "OpenAI polishing failed with HTTP 400: Bad Request"},
      {"redirect", HttpResponse{302, "Found", ""}, std::nullopt,
       "OpenAI polishing failed with HTTP 302: Found"},
      {"transport error", std::nullopt, std::string("  Could not resolve host: api  "),
       "OpenAI polishing request failed: Could not resolve host: api"},
      {"transport error without text", std::nullopt, std::string(" "),
       "OpenAI polishing request failed: HttpTransportError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<ScriptedClient>();
    client->response = c.response;
    client->transport_error = c.transport_error;
    TranscriptPolisherSettings settings;
    settings.api_key = "k";
    settings.model = "m";
    settings.url = "https://127.0.0.1:1/v1/responses";
    // The injected client answers in place of the network, so the address in settings is not
    // contacted.
    const TranscriptPolisher polisher(settings, client);
    try {
      polisher.polish("hello");
      ADD_FAILURE() << "no error";
    } catch (const PolishingError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace sonavel
