// The built-in application's per-frame hook.
#include "ymainwork.h"

#include "../render/gl_draw.h"
#include "yaudio.h"
#include "ylayer.h"
#include "ylogic.h"
#include "ynet.h"

#include <climits>

// After a tick wrap the raw time lies far outside int, where an unchecked conversion is
// undefined.
int mainwork_saturated_ms(double raw_us) {
  const double ms = raw_us * 0.001;
  if (!(ms == ms)) return 0;
  if (ms <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(ms);
}

int mainwork_frame(double raw_us, double clamped_us) {
  draw_set_lod_bias(logic_app_eye());
  if (!logic_run_frame()) return 0;
  layers_frame(static_cast<float>(raw_us * 0.000001), static_cast<float>(clamped_us * 0.000001));
  yolt_process_audio(raw_us * 0.000001);
  ynet_poll(mainwork_saturated_ms(raw_us));
  draw_end_frame();
  return 1;
}
