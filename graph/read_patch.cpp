// Patch blocks (members until "PATE"), their material sub-block ("PMCO", a material block,
// members until "PMTE") and patch-group blocks ("PGNP" count and patches until "PGTE").
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "patch.h"
#include "patchgroup.h"
#include "readwrite_graph.h"
#include "yfile.h"
#include "ymaterial.h"

namespace {

constexpr int64_t kMinPatchBytes = 4;  // "PATE"

// Per-point members of the material sub-block: the row byte naming their first float, and
// their floats per control point.
struct SlotMember {
  char tag[5];
  int row_byte;
  int floats;
};
constexpr SlotMember kSlotMembers[] = {{"PMD1", 4, 2}, {"PMD2", 5, 2}, {"PMR1", 6, 2},
                                       {"PMB1", 7, 2}, {"PMB2", 8, 2}, {"PMNC", 9, 3},
                                       {"PMNM", 10, 2}};

struct MaterialRead {
  patchstruct* p;
  const YMaterial* row;
};

// The nine control colours (27 bytes) or the first one (3 bytes), read whole.
void read_colours(PHYSFS_File* f, patchstruct* p, size_t points) {
  uint8_t rgb[PATCH_POINTS * 3];
  if (fileRead(f, rgb, points * 3) == static_cast<PHYSFS_sint64>(points * 3))
    memcpy(p->rgb, rgb, points * 3);
}

int32_t material_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  MaterialRead* m = static_cast<MaterialRead*>(ctx);
  for (const SlotMember& s : kSlotMembers) {
    if (memcmp(tag, s.tag, 4) != 0) continue;
    float v[PATCH_POINTS * 3];
    if (fileReadFloats(f, v, static_cast<size_t>(PATCH_POINTS * s.floats)) != 0) return 1;
    // A slot the row lacks has nowhere to go: its data is read and dropped.
    const uint8_t slot = material_row_byte(m->row, s.row_byte);
    if (slot == MATERIAL_NONE || slot + s.floats > PATCH_FLOATS) return 1;
    for (int i = 0; i < PATCH_POINTS; ++i)
      memcpy(&m->p->cv[i][slot], v + i * s.floats, sizeof(float) * static_cast<size_t>(s.floats));
    return 1;
  }
  if (memcmp(tag, "PMV1", 4) == 0) return read_colours(f, m->p, PATCH_POINTS), 1;
  if (memcmp(tag, "PMV0", 4) == 0) return read_colours(f, m->p, 1), 1;
  return 0;
}

int32_t patch_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  patchstruct* p = static_cast<patchstruct*>(ctx);
  if (memcmp(tag, "PFXY", 4) == 0) {
    float v[PATCH_POINTS * 3];
    if (fileReadFloats(f, v, PATCH_POINTS * 3) == 0)
      for (int i = 0; i < PATCH_POINTS; ++i) memcpy(p->cv[i], v + 3 * i, 3 * sizeof(float));
    return 1;
  }
  if (memcmp(tag, "PFCN", 4) == 0) {
    float v[PATCH_POINTS * 3];
    if (fileReadFloats(f, v, PATCH_POINTS * 3) == 0) {
      memcpy(p->cnorm, v, sizeof v);
      p->flags |= PATCH_NORMALS;
    }
    return 1;
  }
  if (memcmp(tag, "PFVC", 4) == 0) return read_colours(f, p, PATCH_POINTS), 1;
  if (memcmp(tag, "PFMT", 4) == 0) return patch_material_read(f, p), 1;  // result not consulted
  if (memcmp(tag, "PFLO", 4) == 0) return p->flags |= PATCH_LOD, 1;
  if (memcmp(tag, "PFNL", 4) == 0) return p->flags &= static_cast<uint8_t>(~PATCH_LOD), 1;
  if (memcmp(tag, "PFTW", 4) == 0) return p->flags |= PATCH_TWO_SIDED, 1;
  return 0;  // "PFDI", "PFSP" and any other word: only the word
}

// Releases the group's patches and frees its arrays; the count goes back to 0.
void drop_patches(patchgroup* g) {
  for (int32_t i = 0; g->patches && i < g->count; ++i) patch_release(&g->patches[i]);
  free(g->patches);
  free(g->flags);
  g->patches = nullptr;
  g->flags = nullptr;
  g->count = 0;
}

int32_t group_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  if (memcmp(tag, "PGNP", 4) != 0) return 0;
  patchgroup* g = static_cast<patchgroup*>(ctx);
  int32_t n;
  if (fileReadS32(f, &n) < 0) return -1;
  // Nothing is stored or allocated for a count the file cannot hold.
  if (!count_fits(f, n, kMinPatchBytes, 4) ||
      static_cast<uint64_t>(n) * sizeof(patchstruct) > UINT32_MAX)
    return -1;
  drop_patches(g);  // a repeated "PGNP" replaces the patches before it
  if (n == 0) return 1;
  patchstruct* patches = static_cast<patchstruct*>(malloc(static_cast<size_t>(n) * sizeof(patchstruct)));
  uint8_t* flags = static_cast<uint8_t*>(calloc(static_cast<size_t>(n), 1));
  if (!patches || !flags) {
    free(patches);
    free(flags);
    return -1;
  }
  g->patches = patches;
  g->flags = flags;
  g->count = n;
  // patch_read never fails and starts with patch_init, so all n patches can be released.
  for (int32_t i = 0; i < n; ++i) patch_read(f, &patches[i]);
  return 1;
}

}  // namespace

int32_t patch_material_read(PHYSFS_File* f, patchstruct* p) {
  if (fileExpectTag(f, "PMCO") != 0) return -1;
  materialset_read(f, &p->set);  // result not consulted
  MaterialRead m{p, material_row(p->set.kind)};
  return fileReadTaggedList(f, "PMTE", material_member, &m);
}

int32_t patch_read(PHYSFS_File* f, patchstruct* p) {
  patch_init(p);
  p->set.kind = 0;
  fileReadTaggedList(f, "PATE", patch_member, p);
  return 0;
}

int32_t patchgroup_read(PHYSFS_File* f, patchgroup* g) {
  *g = patchgroup{};
  if (fileReadTaggedList(f, "PGTE", group_member, g) != 0) {
    patchgroup_free(g);
    return -1;
  }
  return 0;
}
