// The material table, built once the GL capabilities are known, and material sets.
#include "ymaterial.h"

#include <cstring>

#include "gl_init.h"
#include "ylog.h"

namespace {

// Turns constant row and pass definitions into a table indexed by material kind, and hands out
// rows, masks and names from it. material_build resets the whole table, fills the rows with pass
// lists that suit the GL capabilities, then derives masks and vertex sizes from the slots, so it
// has to run before any lookup is useful. The material sets at the end pair a kind with texture
// references and leave the reference counting to the texref functions.
YMaterial table[MATERIAL_ROWS];

constexpr int N = -1;  // "none" in the transcriptions below

// From color to normalmap the values are float offsets within a vertex whose position takes floats
// 0 to 2; derive turns them into bit masks. first_late is only the default, since material_build
// replaces it for the split rows.
struct RowDef {
  const char* name;
  const char* description;
  int textures, lit, color, coord1, coord2, reflect, bump1, bump2, lightvec, normalmap;
  int first_late, first_blended;
};

// tex0 and tex1 number the material's textures, with N for a unit the pass leaves unused. color,
// coords0 and coords1 are vertex slots on the same scale as those in RowDef.
struct PassDef {
  int blend, color, tex0, coords0, env0, tex1, coords1, env1, alpha_test;
};

// The position in this array is the material kind. kPasses runs parallel to it and material_build
// singles out rows 2, 3, 5 and 13 by number, so a row can't be moved or inserted without changing
// both.
const RowDef kRows[21] = {
    {"tex", "Normal opaque 1-texture coloured surface", 1, 1, 3, 6, N, N, N, N, N, N, N, N},
    {"2tex", "Normal opaque 2-texture coloured surface", 2, 1, 3, 6, 8, N, N, N, N, N, N, N},
    {"tex+spec", "opaque 1-texture coloured surface + specular", 2, 1, 3, 8, N, 6, N, N, N, N, N, N},
    {"2tex+spec", "opaque 2-texture coloured surface + specular", 3, 1, 3, 8, 10, 6, N, N, N, N, N, N},
    {"tex+bump", "opaque 1-texture coloured surface + bumpmap", 2, 1, 3, 10, N, N, 6, 8, N, N, 1, N},
    {"tex+norm", "opaque 1-texture coloured surface + normmap", 3, 1, 3, 11, N, N, N, N, 6, 9, 1, N},
    {"alphatex", "Normal alpha'd 1-texture lit coloured surface", 1, 1, 3, 6, N, N, N, N, N, N, N, 0},
    {"alphatex+spec", "alpha'd 1-texture coloured surface + specular", 2, 1, 3, 8, N, 6, N, N, N, N, N, 0},
    {"holetex", "Normal holed 1-texture lit coloured surface", 1, 1, 3, 6, N, N, N, N, N, N, N, N},
    {"mirror", "Mirrored unlit uncoloured surface", 1, 0, N, N, N, 3, N, N, N, N, 0, N},
    {"spec", "unlit uncoloured specular shell", 1, 0, N, N, N, 3, N, N, N, N, 0, 0},
    {"flat", "single-textured unlit uncoloured surface", 1, 0, N, 3, N, N, N, N, N, N, N, N},
    {"unlit", "single-textured unlit coloured surface", 1, 0, 3, 6, N, N, N, N, N, N, N, N},
    {"tex+alphaemit", "Normal opaque coloured surface + uncoloured alpha-blended emissive texture", 2, 1, 3, 6, 8, N, N, N, N, N, N, N},
    {"emit", "single-textured unlit coloured emissive surface", 1, 0, 5, 3, N, N, N, N, N, N, 0, N},
    {"alphaemit", "single-textured alpha-blended unlit uncoloured surface", 1, 0, N, 3, N, N, N, N, N, N, N, 0},
    {"holeemit", "single-textured holed unlit uncoloured surface", 1, 0, N, 3, N, N, N, N, N, N, N, N},
    {"unlitalphatex", "Normal alpha'd 1-texture unlit coloured surface", 1, 0, 3, 6, N, N, N, N, N, N, N, 0},
    {"unlitholetex", "Normal holed 1-texture unlit coloured surface", 1, 0, 3, 6, N, N, N, N, N, N, N, N},
    {"additive", "single-textured additive unlit coloured surface", 1, 0, 3, 6, N, N, N, N, N, N, N, 0},
    {"multiply2", "single-textured multiplicatveX2 unlit coloured surface", 1, 0, 3, 6, N, N, N, N, N, N, N, 0},
};

// Passes with both multitexturing and texture-environment add, by row.
struct RowPasses {
  // Entries of pass from this index on are zero-filled and not read by fill_row.
  int count;
  PassDef pass[3];
};
const RowPasses kPasses[21] = {
    {1, {{1, 3, 0, 6, 1, N, N, N, 0}}},
    {2, {{1, 3, 1, 6, 4, N, N, N, 0}, {6, 3, 1, 8, 4, N, N, N, 0}}},
    {1, {{1, 3, 0, 8, 1, 1, 6, 6, 0}}},
    {2, {{1, 3, 0, 8, 1, N, N, N, 0}, {11, 3, 1, 10, 4, 2, 6, 6, 0}}},
    {3, {{1, 3, 0, 10, 1, N, N, N, 0}, {12, N, 1, 6, 4, N, N, N, 0}, {13, N, 1, 8, 4, N, N, N, 0}}},
    {2, {{1, 6, 0, 9, 2, N, N, N, 0}, {7, 3, 1, 11, 1, 2, 9, 1, 0}}},
    {1, {{11, 3, 0, 6, 1, N, N, N, 0}}},
    {2, {{11, 3, 0, 8, 1, N, N, N, 0}, {3, N, 1, 6, 4, N, N, N, 0}}},
    {1, {{1, 3, 0, 6, 1, N, N, N, 1}}},
    {1, {{1, N, 0, 3, 5, N, N, N, 0}}},
    {1, {{3, N, 0, 3, 5, N, N, N, 0}}},
    {1, {{1, N, 0, 3, 5, N, N, N, 0}}},
    {1, {{1, 3, 0, 6, 1, N, N, N, 0}}},
    {1, {{1, 3, 0, 6, 1, 1, 8, 5, 0}}},
    {1, {{1, 5, 0, 3, 1, N, N, N, 0}}},
    {1, {{11, N, 0, 3, 4, N, N, N, 0}}},
    {1, {{1, N, 0, 3, 4, N, N, N, 1}}},
    {1, {{11, 3, 0, 6, 1, N, N, N, 0}}},
    {1, {{1, 3, 0, 6, 1, N, N, N, 1}}},
    {1, {{3, 3, 0, 6, 1, N, N, N, 0}}},
    {1, {{7, 3, 0, 6, 1, N, N, N, 0}}},
};

// Multi-pass forms of rows 2 and 3 (without both capabilities) and row 13 (without
// multitexturing): unit 0 only.
const RowPasses kRow2Split = {2, {{1, 3, 0, 8, 1, N, N, N, 0}, {3, N, 1, 6, 4, N, N, N, 0}}};
// Three textures on one unit take three passes; the kPasses form puts textures 1 and 2 together in
// its second pass.
const RowPasses kRow3Split = {
    3, {{1, 3, 0, 8, 1, N, N, N, 0}, {11, 3, 1, 10, 1, N, N, N, 0}, {3, N, 2, 6, 4, N, N, N, 0}}};
// Texture 1, read through slot 8, moves from unit 1 into a pass of its own.
const RowPasses kRow13Split = {2, {{1, 3, 0, 6, 1, N, N, N, 0}, {11, N, 1, 8, 4, N, N, N, 0}}};

// Folds a negative value into the one unsigned "none" marker. Texture numbers bypass this and stay
// signed, with -1 as none.
uint8_t byte_of(int v) { return v < 0 ? MATERIAL_NONE : static_cast<uint8_t>(v); }

// The memset comes first because 0 is a real slot or texture number, so those fields then need
// their "none" values. A pass_count of MATERIAL_NONE is what makes material_row reject the row,
// while the name stays a usable string for material_foreach_name.
void set_undefined(YMaterial* m) {
  memset(m, 0, sizeof *m);
  m->pass_count = m->texture_count = m->floats = MATERIAL_NONE;
  m->color_slot = m->coord1_slot = m->coord2_slot = m->reflect_slot = MATERIAL_NONE;
  m->bump1_slot = m->bump2_slot = m->lightvec_slot = m->normalmap_slot = MATERIAL_NONE;
  for (int p = 0; p < MATERIAL_PASSES; ++p) {
    m->pass_color[p] = MATERIAL_NONE;
    m->unit0_coords[p] = MATERIAL_NONE;
    m->unit0_texture[p] = -1;
    m->unit1_coords[p] = MATERIAL_NONE;
    m->unit1_texture[p] = -1;
  }
  m->first_blended = m->first_late = MATERIAL_NONE;
  m->description = "undefined";
  m->name = "undefined";
}

// Writes just the passes in use; the rest keep what set_undefined gave them, so that has to run
// first. first_late comes as an argument because it depends on the pass list chosen, not on the
// row alone.
void fill_row(YMaterial* m, const RowDef& d, const RowPasses& passes, int first_late) {
  m->name = d.name;
  m->description = d.description;
  m->texture_count = byte_of(d.textures);
  m->lit = d.lit;
  m->color_slot = byte_of(d.color);
  m->coord1_slot = byte_of(d.coord1);
  m->coord2_slot = byte_of(d.coord2);
  m->reflect_slot = byte_of(d.reflect);
  m->bump1_slot = byte_of(d.bump1);
  m->bump2_slot = byte_of(d.bump2);
  m->lightvec_slot = byte_of(d.lightvec);
  m->normalmap_slot = byte_of(d.normalmap);
  m->first_late = byte_of(first_late);
  m->first_blended = byte_of(d.first_blended);
  m->pass_count = static_cast<uint8_t>(passes.count);
  for (int p = 0; p < passes.count; ++p) {
    const PassDef& s = passes.pass[p];
    m->blend[p] = s.blend;
    m->pass_color[p] = byte_of(s.color);
    m->unit0_texture[p] = static_cast<int8_t>(s.tex0);
    m->unit0_coords[p] = byte_of(s.coords0);
    // A missing environment becomes 0 rather than MATERIAL_NONE.
    m->unit0_env[p] = s.env0 < 0 ? 0 : s.env0;
    m->unit1_texture[p] = static_cast<int8_t>(s.tex1);
    m->unit1_coords[p] = byte_of(s.coords1);
    m->unit1_env[p] = s.env1 < 0 ? 0 : s.env1;
    m->alpha_test[p] = s.alpha_test;
  }
}

// Works from the slots alone, so undefined rows can go through it too: they end with no attribute
// flags, a vertex mask of 7 and 3 floats.
void derive(YMaterial* m) {
  auto set = [](uint8_t slot) { return slot != MATERIAL_NONE; };
  // width is a run of bits, not a count: 7 for three floats, 3 for two. Coordinates at slot 6 give
  // 3 << 6 = 0xC0.
  auto bits = [&](uint8_t slot, int32_t width) { return set(slot) ? width << slot : 0; };
  int32_t flags = 0;
  if (set(m->color_slot)) flags = 1;
  // Includes bit 0, so a lit row carries the colour flag even without a colour slot.
  if (m->lit) flags |= 0x11;
  if (set(m->coord1_slot) || set(m->coord2_slot)) flags |= 2;
  if (set(m->reflect_slot)) flags |= 4;
  if (set(m->bump1_slot) || set(m->bump2_slot)) flags |= 8;
  if (set(m->lightvec_slot) || set(m->normalmap_slot)) flags |= 0x20;
  m->attribute_flags = flags;

  m->color_mask = bits(m->color_slot, 7);
  m->coord1_mask = bits(m->coord1_slot, 3);
  m->coord2_mask = bits(m->coord2_slot, 3);
  m->reflect_mask = bits(m->reflect_slot, 3);
  m->bump2_mask = bits(m->bump2_slot, 3);
  m->lightvec_mask = bits(m->lightvec_slot, 7);
  m->vertex_mask = 7 | m->color_mask | m->coord1_mask | m->coord2_mask | m->reflect_mask |
                   bits(m->bump1_slot, 3) | m->bump2_mask | m->lightvec_mask |
                   bits(m->normalmap_slot, 3);
  // The highest used float sets the vertex size. Row "tex" has position 0-2, colour 3-5 and
  // coordinates 6-7, so its mask is 0xFF, top is 7 and floats is 8.
  int top = 0;
  for (int i = 0; i < 31; ++i)
    if (m->vertex_mask & (1 << i)) top = i;
  m->floats = static_cast<uint8_t>(top + 1);
}

}  // namespace

void material_build(int multitexture, int texenvadd) {
  for (YMaterial& m : table) set_undefined(&m);
  // Rows 2 and 3 need both capabilities for their combined passes; row 13 needs multitexturing
  // alone.
  const bool both = multitexture && texenvadd;
  for (int r = 0; r < 21; ++r) {
    const RowDef& d = kRows[r];
    if (r == 5 && !multitexture) {
      // Undefined without two units, but it keeps its name.
      table[r].name = d.name;
      table[r].description = d.description;
      continue;
    }
    const RowPasses* passes = &kPasses[r];
    int first_late = d.first_late;
    if (r == 2 && !both) {
      passes = &kRow2Split;
      first_late = 1;
    } else if (r == 3 && !both) {
      passes = &kRow3Split;
      first_late = 2;
    } else if (r == 13 && !multitexture) {
      passes = &kRow13Split;
      first_late = 1;
    }
    fill_row(&table[r], d, *passes, first_late);
  }
  // Runs last, over filled and undefined rows alike, because the masks depend on the final slots.
  for (YMaterial& m : table) derive(&m);
}

// gl_caps has to be filled in before this call, since the choice of passes is fixed here until the
// next material_build.
void material_init() {
  YLOG("yolt", YLOG_VERBOSE, "material", "MATERIALS INIT");
  material_build(gl_caps.multitexture, gl_caps.texenvadd);
}

const YMaterial* material_table() { return table; }

// Null covers a kind out of range, an undefined row, and a table not yet built, whose
// zero-initialised pass_count is 0. Row 5 without multitexturing has a name but still gives null
// here.
const YMaterial* material_row(int32_t kind) {
  if (kind < 0 || kind >= MATERIAL_ROWS) return nullptr;
  const YMaterial* m = &table[kind];
  return m->pass_count == MATERIAL_NONE || m->pass_count == 0 ? nullptr : m;
}

// A slot counts only if the material uses it: row "2tex" accepts slots 0 and 1 and refuses 2.
int material_slot_valid(int32_t kind, int32_t slot) {
  const YMaterial* m = material_row(kind);
  return m && slot >= 0 && slot < m->texture_count && slot < MATERIAL_SLOTS ? 1 : 0;
}

uint8_t material_row_byte(const YMaterial* row, int k) {
  if (!row) return MATERIAL_NONE;
  switch (k) {
    case 0: return row->pass_count;
    case 1: return row->texture_count;
    case 2: return row->floats;
    case 3: return row->color_slot;
    case 4: return row->coord1_slot;
    case 5: return row->coord2_slot;
    case 6: return row->reflect_slot;
    case 7: return row->bump1_slot;
    case 8: return row->bump2_slot;
    case 9: return row->lightvec_slot;
    case 10: return row->normalmap_slot;
    default: return MATERIAL_NONE;
  }
}

// An unknown kind gets the position bits alone, the same answer as an undefined row.
int32_t material_vertex_mask(int32_t kind) {
  if (kind < 0 || kind >= MATERIAL_ROWS) return 7;
  return table[kind].vertex_mask;
}

int32_t material_attribute_flags(int32_t kind) {
  if (kind < 0 || kind >= MATERIAL_ROWS) return 0;
  return table[kind].attribute_flags;
}

// Visits undefined rows as well, so fn can receive the name "undefined" many times, and row 5 by
// its own name even when it can't be used.
void material_foreach_name(void (*fn)(const char* name, int32_t row, void* data), void* data) {
  for (int32_t r = 0; r < MATERIAL_ROWS; ++r) fn(table[r].name, r, data);
}

void materialset_init(YMaterialSet* set) {
  set->kind = 0;
  for (YTextureRef& t : set->textures) texref_init(&t);
}

void materialset_release(YMaterialSet* set) {
  for (YTextureRef& t : set->textures) texref_release(&t);
}

// texref_copy overwrites its destination without releasing it, so a dst that already holds
// references must go through materialset_release first.
void materialset_copy(YMaterialSet* dst, const YMaterialSet* src) {
  for (int i = 0; i < MATERIAL_SLOTS; ++i) texref_copy(&dst->textures[i], &src->textures[i]);
  dst->kind = src->kind;
}
