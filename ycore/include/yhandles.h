// Live-handle registry: every engine object that reaches scripts as a bare pointer is
// registered here with its kind while it is alive, so the bindings can refuse a stale or
// wrong-kind handle instead of touching freed memory. An open-addressing hash set keyed
// by address, with a live count per kind.
//
// Limit: a freed object's address can be reused by a later object of the same kind; a stale
// handle then names the new object. Memory safety holds, identity does not.
#pragma once
#include <cstddef>
#include <cstdint>

enum YHandleKind : int32_t {
  YHANDLE_NONE = 0,
  YHANDLE_GRAPHNODE = 1,  // "graph node"
  YHANDLE_TRIGGER = 2,    // "event source"
  YHANDLE_EYE = 3,        // "eye"
  YHANDLE_PHYSICSWORLD = 4,  // "physics world"
  YHANDLE_SIMULATION = 5,    // "simulation"
  YHANDLE_GEOM = 6,          // "geom"
  YHANDLE_GEOMSET = 7,       // "geom set"
  YHANDLE_SOUND = 8,      // "sound"
  YHANDLE_FONT = 9,       // "font"
  YHANDLE_DNS = 10,       // "dns lookup"
  YHANDLE_FETCH = 11,     // "fetch"
  YHANDLE_LIGHT = 12,     // "light"
  YHANDLE_FOG = 13,       // "fog"
  YHANDLE_PATCH = 16,     // "patch"
  // Later kinds are appended here, with their names in yhandles.cpp.
  YHANDLE_KIND_LIMIT = 32,
};

// Registers (or re-kinds) an address. A null address or a kind outside 1..LIMIT-1 is ignored.
void yhandle_register(const void* p, int32_t kind);
// Removes the address; returns the kind it had, or YHANDLE_NONE when it was not registered.
int32_t yhandle_unregister(const void* p);
// The kind registered for the address, or YHANDLE_NONE.
int32_t yhandle_kind(const void* p);
inline bool yhandle_is(const void* p, int32_t kind) {
  return kind != YHANDLE_NONE && yhandle_kind(p) == kind;
}
// Number of live addresses of one kind (YHANDLE_NONE: all kinds).
int32_t yhandle_live_count(int32_t kind);
// "graph node", ...; "unknown" for a kind without a name.
const char* yhandle_kind_name(int32_t kind);
// Makes room for this many live addresses without a rehash.
void yhandle_reserve(size_t n);
