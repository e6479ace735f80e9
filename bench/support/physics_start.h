// The core and the physics driver, started once per benchmark program.
#pragma once
#include "physicsworld.h"
#include "ycore.h"

namespace yolt_bench {

inline void ensure_physics() {
  static bool started = false;
  if (!started) {
    started = true;
    ycore_init(0, nullptr);
    physics_init();
  }
}

}  // namespace yolt_bench
