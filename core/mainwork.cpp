// The built-in application's per-frame hook.
#include "ymainwork.h"

#include "../render/gl_draw.h"
#include "yaudio.h"
#include "ylayer.h"
#include "ylogic.h"

int mainwork_frame(double raw_us, double clamped_us) {
  draw_set_lod_bias(logic_app_eye());
  if (!logic_run_frame()) return 0;
  layers_frame(static_cast<float>(raw_us * 0.000001), static_cast<float>(clamped_us * 0.000001));
  yolt_process_audio(raw_us * 0.000001);
  draw_end_frame();
  return 1;
}
