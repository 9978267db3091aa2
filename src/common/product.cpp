/*
 * Builds the product's web addresses from an origin fixed at compile time, and lets an environment
 * variable replace the update feed.
 */
#include "common/product.h"

#include <cstdlib>

#include "common/strings.h"

#ifndef SONAVEL_SITE_ORIGIN
#error "SONAVEL_SITE_ORIGIN must be defined by the build"
#endif

namespace sonavel {

std::string_view site_origin() {
  return SONAVEL_SITE_ORIGIN;
}

const std::map<std::string, std::string, std::less<>> GUIDE_URLS = [] {
  std::map<std::string, std::string, std::less<>> urls;
  for (const auto& page : GUIDE_PATHS)
    urls.emplace(page.name, std::string(SONAVEL_SITE_ORIGIN) + std::string(page.path));
  return urls;
}();

std::string guide_url(std::string_view guide_name) {
  auto it = GUIDE_URLS.find(guide_name);
  // The "help" entry must stay in GUIDE_PATHS, since at() throws when the key is absent.
  return it != GUIDE_URLS.end() ? it->second : GUIDE_URLS.at("help");
}

std::string built_in_update_feed_url() {
  return std::string(site_origin()) + "/latest.json";
}

std::string update_feed_url() {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  const char* value = std::getenv(std::string(UPDATE_FEED_ENV).c_str());
  std::string feed = trim(value ? value : "");
  return feed.empty() ? built_in_update_feed_url() : feed;
}

}  // namespace sonavel
