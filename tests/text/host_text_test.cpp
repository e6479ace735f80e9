// The host's text start-up: when FreeType cannot start, the host ends its start-up with status
// -14 (242 to the parent) after one ERROR line, and runs no shutdown step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "xvfb.h"
#include "ymain.h"
#include "ytest_support.h"
#include "ytext.h"

namespace {

[[noreturn]] void start_with_freetype_failing() {
  char arg0[] = "pellicorn", w[] = "W=64", h[] = "H=48";
  char* argv[] = {arg0, w, h, nullptr};
  main_set_base_dir_override(YOLT_PROGRAM_DIR "/");
  ftsystem_fail_allocation(1);  // FreeType's library record
  const int status = main_startup(3, argv);
  ytest::pin_gl_driver();  // no shutdown runs: the driver's blocks stay attributable
  exit(status);
}

TEST(HostTextDeathTest, TextStartFailureEndsWithMinusFourteen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ytest::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  x.use();
  ytest::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  EXPECT_EXIT(start_with_freetype_failing(), ::testing::ExitedWithCode(242),
      ::testing::AllOf(
          ::testing::ContainsRegex(
              "ERROR:app:main:[0-9]+:Could not initialize ytext text subsystem\\. :\\(\n"),
          ::testing::Not(::testing::HasSubstr("There was a problem")),
          ::testing::Not(::testing::HasSubstr("Shutting down"))));
}

}  // namespace
