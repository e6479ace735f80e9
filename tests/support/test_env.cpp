// The environment every test process starts from, unless the caller set it already: no
// real display or sound device, and a small llvmpipe thread pool.
#include <cstdlib>

namespace {
struct TestEnvironment {
  TestEnvironment() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("LP_NUM_THREADS", "2", 0);
  }
} test_environment;
}  // namespace
