#pragma once
// A release the update feed announces.
#include <string>

namespace sonavel {

struct LatestRelease {
  std::string version;
  std::string url;  // the release's disk image
  std::string minimum_version = "0.0";
  std::string linux_url = {};  // the release’s Linux download, when the feed names one
  friend bool operator==(const LatestRelease&, const LatestRelease&) = default;
};

}  // namespace sonavel
