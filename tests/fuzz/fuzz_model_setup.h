// One-time set-up of the model-file fuzz targets: a quiet log sink that still formats every
// line, the texture cache without GL and the material table.
#pragma once
#include "ylog.h"
#include "ymaterial.h"
#include "ytexture.h"

namespace fuzz_model {

inline int quiet_sink(const YLogRecord*) { return 0; }

inline void start_once() {
  static const bool ready = [] {
    ylog_add_sink(quiet_sink);
    ylog_set_mask(~0);
    texture_init(8000000);
    material_build(1, 1);
    return true;
  }();
  (void)ready;
}

}  // namespace fuzz_model
