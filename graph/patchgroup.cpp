// Patch groups. Not available yet: nothing can make a patch group, so this is never reached.
#include "patchgroup.h"

#include "ylog.h"

void patchgroup_free(patchgroup*) {
  YLOG("yolt", YLOG_UNREACHABLE, "patchgroup", "patchgroup_free: patch groups are not available");
}
