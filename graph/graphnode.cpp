// Graph nodes: creation, release and take-apart, the deferred destruction list, destruction
// by type, and the typed payload setters.
#include "graphnode.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fog.h"
#include "light.h"
#include "patch.h"
#include "patchgroup.h"
#include "physicsnode.h"
#include "resnode.h"
#include "trimesh.h"
#include "yhandles.h"
#include "ylog.h"

void (*graphnodeDestroyObserver)(graphnode* n) = nullptr;

namespace {

// Nodes taken apart and waiting for the flush, in queueing order. The flush swaps it with
// `snap`, so both keep their capacity from frame to frame and a flush never allocates.
std::vector<graphnode*> g_pending;
std::vector<graphnode*> g_snap;
bool g_flushing = false;

// One group being taken apart: its detached children array and the next entry to release.
struct Frame {
  graphnode* node;
  graphnode** children;
  int32_t count;
  int32_t next;
};
std::vector<Frame> g_stack;
bool g_taking_apart = false;

// Freed node records are kept for reuse: the flush frees thousands at once, more than the C
// library's per-thread cache holds. Sanitizer builds use the heap directly so that a stale
// node is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define YGRAPH_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YGRAPH_NODE_POOL 0
#endif
#endif
#ifndef YGRAPH_NODE_POOL
#define YGRAPH_NODE_POOL 1
#endif

constexpr size_t kPoolMax = 1 << 16;
std::vector<graphnode*> g_pool;

graphnode* node_alloc() {
  if (YGRAPH_NODE_POOL && !g_pool.empty()) {
    graphnode* n = g_pool.back();
    g_pool.pop_back();
    memset(n, 0, sizeof *n);
    return n;
  }
  return static_cast<graphnode*>(calloc(1, sizeof(graphnode)));
}

void node_free(graphnode* n) {
  if (YGRAPH_NODE_POOL && g_pool.size() < kPoolMax) {
    g_pool.push_back(n);
    return;
  }
  free(n);
}

void pool_release() {
  for (graphnode* n : g_pool) free(n);
  std::vector<graphnode*>().swap(g_pool);
}

// One reference fewer; true when the stored count became 0.
inline bool drop_ref(graphnode* n) {
  graphnodeStoreCount(n, graphnodeRefCount(n) - 1);
  return (n->refword & GRAPHNODE_COUNT_MASK) == 0;
}

inline void finish(graphnode* n) {
  free(n->name);
  n->name = nullptr;
  g_pending.push_back(n);
}

// Names first; for a group the back-references and then the detached children array. Returns
// true when a frame was pushed (the node is finished when its children are done).
bool begin(graphnode* n, std::vector<Frame>& stack) {
  globalHandleForgetNode(n);
  if (graphnodeIsGroupType(n->type)) {
    if (n->type == GRAPH_RESOURCE && n->payload)
      resourcegnodeReleaseBackReferences(static_cast<resourcegnode*>(n->payload));
    graphnode** children = n->children;
    const int32_t count = n->child_count;
    n->children = nullptr;
    n->child_count = 0;
    if (children) {
      stack.push_back({n, children, count, 0});
      return true;
    }
  }
  finish(n);
  return false;
}

// Depth first with an explicit stack, queueing in post-order: children (first to last) before
// their parent, so the flush, which runs from the back, destroys parents first.
void take_apart(graphnode* root) {
  std::vector<Frame> local;
  std::vector<Frame>& stack = g_taking_apart ? local : g_stack;
  const bool outer = !g_taking_apart;
  g_taking_apart = true;
  const size_t base = stack.size();
  begin(root, stack);
  while (stack.size() > base) {
    Frame& f = stack.back();
    if (f.next < f.count) {
      graphnode* child = f.children[f.next++];
      if (child && drop_ref(child)) begin(child, stack);  // may invalidate f
      continue;
    }
    graphnode* done = f.node;
    free(f.children);
    stack.pop_back();
    finish(done);
  }
  if (outer) g_taking_apart = false;
}

}  // namespace

graphnode* graphnodeNew() {
  graphnode* n = node_alloc();
  if (!n) {
    ylog_printf("yolt", YLOG_ERROR, "graphnode", __LINE__, "out of memory making a graph node");
    abort();
  }
  n->type = GRAPH_UNDEF;
  n->refword = 1;
  yhandle_register(n, YHANDLE_GRAPHNODE);
  return n;
}

graphnode* graphnodeUnref(graphnode* n) {
  if (!n) return nullptr;
  if (!drop_ref(n)) return n;
  take_apart(n);
  return nullptr;
}

int32_t graphnodePendingCount() { return static_cast<int32_t>(g_pending.size()); }

void graphnodeDestroyPending() {
  if (g_flushing || g_pending.empty()) return;
  g_flushing = true;
  g_snap.swap(g_pending);
  // Destroy calls may queue more nodes: they land in g_pending for the next flush.
  for (size_t i = g_snap.size(); i-- > 0;) graphnodeDestroy(g_snap[i]);
  g_snap.clear();
  g_flushing = false;
}

void graphnodeShutdown() {
  while (!g_pending.empty()) graphnodeDestroyPending();
  std::vector<graphnode*>().swap(g_pending);
  std::vector<graphnode*>().swap(g_snap);
  std::vector<Frame>().swap(g_stack);
  pool_release();
}

namespace {

// Frees the record a leaf holds, if it holds one.
template <typename Leaf, typename Rec>
void free_held(void* payload, Rec* Leaf::*field, void (*free_fn)(Rec*)) {
  Rec* r = payload ? static_cast<Leaf*>(payload)->*field : nullptr;
  if (r) free_fn(r);
}

}  // namespace

int32_t graphnodeFreePayload(uint32_t type, void* payload) {
  switch (type) {
    case GRAPH_UNDEF:
    case GRAPH_CAMERA:
    case GRAPH_PORTAL_LEAF:
    case GRAPH_NOP:
      return 1;
    default:
      break;
  }
  switch (type) {
    case GRAPH_LIGHT: free_held(payload, &lightleaf::light, light_free); break;
    case GRAPH_PATCHGROUP: free_held(payload, &patchgroupleaf::group, patchgroup_free); break;
    case GRAPH_PATCH: free_held(payload, &patchleaf::patch, patch_free); break;
    case GRAPH_FOG: free_held(payload, &fogleaf::fog, fog_free); break;
    case GRAPH_TRIMESH: free_held(payload, &trimeshleaf::mesh, trimesh_free); break;
    case GRAPH_PICK:
    case GRAPH_TRANSLATE:
    case GRAPH_ROTATE:
      break;
    case GRAPH_GENERATOR:
      if (payload) {
        generatorleaf* g = static_cast<generatorleaf*>(payload);
        if (g->data && g->callback) g->callback(g->data, 0, nullptr);
      }
      break;
    case GRAPH_PHYSICS:
      if (payload) physicsnode_payload_free(static_cast<physicsnode*>(payload));
      return 1;
    case GRAPH_BOUNDS:
      if (payload) bvol_clear(&static_cast<boundsnode*>(payload)->vol);
      break;
    case GRAPH_RESOURCE:
      if (payload) resourcegnodeFree(static_cast<resourcegnode*>(payload));
      return 1;
    default:
      return 0;
  }
  free(payload);
  return 1;
}

void graphnodeDestroy(graphnode* n) {
  if (!n) return;
  if (graphnodeDestroyObserver) graphnodeDestroyObserver(n);
  // Before the payload free can run a generator's callback: a stale handle to this node is
  // refused from here on.
  yhandle_unregister(n);
  if (!graphnodeFreePayload(n->type, n->payload))
    YLOG("yolt", YLOG_ERROR, "graphnode", "graphnodeDestroy: destroying unknown graphnode type %d.",
         static_cast<int>(n->type));
  n->payload = nullptr;
  if (graphnodeIsGroupType(n->type)) free(n->children);
  n->children = nullptr;
  n->child_count = 0;
  free(n->name);
  n->name = nullptr;
  n->type = GRAPH_DESTROYED;
  node_free(n);
}

// Typed setters and getters.
namespace {

template <typename Leaf>
Leaf* leaf_of(graphnode* n, uint32_t type) {
  return (n && n->type == type) ? static_cast<Leaf*>(n->payload) : nullptr;
}

lightstruct* light_of(graphnode* n) {
  lightleaf* l = leaf_of<lightleaf>(n, GRAPH_LIGHT);
  return l ? l->light : nullptr;
}

patchstruct* patch_of(graphnode* n) {
  patchleaf* l = leaf_of<patchleaf>(n, GRAPH_PATCH);
  return l ? l->patch : nullptr;
}

trimesh* mesh_of(graphnode* n) {
  trimeshleaf* l = leaf_of<trimeshleaf>(n, GRAPH_TRIMESH);
  return l ? l->mesh : nullptr;
}

// Runs a setter on the node's record; a change clears the node's unchanged mark. 0 when the
// node holds no such record.
template <typename Rec, typename... P, typename... A>
int32_t set_on(graphnode* n, Rec* (*record_of)(graphnode*), int32_t (*set)(Rec*, P...), A... args) {
  Rec* r = record_of(n);
  if (!r) return 0;
  const int32_t result = set(r, args...);
  if (result) graphnodeClearUnchanged(n);
  return result;
}

// Runs a getter on the node's record; 0 when the node holds no such record.
template <typename Rec, typename... P, typename... A>
int32_t get_from(graphnode* n, Rec* (*record_of)(graphnode*), int32_t (*get)(const Rec*, P...),
                 A... args) {
  Rec* r = record_of(n);
  return r ? get(r, args...) : 0;
}

}  // namespace

int32_t graphnodeLightSetColour(graphnode* n, float r, float g, float b) {
  return set_on(n, light_of, light_set_colour, r, g, b);
}

int32_t graphnodeLightSetPower(graphnode* n, float power) {
  return set_on(n, light_of, light_set_power, power);
}

int32_t graphnodeLightSetRange(graphnode* n, float distance) {
  return set_on(n, light_of, light_set_effective_distance, distance);
}

int32_t graphnodeLightSetPosition(graphnode* n, float x, float y, float z) {
  return set_on(n, light_of, light_set_position, x, y, z);
}

int32_t graphnodePatchSetXyz(graphnode* n, int32_t point, float x, float y, float z) {
  return set_on(n, patch_of, patch_set_xyz, point, x, y, z);
}

int32_t graphnodePatchSetXyzArray(graphnode* n, int32_t first, int32_t count, const float* xyz) {
  return set_on(n, patch_of, patch_set_xyz_n, first, count, xyz);
}

int32_t graphnodePatchSetRgb(graphnode* n, int32_t point, float r, float g, float b) {
  return set_on(n, patch_of, patch_set_rgb, point, r, g, b);
}

int32_t graphnodePatchSetRgbArray(graphnode* n, int32_t first, int32_t count, const float* rgb) {
  return set_on(n, patch_of, patch_set_rgb_n, first, count, rgb);
}

int32_t graphnodePatchSetCnorm(graphnode* n, int32_t point, float x, float y, float z) {
  return set_on(n, patch_of, patch_set_cnorm, point, x, y, z);
}

int32_t graphnodePatchSetCnormArray(graphnode* n, int32_t first, int32_t count,
                                    const float* xyz) {
  return set_on(n, patch_of, patch_set_cnorm_n, first, count, xyz);
}

int32_t graphnodePatchSetSt(graphnode* n, int32_t texture, int32_t point, float s, float t) {
  return set_on(n, patch_of, patch_set_st, texture, point, s, t);
}

int32_t graphnodePatchSetStArray(graphnode* n, int32_t texture, int32_t first, int32_t count,
                                 const float* st) {
  return set_on(n, patch_of, patch_set_st_n, texture, first, count, st);
}

int32_t graphnodePatchSetTexname(graphnode* n, int32_t slot, const char* name) {
  return set_on(n, patch_of, patch_set_texname, slot, name);
}

int32_t graphnodePatchGetXyz(graphnode* n, int32_t point, float* out3) {
  return get_from(n, patch_of, patch_get_xyz, point, out3);
}

int32_t graphnodePatchGetCnorm(graphnode* n, int32_t point, float* out3) {
  return get_from(n, patch_of, patch_get_cnorm, point, out3);
}

int32_t graphnodePatchGetRgb(graphnode* n, int32_t point, float* out3) {
  return get_from(n, patch_of, patch_get_rgb, point, out3);
}

int32_t graphnodePatchGetSt(graphnode* n, int32_t texture, int32_t point, float* out2) {
  return get_from(n, patch_of, patch_get_st, texture, point, out2);
}

int32_t graphnodePatchGetTexname(graphnode* n, int32_t slot, const char** out) {
  return get_from(n, patch_of, patch_get_texname, slot, out);
}

int32_t graphnodeTrimeshSetTexname(graphnode* n, int32_t slot, const char* name) {
  return set_on(n, mesh_of, trimesh_set_texname, slot, name);
}

int32_t graphnodeTrimeshSetOobb(graphnode* n, const float* box6) {
  return set_on(n, mesh_of, trimesh_set_oobb, box6);
}

int32_t graphnodeTrimeshSetTwoSided(graphnode* n, int32_t two_sided) {
  return set_on(n, mesh_of, trimesh_set_two_sided, two_sided);
}

int32_t graphnodeTrimeshCalcOobb(graphnode* n) {
  trimesh* m = mesh_of(n);
  if (!m) return 0;
  const int32_t r = trimesh_calc_oobb(m);
  graphnodeClearUnchanged(n);
  return r;
}
