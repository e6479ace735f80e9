// Scene-graph nodes: the record, the node types, the payload records, and the reference
// operations. A node whose count reaches zero is taken apart at once (names, back-references,
// children and name text released) and freed by graphnodeDestroyPending after the layer pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bvol.h"
#include "pick.h"
#include "ylog.h"

struct YTrigger;
struct lightstruct;
struct patchstruct;
struct patchgroup;
struct trimesh;
struct fogstruct;

enum graphnodetype : uint32_t {
  GRAPH_UNDEF = 0,
  GRAPH_LIGHT = 1,
  GRAPH_CAMERA = 2,
  GRAPH_PORTAL_LEAF = 3,
  GRAPH_PATCHGROUP = 4,
  GRAPH_PATCH = 5,
  GRAPH_FOG = 6,
  GRAPH_PICK = 7,
  GRAPH_GENERATOR = 8,
  GRAPH_TRIMESH = 9,
  GRAPH_AUDIO = 10,
  GRAPH_TRANSLATE = 16,
  GRAPH_PHYSICS = 17,
  GRAPH_ROTATE = 18,
  GRAPH_BOUNDS = 19,
  GRAPH_PORTAL = 20,
  GRAPH_RESOURCE = 21,
  GRAPH_NOP = 22,
  GRAPH_DESTROYED = 128,
};

constexpr uint32_t GRAPH_GROUP_BIT = 0x10u;

struct graphnode {
  uint32_t type;      // a graphnodetype value; any value may be stored (files store it raw)
  void* payload;      // owned; its record depends on the type
  int32_t child_count;
  // Owned by the link operations of makegraph, which keep spare capacity behind the exact
  // count: never allocate or resize this array elsewhere. Every entry holds one reference.
  graphnode** children;
  char* name;         // owned text (malloc, see ystrdup) or none
  uint32_t refword;   // bits 0-29 count (signed 30-bit), bit 30 unchanged, bit 31 registered
};

// Payload records.
struct translatenode {
  float x, y, z;
};
struct rotatenode {
  float roll, heading, pitch;
};
static_assert(sizeof(translatenode) == 12, "three floats");
static_assert(sizeof(rotatenode) == 12, "three floats");

enum : uint32_t {
  BOUNDS_VISUAL = 1,
  BOUNDS_SHADOW = 2,
  BOUNDS_EXPENSIVE = 4,
};

struct boundsnode {
  bvol vol;
  uint32_t flags;  // BOUNDS_*
};

// One-pointer leaves own what they point at.
struct lightleaf {
  lightstruct* light;
};
struct patchleaf {
  patchstruct* patch;
};
struct patchgroupleaf {
  patchgroup* group;
};
struct trimeshleaf {
  trimesh* mesh;
};
struct fogleaf {
  fogstruct* fog;
};
struct portalleaf {
  void* portal;
};

struct pickleaf {
  YPickShape shape;
  float priority;
  void* user;         // handed back to scripts
  YTrigger* source;   // set each frame by the physics walk; none at construction
  uint32_t source_frame;  // the frame number the source was written in
};

// mode 1 draw walk, 2 physics walk (the result is walked in place of the leaf, no reference
// taken), 0 once at destruction when data is set (result ignored).
typedef graphnode* (*graphgenerator)(void* data, int32_t mode, void* extra);

struct generatorleaf {
  graphgenerator callback;
  void* data;
};

// Reference word.
constexpr uint32_t GRAPHNODE_COUNT_MASK = 0x3FFFFFFFu;
constexpr uint32_t GRAPHNODE_UNCHANGED = 0x40000000u;
constexpr uint32_t GRAPHNODE_REGISTERED = 0x80000000u;

inline int32_t graphnodeWordCount(uint32_t word) {
  int32_t c = static_cast<int32_t>(word & GRAPHNODE_COUNT_MASK);
  if (c & 0x20000000) c -= 0x40000000;
  return c;
}
// The count as a signed 30-bit number; a live node has a count above 0.
inline int32_t graphnodeRefCount(const graphnode* n) { return graphnodeWordCount(n->refword); }
// Stores a count modulo 2^30, keeping bits 30 and 31.
inline void graphnodeStoreCount(graphnode* n, int32_t c) {
  n->refword = (n->refword & ~GRAPHNODE_COUNT_MASK) |
               (static_cast<uint32_t>(c) & GRAPHNODE_COUNT_MASK);
}

inline bool graphnodeIsUnchanged(const graphnode* n) {
  return (n->refword & GRAPHNODE_UNCHANGED) != 0;
}
inline void graphnodeSetUnchanged(graphnode* n) { n->refword |= GRAPHNODE_UNCHANGED; }
inline void graphnodeClearUnchanged(graphnode* n) { n->refword &= ~GRAPHNODE_UNCHANGED; }
inline bool graphnodeIsRegistered(const graphnode* n) {
  return (n->refword & GRAPHNODE_REGISTERED) != 0;
}
inline bool graphnodeIsGroupType(uint32_t type) { return (type & GRAPH_GROUP_BIT) != 0; }

// Adds one reference. A count that wraps to zero or below is logged and kept.
inline void graphnodeAddRef(graphnode* n) {
  if (!n) return;
  graphnodeStoreCount(n, graphnodeRefCount(n) + 1);
  if (graphnodeRefCount(n) <= 0)
    ylog_printf("(no module)", YLOG_ERROR, "../../ycore/include/graphnode", 415,
                "graphnode refcount wraparound on %p", static_cast<void*>(n));
}

// Owned texts of the scene graph (node names, paths) all come from malloc, so any owner can
// free any of them with free().
inline char* ystrdup(const char* s) {
  if (!s) return nullptr;
  const size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(malloc(n));
  if (d) memcpy(d, s, n);
  return d;
}

// A new node: UNDEF, no payload, no children, no name, count 1, flags clear. Registered in
// the live-handle registry as a "graph node". Out of memory is fatal.
graphnode* graphnodeNew();
// Releases one reference. Returns the node, or none when this call released the last one
// (the node is then taken apart and queued for destruction). None gives none.
graphnode* graphnodeUnref(graphnode* n);
// Destroys the nodes queued so far, the last queued first. Nodes queued while it runs wait
// for the next call.
void graphnodeDestroyPending();
// Flushes until nothing is queued, then releases the list's storage.
void graphnodeShutdown();
// Frees the payload by type, then the node (normally reached only through the flush).
void graphnodeDestroy(graphnode* n);
// Frees a payload of the given type (the graph reader uses it for failed blocks). Returns 0
// for a type without a destruction rule, where nothing is freed, else 1.
int32_t graphnodeFreePayload(uint32_t type, void* payload);
// Nodes waiting for the next flush.
int32_t graphnodePendingCount();
// Test hook: called at the top of graphnodeDestroy (none by default).
extern void (*graphnodeDestroyObserver)(graphnode* n);

// Typed setters and getters through a node. Each returns the record operation's result, or 0
// without a change for a node of another type or without a payload or record. Setters clear
// the unchanged flag when the result is nonzero.
int32_t graphnodeLightSetColour(graphnode* n, float r, float g, float b);
int32_t graphnodeLightSetPower(graphnode* n, float power);
int32_t graphnodeLightSetRange(graphnode* n, float distance);
int32_t graphnodeLightSetPosition(graphnode* n, float x, float y, float z);

int32_t graphnodePatchSetXyz(graphnode* n, int32_t point, float x, float y, float z);
int32_t graphnodePatchSetXyzArray(graphnode* n, int32_t first, int32_t count, const float* xyz);
int32_t graphnodePatchSetRgb(graphnode* n, int32_t point, float r, float g, float b);
int32_t graphnodePatchSetRgbArray(graphnode* n, int32_t first, int32_t count, const float* rgb);
int32_t graphnodePatchSetCnorm(graphnode* n, int32_t point, float x, float y, float z);
int32_t graphnodePatchSetCnormArray(graphnode* n, int32_t first, int32_t count,
                                    const float* xyz);
int32_t graphnodePatchSetSt(graphnode* n, int32_t texture, int32_t point, float s, float t);
int32_t graphnodePatchSetStArray(graphnode* n, int32_t texture, int32_t first, int32_t count,
                                 const float* st);
int32_t graphnodePatchSetTexname(graphnode* n, int32_t slot, const char* name);
int32_t graphnodePatchGetXyz(graphnode* n, int32_t point, float* out3);
int32_t graphnodePatchGetCnorm(graphnode* n, int32_t point, float* out3);
int32_t graphnodePatchGetRgb(graphnode* n, int32_t point, float* out3);
int32_t graphnodePatchGetSt(graphnode* n, int32_t texture, int32_t point, float* out2);
int32_t graphnodePatchGetTexname(graphnode* n, int32_t slot, const char** out);

int32_t graphnodeTrimeshSetTexname(graphnode* n, int32_t slot, const char* name);
int32_t graphnodeTrimeshSetOobb(graphnode* n, const float* box6);
int32_t graphnodeTrimeshSetTwoSided(graphnode* n, int32_t two_sided);
// Clears the unchanged flag whatever the result.
int32_t graphnodeTrimeshCalcOobb(graphnode* n);
