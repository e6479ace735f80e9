// The environment every test process starts from, unless the caller set it already: no
// real display or sound device, a small llvmpipe thread pool, and no HTTP proxy.
#include <cstdlib>

namespace {
struct TestEnvironment {
  TestEnvironment() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    // Loopback fetches never go through a proxy the caller may have configured.
    setenv("no_proxy", "*", 1);
  }
} test_environment;
}  // namespace
