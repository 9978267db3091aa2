#include "desktop/api_key.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_secret_store.h"
#include "support/fake_security.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

using test_support::FakeSecurity;
using testing::ScopedEnv;

constexpr const char* kSentinel = "sk-SENTINEL0123456789abcdefXYZ";
constexpr const char* kFindArgs = "find-generic-password -a tester -s sonavel-openai -w\n";

class FakeFramework : public KeychainFramework {
 public:
  std::optional<std::string> item;
  bool fail_write = false;
  std::vector<std::string> calls;

  bool fail_find = false;

  std::optional<std::string> find_generic_password(std::string_view service,
                                                   std::string_view account) override {
    calls.push_back("find " + std::string(service) + " " + std::string(account));
    if (fail_find) throw KeychainError("SecItemCopyMatching failed");
    return item;
  }
  void write_generic_password(std::string_view service, std::string_view account,
                              std::string_view label, std::string_view secret) override {
    calls.push_back("write " + std::string(service) + " " + std::string(account) + " " +
                    std::string(label));
    if (fail_write) throw KeychainError("SecItemUpdate failed");
    item = std::string(secret);
  }
};

class ApiKeyTest : public ::testing::Test {
 protected:
  KeyStoreAccess access(bool macos, std::shared_ptr<FakeFramework> framework = nullptr) {
    KeyStoreAccess a;
    a.is_macos = [macos] { return macos; };
    a.framework = std::move(framework);
    a.security_tool = security.tool_path();
    return a;
  }

  FakeSecurity security;
  ScopedEnv user{"USER", "tester"};
  ScopedEnv key{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv no_prompt{"BRIMBLE_DICTATION_NO_PROMPT", std::nullopt};
};

TEST_F(ApiKeyTest, ReadThroughTheCommandLineTool) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"  sk-stored-key-1234567890 \n", "sk-stored-key-1234567890"},
      {"   \n", std::nullopt},       // blanks are no key
      {std::nullopt, std::nullopt},  // the tool exits non-zero
  };
  std::string expected_log;
  for (const Case& c : cases) {
    security.set_stored(c.stored);
    EXPECT_EQ(read_api_key(access(true)), c.expected);
    expected_log += kFindArgs;
  }
  EXPECT_EQ(security.argv_log(), expected_log);
}

TEST_F(ApiKeyTest, ReadPrefersTheFrameworkAndFallsBackToTheTool) {
  auto framework = std::make_shared<FakeFramework>();
  framework->item = " sk-from-framework-123456 ";
  security.set_stored("sk-from-tool-1234567890");
  EXPECT_EQ(read_api_key(access(true, framework)), "sk-from-framework-123456");
  EXPECT_EQ(security.argv_log(), "");

  framework->item = "  ";
  EXPECT_EQ(read_api_key(access(true, framework)), "sk-from-tool-1234567890");
  framework->fail_find = true;
  EXPECT_EQ(read_api_key(access(true, framework)), "sk-from-tool-1234567890");
  EXPECT_EQ(framework->calls.size(), 3u);
  EXPECT_EQ(framework->calls.front(), "find sonavel-openai tester");
}

TEST_F(ApiKeyTest, NothingIsReadOrWrittenOffMacos) {
  security.set_stored("sk-from-tool-1234567890");
  EXPECT_EQ(read_api_key(access(false)), std::nullopt);
  try {
    write_api_key(kSentinel, access(false));
    ADD_FAILURE() << "write succeeded off macOS";
  } catch (const MissingAPIKey& error) {
    EXPECT_STREQ(error.what(), "Keychain storage is only available on macOS.");
  }
  EXPECT_EQ(security.argv_log(), "");
}

TEST_F(ApiKeyTest, WriteHandsTheSecretOnStandardInputOnly) {
  ::testing::internal::CaptureStderr();
  write_api_key(std::string("  ") + kSentinel + "\n", access(true));
  std::string stderr_text = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(security.argv_log(), "-i\n");
  EXPECT_EQ(security.stdin_log(), std::string("add-generic-password -U -a \"tester\" -s ") +
                                      "\"sonavel-openai\" -l \"Sonavel\" -w \"" + kSentinel +
                                      "\"\n");
  EXPECT_EQ(security.stored(), kSentinel);
  EXPECT_EQ(stderr_text.find(kSentinel), std::string::npos);
}

TEST_F(ApiKeyTest, WriteFailures) {
  EXPECT_THROW(
      {
        try {
          write_api_key(" \t", access(true));
        } catch (const KeychainError& error) {
          EXPECT_STREQ(error.what(), "Secret is empty");
          throw;
        }
      },
      KeychainError);

  auto framework = std::make_shared<FakeFramework>();
  framework->fail_write = true;
  security.fail_writes("security: SecKeychainItemCreateFromContent: denied");
  try {
    write_api_key(kSentinel, access(true, framework));
    ADD_FAILURE() << "write succeeded";
  } catch (const KeychainError& error) {
    EXPECT_STREQ(error.what(), "Could not save the secret in Keychain");
  }
  EXPECT_EQ(framework->calls.size(), 1u);
  EXPECT_EQ(security.argv_log(), "-i\n");  // the tool was the fallback
  EXPECT_EQ(security.argv_log().find(kSentinel), std::string::npos);
}

TEST_F(ApiKeyTest, FrameworkWriteSuccessSkipsTheTool) {
  auto framework = std::make_shared<FakeFramework>();
  write_api_key(kSentinel, access(true, framework));
  EXPECT_EQ(framework->item, kSentinel);
  EXPECT_EQ(framework->calls, std::vector<std::string>{"write sonavel-openai tester Sonavel"});
  EXPECT_EQ(security.argv_log(), "");
}

TEST_F(ApiKeyTest, ResolveOrder) {
  int prompts = 0;
  int explanations = 0;
  auto prompt_with = [&prompts](std::optional<std::string> answer) {
    return [&prompts, answer] {
      ++prompts;
      return answer;
    };
  };
  ResolveApiKeyOptions options;
  options.explain_keychain = [&explanations] { ++explanations; };

  {
    ScopedEnv env("OPENAI_API_KEY", "  sk-env-key-1234567890  ");
    security.set_stored("sk-stored-1234567890");
    EXPECT_EQ(resolve_api_key(options, access(true)), "sk-env-key-1234567890");
  }
  {
    ScopedEnv env("OPENAI_API_KEY", "   ");  // blanks count as unset
    EXPECT_EQ(resolve_api_key(options, access(true)), "sk-stored-1234567890");
  }
  security.set_stored(std::nullopt);

  options.prompt = prompt_with("  sk-typed-key-1234567890 ");
  EXPECT_EQ(resolve_api_key(options, access(true)), "sk-typed-key-1234567890");
  EXPECT_EQ(security.stored(), "sk-typed-key-1234567890");
  EXPECT_EQ(explanations, 1);

  // A failed store still returns the key for this run.
  security.set_stored(std::nullopt);
  security.fail_writes("denied");
  EXPECT_EQ(resolve_api_key(options, access(true)), "sk-typed-key-1234567890");
  EXPECT_EQ(prompts, 2);
}

TEST_F(ApiKeyTest, ResolveRaisesMissingKey) {
  int prompts = 0;
  struct Case {
    bool allow_prompt;
    std::optional<std::string> no_prompt_env;
    std::optional<std::string> answer;
    int prompts_after;
  };
  const Case cases[] = {
      {false, std::nullopt, "sk-typed-key-1234567890", 0},
      {true, " YeS ", "sk-typed-key-1234567890", 0},
      {true, "TRUE", "sk-typed-key-1234567890", 0},
      {true, "1", "sk-typed-key-1234567890", 0},
      {true, "0", "   ", 1},
      {true, std::nullopt, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    ScopedEnv env("BRIMBLE_DICTATION_NO_PROMPT", c.no_prompt_env);
    ResolveApiKeyOptions options;
    options.allow_prompt = c.allow_prompt;
    options.prompt = [&prompts, &c] {
      ++prompts;
      return c.answer;
    };
    try {
      resolve_api_key(options, access(true));
      ADD_FAILURE() << "resolved a key";
    } catch (const MissingAPIKey& error) {
      EXPECT_EQ(std::string(error.what()),
                "Sonavel needs an OpenAI API key. Create one here: " + key_guide_url());
      EXPECT_STREQ(error.kind(), "MissingAPIKey");
    }
    EXPECT_EQ(prompts, c.prompts_after);
  }
  EXPECT_EQ(security.stored(), std::nullopt);
}

TEST_F(ApiKeyTest, DescribeSourceNeverShowsTheKey) {
  security.set_stored(kSentinel);
  {
    ScopedEnv env("OPENAI_API_KEY", kSentinel);
    EXPECT_EQ(describe_api_key_source(access(true)), "configured (environment, value hidden)");
  }
  EXPECT_EQ(describe_api_key_source(access(true)), "configured (Keychain, value hidden)");
  EXPECT_EQ(describe_api_key_source(access(false)), "not set \u2014 " + key_guide_url());
  security.set_stored(std::nullopt);
  EXPECT_EQ(describe_api_key_source(access(true)), "not set \u2014 " + key_guide_url());
}

// Off macOS with a system store: the store is read and written, the Keychain never.
TEST_F(ApiKeyTest, OffMacosTheSecretStoreHoldsTheKey) {
  auto store = std::make_shared<test_support::FakeSecretStore>();
  KeyStoreAccess linux_access = access(false);
  linux_access.label = "Sonavel API key";
  linux_access.secret_store = store;
  ResolveApiKeyOptions options;
  options.allow_prompt = false;

  EXPECT_EQ(describe_key_store(linux_access).state, KeyStoreState::absent);
  EXPECT_EQ(describe_key_store(access(false)).state, KeyStoreState::unsupported);
  write_api_key(std::string(" ") + kSentinel + "\n", linux_access);
  EXPECT_EQ(store->item, kSentinel);
  EXPECT_EQ(resolve_api_key(options, linux_access), kSentinel);
  EXPECT_EQ(describe_api_key_source(linux_access), "configured (Secret Service, value hidden)");
  EXPECT_EQ(store->calls.front(), "lookup sonavel-openai tester");
  EXPECT_EQ(store->calls.at(1), "store sonavel-openai tester Sonavel API key");

  store->item = " \t ";  // blanks are no key
  EXPECT_EQ(read_api_key(linux_access), std::nullopt);
  EXPECT_EQ(describe_api_key_source(linux_access), "not set \u2014 " + key_guide_url());
  EXPECT_EQ(security.argv_log(), "");
}

TEST_F(ApiKeyTest, OffMacosAStoreFailureIsTheStoresOwnMessage) {
  auto store = std::make_shared<test_support::FakeSecretStore>();
  store->item = kSentinel;
  store->failure = KeyStoreStatus{KeyStoreState::locked, ""};
  KeyStoreAccess linux_access = access(false);
  linux_access.secret_store = store;
  try {
    write_api_key(kSentinel, linux_access);
    ADD_FAILURE() << "write into a locked store succeeded";
  } catch (const KeyStoreError& error) {
    EXPECT_EQ(error.status().state, KeyStoreState::locked);
    EXPECT_EQ(error.what(), key_store_card_text(error.status()));
    EXPECT_EQ(std::string(error.what()).find("Keychain"), std::string::npos);
  }
  EXPECT_EQ(read_api_key(linux_access), std::nullopt);
  // A prompt's key still serves the run when it cannot be stored.
  ResolveApiKeyOptions options;
  options.prompt = [] { return std::optional<std::string>("sk-typed-key-1234567890"); };
  EXPECT_EQ(resolve_api_key(options, linux_access), "sk-typed-key-1234567890");
}

TEST(LooksLikeApiKeyTest, PrefixAndLength) {
  const std::pair<const char*, bool> cases[] = {
      {"sk-0123456789abcdef", false},       // 19 characters
      {"sk-0123456789abcdefg", true},       // 20
      {"  sk-0123456789abcdefg \n", true},  // trimmed first
      {"SK-0123456789abcdefg", false},     {"pk-0123456789abcdefg", false}, {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_api_key(text), expected) << text;
}

TEST(KeychainAccountTest, UserVariableThenLoginName) {
  {
    testing::ScopedEnv user("USER", "someone");
    EXPECT_EQ(keychain_account(), "someone");
  }
  testing::ScopedEnv user("USER", "");
  EXPECT_FALSE(keychain_account().empty());
}

}  // namespace
}  // namespace sonavel
