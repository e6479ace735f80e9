// The material table (25 rows: passes, texture units, vertex channels) and material sets.
#pragma once
#include <cstdint>

#include "ytexture.h"

constexpr int MATERIAL_ROWS = 25;
constexpr int MATERIAL_PASSES = 5;
constexpr int MATERIAL_SLOTS = 20;
constexpr uint8_t MATERIAL_NONE = 255;  // no slot, no pass, no count

struct YMaterial {
  uint8_t pass_count;
  uint8_t texture_count;
  uint8_t floats;  // floats per vertex
  uint8_t color_slot;
  uint8_t coord1_slot;
  uint8_t coord2_slot;
  uint8_t reflect_slot;
  uint8_t bump1_slot;
  uint8_t bump2_slot;
  uint8_t lightvec_slot;
  uint8_t normalmap_slot;
  int32_t blend[MATERIAL_PASSES];
  uint8_t pass_color[MATERIAL_PASSES];
  uint8_t unit0_coords[MATERIAL_PASSES];
  int8_t unit0_texture[MATERIAL_PASSES];
  int32_t unit0_env[MATERIAL_PASSES];
  uint8_t unit1_coords[MATERIAL_PASSES];
  int8_t unit1_texture[MATERIAL_PASSES];
  int32_t unit1_env[MATERIAL_PASSES];
  int32_t alpha_test[MATERIAL_PASSES];
  int32_t lit;
  uint8_t first_blended;
  uint8_t first_late;
  const char* description;
  const char* name;
  int32_t vertex_mask;
  int32_t color_mask;
  int32_t coord1_mask;
  int32_t coord2_mask;
  int32_t reflect_mask;
  int32_t bump2_mask;
  int32_t lightvec_mask;
  int32_t attribute_flags;
};

struct YMaterialSet {
  uint8_t kind;
  YTextureRef textures[MATERIAL_SLOTS];
};

// Builds the table for the probed GL capabilities (gl_caps); logs "MATERIALS INIT".
void material_init();
// The same for given capabilities (no GL needed).
void material_build(int multitexture, int texenvadd);

// The row of a kind, or none for a kind outside 0..24 and for an undefined row. Every
// consumer treats none as no passes and no texture slots.
const YMaterial* material_row(int32_t kind);
// 1 when the kind has a row and the slot is below its texture count.
int material_slot_valid(int32_t kind, int32_t slot);
// Row byte k (0 pass count, 1 texture count, 2 floats, 3..10 the slots); 255 outside 0..10.
uint8_t material_row_byte(const YMaterial* row, int k);
// All 25 rows as built, undefined ones included.
const YMaterial* material_table();

// Vertex mask and attribute flags of a kind; a kind outside the table answers as an
// undefined row does (7 and 0).
int32_t material_vertex_mask(int32_t kind);
int32_t material_attribute_flags(int32_t kind);

// (name, row index, data) for rows 0 to 24 in order.
void material_foreach_name(void (*fn)(const char* name, int32_t row, void* data), void* data);

void materialset_init(YMaterialSet* set);
void materialset_release(YMaterialSet* set);
// The destination's references are not released first.
void materialset_copy(YMaterialSet* dst, const YMaterialSet* src);
