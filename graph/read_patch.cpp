// Patch blocks (members until "PATE"), their material sub-block ("PMCO", a material block,
// members until "PMTE") and patch-group blocks ("PGNP" count and patches until "PGTE").
// needs patch_alloc, patch_init, patch_release and struct patchstruct: the members are read
// here exactly as the readers will store them, and dropped.
#include "read_patch.h"

#include <cstring>

#include "readwrite_graph.h"
#include "yfile.h"
#include "ymaterial.h"

namespace {

constexpr int kPoints = 9;

bool consume(PHYSFS_File* f, size_t bytes) {
  unsigned char buf[kPoints * 3 * 4];
  return fileRead(f, buf, bytes) == static_cast<PHYSFS_sint64>(bytes);
}

// Floats per control point of each slot member.
int slot_member_floats(const char tag[4]) {
  static const struct {
    const char* tag;
    int floats;
  } members[] = {{"PMD1", 2}, {"PMD2", 2}, {"PMR1", 2}, {"PMB1", 2},
                 {"PMB2", 2}, {"PMNC", 3}, {"PMNM", 2}};
  for (const auto& m : members)
    if (memcmp(tag, m.tag, 4) == 0) return m.floats;
  return 0;
}

int32_t material_member(PHYSFS_File* f, const char tag[4], void*) {
  if (const int k = slot_member_floats(tag)) {
    consume(f, static_cast<size_t>(kPoints * k * 4));
    return 1;
  }
  if (memcmp(tag, "PMV1", 4) == 0) return consume(f, kPoints * 3), 1;
  if (memcmp(tag, "PMV0", 4) == 0) return consume(f, 3), 1;
  return 0;
}

int32_t patch_material_skip(PHYSFS_File* f) {
  if (fileExpectTag(f, "PMCO") != 0) return -1;
  YMaterialSet set;
  materialset_init(&set);
  materialset_read(f, &set);
  const int32_t r = fileReadTaggedList(f, "PMTE", material_member, nullptr);
  materialset_release(&set);
  return r;
}

int32_t patch_member(PHYSFS_File* f, const char tag[4], void*) {
  if (memcmp(tag, "PFXY", 4) == 0 || memcmp(tag, "PFCN", 4) == 0) return consume(f, kPoints * 3 * 4), 1;
  if (memcmp(tag, "PFVC", 4) == 0) return consume(f, kPoints * 3), 1;
  if (memcmp(tag, "PFMT", 4) == 0) return patch_material_skip(f), 1;
  // "PFLO", "PFNL", "PFTW" set flags; "PFDI", "PFSP" carry nothing: all are one word.
  return 0;
}

int32_t group_member(PHYSFS_File* f, const char tag[4], void*) {
  if (memcmp(tag, "PGNP", 4) != 0) return 0;
  int32_t n;
  if (fileReadS32(f, &n) < 0) return -1;
  if (!count_fits(f, n, 4, 4)) return -1;
  for (int32_t i = 0; i < n; ++i) patch_block_skip(f);
  return 1;
}

}  // namespace

int32_t patch_block_skip(PHYSFS_File* f) {
  fileReadTaggedList(f, "PATE", patch_member, nullptr);
  return 0;
}

int32_t patchgroup_block_skip(PHYSFS_File* f) {
  return fileReadTaggedList(f, "PGTE", group_member, nullptr);
}
