/*
 * Joins the site origin fixed at build time with fixed paths; a guide name that GUIDE_PAGES does
 * not list gets the address of its first page.
 */
#include "app/product.h"

#ifndef SONAVEL_SITE_ORIGIN
#error "SONAVEL_SITE_ORIGIN must be defined by the build"
#endif

namespace sonavel {

std::string_view site_origin() {
  return SONAVEL_SITE_ORIGIN;
}

std::string guide_url(std::string_view guide_name) {
  std::string_view path = GUIDE_PAGES.front().path;
  for (const auto& page : GUIDE_PAGES)
    if (page.name == guide_name) path = page.path;
  return std::string(site_origin()) + std::string(path);
}

std::string update_feed_url() {
  return std::string(site_origin()) + "/latest.json";
}

}  // namespace sonavel
