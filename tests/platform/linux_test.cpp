#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "app/check_report.h"
#include "app/platform.h"

namespace sonavel {
namespace {

// The real reports on this machine: whatever devices exist, they run, print their fixed
// lines and let no audio back-end chatter through to the terminal.
TEST(SystemReportsTest, RunHereQuietly) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Platform& platform = this_platform();
  int check_status = run_check(platform.check_environment(), std::cout);
  int list_status = list_devices(platform.audio_devices().get(), "", std::cout, std::cerr);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("macOS: not detected\nbuild: Sonavel 1.2.0", 0), 0u) << out;
  EXPECT_NE(out.find("\nPortAudio: 19."), std::string::npos) << out;
  EXPECT_NE(out.find("\nBoost.Beast: 1."), std::string::npos) << out;
  EXPECT_NE(out.find("\nTk: available (Tk 8.6"), std::string::npos) << out;
  EXPECT_NE(out.find("\noverlay: Tk\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nOPENAI_API_KEY: "), std::string::npos) << out;
  EXPECT_TRUE(check_status == 0 || check_status == 1);
  EXPECT_EQ(list_status, 0);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace sonavel
