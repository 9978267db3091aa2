// The credential check: classification of provider answers, fixed secret-free messages, and
// the WebSocket handshake against the fake provider (accepted, refused with each status,
// error events, early close, silence, unreachable, untrusted TLS).
#include "setup/credential_validator.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "support/fake_provider.h"
#include "support/tls_test_cert.h"

namespace sonavel {
namespace {

using nlohmann::json;
using C = CredentialValidationCategory;
using testing::FakeProvider;
using testing::FakeProviderScript;

// Starts with sk- and is 28 characters long, so it passes the format check, which accepts 20
// characters and refuses 19 in MalformedKeysAreNeverSent.
const std::string kKey = "sk-test-0123456789abcdefghij";

// ordered_json keeps insertion order, so "type" is written first. The same function supplies the
// expected frame later, so what is sent and what is compared cannot drift apart.
nlohmann::ordered_json session_update() {
  return nlohmann::ordered_json{{"type", "session.update"},
                                {"session", {{"type", "transcription"}}}};
}

// The empty third argument supplies no transport function, so the validator opens its own
// WebSocket connection to the url. Tests that pass a function there never touch the network.
CredentialValidationResult check(const std::string& url, const std::string& key = kKey,
                                 double timeout = 3.0) {
  OpenAIRealtimeCredentialValidator validator(url, session_update(), {}, timeout);
  return validator.validate(key);
}

TEST(CredentialValidatorTest, ClassificationFollowsTheOrderOfRules) {
  struct Case {
    // nullopt means the answer had no HTTP status, as with an error event that arrives after the
    // upgrade has succeeded.
    std::optional<int> status;
    json payload;
    C expected;
  };
  // Several rows match two rules and so fix their order. 204 with a quota code is still valid, 401
  // with a rate limit code is still authentication, and 429 with insufficient_quota is billing,
  // not rate limiting. Codes and messages then refine the other statuses, ignoring case, and an
  // empty code falls back to "type". A payload that is an array is not searched, so the last row
  // stays unknown.
  const Case cases[] = {
      {200, nullptr, C::valid},
      {204, json{{"error", {{"code", "insufficient_quota"}}}}, C::valid},
      {401, nullptr, C::authentication},
      {401, json{{"error", {{"code", "rate_limit_exceeded"}}}}, C::authentication},
      {400, json{{"error", {{"code", "invalid_api_key"}}}}, C::authentication},
      {400, json{{"error", {{"code", ""}, {"type", "Authentication_Error"}}}}, C::authentication},
      {429, json{{"error", {{"code", "insufficient_quota"}}}}, C::quota_billing},
      {400, json{{"code", "billing_not_active"}}, C::quota_billing},
      {400, json{{"error", {{"message", "You exceeded your current QUOTA EXCEEDED"}}}},
       C::quota_billing},
      {429, nullptr, C::rate_limiting},
      {400, json{{"error", {{"message", "Rate limit reached"}}}}, C::rate_limiting},
      {403, nullptr, C::project_permission},
      {500, json{{"error", {{"code", "organization_restricted"}}}}, C::project_permission},
      {503, nullptr, C::provider_outage},
      {599, nullptr, C::provider_outage},
      {400, json{{"type", "error"}, {"error", {{"code", "bad_thing"}, {"message", "odd"}}}},
       C::project_permission},
      {404, nullptr, C::project_permission},
      {422, nullptr, C::project_permission},
      {418, nullptr, C::unknown},
      {std::nullopt, nullptr, C::unknown},
      {std::nullopt, json::array({"insufficient_quota"}), C::unknown},
  };
  for (const auto& c : cases) {
    CredentialValidationResult result = classify_provider_response(c.status, c.payload);
    EXPECT_EQ(result.category, c.expected) << c.status.value_or(-1) << " " << c.payload.dump()
                                           << " -> " << credential_category_value(result.category);
    // Compares the whole result, not just the category, so text from the provider's answer cannot
    // slip into the message.
    EXPECT_EQ(result, validation_result(c.expected));
  }
}

TEST(CredentialValidatorTest, ResultsCarryOnlyTheirFixedTexts) {
  EXPECT_EQ(validation_result(C::malformed).message,
            "That does not look like an OpenAI API key. It usually starts with sk-.");
  EXPECT_EQ(validation_result(C::authentication).message,
            "OpenAI rejected the key. Create a new secret key and try again.");
  // Retryable means that trying the same key again may help: a network failure can pass by itself,
  // a billing problem does not.
  EXPECT_TRUE(validation_result(C::network).retryable);
  EXPECT_FALSE(validation_result(C::quota_billing).retryable);
  EXPECT_TRUE(validation_result(C::valid).valid());
  for (C category :
       {C::valid, C::malformed, C::authentication, C::project_permission, C::quota_billing,
        C::rate_limiting, C::provider_outage, C::network, C::unknown})
    EXPECT_FALSE(secret_appears_in_public_result(kKey, validation_result(category)));
  // Built by hand with the key in its message, because the fixed results never contain it. It
  // shows that the check used above can find a leak at all.
  CredentialValidationResult leaky{C::unknown, "key " + kKey + " failed", true};
  // The key is trimmed before the search, otherwise the added spaces and newline would hide the
  // match. A key of blanks trims to nothing, and as an empty string is found in every text, that
  // case has to answer false explicitly.
  EXPECT_TRUE(secret_appears_in_public_result("  " + kKey + "\n", leaky));
  EXPECT_FALSE(secret_appears_in_public_result("   ", leaky));
}

TEST(CredentialValidatorTest, MalformedKeysAreNeverSent) {
  int calls = 0;
  // The function passed here replaces the connection, so the url is not contacted. It counts its
  // calls and checks that it receives the trimmed key and the timeout given to the constructor.
  OpenAIRealtimeCredentialValidator validator(
      "wss://unused.invalid", session_update(),
      [&](const std::string& key, double timeout) {
        ++calls;
        EXPECT_EQ(timeout, 2.5);
        EXPECT_EQ(key, "sk-" + std::string(17, 'a'));  // trimmed
        return ProviderValidationResponse{200, nullptr};
      },
      2.5);
  // The length limit from both sides: 3 + 16 = 19 characters is malformed, while 3 + 17 = 20 is
  // accepted below. The pk- key is long enough and fails on its prefix alone.
  EXPECT_EQ(validator.validate("sk-" + std::string(16, 'a')).category, C::malformed);
  EXPECT_EQ(validator.validate("pk-" + std::string(30, 'a')).category, C::malformed);
  // Checked before the good key is tried, so a call made for a malformed key cannot be mistaken
  // for the one expected afterwards.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(validator.validate("  sk-" + std::string(17, 'a') + " \n").category, C::valid);
  EXPECT_EQ(calls, 1);
}

TEST(CredentialValidatorTest, TransportFailuresAreNetworkUnlessTheyCarryAStatus) {
  // Runs one validation with the given transport and keeps only the category. Exceptions must be
  // caught inside validate(), or they would escape here and fail the test.
  auto with = [](ProviderValidationTransport transport) {
    return OpenAIRealtimeCredentialValidator("wss://x", session_update(), std::move(transport))
        .validate(kKey)
        .category;
  };
  EXPECT_EQ(with([](const std::string&, double) -> ProviderValidationResponse {
              throw ProviderTransportError("refused");
            }),
            C::network);
  EXPECT_EQ(with([](const std::string&, double) -> ProviderValidationResponse {
              throw std::runtime_error("anything");
            }),
            C::network);
  // With a status attached, the exception is classified like an ordinary answer, so 503 becomes an
  // outage instead of a network failure.
  EXPECT_EQ(with([](const std::string&, double) -> ProviderValidationResponse {
              throw ProviderTransportError("refused", 503);
            }),
            C::provider_outage);
  // The transport returned normally but with neither status nor payload. That is an answer nobody
  // can classify, not a failed connection, hence unknown.
  EXPECT_EQ(with([](const std::string&, double) { return ProviderValidationResponse{}; }),
            C::unknown);
}

class ValidatorAgainstProviderTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the trusted certificate is in place before a FakeProvider is
  // constructed.
  void SetUp() override { testing::trusted_tls_test_certificate(); }
};

TEST_F(ValidatorAgainstProviderTest, AnAcceptedKeyConfiguresASessionAndCloses) {
  FakeProvider provider;
  FakeProviderScript script;
  script.send_session_created = true;  // skipped on the way to session.updated
  provider.set_script(script);
  EXPECT_EQ(check(provider.url()).category, C::valid);
  EXPECT_EQ(provider.authorization_headers(), std::vector<std::string>{"Bearer " + kKey});
  // ASSERT stops the test when the count is wrong, because the next line indexes the first frame.
  ASSERT_EQ(provider.frames().size(), 1u);
  // Both sides are parsed JSON, so key order does not matter in this comparison.
  EXPECT_EQ(provider.frames()[0].json, json::parse(session_update().dump()));
}

TEST_F(ValidatorAgainstProviderTest, EachProviderAnswerHasItsCategory) {
  struct Case {
    const char* name;
    FakeProviderScript script;
    C expected;
  };
  // The default body has a message that matches no wording rule, so the status alone decides. The
  // quota row passes its own body to show that a code overrides the plain meaning of 429.
  auto refused = [](int status, std::string body = R"({"error":{"message":"no"}})") {
    FakeProviderScript script;
    script.refuse_status = status;
    script.refuse_body = std::move(body);
    return script;
  };
  // Here the upgrade succeeds and the refusal comes as an event, so there is no refusing HTTP
  // status and the error's own fields must decide.
  auto error_event = [](json error) {
    FakeProviderScript script;
    script.session_update_error = std::move(error);
    return script;
  };
  FakeProviderScript closes;
  closes.close_on_session_update = true;
  const Case cases[] = {
      {"401", refused(401), C::authentication},
      {"403", refused(403), C::project_permission},
      {"429 quota", refused(429, R"({"error":{"code":"insufficient_quota","message":"x"}})"),
       C::quota_billing},
      {"429", refused(429), C::rate_limiting},
      {"502", refused(502, "<html>bad gateway</html>"), C::provider_outage},
      {"quota event",
       error_event({{"type", "invalid_request_error"}, {"code", "insufficient_quota"}}),
       C::quota_billing},
      {"odd event", error_event({{"type", "invalid_request_error"}, {"message", "unsupported"}}),
       C::project_permission},
      {"close first", closes, C::network},
  };
  // A new provider for each row keeps scripts and recorded connections from carrying over.
  for (const auto& c : cases) {
    FakeProvider provider;
    provider.set_script(c.script);
    CredentialValidationResult result = check(provider.url());
    EXPECT_EQ(result.category, c.expected)
        << c.name << " -> " << credential_category_value(result.category);
    EXPECT_FALSE(secret_appears_in_public_result(kKey, result));
  }
}

TEST_F(ValidatorAgainstProviderTest, SilenceTimesOutAsANetworkFailure) {
  FakeProviderScript silent_after_update;
  silent_after_update.answer_session_update = false;
  FakeProviderScript silent_upgrade;
  silent_upgrade.answer_upgrade = false;
  // The provider goes quiet at two different points, after the session update and before the
  // upgrade is answered. The timeout has to cover both waits, or one of these would hang.
  for (const auto& script : {silent_after_update, silent_upgrade}) {
    FakeProvider provider;
    provider.set_script(script);
    EXPECT_EQ(check(provider.url(), kKey, 0.3).category, C::network);
  }
}

TEST_F(ValidatorAgainstProviderTest, UnreachableOrUntrustedProvidersAreNetworkFailures) {
  unsigned short closed_port = 0;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, so the
    // number is then very likely one where nobody listens.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  EXPECT_EQ(check("ws://127.0.0.1:" + std::to_string(closed_port) + "/v1/realtime").category,
            C::network);

  testing::TlsTestCertificate stranger = testing::make_tls_test_certificate();
  FakeProvider provider(FakeProvider::Transport::tls, 0, &stranger);
  EXPECT_EQ(check(provider.url()).category, C::network);
  // The TLS handshake comes before the HTTP request that carries the key. With an untrusted
  // certificate it fails there, so the provider counts no connection and sees no Authorization
  // header.
  EXPECT_EQ(provider.connection_count(), 0);
}

}  // namespace
}  // namespace sonavel
