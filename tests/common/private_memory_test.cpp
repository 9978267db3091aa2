#include "common/private_memory.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

namespace sonavel {
namespace {

// In a child, so the test process keeps its own settings: afterwards no core file can be
// written (soft and hard limit 0) and the process is not dumpable.
TEST(PrivateMemoryDeathTest, NoCoreFileAndNotDumpable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        keep_memory_private();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        bool private_now =
            core.rlim_cur == 0 && core.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        std::exit(private_now ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sonavel
