// Fog volumes. Not available yet: nothing can make a fog volume, so this is never reached.
#include "fog.h"

#include "ylog.h"

void fog_free(fogstruct*) {
  YLOG("yolt", YLOG_UNREACHABLE, "fog", "fog_free: fog records are not available");
}
