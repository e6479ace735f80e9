// Curved 3x3 patches: the record PATCH leaves own, the derived data the patch cache keeps for
// it (normals, edge levels, tessellated meshes, lighting state), and the per-frame leaf work.
//
// Control point 3r + c sits in row r, column c. Quadrant 0 = points 0 1 3 4, 1 = 1 2 4 5,
// 2 = 3 4 6 7, 3 = 4 5 7 8. Mesh slots 0..3 are the quadrants, slot 4 the whole patch.
#pragma once
#include <cstdint>
#include <type_traits>

#include "ytrimesh.h"
#include "ycache.h"
#include "ymaterial.h"
#include "yvbuf.h"

struct graphworkstate;
struct YEye;
struct YOrientation;
struct patchdata;

// Patch flags.
enum : uint8_t {
  PATCH_LOD = 1,         // level of detail on (else a simple patch)
  PATCH_TWO_SIDED = 2,
  PATCH_NORMALS = 4,     // explicit normals in use
};

// patchdata state bits; bits 0..3 are the quadrants that face away.
enum : uint8_t {
  PATCHDATA_AWAY = 15,
  PATCHDATA_COLOURS_STALE = 16,
  PATCHDATA_WHOLE = 32,     // draw the whole-patch mesh
  PATCHDATA_GEOMETRY = 64,  // half-edge sizes valid
  PATCHDATA_NORMALS = 128,  // computed normals valid
};

constexpr int PATCH_POINTS = 9;
constexpr int PATCH_FLOATS = 13;
constexpr int PATCH_SLOTS = 5;
constexpr int PATCH_HALF_EDGES = 12;
constexpr int PATCH_MAX_LEVEL = 98;

struct patchstruct {
  float cv[PATCH_POINTS][PATCH_FLOATS];  // position, then the material's channels
  float cnorm[PATCH_POINTS][3];          // explicit normals, with PATCH_NORMALS
  uint8_t rgb[PATCH_POINTS][3];
  YMaterialSet set;
  uint8_t flags;
  patchdata* data;  // the cache's entry, none while uncached
};

struct patchdata {
  uint32_t dirty[PATCH_SLOTS];  // float i of the slot's mesh must be rewritten
  uint8_t flat[PATCH_SLOTS];    // every edge of the slot at level 1
  float normals[PATCH_POINTS][3];
  uint8_t state;
  uint32_t light_stamp;
  uint8_t light_counts[PATCH_POINTS];
  uint8_t table[PATCH_SLOTS][PATCH_POINTS];  // control-point order of the slot's mesh
  float (*params[PATCH_SLOTS])[2];           // (s, t) per mesh vertex
  int32_t param_capacity[PATCH_SLOTS];       // bytes
  int32_t vertex_count[PATCH_SLOTS];
  YVertexBuffer vbuf[PATCH_SLOTS];
  uint8_t mesh_levels[PATCH_SLOTS][4];  // 0: not tessellated
  lightcache lights;
  float sizes[PATCH_HALF_EDGES];
  float factor_used;
  uint8_t levels[PATCH_HALF_EDGES];
  uint8_t need_draw;  // bits 1, 2, 4, 8 quadrant meshes, or exactly 16 the whole mesh
  YCacheLink link;
};

static_assert(std::is_standard_layout_v<patchstruct>, "patchstruct layout");
static_assert(std::is_standard_layout_v<patchdata>, "patchdata layout");

// A half-edge: its two control points and the quadrants it borders.
struct PatchHalfEdge {
  uint8_t a, b, quadrants;
};
inline constexpr PatchHalfEdge patch_half_edges[PATCH_HALF_EDGES] = {
    {0, 1, 1}, {0, 3, 1}, {1, 4, 3},  {3, 4, 5}, {1, 2, 2}, {2, 5, 2},
    {4, 5, 10}, {3, 6, 4}, {4, 7, 12}, {6, 7, 4}, {5, 8, 8}, {7, 8, 8}};

// A mesh slot's region (t start, s start, t span, s span) and the half-edges of L0..L3.
struct PatchSlotRegion {
  float t0, s0, tw, sw;
  uint8_t edge[4];
};
inline constexpr PatchSlotRegion patch_slot_regions[PATCH_SLOTS] = {
    {0.0f, 0.0f, 0.5f, 0.5f, {0, 1, 2, 3}},
    {0.5f, 0.0f, 0.5f, 0.5f, {4, 2, 5, 6}},
    {0.0f, 0.5f, 0.5f, 0.5f, {3, 7, 8, 9}},
    {0.5f, 0.5f, 0.5f, 0.5f, {6, 8, 10, 11}},
    {0.0f, 0.0f, 1.0f, 1.0f, {0, 1, 5, 9}}};  // levels doubled

// ---- Records ----
patchstruct* patch_alloc();  // uninitialised
void patch_init(patchstruct* p);
// Drops the cache entry and the texture references; the record stays allocated.
void patch_release(patchstruct* p);
void patch_free(patchstruct* p);
// dst comes straight from patch_alloc: nothing it holds is released.
void patch_copy(patchstruct* dst, const patchstruct* src);

// Setters return 1 when something changed. A point outside 0..8, or a run passing point 8,
// is refused whole with 0. Values compare as changed only when unequal (NaN equals anything).
int32_t patch_set_xyz(patchstruct* p, int32_t point, float x, float y, float z);
int32_t patch_set_xyz_n(patchstruct* p, int32_t first, int32_t n, const float* xyz);
int32_t patch_set_rgb(patchstruct* p, int32_t point, float r, float g, float b);
int32_t patch_set_rgb_n(patchstruct* p, int32_t first, int32_t n, const float* rgb);
int32_t patch_set_cnorm(patchstruct* p, int32_t point, float x, float y, float z);
int32_t patch_set_cnorm_n(patchstruct* p, int32_t first, int32_t n, const float* xyz);
// texture 0 is the first coordinate set, any other value the second.
int32_t patch_set_st(patchstruct* p, int32_t texture, int32_t point, float s, float t);
int32_t patch_set_st_n(patchstruct* p, int32_t texture, int32_t first, int32_t n,
                       const float* st);
// 1 whenever the slot is one of the material's texture slots, also for an unchanged name.
int32_t patch_set_texname(patchstruct* p, int32_t slot, const char* name);
// simple: level of detail off. A change drops the cache entry.
int32_t patch_set_simple(patchstruct* p, int32_t simple);
// A change makes the normals and facing be recomputed.
int32_t patch_set_two_sided(patchstruct* p, int32_t two_sided);
// The computed normals become the explicit ones.
void patch_take_normals(patchstruct* p);

// The caller supplies the storage: three floats for out3, two for out2.
int32_t patch_get_xyz(const patchstruct* p, int32_t point, float* out3);
int32_t patch_get_rgb(const patchstruct* p, int32_t point, float* out3);
int32_t patch_get_cnorm(const patchstruct* p, int32_t point, float* out3);
int32_t patch_get_st(const patchstruct* p, int32_t texture, int32_t point, float* out2);
int32_t patch_get_texname(const patchstruct* p, int32_t slot, const char** out);

// ---- Patch cache (costs in tessellated mesh vertices) ----
void patch_cache_init(int32_t budget);
void patch_cache_shutdown();
int32_t patch_cache_usage();
void patch_cache_evict(int32_t amount);
void patch_cache_touch(patchstruct* p);
void patch_cache_resize(patchstruct* p);
// Entries created and freed since start-up (tests).
int32_t patch_cache_created();
int32_t patch_cache_freed();
patchdata* patchdata_get(patchstruct* p);
patchdata* patchdata_fetch(patchstruct* p);
patchdata* patchdata_peek(const patchstruct* p);
void* patchdata_new(void* patch);
void patchdata_init(patchdata* d, const patchstruct* p);
void patchdata_free(void* entry);
int32_t patchdata_cost(void* entry);

// ---- Tessellation ----
void patch_gen_mesh(patchstruct* p, int32_t slot, float t0, float s0, float tw, float sw,
                    int32_t l0, int32_t l1, int32_t l2, int32_t l3);
void patch_gen_flat(patchstruct* p, int32_t slot);
void patch_gen_tessellate(patchdata* d, int32_t slot, float t0, float s0, float tw, float sw,
                          int32_t l0, int32_t l1, int32_t l2, int32_t l3);
// Rewrites the masked channels of a built slot from the control vertices.
void patch_gen_update(patchstruct* p, patchdata* d, int32_t slot, uint32_t mask);

// ---- Drawing ----
void patch_leafwork(patchstruct* p, YEye* e, graphworkstate* st, int32_t cull);
// 1 visible, 2 wholly outside one plane.
int32_t patch_cull(const patchstruct* p, const YEye* e, YOrientation* o);
// Derivatives of floats first..last at the nine points (du, dv: 9 x (last - first + 1)
// floats, both or neither); first 0 and last 2 also write the unit normals.
void patch_calc_normals(const patchstruct* p, float (*normals)[3], int32_t first, int32_t last,
                        float* du, float* dv);
void patch_backface_quadrants(const patchstruct* p, patchdata* d, const YEye* e,
                              YOrientation* o);
// centre: flag (1 when world positions were computed), then x, y, z; may be none.
void patch_refresh(patchstruct* p, patchdata* d, YEye* e, YOrientation* o, int32_t mask,
                   float* centre);
int32_t patch_edge_lod(patchstruct* p, patchdata* d, double num, double den, int32_t half_edge,
                       int32_t quadrants);
// The parts of the change test a patch asks for.
int32_t patch_change_mask(const patchstruct* p);
// The local eye the next back-face test or level computation works out again.
void patch_eye_stale();

// ---- Generated channels ----
// The shortest rotation taking u onto v as (x, y, z, w); 0 for opposite vectors.
int32_t patch_rotation_arc(float* q, const float* u, const float* v);
// The far light point of a frame number.
void patch_far_light(uint32_t frame, float* out3);
