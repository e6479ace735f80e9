// The leaf-record family of `yolt`: node kind names, the material names, bounding volumes,
// lights, patches, pick shapes, the rotation and translation setters, geoms for PHYSICS nodes
// and triangle meshes.
// All counts are raw.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bindings.h"
#include "geombox.h"
#include "graph_args.h"
#include "graphnode.h"
#include "light.h"
#include "patch.h"
#include "physicsnode.h"
#include "ycore.h"
#include "yhandles.h"
#include "ymaterial.h"
#include "yscript_api.h"

namespace {

const char* const k1 = "function expects 1 parameter\n";
const char* const k4 = "function expects 4 parameters\n";
const char* const kExactly1 = "function expects exactly 1 parameter\n";
const char* const kExactly2 = "function expects exactly 2 parameters\n";
const char* const kExactly4 = "function expects exactly 4 parameters\n";
const char* const kPatch2 = "function expects 2 parameters\n";

int yoltlua_typestring_from_graphstruct(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, k1);
  // A null argument has its own text, so it is tested before yapi_check_node can answer with a
  // general one.
  if (graph_args::is_null(L, 1))
    yapi_error(L, "yoltlua_typestring_from_graphstruct: struct ptr was NULL\n");
  const graphnode* n = yapi_check_node(L, 1, "typestring_from_graphstruct");
  const char* name = nullptr;
  // Scripts may compare against these short names, so changing one changes the script interface. A
  // type without a case leaves name null and gives nil.
  switch (n->type) {
    case GRAPH_LIGHT: name = "LIGHT"; break;
    case GRAPH_PATCH: name = "PATCH"; break;
    case GRAPH_FOG: name = "FOG"; break;
    case GRAPH_PICK: name = "PICK"; break;
    case GRAPH_GENERATOR: name = "GEN"; break;
    case GRAPH_TRIMESH: name = "TRIMESH"; break;
    case GRAPH_AUDIO: name = "AUDIO"; break;
    case GRAPH_TRANSLATE: name = "TRANS"; break;
    case GRAPH_PHYSICS: name = "PHYS"; break;
    case GRAPH_ROTATE: name = "ROT"; break;
    case GRAPH_BOUNDS: name = "BOUND"; break;
    case GRAPH_RESOURCE: name = "RES"; break;
    case GRAPH_NOP: name = "NOP"; break;
    default: break;
  }
  if (name)
    lua_pushstring(L, name);
  else
    lua_pushnil(L);
  return 1;
}

void keep_name(const char* name, int32_t row, void* data) {
  // Keeps the pointer and not the text, which is enough because get_materials pushes the names as
  // soon as the walk is over. The row indexes the array directly, so the array needs MATERIAL_ROWS
  // entries.
  static_cast<const char**>(data)[row] = name;
}

int yoltlua_get_materials(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, "function expects no parameters\n");
  // Starting from nulls lets the loop below tell rows that were never reported from named ones.
  const char* names[MATERIAL_ROWS] = {};
  material_foreach_name(keep_name, names);
  for (int32_t r = 0; r < MATERIAL_ROWS; ++r) {
    // Lua guarantees a C function only 20 free stack slots, and each row takes two, so room is
    // asked for as the loop goes.
    if (!lua_checkstack(L, 2)) yapi_refuse(L, "get_materials", "stack overflow");
    // Before the graphics start the table is not built yet: every row reads as undefined.
    lua_pushstring(L, names[r] ? names[r] : "undefined");
    lua_pushnumber(L, r);
  }
  // The results alternate between name and number: the name of row 0, 0, the name of row 1, 1, and
  // so on.
  return 2 * MATERIAL_ROWS;
}

int yoltlua_new_boundsphere(lua_State* L) {
  const int c = yapi_count_raw(L);
  // With one argument the sphere of that radius is centred on the origin.
  expect_count(L, c, 1, 4, "function expects 1 or 4 parameters\n");
  float v[4] = {0, 0, 0, 0};  // radius, x, y, z
  graph_args::floats(L, 1, c, "new_boundsphere", v);
  bvol* b = bvol_new();
  if (!b) yapi_refuse(L, "new_boundsphere", "out of memory");
  b->type = BVOL_SPHERE;
  // The script gives the radius first but it is stored last: new_boundsphere(2, 5, 6, 7) stores
  // {5, 6, 7, 2}.
  b->sphere = {v[1], v[2], v[3], v[0]};
  // Under this kind make_boundsnode accepts the volume, and graph_bindings_release frees it at the
  // end.
  yhandle_register(b, YHANDLE_BVOL);
  lua_pushlightuserdata(L, b);
  return 1;
}

int yoltlua_new_light(lua_State* L) {
  const int c = yapi_count_raw(L);
  // The forms are nothing, a position, a position with power, and both with a colour. Counts are
  // raw, so new_light(1, 2, 3, nil) has four arguments and sets the power to 0 instead of keeping
  // the default.
  if (c != 0 && c != 3 && c != 4 && c != 7)
    yapi_error(L, "function expects 0, 3, 4, or 7 parameters\n");
  // Only the first c entries are filled, so each group below may be read only under its own count
  // test.
  float v[7];
  graph_args::floats(L, 1, c, "new_light", v);
  lightstruct* l = lightAlloc();
  if (!l) yapi_refuse(L, "new_light", "out of memory");
  // The defaults go in first, and the arguments then overwrite the parts they cover.
  light_set_defaults(l);
  if (c >= 3) light_set_position(l, v[0], v[1], v[2]);
  if (c >= 4) light_set_power(l, v[3]);
  if (c == 7) light_set_colour(l, v[4], v[5], v[6]);
  // This kind is what make_lightleaf looks for; it changes the kind when a leaf takes the light.
  yhandle_register(l, YHANDLE_UNADOPTED_LIGHT);
  lua_pushlightuserdata(L, l);
  return 1;
}

// LIGHT node, then three numbers or one, each finite, handed to the node's setter.
int light_three(lua_State* L, const char* fn,
                int32_t (*set)(graphnode*, float, float, float)) {
  // The node is checked first and then all three numbers, so a bad last number leaves the light
  // unchanged. The setter's own result is not passed on to the script.
  expect_count(L, yapi_count_raw(L), 4, kExactly4);
  graphnode* n = yapi_check_typed_node(L, 1, fn, GRAPH_LIGHT, "not a LIGHT node");
  float v[3];
  graph_args::floats(L, 2, 3, fn, v);
  set(n, v[0], v[1], v[2]);
  return 0;
}

int light_one(lua_State* L, const char* fn, int32_t (*set)(graphnode*, float)) {
  expect_count(L, yapi_count_raw(L), 2, kExactly2);
  // The same order for one number: a wrong node is reported before a wrong value.
  graphnode* n = yapi_check_typed_node(L, 1, fn, GRAPH_LIGHT, "not a LIGHT node");
  set(n, yapi_check_float(L, 2, fn));
  return 0;
}

int yoltlua_lightgraph_set_colour(lua_State* L) {
  return light_three(L, "lightgraph_set_colour", graphnodeLightSetColour);
}
int yoltlua_lightgraph_set_power(lua_State* L) {
  return light_one(L, "lightgraph_set_power", graphnodeLightSetPower);
}
int yoltlua_lightgraph_set_position(lua_State* L) {
  return light_three(L, "lightgraph_set_position", graphnodeLightSetPosition);
}
int yoltlua_lightgraph_set_effective_distance(lua_State* L) {
  return light_one(L, "lightgraph_set_effective_distance", graphnodeLightSetRange);
}

// --- patches ---

graphnode* patch_node(lua_State* L, const char* fn) {
  return yapi_check_typed_node(L, 1, fn, GRAPH_PATCH, "not a PATCH node");
}

int32_t point_arg(lua_State* L, int index, const char* fn) {
  const int32_t p = yapi_check_int(L, index, fn, "control point out of range");
  // A patch has nine control points, numbered 0 to 8.
  if (p < 0 || p > 8) yapi_refuse(L, fn, "control point out of range");
  return p;
}

int yoltlua_new_patchstruct(lua_State* L) {
  const int c = yapi_count_raw(L);
  expect_count(L, c, 0, 1, "function expects 0 or 1 parameters\n");
  const char* fn = "new_patchstruct";
  if (!yengine_started) yapi_refuse(L, fn, "the engine has not finished starting");
  int32_t kind = 0;
  if (c == 1) {
    kind = yapi_check_int(L, 1, fn, "material number out of range");
    // The range is tested on the full integer, before the cast to uint8_t below, which would turn
    // 256 into 0.
    if (kind < 0 || kind >= MATERIAL_ROWS) yapi_refuse(L, fn, "material number out of range");
  }
  patchstruct* p = patch_alloc();
  if (!p) yapi_refuse(L, fn, "out of memory");
  patch_init(p);
  p->set.kind = static_cast<uint8_t>(kind);
  // make_patchleaf accepts only this kind, so a patch can be given to one leaf at most.
  yhandle_register(p, YHANDLE_UNADOPTED_PATCH);
  lua_pushlightuserdata(L, p);
  return 1;
}

// node, point: three results, or nothing when the getter gives none.
int get_three(lua_State* L, const char* fn, int32_t (*get)(graphnode*, int32_t, float*)) {
  expect_count(L, yapi_count_raw(L), 2, kPatch2);
  graphnode* n = patch_node(L, fn);
  const int32_t point = point_arg(L, 2, fn);
  float v[3];
  // v is read only when the getter reports success; otherwise the function returns nothing and the
  // script sees nil.
  if (!get(n, point, v)) return 0;
  for (float f : v) lua_pushnumber(L, f);
  return 3;
}

int yoltlua_patchgraph_get_xyz(lua_State* L) { return get_three(L, "patchgraph_get_xyz", graphnodePatchGetXyz); }
int yoltlua_patchgraph_get_rgb(lua_State* L) { return get_three(L, "patchgraph_get_rgb", graphnodePatchGetRgb); }
int yoltlua_patchgraph_get_cnorm(lua_State* L) { return get_three(L, "patchgraph_get_cnorm", graphnodePatchGetCnorm); }

int yoltlua_patchgraph_get_st(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 3, "function expects 3 parameters\n");
  const char* fn = "patchgraph_get_st";
  graphnode* n = patch_node(L, fn);
  // The unit only has to be an integer here; the getter decides whether the patch has it, and a 0
  // from it becomes no results.
  const int32_t unit = yapi_check_int(L, 2, fn, "unit out of range");
  const int32_t point = point_arg(L, 3, fn);
  float v[2];
  if (!graphnodePatchGetSt(n, unit, point, v)) return 0;
  lua_pushnumber(L, v[0]);
  lua_pushnumber(L, v[1]);
  return 2;
}

int32_t slot_arg(lua_State* L, int index, const char* fn) {
  const int32_t s = yapi_check_int(L, index, fn, "texture slot out of range");
  // Only negative slots are refused here. For one the patch does not use, get_texname returns
  // nothing.
  if (s < 0) yapi_refuse(L, fn, "texture slot out of range");
  return s;
}

int yoltlua_patchgraph_get_texname(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 2, kPatch2);
  const char* fn = "patchgraph_get_texname";
  graphnode* n = patch_node(L, fn);
  const int32_t slot = slot_arg(L, 2, fn);
  const char* name = nullptr;
  if (!graphnodePatchGetTexname(n, slot, &name) || !name) return 0;
  lua_pushstring(L, name);
  return 1;
}

struct PatchSetter {
  // Describes one kind of control data: fn is the script name for error texts, span the message
  // for running past the last point, and one and many are the setters for a single point and for a
  // run of points.
  const char* fn;
  const char* span;
  int32_t (*one)(graphnode*, int32_t, float, float, float);
  int32_t (*many)(graphnode*, int32_t, int32_t, const float*);
};

// node, first, n triples: all checked, then the single or the array operation.
int set_triples(lua_State* L, const PatchSetter& s) {
  const int c = yapi_count_raw(L);
  // Two leading arguments and then whole triples: 8 arguments give count 2, while 7 are refused.
  // With just 2 the call checks its arguments and changes nothing.
  if (!(c >= 2 && (c - 2) % 3 == 0)) yapi_error(L, "function expects 2+3n parameters\n");
  graphnode* n = patch_node(L, s.fn);
  const int32_t first = yapi_check_int(L, 2, s.fn, "control point out of range");
  if (first < 0) yapi_refuse(L, s.fn, "control point out of range");
  const int32_t count = (c - 2) / 3;
  // With count 2, first may be 7, which covers points 7 and 8, but not 8. As first is not
  // negative, a count above 9 is always refused here, so the floats below fit the 27 places of v.
  // Subtracting from 9 also avoids the overflow that first + count could have.
  if (first > 9 - count) yapi_error(L, s.span);
  float v[27];
  // All numbers are read before either setter runs, so a bad one in the last triple leaves the
  // patch unchanged.
  graph_args::floats(L, 3, 3 * count, s.fn, v);
  if (count == 1)
    s.one(n, first, v[0], v[1], v[2]);
  else if (count > 1)
    s.many(n, first, count, v);
  return 0;
}

const PatchSetter kXyz = {"patchgraph_set_xyz",
                          "Tried to define control XYZs that would span more than 9 controls.\n",
                          graphnodePatchSetXyz, graphnodePatchSetXyzArray};
const PatchSetter kRgb = {"patchgraph_set_rgb",
                          "Tried to define control RGBs that would span more than 9 controls.\n",
                          graphnodePatchSetRgb, graphnodePatchSetRgbArray};
const PatchSetter kCnorm = {"patchgraph_set_cnorm",
                            "Tried to define control cnorms that would span more than 9 controls.\n",
                            graphnodePatchSetCnorm, graphnodePatchSetCnormArray};

// The three setters differ only in their record, so a change to the checks belongs in set_triples.
int yoltlua_patchgraph_set_xyz(lua_State* L) { return set_triples(L, kXyz); }
int yoltlua_patchgraph_set_rgb(lua_State* L) { return set_triples(L, kRgb); }
int yoltlua_patchgraph_set_cnorm(lua_State* L) { return set_triples(L, kCnorm); }

int yoltlua_patchgraph_set_st(lua_State* L) {
  const int c = yapi_count_raw(L);
  // One more leading argument than set_triples, the unit, and then pairs: 7 arguments give count
  // 2.
  if (!(c >= 3 && (c - 3) % 2 == 0)) yapi_error(L, "function expects 3+2n parameters\n");
  const char* fn = "patchgraph_set_st";
  graphnode* n = patch_node(L, fn);
  const int32_t unit = yapi_check_int(L, 2, fn, "unit out of range");
  const int32_t first = yapi_check_int(L, 3, fn, "control point out of range");
  if (first < 0) yapi_refuse(L, fn, "control point out of range");
  const int32_t count = (c - 3) / 2;
  // The same bound as in set_triples; it keeps count at 9 or below, so the pairs fit the 18 places
  // of v.
  if (first > 9 - count) yapi_error(L, "Tried to define control STs that would span more than 9 controls.\n");
  float v[18];
  graph_args::floats(L, 4, 2 * count, fn, v);
  if (count == 1)
    graphnodePatchSetSt(n, unit, first, v[0], v[1]);
  else if (count > 1)
    graphnodePatchSetStArray(n, unit, first, count, v);
  return 0;
}

int yoltlua_patchgraph_set_texname(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 3, "function expects 3 parameters\n");
  const char* fn = "patchgraph_set_texname";
  graphnode* n = patch_node(L, fn);
  const int32_t slot = slot_arg(L, 2, fn);
  // The text is checked while the arguments are evaluated, so a refusal comes before the setter is
  // entered.
  graphnodePatchSetTexname(n, slot, yapi_check_text(L, 3, fn));
  return 0;
}

// The record of a PATCH node, or none without one.
patchstruct* patch_of(graphnode* n) {
  // Either the payload or its patch may be missing; the callers then do nothing and raise no
  // error.
  return n->payload ? static_cast<patchleaf*>(n->payload)->patch : nullptr;
}

int yoltlua_patchgraph_set_two_sided(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 2, kPatch2);
  patchstruct* p = patch_of(patch_node(L, "patchgraph_set_two_sided"));
  // Lua's own truth rule applies: nil and false give 0, and everything else gives 1, even the
  // number 0.
  if (p) patch_set_two_sided(p, lua_toboolean(L, 2) ? 1 : 0);
  return 0;
}

int yoltlua_patchgraph_set_simple(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 2, kPatch2);
  patchstruct* p = patch_of(patch_node(L, "patchgraph_set_simple"));
  if (p) patch_set_simple(p, lua_toboolean(L, 2) ? 1 : 0);
  return 0;
}

// --- rotation and translation ---

// A ROTATE or TRANSLATE payload is three floats; Order maps the script's arguments (heading,
// pitch, roll; x, y, z) to the stored ones (roll, heading, pitch; x, y, z).
struct RotateOrder {
  static constexpr uint32_t type = GRAPH_ROTATE;
  static constexpr const char* reason = "not a ROTATE node";
  // Argument i goes to stored place at[i]: for heading 10, pitch 20, roll 30 the payload becomes
  // {30, 10, 20}.
  static constexpr int at[3] = {1, 2, 0};
};
struct TranslateOrder {
  static constexpr uint32_t type = GRAPH_TRANSLATE;
  static constexpr const char* reason = "not a TRANSLATE node";
  static constexpr int at[3] = {0, 1, 2};
};
// set_triple and adj_triple copy the payload as a plain float[3], so a field added to either
// struct has to stop the build here.
static_assert(sizeof(rotatenode) == 3 * sizeof(float) && sizeof(translatenode) == 3 * sizeof(float),
              "three floats");

// node, a, b, c: a nil leaves its component; a value is stored when it differs from the
// stored float, and a stored change clears the unchanged flag.
template <typename Order>
int set_triple(lua_State* L, const char* fn) {
  expect_count(L, yapi_count_raw(L), 4, k4);
  graphnode* n = yapi_check_typed_node(L, 1, fn, Order::type, Order::reason);
  float v[3];
  bool given[3];
  // v[i] is left unset for a nil, so given[i] must be tested before v[i] is read. A 0 counts as
  // given and is stored, which is how it differs from nil.
  for (int i = 0; i < 3; ++i) given[i] = graph_args::optional_float(L, 2 + i, fn, &v[i]);
  // A node without a payload is passed over only after all arguments were checked, so bad ones are
  // still reported.
  if (!n->payload) return 0;
  float stored[3];
  memcpy(stored, n->payload, sizeof stored);
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    float& f = stored[Order::at[i]];
    // For a ROTATE node, the arguments (nil, 45, nil) touch only stored place 2, the pitch. If it
    // is 45 already, nothing is written.
    if (given[i] && f != v[i]) {
      f = v[i];
      changed = true;
    }
  }
  // Returning here keeps the unchanged flag when a script sets the same values again.
  if (!changed) return 0;
  memcpy(n->payload, stored, sizeof stored);
  graphnodeClearUnchanged(n);
  return 0;
}

// node, a, b, c: increments (nil is 0); every sum must be finite; any increment that is not
// 0 clears the unchanged flag.
template <typename Order>
int adj_triple(lua_State* L, const char* fn) {
  expect_count(L, yapi_count_raw(L), 4, k4);
  graphnode* n = yapi_check_typed_node(L, 1, fn, Order::type, Order::reason);
  float d[3];
  graph_args::floats(L, 2, 3, fn, d);  // a nil reads as 0, which is what it counts as
  if (!n->payload) return 0;
  float stored[3];
  memcpy(stored, n->payload, sizeof stored);
  for (int i = 0; i < 3; ++i) {
    float& f = stored[Order::at[i]];
    f += d[i];
    // The sums are built in the local copy, so a refusal at the third component leaves the payload
    // as it was, although the first two were already added.
    if (!std::isfinite(f)) yapi_refuse(L, fn, "value is not finite");
  }
  memcpy(n->payload, stored, sizeof stored);
  // The test looks at the increments and not at the result: adding 1e-9 to 1 leaves the float at
  // 1, yet the flag is cleared.
  if (d[0] != 0 || d[1] != 0 || d[2] != 0) graphnodeClearUnchanged(n);
  return 0;
}

int yoltlua_rotategraph_set_hpr(lua_State* L) {
  return set_triple<RotateOrder>(L, "rotategraph_set_hpr");
}
int yoltlua_rotategraph_adj_hpr(lua_State* L) {
  return adj_triple<RotateOrder>(L, "rotategraph_adj_hpr");
}
int yoltlua_translategraph_set_xyz(lua_State* L) {
  return set_triple<TranslateOrder>(L, "translategraph_set_xyz");
}
int yoltlua_translategraph_adj_xyz(lua_State* L) {
  return adj_triple<TranslateOrder>(L, "translategraph_adj_xyz");
}

int yoltlua_translategraph_get_xyz(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, k1);
  const graphnode* n =
      yapi_check_typed_node(L, 1, "translategraph_get_xyz", GRAPH_TRANSLATE, TranslateOrder::reason);
  const translatenode* t = static_cast<const translatenode*>(n->payload);
  // A node without a payload gives no results, so the script sees nil and not three zeros.
  if (!t) return 0;
  lua_pushnumber(L, t->x);
  lua_pushnumber(L, t->y);
  lua_pushnumber(L, t->z);
  return 3;
}

// --- geoms and pick shapes ---

int yoltlua_physicsgnode_add_geomidptrs(lua_State* L) {
  const int c = yapi_count_raw(L);
  if (c < 2) yapi_error(L, "function expects >=2 parameters\n");
  const char* fn = "physicsgnode_add_geomidptrs";
  graphnode* n = yapi_check_node(L, 1, fn);
  if (n->type != GRAPH_PHYSICS || !n->payload) yapi_refuse(L, fn, "not a PHYSICS node");
  // Every box is checked before one is taken, so a stale handle at the end of the list does not
  // use up the boxes before it.
  for (int i = 2; i <= c; ++i) yapi_check_kind(L, i, fn, YHANDLE_GEOMBOX, "not a live geom box");
  std::vector<YGeomBox*> boxes;
  bool no_memory = false;
  try {
    boxes.reserve(static_cast<size_t>(c - 1));
    for (int i = 2; i <= c; ++i) boxes.push_back(static_cast<YGeomBox*>(lua_touserdata(L, i)));
    // Sorting a copy brings equal pointers together for the search, while boxes keeps the order in
    // which the script gave them.
    std::vector<YGeomBox*> sorted(boxes);
    std::sort(sorted.begin(), sorted.end());
    // Clearing the list marks a duplicate for the test below. At least one box was given, so an
    // empty list can mean nothing else. A box given twice has to be refused because geombox_take
    // frees it the first time.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) boxes.clear();
  } catch (const std::bad_alloc&) {
    no_memory = true;
  }
  if (no_memory) yapi_refuse(L, fn, "out of memory");
  if (boxes.empty()) yapi_refuse(L, fn, "a geom box is given twice");
  // Every box is consumed before the first add, whose log lines can run script listeners.
  std::vector<dxGeom*> geoms(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) geoms[i] = geombox_take(boxes[i]);
  for (dxGeom* g : geoms) {
    // Adding the previous geom may have run a listener, so the node is looked up again each time,
    // and the registry is asked before any field of n is read.
    if (yhandle_is(n, YHANDLE_GRAPHNODE) && graphnodeRefCount(n) > 0 && n->payload)
      physicsnode_add_geom(n, g);
    else
      odephys_geom_destroy(g);  // a listener released the node
  }
  return 0;
}

int yoltlua_new_pickshape_sphere(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  // The radius is read before the allocation, so a refusal has no block to free.
  const float radius = yapi_check_float(L, 1, "new_pickshape_sphere");
  YPickShape* s = static_cast<YPickShape*>(malloc(sizeof(YPickShape)));
  if (!s) yapi_refuse(L, "new_pickshape_sphere", "out of memory");
  // The shape is initialised as a whole first, so fields that a sphere does not set still hold
  // defined values.
  pickshape_init(s);
  s->kind = PICKSHAPE_SPHERE;
  s->radius = radius;
  // make_pickleaf asks for this kind, and graph_bindings_release frees the shapes still registered
  // under it.
  yhandle_register(s, YHANDLE_PICKSHAPE);
  lua_pushlightuserdata(L, s);
  return 1;
}

// --- triangle meshes ---

graphnode* mesh_node(lua_State* L, const char* fn) {
  return yapi_check_typed_node(L, 1, fn, GRAPH_TRIMESH, "not a TRIMESH node");
}

int yoltlua_trimeshgraph_set_texname(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 3, "function expects exactly 3 parameters\n");
  const char* fn = "trimeshgraph_set_texname";
  graphnode* n = mesh_node(L, fn);
  const int32_t slot = yapi_check_int(L, 2, fn, "texture slot out of range");
  // As with patches, only negative slots are refused here; any other number goes on to the setter.
  if (slot < 0) yapi_refuse(L, fn, "texture slot out of range");
  graphnodeTrimeshSetTexname(n, slot, yapi_check_text(L, 3, fn));
  return 0;
}

int yoltlua_trimeshgraph_set_oobb(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 7, "function expects 7 parameters\n");
  graphnode* n = mesh_node(L, "trimeshgraph_set_oobb");
  float box[6];  // minimum corner, then maximum corner
  // All six numbers are read before the setter is called, so a bad one leaves the old box in
  // place.
  graph_args::floats(L, 2, 6, "trimeshgraph_set_oobb", box);
  graphnodeTrimeshSetOobb(n, box);
  return 0;
}

int yoltlua_trimeshgraph_calc_oobb(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, k1);
  // mesh_node refuses other node types while the argument is evaluated, so the calculation only
  // ever gets a TRIMESH node.
  graphnodeTrimeshCalcOobb(mesh_node(L, "trimeshgraph_calc_oobb"));
  return 0;
}

int yoltlua_trimeshgraph_set_two_sided(lua_State* L) {
  const int c = yapi_count_raw(L);
  expect_count(L, c, 1, 2, "function expects 1/2 parameters\n");
  graphnode* n = mesh_node(L, "trimeshgraph_set_two_sided");
  // Absent or nil means true.
  graphnodeTrimeshSetTwoSided(n, c == 1 || lua_isnil(L, 2) || lua_toboolean(L, 2) ? 1 : 0);
  return 0;
}

}  // namespace

// The left column holds the names scripts use. Most match the fn text inside each function, which
// appears in its refusals, so a renamed function needs both changed.
const luaL_Reg yoltlua_graph_leaf_rows[] = {
    {"typestring_from_graphstruct", yoltlua_typestring_from_graphstruct},
    {"get_materials", yoltlua_get_materials},
    {"new_boundsphere", yoltlua_new_boundsphere},
    {"new_light", yoltlua_new_light},
    {"lightgraph_set_colour", yoltlua_lightgraph_set_colour},
    {"lightgraph_set_power", yoltlua_lightgraph_set_power},
    {"lightgraph_set_position", yoltlua_lightgraph_set_position},
    {"lightgraph_set_effective_distance", yoltlua_lightgraph_set_effective_distance},
    {"new_patchstruct", yoltlua_new_patchstruct},
    {"patchgraph_get_xyz", yoltlua_patchgraph_get_xyz},
    {"patchgraph_get_rgb", yoltlua_patchgraph_get_rgb},
    {"patchgraph_get_cnorm", yoltlua_patchgraph_get_cnorm},
    {"patchgraph_get_st", yoltlua_patchgraph_get_st},
    {"patchgraph_get_texname", yoltlua_patchgraph_get_texname},
    {"patchgraph_set_xyz", yoltlua_patchgraph_set_xyz},
    {"patchgraph_set_rgb", yoltlua_patchgraph_set_rgb},
    {"patchgraph_set_cnorm", yoltlua_patchgraph_set_cnorm},
    {"patchgraph_set_st", yoltlua_patchgraph_set_st},
    {"patchgraph_set_texname", yoltlua_patchgraph_set_texname},
    {"patchgraph_set_two_sided", yoltlua_patchgraph_set_two_sided},
    {"patchgraph_set_simple", yoltlua_patchgraph_set_simple},
    {"rotategraph_set_hpr", yoltlua_rotategraph_set_hpr},
    {"rotategraph_adj_hpr", yoltlua_rotategraph_adj_hpr},
    {"translategraph_set_xyz", yoltlua_translategraph_set_xyz},
    {"translategraph_get_xyz", yoltlua_translategraph_get_xyz},
    {"translategraph_adj_xyz", yoltlua_translategraph_adj_xyz},
    {"physicsgnode_add_geomidptrs", yoltlua_physicsgnode_add_geomidptrs},
    {"new_pickshape_sphere", yoltlua_new_pickshape_sphere},
    {"trimeshgraph_set_texname", yoltlua_trimeshgraph_set_texname},
    {"trimeshgraph_set_oobb", yoltlua_trimeshgraph_set_oobb},
    {"trimeshgraph_calc_oobb", yoltlua_trimeshgraph_calc_oobb},
    {"trimeshgraph_set_two_sided", yoltlua_trimeshgraph_set_two_sided},
    {nullptr, nullptr},
};
