#pragma once
// Product identity: names, identifiers, version and the guide pages of the web site.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace sonavel {

inline constexpr std::string_view APP_NAME = "Sonavel";
inline constexpr std::string_view BUNDLE_ID = "com.quorvin.sonavel";
// Earlier product names and bundle identifiers, newest first.
inline constexpr std::array<std::string_view, 2> LEGACY_APP_NAMES = {"Halvex", "Brimble Dictation"};
inline constexpr std::array<std::string_view, 2> LEGACY_BUNDLE_IDS = {
    "com.quorvin.halvex", "com.quorvin.brimble-dictation"};
inline constexpr std::string_view KEYCHAIN_SERVICE = "sonavel-openai";

inline constexpr std::string_view PROGRAM_NAME = "brimble-dictate";
inline constexpr std::string_view VERSION = "1.2.0";

// Scheme and host of the product web site (a build setting).
std::string_view site_origin();

struct GuidePage {
  std::string_view name;
  std::string_view path;
};
// Paths of the guide pages on the product site.
inline constexpr std::array<GuidePage, 6> GUIDE_PATHS = {{
    {"help", "/docs"},
    {"install", "/docs/install"},
    {"key", "/docs/key"},
    {"fn", "/docs/fn"},
    {"microphone", "/docs/microphone"},
    {"accessibility", "/docs/accessibility"},
}};

// Guide name -> full address of its page.
extern const std::map<std::string, std::string, std::less<>> GUIDE_URLS;
// The full address of a guide page; the help page for an unknown name.
std::string guide_url(std::string_view guide_name);

struct HelpMenuGuide {
  std::string_view title;
  std::string_view guide_name;
};
inline constexpr std::array<HelpMenuGuide, 6> HELP_MENU_GUIDES = {{
    {"How to get an API key", "key"},
    {"How to enable Fn", "fn"},
    {"How to enable the microphone", "microphone"},
    {"How to enable Accessibility", "accessibility"},
    {"How to install", "install"},
    {"All guides", "help"},
}};

inline constexpr std::string_view UPDATE_FEED_ENV = "SONAVEL_UPDATE_FEED";
// The update feed: SONAVEL_UPDATE_FEED when set (not blank), else the built-in one.
std::string update_feed_url();
// The built-in update feed, `/latest.json` on the product site, whatever the environment
// says (the start-up check uses it).
std::string built_in_update_feed_url();

}  // namespace sonavel
