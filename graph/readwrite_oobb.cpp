// The oriented-box block: "OOBB", then "BBBD" members (centre, half extents) until "BBTE".
#include <cstdlib>
#include <cstring>

#include "readwrite_graph.h"
#include "yfile.h"
#include "ylog.h"

namespace {

// Returns 0 for a foreign tag, 1 for a handled member and -1 when memory runs out.
int32_t box_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  if (memcmp(tag, "BBBD", 4) != 0) return 0;
  float** slot = static_cast<float**>(ctx);
  if (!*slot) *slot = static_cast<float*>(calloc(6, sizeof(float)));
  if (!*slot) return -1;
  float v[6];
  // Reading into a local keeps a failed read from half-filling the slot, which stays zeroed or
  // holds the previous BBBD's box.
  if (fileReadFloats(f, v, 6) == 0) memcpy(*slot, v, sizeof v);
  return 1;
}

}  // namespace

// A block without members leaves *slot null; otherwise the caller owns the calloc'd array.
int32_t oobb_read(PHYSFS_File* f, float** slot) {
  *slot = nullptr;
  char tag[4];
  fileReadTag(f, tag);
  if (memcmp(tag, "OOBB", 4) != 0) {
    YLOG("yolt", YLOG_ERROR, "readwrite_oobb", "oobb tag not OOBB (%c%c%c%c)\n", tag[0], tag[1],
         tag[2], tag[3]);
    return -1;
  }
  return fileReadTaggedList(f, "BBTE", box_member, slot);
}
