// The built-in application's per-frame hook.
#include "ymainwork.h"

int mainwork_frame(double raw_us, double clamped_us) {
  (void)raw_us;
  (void)clamped_us;
  return 1;
}
