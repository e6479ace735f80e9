// The engine's video start-up in a W x H window on the display already chosen (also used by
// the benchmarks). The core is started once per process; flags, GL entry points and GL state
// are reset each time. Returns what gl_init_video returns.
#pragma once
#include <cstdint>

#include "gl_init.h"
#include "gl_state.h"
#include "ycore.h"
#include "yflags.h"

namespace ytest {

inline int open_engine_window(int32_t width, int32_t height) {
  static bool core = false;
  if (!core) {
    core = true;
    ycore_init(0, nullptr);
  }
  ycore_flags_reset();
  yengine_flags.width = width;
  yengine_flags.height = height;
  yengine_flags.windowed = 1;
  gl_init_reset();
  gl_state_reset();
  return gl_init_video();
}

}  // namespace ytest
