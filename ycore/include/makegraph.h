// Building graphs: payload allocators, node constructors, linking, unlinking and copying.
// Every constructor returns a node holding one reference, owned by the caller, or none when
// a payload could not be allocated.
#pragma once
#include <cstdint>

#include "graphnode.h"

struct resourcegnode;
struct physicsnode;

// Payload allocators (the graph reader fills them); each returns none when out of memory.
translatenode* newTranslateNode();        // zero-filled
rotatenode* newRotateNode();              // zero-filled
boundsnode* newBoundsNode();              // the empty hull, flags BOUNDS_VISUAL
lightleaf* newLightLeaf();                // holds none
patchgroupleaf* newPatchgroupLeaf();      // holds none
patchleaf* newPatchLeaf();                // holds none
trimeshleaf* newTrimeshLeaf();            // holds none
generatorleaf* newGeneratorLeaf();        // callback and data none
// newPhysicsNode: physicsnode.h; the RESOURCE payload: resnode.h.
// Test hook: when set and it answers true for "newRotateNode", "newLightLeaf",
// "newTrimeshLeaf" or "newPhysicsNode", that allocator returns none.
extern bool (*makegraphAllocRefuse)(const char* allocator);

graphnode* makegraphTranslateNode(float x, float y, float z);
graphnode* makegraphRotateNode(float roll, float heading, float pitch);
// Copies the volume (a deep copy for hulls), then stores the flags.
graphnode* makegraphBoundsNode(const bvol* vol, uint32_t flags);
graphnode* makegraphPhysicsNode();
graphnode* makegraphResourceNode();
graphnode* makegraphNopNode();
// The leaves take ownership of the record they wrap.
graphnode* makegraphLightLeaf(lightstruct* light);
graphnode* makegraphPatchLeaf(patchstruct* patch);
graphnode* makegraphFogLeaf(fogstruct* fog);
graphnode* makegraphTrimeshLeaf(trimesh* mesh);
graphnode* makegraphPickLeaf(const YPickShape* shape, void* user, float priority);
graphnode* makegraphGeneratorLeaf(graphgenerator callback, void* data);

// Adds one reference to the child and appends it to the parent's children. Refuses (0, one
// logged line, no reference taken) a none or released node, a leaf parent, and a link that
// would make a cycle (the parent is the child or lies below it). Duplicates are allowed.
// Returns 1 when linked.
int32_t makegraphLinkChild(graphnode* child, graphnode* parent);
// The same without the checks, for callers that link fresh nodes they just made (graph copy,
// graph reader, text graphs). The parent must be a group.
void makegraphLinkChildUnchecked(graphnode* child, graphnode* parent);
// Drops every entry equal to the child, releasing one reference per entry. Returns 1 when
// something was removed.
int32_t makegraphUnlinkChild(graphnode* child, graphnode* parent);
// Releases every child, first to last. Returns 1 when the parent had children.
int32_t makegraphUnlinkAllChildren(graphnode* parent);

// A copy of one node (no children): the source's type, payload copy and unchanged flag,
// count 1, no name, not registered. None for a type that cannot be copied (logged).
graphnode* makegraphCopyNode(const graphnode* src);
// A deep copy. Children that cannot be copied are skipped with their subtrees; a shared child
// is copied once per entry. None when the root cannot be copied.
graphnode* makegraphCopyGraph(const graphnode* src);
