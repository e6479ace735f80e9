// Graph files: "GRPH", one node, "GRTE". A node is an include ("INCL" path) or "GRND", a name,
// the type, the type's payload block and, for groups, the children. A failed payload block
// keeps its node without payload; a failed child or include is left out; neither fails the
// parent. The load's state lives in one context per call, so a load started from inside
// another (a log listener, say) sees its own include stack.
#include "readwrite_graph.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bvol_ops.h"
#include "graphnode.h"
#include "light.h"
#include "makegraph.h"
#include "odephys.h"
#include "physicsnode.h"
#include "patch.h"
#include "patchgroup.h"
#include "physicsworld.h"
#include "yfile.h"
#include "ylog.h"
#include "ymaterial.h"
#include "trimesh.h"
#include "ytrimesh.h"

namespace {

constexpr size_t kMaxIncludeDepth = 32;  // files in progress, the top-level one included
constexpr int32_t kIncludeBudget = 4096;  // loads per top-level load
constexpr int32_t kMaxNesting = 128;      // node levels per load, includes counted
constexpr int64_t kMinChildBytes = 8;     // "INCL" and an empty text
constexpr int64_t kGeomTailBytes = 8;     // "PHGE" "PHTE"

struct LoadContext {
  physicsworld* world;  // where PHYSICS bodies go (none: body fields are read and dropped)
  const char* top_path;
  std::vector<std::string> in_progress;  // normalised paths of the files being loaded
  int32_t loads = 0;
  int32_t depth = 0;
  bool abandoned = false;
};

// The name PhysicsFS opens for a path: up to its first NUL, without leading "/", runs of "/"
// collapsed, no trailing "/".
std::string path_key(const char* path) {
  std::string key;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && (key.empty() || key.back() == '/')) continue;
    key += *p;
  }
  if (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

int32_t read_node(LoadContext& ctx, PHYSFS_File* f, graphnode** out);

// ---- Payload blocks. Each reads its block into *slot: 0, or -1 with *slot none and the
// record it allocated freed.

typedef int32_t (*BlockReader)(LoadContext& ctx, PHYSFS_File* f, void** slot, graphnode* node);

int32_t fail_block(uint32_t type, void** slot, void* payload) {
  graphnodeFreePayload(type, payload);
  *slot = nullptr;
  return -1;
}

// The fixed blocks are read whole before their payload is allocated, so a failed allocation
// still leaves the stream at the node's child count.
int32_t read_three(PHYSFS_File* f, const char* open, const char* inner, const char* close,
                   float v[3]) {
  return fileExpectTag(f, open) == 0 && fileExpectTag(f, inner) == 0 &&
                 fileReadFloats(f, v, 3) == 0 && fileExpectTag(f, close) == 0
             ? 0
             : -1;
}

int32_t read_translate(LoadContext&, PHYSFS_File* f, void** slot, graphnode*) {
  float v[3];
  if (read_three(f, "TRND", "TROF", "TRTE", v) != 0) return -1;
  translatenode* t = newTranslateNode();
  if (!t) return -1;
  *t = {v[0], v[1], v[2]};
  *slot = t;
  return 0;
}

int32_t read_rotate(LoadContext&, PHYSFS_File* f, void** slot, graphnode*) {
  float v[3];  // roll, heading, pitch
  if (read_three(f, "ROND", "RORH", "ROTE", v) != 0) return -1;
  rotatenode* r = newRotateNode();
  if (!r) {
    YLOG("yolt", YLOG_ERROR, "readwrite_graph", "failed to get newRotateNode\n");
    return -1;
  }
  *r = {v[0], v[1], v[2]};
  *slot = r;
  return 0;
}

int32_t bounds_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  boundsnode* b = static_cast<boundsnode*>(ctx);
  if (memcmp(tag, "BONA", 4) == 0) {
    uint8_t flags;
    if (fileRead(f, &flags, 1) == 1) b->flags = flags;
    return 1;
  }
  if (memcmp(tag, "BOBO", 4) == 0) {
    bvol_read(f, &b->vol);  // a failed volume keeps what it read; the list goes on
    return 1;
  }
  return 0;
}

int32_t read_bounds(LoadContext&, PHYSFS_File* f, void** slot, graphnode*) {
  boundsnode* b = newBoundsNode();
  if (!b) return -1;
  if (fileExpectTag(f, "BOND") != 0 || fileReadTaggedList(f, "BOTE", bounds_member, b) != 0)
    return fail_block(GRAPH_BOUNDS, slot, b);
  *slot = b;
  return 0;
}

int32_t light_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  lightstruct* l = static_cast<lightstruct*>(ctx);
  float v[3];
  if (memcmp(tag, "LIPS", 4) == 0) {
    if (fileReadFloats(f, v, 3) == 0) light_set_position(l, v[0], v[1], v[2]);
    return 1;
  }
  if (memcmp(tag, "LIPW", 4) == 0) {
    if (fileReadFloats(f, v, 1) == 0) light_set_power(l, v[0]);
    return 1;
  }
  if (memcmp(tag, "LICO", 4) == 0) {
    if (fileReadFloats(f, v, 3) == 0) light_set_colour(l, v[0], v[1], v[2]);
    return 1;
  }
  return 0;
}

int32_t read_light(LoadContext&, PHYSFS_File* f, void** slot, graphnode*) {
  if (fileExpectTag(f, "LILF") != 0) return -1;
  lightleaf* leaf = newLightLeaf();
  if (!leaf) YLOG("yolt", YLOG_ERROR, "readwrite_graph", "failed to get newLightLeaf\n");
  lightstruct* light = leaf ? lightAlloc() : nullptr;
  if (leaf && !light) YLOG("yolt", YLOG_ERROR, "readwrite_graph", "failed to lightAlloc()\n");
  if (!light) {
    // The list is still read, into a scratch record, so the stream stays in step.
    lightstruct scratch{};
    light_set_defaults(&scratch);
    fileReadTaggedList(f, "LITE", light_member, &scratch);
    return leaf ? fail_block(GRAPH_LIGHT, slot, leaf) : -1;
  }
  leaf->light = light;
  light_set_defaults(light);
  if (fileReadTaggedList(f, "LITE", light_member, light) != 0)
    return fail_block(GRAPH_LIGHT, slot, leaf);
  *slot = leaf;
  return 0;
}

// The mesh is kept when the leaf's own "TMTE" follows it, whatever the mesh block returned.
int32_t read_trimesh_leaf(LoadContext&, PHYSFS_File* f, void** slot, graphnode*) {
  if (fileExpectTag(f, "TMLF") != 0) return -1;
  trimeshleaf* leaf = newTrimeshLeaf();
  trimesh* mesh = leaf ? trimesh_alloc() : nullptr;
  if (!mesh) {
    YLOG("yolt", YLOG_ERROR, "readwrite_graph", "failed to get newTrimeshLeaf\n");
    // The block is still read, into a scratch record, so the stream stays in step.
    trimesh scratch;
    trimesh_read(f, &scratch);
    fileExpectTag(f, "TMTE");
    free(scratch.tris);
    free(scratch.box);
    materialset_release(&scratch.set);
    free(leaf);
    return -1;
  }
  leaf->mesh = mesh;
  trimesh_read(f, mesh);
  if (fileExpectTag(f, "TMTE") != 0) return fail_block(GRAPH_TRIMESH, slot, leaf);
  *slot = leaf;
  return 0;
}

// The patch is kept when the leaf's own "PTTE" follows it (the patch block never fails).
int32_t read_patch_leaf(LoadContext&, PHYSFS_File* f, void** slot, graphnode*) {
  if (fileExpectTag(f, "PTLF") != 0) return -1;
  patchleaf* leaf = newPatchLeaf();
  patchstruct* patch = leaf ? patch_alloc() : nullptr;
  if (!patch) {
    YLOG("yolt", YLOG_ERROR, "readwrite_graph", "failed to get newPatchLeaf\n");
    // The block is still read, into a scratch record, so the stream stays in step.
    patchstruct scratch;
    patch_read(f, &scratch);
    patch_release(&scratch);
    fileExpectTag(f, "PTTE");
    free(leaf);
    return -1;
  }
  leaf->patch = patch;
  patch_read(f, patch);
  if (fileExpectTag(f, "PTTE") != 0) return fail_block(GRAPH_PATCH, slot, leaf);
  *slot = leaf;
  return 0;
}

// A group block that fails has freed itself: the leaf then fails without reading "PGTE" and
// without freeing the group again.
int32_t read_patchgroup_leaf(LoadContext&, PHYSFS_File* f, void** slot, graphnode*) {
  if (fileExpectTag(f, "PGLF") != 0) return -1;
  patchgroupleaf* leaf = newPatchgroupLeaf();
  patchgroup* group = leaf ? patchgroup_alloc() : nullptr;
  if (!group) {
    YLOG("yolt", YLOG_ERROR, "readwrite_graph", "failed to get newPatchgroupLeaf\n");
    free(leaf);
    return -1;
  }
  if (patchgroup_read(f, group) != 0) return fail_block(GRAPH_PATCHGROUP, slot, leaf);
  leaf->group = group;
  if (fileExpectTag(f, "PGTE") != 0) return fail_block(GRAPH_PATCHGROUP, slot, leaf);
  *slot = leaf;
  return 0;
}

// ---- PHYSICS blocks.

constexpr size_t kBodyFloats = 12 + 13;  // position, rotation, velocities; mass, centre, inertia

// The body block after "PHBS": applied to the body in file order when there is one, else
// read and dropped. The driver refuses (and logs) values ODE would abort on.
int32_t read_body(PHYSFS_File* f, dxBody* body) {
  int32_t gravity;
  float v[kBodyFloats];
  if (fileExpectTag(f, "PHBS") != 0 || fileReadBool(f, &gravity) < 0 ||
      fileReadFloats(f, v, kBodyFloats) != 0 || fileExpectTag(f, "PHBE") != 0)
    return -1;
  if (body) {
    odephys_body_set_gravity(body, gravity);
    odephys_body_set_position(body, v[0], v[1], v[2]);
    odephys_body_set_rotation(body, v[3], v[4], v[5]);
    odephys_body_set_linear_velocity(body, v[6], v[7], v[8]);
    odephys_body_set_angular_velocity(body, v[9], v[10], v[11]);
    odephys_body_set_mass_params(body, v + 12);
  }
  return 0;
}

// One geom record, read whole before anything is made: 1 with *out the geom or none (an
// unknown kind, or values the driver refuses), or -1 when the record is cut short.
int32_t read_geom(PHYSFS_File* f, dxGeom** out) {
  *out = nullptr;
  uint8_t kind;
  if (fileRead(f, &kind, 1) != 1) return -1;
  if (kind != ODEPHYS_GEOM_BOX && kind != ODEPHYS_GEOM_SPHERE) return 1;  // only the kind byte
  const size_t sizes = kind == ODEPHYS_GEOM_BOX ? 3 : 1;
  float v[9];  // sizes, then offset rotation (roll, pitch, heading) and position
  int32_t infinite;
  float friction = 0, elasticity;
  if (fileReadFloats(f, v, sizes + 6) != 0 || fileReadBool(f, &infinite) < 0 ||
      (!infinite && fileReadFloat(f, &friction) != 0) || fileReadFloat(f, &elasticity) != 0)
    return -1;
  const float* rot = v + sizes;
  const float* pos = v + sizes + 3;
  dxGeom* g = kind == ODEPHYS_GEOM_BOX ? odephys_geom_new_box(v[0], v[1], v[2], rot, pos)
                                       : odephys_geom_new_sphere(v[0], rot, pos);
  if (!g) return 1;
  odephys_geom_set_infinite_friction(g, infinite);
  if (!infinite) odephys_geom_set_friction(g, friction);
  odephys_geom_set_elasticity(g, elasticity);
  *out = g;
  return 1;
}

// "PHGC", the count and the records, "PHGE": 0 or -1. Any other word where "PHGC" belongs
// ends the list and completes the block (1).
int32_t read_geoms(PHYSFS_File* f, physicsnode* p) {
  if (fileExpectTag(f, "PHGC") != 0) return 1;
  int32_t count;
  if (fileReadS32(f, &count) < 0) return -1;
  if (count > 0 && !count_fits(f, count, 1, kGeomTailBytes)) return -1;
  for (int32_t i = 0; i < count; ++i) {
    dxGeom* g;
    if (read_geom(f, &g) < 0) return -1;
    if (g && !physicsnode_payload_add_geom(p, g)) odephys_geom_destroy(g);
  }
  return fileExpectTag(f, "PHGE");
}

// The payload gets a body in the load's world when the block has one; geoms are made with or
// without a world, and their owner is the node being read.
int32_t read_physics(LoadContext& ctx, PHYSFS_File* f, void** slot, graphnode* node) {
  int32_t has_body;
  float offset[3];
  if (fileExpectTag(f, "PHND") != 0 || fileReadBool(f, &has_body) < 0 ||
      fileReadFloats(f, offset, 3) != 0)
    return -1;
  physicsnode* p = newPhysicsNode();
  physicsnode scratch{};  // read into when the payload cannot be had, so the stream stays in step
  if (!p) YLOG("yolt", YLOG_ERROR, "readwrite_graph", "failed to get newPhysicsNode\n");
  physicsnode* into = p ? p : &scratch;
  memcpy(into->child_offset, offset, sizeof offset);
  if (p && has_body && ctx.world) physicsnode_payload_mobilize(p, ctx.world->simulation);
  int32_t r = has_body ? read_body(f, into->body) : 0;
  if (r == 0) r = read_geoms(f, into);
  if (r == 0) r = fileExpectTag(f, "PHTE");
  if (!p) {
    makegraphGeomsetFree(&scratch.geoms);
    return -1;
  }
  if (r < 0) return fail_block(GRAPH_PHYSICS, slot, p);
  geomset_set_owner(&p->geoms, node);
  *slot = p;
  return 0;
}

int32_t read_no_block(LoadContext&, PHYSFS_File*, void** slot, graphnode*) {
  *slot = nullptr;
  return -1;
}

enum class TypeRule { Block, Nothing, Fails };

struct TypeEntry {
  TypeRule rule;
  BlockReader reader;
};

TypeEntry type_entry(uint32_t type) {
  switch (type) {
    case GRAPH_LIGHT: return {TypeRule::Block, read_light};
    case GRAPH_PATCHGROUP: return {TypeRule::Block, read_patchgroup_leaf};
    case GRAPH_PATCH: return {TypeRule::Block, read_patch_leaf};
    case GRAPH_TRIMESH: return {TypeRule::Block, read_trimesh_leaf};
    case GRAPH_TRANSLATE: return {TypeRule::Block, read_translate};
    case GRAPH_PHYSICS: return {TypeRule::Block, read_physics};
    case GRAPH_ROTATE: return {TypeRule::Block, read_rotate};
    case GRAPH_BOUNDS: return {TypeRule::Block, read_bounds};
    // No block exists for these: the reader fails at once, reading nothing.
    case GRAPH_CAMERA:
    case GRAPH_PORTAL_LEAF:
    case GRAPH_FOG: return {TypeRule::Block, read_no_block};
    case GRAPH_NOP: return {TypeRule::Nothing, nullptr};
    default: return {TypeRule::Fails, nullptr};
  }
}

// ---- Files, includes and nodes.

int32_t load_file(LoadContext& ctx, const char* path, graphnode** out) {
  *out = nullptr;
  PHYSFS_File* f = fileOpenRead(path);
  if (!f) return -1;
  graphnode* root = nullptr;
  const bool ok = fileExpectTag(f, "GRPH") == 0 && read_node(ctx, f, &root) == 0 &&
                  fileExpectTag(f, "GRTE") == 0 && !ctx.abandoned;
  fileClose(f);
  if (!ok) {
    graphnodeUnref(root);
    return -1;
  }
  char* name = ystrdup(path);
  if (name) {
    free(root->name);
    root->name = name;
  }
  graphnodeSetUnchanged(root);
  *out = root;
  return 0;
}

void refuse_include(const char* path, const char* why) {
  YLOG("yolt", YLOG_ERROR, "readwrite_graph", "readwrite_graph: include %s refused: %s\n", path,
       why);
}

int32_t read_include(LoadContext& ctx, PHYSFS_File* f, graphnode** out) {
  char* path = nullptr;
  if (fileReadString(f, &path) != 0) {
    free(path);
    return -1;
  }
  std::string key = path_key(path);
  int32_t r = -1;
  bool cycle = false;
  for (const std::string& k : ctx.in_progress) cycle = cycle || k == key;
  if (cycle) {
    refuse_include(path, "already being loaded");
  } else if (ctx.in_progress.size() >= kMaxIncludeDepth) {
    refuse_include(path, "depth limit 32");
  } else if (ctx.loads >= kIncludeBudget) {
    refuse_include(path, "include budget used up");
  } else {
    ++ctx.loads;
    ctx.in_progress.push_back(std::move(key));
    r = load_file(ctx, path, out);
    ctx.in_progress.pop_back();
  }
  free(path);
  return r;
}

// A node read fails: the node made so far is released (taken apart and queued).
int32_t fail_node(graphnode* n) {
  graphnodeUnref(n);
  return -1;
}

int32_t read_full_node(LoadContext& ctx, PHYSFS_File* f, graphnode** out) {
  graphnode* n = graphnodeNew();
  char tag[4];
  if (fileReadTag(f, tag) != 0) return fail_node(n);
  if (memcmp(tag, "GRNA", 4) == 0) {
    char* name = nullptr;
    if (fileReadString(f, &name) != 0) {
      free(name);
      return fail_node(n);
    }
    n->name = name;
  } else if (memcmp(tag, "GRNN", 4) != 0) {
    return fail_node(n);
  }
  uint32_t type;
  const int32_t type_result = fileReadU32(f, &type);
  n->type = type;  // stored before it is judged
  if (type_result != 0) return fail_node(n);
  const TypeEntry entry = type_entry(type);
  if (entry.rule == TypeRule::Fails) return fail_node(n);
  if (entry.rule == TypeRule::Block) entry.reader(ctx, f, &n->payload, n);
  if (graphnodeIsGroupType(type)) {
    uint32_t count;
    if (fileReadU32(f, &count) != 0 || !count_fits(f, count, kMinChildBytes, 4))
      return fail_node(n);
    for (uint32_t i = 0; i < count; ++i) {
      graphnode* child = nullptr;
      if (read_node(ctx, f, &child) == 0) {
        makegraphLinkChildUnchecked(child, n);
        graphnodeUnref(child);
      }
      if (ctx.abandoned) return fail_node(n);
    }
  }
  graphnodeSetUnchanged(n);
  *out = n;
  return 0;
}

int32_t read_node(LoadContext& ctx, PHYSFS_File* f, graphnode** out) {
  *out = nullptr;
  if (ctx.abandoned) return -1;
  char tag[4];
  if (fileReadTag(f, tag) != 0) return -1;
  if (memcmp(tag, "INCL", 4) == 0) return read_include(ctx, f, out);  // its root is the level
  if (memcmp(tag, "GRND", 4) != 0) return -1;
  if (ctx.depth >= kMaxNesting) {
    // Nothing gives a node's length, so a node too deep cannot be skipped.
    YLOG("yolt", YLOG_ERROR, "readwrite_graph",
         "readwrite_graph: nesting deeper than %d levels in %s; load abandoned\n", kMaxNesting,
         ctx.top_path);
    ctx.abandoned = true;
    return -1;
  }
  ++ctx.depth;
  const int32_t r = read_full_node(ctx, f, out);
  --ctx.depth;
  return r;
}

}  // namespace

int32_t readwrite_graph_load(const char* path, graphnode** out, physicsworld* world) {
  if (!out) return -1;
  *out = nullptr;
  if (!path) return -1;
  LoadContext ctx;
  ctx.world = world;
  ctx.top_path = path;
  ctx.loads = 1;
  ctx.in_progress.push_back(path_key(path));
  return load_file(ctx, path, out);
}
