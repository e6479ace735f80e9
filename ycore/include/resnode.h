// RESOURCE nodes (an event source made on first listen, a name scope, and back-references to
// the bodies and geoms whose events they receive) and the global handle table of dotted
// names. Neither the root scope nor any other scope holds references.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphnode.h"
#include "odephys.h"
#include "ystrmap.h"

struct YListener;
struct YPayload;
struct YTrigger;

struct resourcegnode {
  YTrigger* source;  // none until the first listen
  YStrMap scope;
  int32_t geom_count;
  dxGeom** geoms;    // exactly geom_count long, none when empty
  int32_t body_count;
  dxBody** bodies;   // exactly body_count long, none when empty
};

// The longest part of a dotted name.
constexpr int GLOBALHANDLE_PART_MAX = 79;

// Empties the root scope. Returns 1.
int32_t globalHandleClear();
// Binds the name to the node (replacing an earlier binding of that name). Returns 1 when bound.
int32_t globalHandleAdd(const char* name, graphnode* node);
// The node bound to the name, or none. Adds no reference.
graphnode* globalHandleFind(const char* name);
// Returns 1 when the name was bound and has been removed.
int32_t globalHandleRemoveName(const char* name);
// Removes every name of the node in the root scope. Returns 1 when there was one.
int32_t globalHandleRemoveNode(graphnode* node);
// Removes every name of the node in every scope and clears its registered flag (take-apart).
void globalHandleForgetNode(graphnode* node);

// The RESOURCE payload: allocated empty, none when out of memory.
resourcegnode* newResourcegnode();
// Releases the back-references, destroys the event source, frees the scope and the payload.
void resourcegnodeFree(resourcegnode* r);

void resourcegnodeListen(resourcegnode* r, const char* name4, YListener* l);
int32_t resourcegnodeUnlisten(resourcegnode* r, const char* name4, YListener* l);
// Fires on the node's source (nothing without one). A payload pair is registered as live for
// the fire, as trigger_fire does; a void* payload is opaque to scripts.
void resourcegnodeFire(resourcegnode* r, const char* name4, void* payload);
void resourcegnodeFire(resourcegnode* r, const char* name4, const YPayload* pair);
inline void resourcegnodeFire(resourcegnode* r, const char* name4, std::nullptr_t) {
  resourcegnodeFire(r, name4, static_cast<void*>(nullptr));
}

void resourcegnodeAddBodyReference(resourcegnode* r, dxBody* body);
void resourcegnodeAddGeomReference(resourcegnode* r, dxGeom* geom);
void resourcegnodeRemoveBodyReference(resourcegnode* r, dxBody* body);
void resourcegnodeRemoveGeomReference(resourcegnode* r, dxGeom* geom);
// A remove followed by an add (the entry moves to the end), without reallocating.
void resourcegnodeRenewBodyReference(resourcegnode* r, dxBody* body);
void resourcegnodeRenewGeomReference(resourcegnode* r, dxGeom* geom);
// Points every body (last to first), then every geom (last to first), at no RESOURCE node.
void resourcegnodeReleaseBackReferences(resourcegnode* r);

// How a body or geom is pointed at no RESOURCE node; the physics layer installs its own in
// physics_init. Each must remove the entry from the node's array. When a hook is none the
// entry is removed here directly.
typedef void (*resourcegnodeBodyDetach)(dxBody* body);
typedef void (*resourcegnodeGeomDetach)(dxGeom* geom);
void resourcegnodeSetDetachHooks(resourcegnodeBodyDetach body_fn, resourcegnodeGeomDetach geom_fn);
