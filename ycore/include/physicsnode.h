// Payload of PHYSICS nodes and the geom set shared with probe sets.
#pragma once
#include <cstdint>

#include "odephys.h"

struct graphnode;
struct physicsworld;
struct YPayloadField;

enum : int32_t {
  GEOMSET_EMPTY = 0,
  GEOMSET_SINGLE = 1,
  GEOMSET_SIMPLE = 2,  // geoms in a simple sub-space
  GEOMSET_HASH = 3,    // geoms in a hash sub-space
};

struct geomset {
  int32_t count;
  dxGeom** geoms;  // count entries (malloc; room for the next power of two), none when empty
  int32_t kind;    // GEOMSET_*
  dxSpace* space;  // the sub-space of kinds 2 and 3
};

// The engine's record on every body (dBodySetData).
struct bodydata {
  float linear_threshold;   // per component, for sleep and wake
  float angular_threshold;
  float idle_time;          // seconds under both thresholds
  uint16_t idle_frames;
  int32_t wake_at_first_walk;
  graphnode* resource_node;  // RESOURCE node receiving the body's events; no reference held
  odephys_mass mass;         // what the engine reports; ODE holds the last valid copy
  dxBody* body;
  bodydata* prev;  // the world's body list (driver)
  bodydata* next;
};

// The PHYSICS node a geom was added to, the RESOURCE node of a bodyless geom, the probe tag.
struct geomlink {
  graphnode* owner;
  graphnode* resource_node;
  int32_t probe_tag;
};

// The engine's record on every geom (dGeomSetData).
struct geomdata {
  geomlink* link;
  float friction;
  uint8_t infinite_friction;
  uint8_t elasticity;  // 0..255 for 0..1
};

struct physicsnode {
  float out_pos[3];
  float out_roll, out_heading, out_pitch;
  // Per channel oldest, previous, newest: position x, y, z; up x, up y; forward x, forward y;
  // up z; forward z.
  float history[9][3];
  int32_t history_reset;  // refill the history at the next walk of an awake body
  int32_t skip_sync;      // the next walk does not push the body by a graph pose change
  int32_t history_stamp;
  float last_graph_pos[3];
  float last_graph_roll, last_graph_heading, last_graph_pitch;
  float child_offset[3];
  dxSpace* parent_space;
  dxBody* body;  // none for a static node
  geomset geoms;
};

// Zero-filled, with only the history-reset flag set; none when out of memory.
physicsnode* newPhysicsNode();
// Destroys the geoms (and sub-space), the body, then frees the payload.
void physicsnode_payload_free(physicsnode* p);

void makegraphGeomsetInit(geomset* s);
void makegraphGeomsetFree(geomset* s);

// Bodies: a new body (disabled) with a zero engine mass; nothing when one exists. Existing
// sphere, box and ray geoms of the node are attached to the new body. Node forms return 0 for
// a node that is not PHYSICS or has no payload.
int32_t physicsnode_mobilize(graphnode* node, dxWorld* sim);
int32_t physicsnode_payload_mobilize(physicsnode* p, dxWorld* sim);
int32_t physicsnode_is_mobile(graphnode* node);
dxBody* physicsnode_get_body(graphnode* node);
dxBody* physicsnode_payload_get_body(physicsnode* p);
// Position, history reset, wake, skip sync. 0 without a body or for a refused position.
int32_t physicsnode_teleport(graphnode* node, float x, float y, float z);
// Body origin to the mass centre; geom offsets and the child offset follow, the world stays.
int32_t physicsnode_centre_on_mass(graphnode* node);

bodydata* bodydata_attach(dxBody* body);
void bodydata_free(dxBody* body);
// A RESOURCE graph node or none; the body is listed once in that node's body array.
void bodydata_set_resource_node(dxBody* body, graphnode* resource);

void body_sleep(dxBody* body);
void body_wake(dxBody* body);
void body_wake_on_contact(dxBody* body);
// Wakes a sleeping body hit by another when the other's (mass-scaled) motion is not inside the
// sleeper's thresholds.
void body_wake_if_pushed(dxBody* sleeper, dxBody* other);

geomlink* geomlink_attach(dxGeom* geom);
void geomlink_free(dxGeom* geom);
void geomlink_set_resource_node(dxGeom* geom, graphnode* resource);
graphnode* geomlink_get_owner(dxGeom* geom);

void geomset_init(geomset* s);
// Appends; the set moves to a simple space at its 2nd geom and a hash space at its 16th.
int32_t geomset_add(geomset* s, dxGeom* g);
void geomset_set_owner(geomset* s, graphnode* owner);
void geomset_set_resource_node(geomset* s, graphnode* resource);
void geomset_set_mode(geomset* s, int32_t mode);
int32_t probegeoms_add(geomset* s, dxGeom* g);
void probegeoms_set_mode(geomset* s, int32_t mode);
void probegeoms_clear(geomset* s);

// Attaches the geom to the payload's body (or none), adds it to the set and keeps the set in
// the node's parent space. A geom that already has an owner or a space is refused (0). The
// node form also records the owner.
int32_t physicsnode_payload_add_geom(physicsnode* p, dxGeom* g);
int32_t physicsnode_add_geom(graphnode* node, dxGeom* g);

// ---- Contacts and probes ----

// The data of the "ctct" payload.
struct contactevent {
  contactreport* contact;
  graphnode* resnode1;  // RESOURCE node of side 1, or none
  graphnode* resnode2;
};

// What a probe callback gets: the report with the probe's geom first when invert_contacts is 1
// (the points and normals are still as ODE gave them for its own order).
struct probecontact {
  contactreport* contact;
  int32_t invert_contacts;
};

extern const YPayloadField contactpoint_fields[];
extern const YPayloadField contactreport_fields[];
extern const YPayloadField contactevent_fields[];
extern const YPayloadField probecontact_fields[];

// The handler of world steps: "ctct" on both sides' RESOURCE nodes, with one payload.
int physics_contact_handler(contactreport* report);
// The body's RESOURCE node when there is a body, else the geom's; none for other node types.
graphnode* physics_resource_node_of(dxBody* body, dxGeom* geom);

typedef int (*probegeoms_callback)(probecontact* contact, void* user);
// Collides the set against the world's space; results arrive only through the callback. A
// probe inside a probe returns at once; one during another world's collision pass is refused.
void probegeoms_probe(geomset* s, physicsworld* w, probegeoms_callback callback, void* user);
// 1 while a probe runs.
int32_t probegeoms_in_progress();
