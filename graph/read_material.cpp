// The material block: "MATR" "MANU", the kind byte, then "MATS" members until "MATE". Texture
// names only name the slots; nothing is loaded here.
#include <cstdlib>
#include <cstring>

#include "readwrite_graph.h"
#include "yfile.h"
#include "ylog.h"
#include "ymaterial.h"

namespace {

int32_t material_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  if (memcmp(tag, "MATS", 4) != 0) return 0;
  YMaterialSet* set = static_cast<YMaterialSet*>(ctx);
  uint8_t n;
  if (fileRead(f, &n, 1) != 1) return -1;  // (fileReadByte's -1 is also the byte 255)
  // A kind without a row has no slots to name; a count other than the row's fails at once.
  const YMaterial* row = material_row(set->kind);
  if (!row || n != row->texture_count || n > MATERIAL_SLOTS) return -1;
  for (int i = 0; i < n; ++i) {
    char* name = nullptr;
    if (fileReadString(f, &name) != 0) {
      free(name);
      return -1;
    }
    // Releases the slot's reference (the grey one of a fresh set) before naming it.
    texref_set_name(&set->textures[i], name);
    free(name);
  }
  return 1;
}

}  // namespace

int32_t materialset_read(PHYSFS_File* f, YMaterialSet* set) {
  if (fileExpectTag(f, "MATR") != 0) {
    YLOG("yolt", YLOG_ERROR, "read_material", "material tag not MATR\n");
    return -1;
  }
  if (fileExpectTag(f, "MANU") != 0) return -1;
  uint8_t kind;
  fileReadByte(f, &kind);
  set->kind = kind;
  return fileReadTaggedList(f, "MATE", material_member, set);
}
