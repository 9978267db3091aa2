// Setup's key check asks the provider for the transcription this launch configured.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform_parts.h"
#include "support/fake_provider.h"

namespace sonavel {
namespace {

using testing::FakeProvider;

TEST(LaunchKeyCheck, UsesTheLaunchModelAndLeavesOutTheSpeechHints) {
  // The port is known only once the fake provider exists, so it is built before OPENAI_BASE_URL is
  // set from it.
  FakeProvider provider(FakeProvider::Transport::plain);
  ::setenv("OPENAI_BASE_URL", ("http://127.0.0.1:" + std::to_string(provider.port())).c_str(), 1);
  DictationConfig launch;
  launch.model = "gpt-model-from-the-command-line";
  launch.prompt = "a prompt the key check does not need";
  // The base URL has to be in the environment by now and stay there until the check returns, which
  // is why it is unset only afterwards.
  const CredentialValidationResult result =
      launch_credential_validator(launch)->validate("sk-test-0123456789abcdefghij");
  ::unsetenv("OPENAI_BASE_URL");

  EXPECT_EQ(result.category, CredentialValidationCategory::valid);
  const auto frames = provider.frames();
  // Calling front() on an empty container is undefined, so a missing frame has to stop the test
  // here.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().type(), "session.update");
  EXPECT_NE(frames.front().text.find("\"gpt-model-from-the-command-line\""), std::string::npos)
      << frames.front().text;
  EXPECT_EQ(frames.front().text.find("a prompt the key check"), std::string::npos);
}

}  // namespace
}  // namespace sonavel
