// Version rules, allowed addresses, the feed's messages, and the feed, cache and downloads
// against a local HTTPS server.
#include "distribution/updates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/product.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::ScriptedResponse;
using testing::TempDir;

// A key is the list of numeric parts, two to four of them, after trimming spaces and one leading
// v. It is not padded, so 1.2 gives {1, 2} and the comparison has to treat a missing part as 0,
// which makes 1.2 and 1.2.0 equal.
TEST(VersionRules, KeysAndComparison) {
  EXPECT_EQ(version_key(" v1.2 "), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(version_key("1.2.3.4"), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Among these, 1 has too few parts and 1.2.0.0.1 too many, signs and inner spaces are refused,
  // and the long number in the last entry exceeds the 64-bit maximum of 18446744073709551615, so
  // it must be rejected rather than wrap.
  for (const char* bad : {"1", "1.2.0.0.1", "1..2", "1.2.", ".1.2", "1.2a", "v", "", "1.-2",
                          "vv1.2", "1 .2", "99999999999999999999.1"})
    EXPECT_FALSE(version_key(bad)) << bad;
  EXPECT_FALSE(is_newer_version("v1.2", "1.2.0"));
  EXPECT_FALSE(is_newer_version("1.2.0", "v1.2"));
  // Parts compare as numbers: 10 is above 9, though as text 1.10 would sort before 1.9.
  EXPECT_TRUE(is_newer_version("1.10", "1.9"));
  EXPECT_TRUE(is_newer_version("1.2.0.1", "1.2"));
  EXPECT_FALSE(is_newer_version("1.9", "1.10"));
  EXPECT_FALSE(is_newer_version("banana", "1.0"));
}

TEST(AllowedDownloadUrl, EveryRule) {
  // Each prefix ends in a slash. Without it, a longer host name that merely begins with the
  // allowed one would match too.
  const std::vector<std::string> prefixes = {"https://downloads.example/sonavel/",
                                             "https://sonavel.example/"};
  // The .dmg ending is tested on the decoded path, ignoring case, query and fragment: %2E counts
  // as a dot, but a name found only in the query does not help. Climbing parts are refused even
  // when encoded, as are a user name in the address and the http and ftp schemes.
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://downloads.example/sonavel/Sonavel-1.3.dmg", true},
      {"https://sonavel.example/Sonavel.DMG", true},
      {"https://sonavel.example/Sonavel%2Edmg", true},
      {"https://sonavel.example/Sonavel%2edmg?x=1#frag", true},
      {"https://sonavel.example/Sonavel.dmg.zip", false},
      {"https://sonavel.example/file?name=a.dmg", false},
      {"http://sonavel.example/Sonavel.dmg", false},
      {"ftp://sonavel.example/Sonavel.dmg", false},
      {"https://user@sonavel.example/Sonavel.dmg", false},
      {"https://user:pw@sonavel.example/Sonavel.dmg", false},
      {"https://sonavel.example/a/../Sonavel.dmg", false},
      {"https://sonavel.example/a/%2e%2e/Sonavel.dmg", false},
      {"https://sonavel.example..evil/Sonavel.dmg", false},
      {"https://downloads.example/other/Sonavel.dmg", false},
      {"https://sonavel.example.evil.test/Sonavel.dmg", false},
      {"not a url.dmg", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_allowed_download_url(c.url, prefixes), c.allowed) << c.url;
}

TEST(ParseLatestPayload, EachMessageInOrder) {
  const std::vector<std::string> prefixes = {"https://sonavel.example/"};
  const std::string good_url = "https://sonavel.example/Sonavel.dmg";
  using nlohmann::ordered_json;
  // Starts from a valid payload and applies the changes: null removes a key, another value
  // replaces it. A row built this way differs from a good feed only by what it names.
  auto feed = [&](ordered_json changes) {
    ordered_json payload = {{"version", "1.3"}, {"url", good_url}, {"minimum_version", "1.0"}};
    for (auto& [key, value] : changes.items()) {
      if (value.is_null())
        payload.erase(key);
      else
        payload[key] = value;
    }
    return payload;
  };
  // Rows with two faults fix the order: a missing version is reported before an empty URL, and a
  // bad version before a bad minimum. The minimum written as 1 with spaces is trimmed first, then
  // refused for having a single part.
  struct Case {
    ordered_json payload;
    const char* message;
  } cases[] = {
      {ordered_json::array(), "Update feed was not an object."},
      {feed({{"version", nullptr}}), "Update feed is missing a version."},
      {feed({{"version", "  "}}), "Update feed is missing a version."},
      {feed({{"version", 13}}), "Update feed is missing a version."},
      {feed({{"version", nullptr}, {"url", ""}}), "Update feed is missing a version."},
      {feed({{"url", " "}}), "Update feed is missing a download URL."},
      {feed({{"minimum_version", nullptr}}), "Update feed is missing a minimum version."},
      {feed({{"version", "1.3.0.0.1"}, {"minimum_version", "x"}}),
       "Unsupported version: 1.3.0.0.1"},
      {feed({{"minimum_version", " 1 "}}), "Unsupported version: 1"},
      {feed({{"minimum_version", "1.4"}}), "Update feed minimum is newer than its latest release."},
      {feed({{"url", "https://elsewhere.example/Sonavel.dmg"}}),
       "Update feed pointed at an unexpected file."},
  };
  for (const Case& c : cases) {
    try {
      parse_latest_payload(c.payload, prefixes);
      ADD_FAILURE() << "accepted " << c.payload.dump();
    } catch (const UpdateError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.payload.dump();
    }
  }
  // Spaces are trimmed but the v stays in the stored version. A minimum equal to the version
  // passes, and an unknown key is ignored.
  LatestRelease release = parse_latest_payload(
      feed({{"version", " v1.3 "}, {"minimum_version", "1.3"}, {"extra", true}}), prefixes);
  EXPECT_EQ(release, (LatestRelease{"v1.3", good_url, "1.3"}));
}

TEST(UpdateTitles, MenuTitles) {
  // Work in progress outranks a known release: the third argument is true here and in the next
  // line, yet it shows only once the first two are false.
  EXPECT_EQ(update_menu_title(true, false, true), "Checking…");
  EXPECT_EQ(update_menu_title(false, true, true), "Downloading…");
  EXPECT_EQ(update_menu_title(false, false, true), "Update Available…");
  EXPECT_EQ(update_menu_title(false, false, false), "Check for Updates…");
}

TEST(UpdateFeedAddress, EnvironmentOverridesAllButTheBuiltInOne) {
  {
    // Spaces around the address are dropped. The block ends this override before the blank one
    // below begins.
    testing::ScopedEnv env("SONAVEL_UPDATE_FEED", "  https://127.0.0.1:9/feed.json ");
    EXPECT_EQ(update_feed_url(), "https://127.0.0.1:9/feed.json");
    EXPECT_EQ(built_in_update_feed_url(), std::string(site_origin()) + "/latest.json");
  }
  testing::ScopedEnv blank("SONAVEL_UPDATE_FEED", "  ");
  EXPECT_EQ(update_feed_url(), built_in_update_feed_url());
}

// A transport that hands over an endless body in pieces and counts what the sink took.
class EndlessTransport final : public HttpTransport {
 public:
  HttpGetOutcome get(const HttpGetRequest& request, HttpBodySink& sink,
                     const std::function<bool()>&) override {
    requested = request;
    HttpGetOutcome outcome;
    if (!sink.on_response(200, std::nullopt)) return {true, {}, false};
    const std::string piece(4096, ' ');
    // The bound keeps a reader that ignores the limit from looping for ever: it would end after
    // 409,600,000 bytes and fail the test.
    for (int i = 0; i < 100000; ++i) {
      // Counted before the sink decides, so the piece it refuses is included.
      ++pieces;
      if (!sink.on_body(piece)) return {true, {}, false};
    }
    return outcome;
  }
  HttpGetRequest requested;
  int pieces = 0;
};

TEST(FeedLimit, ReadingStopsOnceTheBodyPassesTheLimit) {
  auto transport = std::make_shared<EndlessTransport>();
  UpdateService updates(UpdateSettings{transport, {}, "1.2.0"});
  try {
    updates.fetch_latest("https://feed.example/latest.json");
    ADD_FAILURE() << "an endless feed was accepted";
  } catch (const UpdateError& error) {
    EXPECT_STREQ(error.what(), "Update feed was too large.");
  }
  EXPECT_EQ(transport->pieces, 3);  // 12288 bytes: the first piece past 8192
  EXPECT_EQ(transport->requested.timeout_seconds, 6.0);
}

// A feed answer whose release lives on the test server.
std::string feed_json(const HttpsTestServer& server, const std::string& version,
                      const std::string& minimum = "1.0") {
  // The text must end with the closing brace, because the size test inserts its padding just
  // before the last character. Nothing is escaped, so the arguments must be free of quotes and
  // backslashes.
  return R"({"version": ")" + version + R"(", "url": ")" + server.url("/dl/Sonavel.dmg") +
         R"(", "minimum_version": ")" + minimum + R"("})";
}

// Each service() call builds a fresh UpdateService, so a later call sees an earlier one's result
// through the files in data_.
class UpdateServiceTest : public ::testing::Test {
 protected:
  UpdateService service(UpdateLimits limits = {}) {
    return UpdateService(UpdateSettings{nullptr, data_.path(), "1.2.0",
                                        std::vector<std::string>{server_.url("/dl/")}, limits});
  }
  // Only UpdateError is caught; another exception escapes and fails the test. The marker text at
  // the end lets a test require some error without fixing its wording.
  std::string message_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const UpdateError& error) {
      return error.what();
    }
    return "(no error)";
  }
  // Files left in the data folder.
  std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  HttpsTestServer server_;
  TempDir data_;
};

TEST_F(UpdateServiceTest, NewerSameAndOlderFeedsWithTheirHeaders) {
  // Answers are served in the order scripted. Against 1.2.0, 1.3 is newer, v1.2 is the same
  // version and 1.1 is older, so only the first check yields a release.
  server_.script({200, feed_json(server_, "1.3")});
  server_.script({200, feed_json(server_, "v1.2")});
  server_.script({200, feed_json(server_, "1.1")});
  UpdateService updates = service();
  auto newer = updates.check_for_update(server_.url("/latest.json"));
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->version, "1.3");
  EXPECT_FALSE(updates.check_for_update(server_.url("/latest.json")));
  EXPECT_FALSE(updates.check_for_update(server_.url("/latest.json")));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/latest.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Sonavel/1.2.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(UpdateServiceTest, FeedFailuresGiveTheirMessages) {
  std::string exact = feed_json(server_, "1.3");
  // Pads with spaces between the last value and the closing brace, where JSON allows them, so the
  // feed stays valid at exactly 8192 bytes. It must be shorter than that beforehand, or the
  // unsigned subtraction would wrap.
  exact.insert(exact.size() - 1, std::string(8192 - exact.size(), ' '));
  ASSERT_EQ(exact.size(), 8192u);
  // One byte over, 8193, is refused. The bytes ff and fe are not valid UTF-8 and count as bad
  // JSON. In the row without a minimum the URL is bad too, but the missing field is reported
  // first.
  struct Case {
    ScriptedResponse response;
    std::string message;
  } cases[] = {
      {{200, exact + " "}, "Update feed was too large."},
      {{200, "{\"version\": "}, "Update feed was not JSON."},
      {{200, "\xff\xfe{}"}, "Update feed was not JSON."},
      {{404, "missing"}, "Update feed returned 404."},
      {{500, ""}, "Update feed returned 500."},
      {{200, "[1]"}, "Update feed was not an object."},
      {{200, R"({"version": "1.3", "url": "x"})"}, "Update feed is missing a minimum version."},
      {{200, R"({"version": "", "url": "x", "minimum_version": "1.0"})"},
       "Update feed is missing a version."},
      {{200, feed_json(server_, "1.3-beta")}, "Unsupported version: 1.3-beta"},
      {{302, "", "text/plain", {}, {{"Location", "https://localhost:1/latest.json"}}},
       "Update feed was redirected to another site."},
  };
  // One service takes all the failures and then succeeds on the feed of exactly 8192 bytes, so an
  // error must leave nothing behind that spoils the next fetch.
  UpdateService updates = service();
  for (const Case& c : cases) {
    server_.script(c.response);
    EXPECT_EQ(message_of([&] { updates.fetch_latest(server_.url("/latest.json")); }), c.message)
        << c.response.body.substr(0, 60);
  }
  server_.script({200, exact});
  EXPECT_EQ(updates.fetch_latest(server_.url("/latest.json")).version, "1.3");
}

TEST_F(UpdateServiceTest, RedirectWithinTheSiteIsFollowed) {
  server_.script({301, "", "text/plain", {}, {{"Location", "/moved/latest.json"}}});
  server_.script({200, feed_json(server_, "1.3")});
  EXPECT_EQ(service().fetch_latest(server_.url("/latest.json")).version, "1.3");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/moved/latest.json");
}

TEST_F(UpdateServiceTest, SlowFeedTimesOutAndPlainHttpOnlyReachesThisComputer) {
  UpdateLimits quick;
  quick.feed_timeout_seconds = 0.3;
  // The answer comes after 3 s, ten times the 0.3 s allowed. The search text leaves out the first
  // letter, so either case of it matches.
  server_.script({200, feed_json(server_, "1.3"), "application/json", std::chrono::seconds(3)});
  EXPECT_NE(message_of([&] {
              service(quick).fetch_latest(server_.url("/latest.json"));
            }).find("imed out"),
            std::string::npos);
  EXPECT_EQ(message_of([&] { service().fetch_latest("http://example.invalid/latest.json"); }),
            "Only https:// addresses are used for updates.");
}

TEST_F(UpdateServiceTest, EnvironmentFeedIsUsedWithoutAnAddress) {
  testing::ScopedEnv env("SONAVEL_UPDATE_FEED", server_.url("/env.json"));
  server_.script({200, feed_json(server_, "1.4")});
  EXPECT_EQ(service().fetch_latest().version, "1.4");
  EXPECT_EQ(server_.requests().at(0).target, "/env.json");
}

TEST_F(UpdateServiceTest, RequiredUpdateIsCachedAndStillRefusesWithTheServerDown) {
  server_.script({200, feed_json(server_, "1.3", "1.3")});
  auto required = service().check_required_update(server_.url("/latest.json"));
  ASSERT_TRUE(required);
  EXPECT_EQ(required->minimum_version, "1.3");
  // Pins the file byte for byte: two-space indentation, key order and the final line break. The
  // listing below also shows that no temporary file remains.
  EXPECT_EQ(testing::read_file(data_ / "update-policy.json"),
            "{\n  \"version\": \"1.3\",\n  \"url\": \"" + server_.url("/dl/Sonavel.dmg") +
                "\",\n  \"minimum_version\": \"1.3\"\n}\n");
  EXPECT_EQ(data_files(), std::vector<std::string>{"update-policy.json"});

  // Nothing listens on port 1: the cache decides.
  auto offline = service().check_required_update("https://127.0.0.1:1/latest.json");
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->version, "1.3");

  // A good answer with a lower minimum replaces the cache and lets this copy run.
  server_.script({200, feed_json(server_, "1.3", "1.0")});
  // 1.2.0 meets the minimum 1.0. Had the old cache survived, the offline call after this one would
  // still return a release.
  EXPECT_FALSE(service().check_required_update(server_.url("/latest.json")));
  EXPECT_FALSE(service().check_required_update("https://127.0.0.1:1/latest.json"));
}

TEST_F(UpdateServiceTest, WithoutNetworkOrAUsableCacheTheProgramRuns) {
  EXPECT_FALSE(service().check_required_update("https://127.0.0.1:1/latest.json"));
  // The feed cannot be reached, so the cache alone decides. The last text is well-formed and its
  // minimum would refuse 1.2.0, but its address is outside the allowed prefix, so the whole entry
  // is disregarded.
  for (const char* cache : {"not json", "[]", R"({"version": "1.3", "url": "https://x/a.dmg",
      "minimum_version": "1.3"})"}) {
    testing::write_file(data_ / "update-policy.json", cache);
    EXPECT_FALSE(service().check_required_update("https://127.0.0.1:1/latest.json")) << cache;
  }
}

TEST_F(UpdateServiceTest, DownloadStreamsToADiskImageInTheDataFolder) {
  std::string body(300000, 'x');
  // Marks one position, so pieces written in the wrong order could show, which a body of equal
  // bytes would hide.
  body[12345] = 'y';
  server_.script({200, body, "application/octet-stream"});
  fs::path file = service().download_release({"1.3", server_.url("/dl/Sonavel.dmg"), "1.0"});
  EXPECT_EQ(file.parent_path(), data_.path());
  EXPECT_TRUE(file.filename().string().starts_with("Sonavel "));
  EXPECT_EQ(file.extension(), ".dmg");
  EXPECT_EQ(testing::read_file(file), body);
  EXPECT_EQ(server_.requests().at(0).header("User-Agent"), "Sonavel/1.2.0");
}

TEST_F(UpdateServiceTest, FailedDownloadsLeaveNoFile) {
  UpdateLimits small;
  small.download_max_bytes = 100000;
  const std::string big(250000, 'z');
  struct Case {
    ScriptedResponse response;
    std::string message;
  } cases[] = {
      // Declared too large: stops before reading.
      {{200, big, "application/octet-stream"}, "Update file is too large."},
      // No declared length: stops once the total passes the limit.
      {{200, big, "application/octet-stream", {}, {}, true}, "Update file is too large."},
      {{404, "gone"}, "Download returned 404."},
      {{302, "", "text/plain", {}, {{"Location", "https://localhost:1/dl/Other.dmg"}}},
       "That update is not from Sonavel."},
      {{302, "", "text/plain", {}, {{"Location", "/elsewhere/Sonavel.dmg"}}},
       "That update is not from Sonavel."},
  };
  // Each case should cost exactly one request; following a refused redirect within the server
  // would push its count above this one.
  size_t expected_requests = 0;
  for (const Case& c : cases) {
    server_.script(c.response);
    ++expected_requests;
    EXPECT_EQ(message_of([&] {
                service(small).download_release({"1.3", server_.url("/dl/Sonavel.dmg"), "1.0"});
              }),
              c.message);
    EXPECT_TRUE(data_files().empty());
  }
  // A refused redirect is never requested.
  EXPECT_EQ(server_.requests().size(), expected_requests);

  // Interrupted half-way: an error, and the partial file is gone.
  ScriptedResponse cut{200, big, "application/octet-stream"};
  // The server breaks off after 120000 of 250000 bytes. The default limits apply here, so the size
  // rule cannot be what fails.
  cut.cut_after = 120000;
  server_.script(cut);
  EXPECT_NE(message_of([&] {
              service().download_release({"1.3", server_.url("/dl/Sonavel.dmg"), "1.0"});
            }),
            "(no error)");
  EXPECT_TRUE(data_files().empty());

  // Not an allowed address: nothing is requested at all.
  EXPECT_EQ(message_of([&] {
              service().download_release({"1.3", "https://elsewhere.example/Sonavel.dmg", "1.0"});
            }),
            "That update is not from Sonavel.");
  EXPECT_EQ(server_.requests().size(), expected_requests + 1);
}

TEST_F(UpdateServiceTest, RedirectToAnAllowedAddressIsFollowed) {
  // The new address still lies under /dl/ and ends in .dmg, so it passes the same check as the
  // first, unlike the refused move to /elsewhere/ above.
  server_.script({302, "", "text/plain", {}, {{"Location", "/dl/v1.3/Sonavel.dmg"}}});
  server_.script({200, "image", "application/octet-stream"});
  fs::path file = service().download_release({"1.3", server_.url("/dl/Sonavel.dmg"), "1.0"});
  EXPECT_EQ(testing::read_file(file), "image");
  EXPECT_EQ(server_.requests().at(1).target, "/dl/v1.3/Sonavel.dmg");
}

// The opener (and the browser it starts) gets our environment without the API key.
TEST(SystemOpenCommand, TheOpenerNeverSeesTheKey) {
  testing::TempDir dir;
  const fs::path opener = dir / "opener", seen = dir / "environment";
  // The script plays the opener and writes down the environment it was given. The quotes around
  // the path keep a folder name with spaces in one piece.
  testing::write_file(opener, "#!/bin/sh\nenv > '" + seen.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  testing::ScopedEnv key("OPENAI_API_KEY", "sk-test-0123456789abcdefghij");
  // Shows that the environment is passed on: without this marker, an empty one would satisfy the
  // checks for the key as well.
  testing::ScopedEnv marker("SONAVEL_TEST_MARKER", "kept");
  OpenCommandResult result = system_open_command()({opener.string(), "https://sonavel.example/"});
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.exit_status, 0);
  std::string environment = testing::read_file(seen);
  EXPECT_NE(environment.find("SONAVEL_TEST_MARKER=kept"), std::string::npos);
  EXPECT_EQ(environment.find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(environment.find("sk-test-0123456789"), std::string::npos);
}

TEST(OpenUpdateDownload, OpensTheCheckedAddressWithTheDesktopOpener) {
  const std::vector<std::string> prefixes = {"https://sonavel.example/"};
  std::vector<std::vector<std::string>> calls;
  // Captured by reference, so changing answer in the loop below changes what the next call of open
  // reports.
  OpenCommandResult answer{true, 0, "", "", ""};
  OpenCommand open = [&](const std::vector<std::string>& argv) {
    calls.push_back(argv);
    return answer;
  };
  LatestRelease release{"1.3", "https://sonavel.example/Sonavel.dmg", "1.0"};
  open_update_download(release, "xdg-open", open, prefixes);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", release.url}));

  // The message comes from the first source that has text: the start error when nothing was
  // started, otherwise the fourth field, then the third, both trimmed, and last a fixed sentence.
  // In the second row the fourth field, no browser, wins over out.
  struct Case {
    OpenCommandResult result;
    std::string message;
  } cases[] = {
      {{false, -1, "", "", "No such file or directory"}, "No such file or directory"},
      {{true, 4, "out", " no browser \n", ""}, "no browser"},
      {{true, 3, " out ", "", ""}, "out"},
      {{true, 1, "", "", ""}, "Could not open the update download."},
  };
  for (const Case& c : cases) {
    answer = c.result;
    try {
      open_update_download(release, "xdg-open", open, prefixes);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const UpdateError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  calls.clear();
  // The address is checked against the prefixes before open is called, hence the empty call list.
  EXPECT_THROW(open_update_download({"1.3", "https://evil.example/Sonavel.dmg", "1.0"}, "xdg-open",
                                    open, prefixes),
               UpdateError);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace sonavel
