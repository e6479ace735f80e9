// PHYSICS node payloads, the engine's records on bodies and geoms, geom sets, sleep and wake.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "graphnode.h"
#include "makegraph.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "resnode.h"
#include "ylog.h"
#include "ypayload.h"

namespace {

#define PHYS_LOG(level, ...) YLOG("physics", level, "physics", __VA_ARGS__)
#define PHYS_LOG_ALWAYS(level, ...) YLOG_UNCOUNTED("physics", level, "physics", __VA_ARGS__)

// A null node or a node of another type comes back as a null payload, which the callers below
// treat as a refusal, so node-level calls need no type check of their own.
physicsnode* payload_of(graphnode* node) {
  if (!node || node->type != GRAPH_PHYSICS) return nullptr;
  return static_cast<physicsnode*>(node->payload);
}

resourcegnode* resource_of(graphnode* node) {
  return node ? static_cast<resourcegnode*>(node->payload) : nullptr;
}

// A new RESOURCE node for a record; false (with the line) for a node of another type.
bool resource_ok(graphnode* node) {
  // Null passes because it stands for "no resource", which point_at turns into a plain release. A
  // RESOURCE node without a payload is refused, since the add and renew callbacks work on that
  // payload.
  if (!node || (node->type == GRAPH_RESOURCE && node->payload)) return true;
  PHYS_LOG(YLOG_ERROR, "resgnode wasn't a resource node");
  return false;
}

// Moves a body's or geom's back-reference from the RESOURCE node in *slot to the new one; the
// same node again is a remove and an add, made in place.
template <typename T>
void point_at(T* item, graphnode** slot, graphnode* resource, void (*remove)(resourcegnode*, T*),
              void (*add)(resourcegnode*, T*), void (*renew)(resourcegnode*, T*)) {
  if (!resource_ok(resource)) return;
  if (resource && *slot == resource) {
    renew(resource_of(resource), item);
    return;
  }
  // The old reference goes before the new one is added, and the slot is written last. A null
  // resource therefore only releases, which is how bodydata_free and geomlink_free let go.
  if (*slot) remove(resource_of(*slot), item);
  if (resource) add(resource_of(resource), item);
  *slot = resource;
}

// Both sleep and wake restart the counters that body_idle_test builds up. A body without attached
// data has none, and is left alone.
void reset_idle(dxBody* body) {
  bodydata* d = odephys_body_get_data(body);
  if (d) {
    d->idle_time = 0;
    d->idle_frames = 0;
  }
}

bool set_holds(const geomset* s, dxGeom* g) {
  for (int32_t i = 0; i < s->count; ++i)
    if (s->geoms[i] == g) return true;
  return false;
}

// Sphere, box and ray geoms carry an offset pose; planes do not.
bool has_offset(dxGeom* g) { return odephys_geom_kind(g) != ODEPHYS_GEOM_OTHER; }

}  // namespace

physicsnode* newPhysicsNode() {
  if (makegraphAllocRefuse && makegraphAllocRefuse("newPhysicsNode")) return nullptr;
  physicsnode* p = static_cast<physicsnode*>(calloc(1, sizeof(physicsnode)));
  // calloc leaves the pose history at zero, so the flag makes the first walk of an awake body fill
  // it from the real pose instead of extrapolating from the origin.
  if (p) p->history_reset = 1;
  return p;
}

void physicsnode_payload_free(physicsnode* p) {
  if (!p) return;
  // The geoms go first, while the body they may be attached to still exists.
  makegraphGeomsetFree(&p->geoms);
  if (p->body) odephys_body_destroy(p->body);
  free(p);
}

// ---- Bodies ----

int32_t physicsnode_payload_mobilize(physicsnode* p, dxWorld* sim) {
  if (!p || !sim) return 0;
  // An existing body counts as success, so a repeated call changes nothing, even when sim is
  // another world.
  if (p->body) return 1;
  dxBody* b = odephys_body_create(sim);
  if (!b) return 0;
  // The walk logs an error for a body whose mass is 0.0001 or less, so a mass has to be given
  // before the node is walked.
  odephys_body_set_zero_mass(b);
  p->body = b;
  // Geoms added while the node was static move with the body from now on.
  for (int32_t i = 0; i < p->geoms.count; ++i)
    if (has_offset(p->geoms.geoms[i])) odephys_geom_set_body(p->geoms.geoms[i], b);
  return 1;
}

int32_t physicsnode_mobilize(graphnode* node, dxWorld* sim) {
  return physicsnode_payload_mobilize(payload_of(node), sim);
}

int32_t physicsnode_is_mobile(graphnode* node) { return physicsnode_get_body(node) != nullptr; }

dxBody* physicsnode_get_body(graphnode* node) { return physicsnode_payload_get_body(payload_of(node)); }

dxBody* physicsnode_payload_get_body(physicsnode* p) { return p ? p->body : nullptr; }

int32_t physicsnode_teleport(graphnode* node, float x, float y, float z) {
  physicsnode* p = payload_of(node);
  if (!p || !p->body) return 0;
  // A failed move returns before any flag is touched, so the next walk carries on as if nothing
  // had been asked.
  if (!odephys_body_set_position(p->body, x, y, z)) return 0;
  // Without the reset the walk would extrapolate between the old place and the new one. The wake
  // matters too, because the walk refills the history only for an awake body.
  p->history_reset = 1;
  body_wake(p->body);
  // Makes the next walk take the graph's pose as its new baseline without passing the change on.
  // If the graph had also moved by 5 in x since the last walk, the body would otherwise end up 5
  // away from the requested spot.
  p->skip_sync = 1;
  return 1;
}

// Subtracts the reported centre c from the geom offsets and from child_offset alike, so geoms and
// children keep their places relative to each other. With c = (0, 2, 0), a geom at offset y 5 ends
// at y 3 and child_offset drops by the same 2.
int32_t physicsnode_centre_on_mass(graphnode* node) {
  physicsnode* p = payload_of(node);
  if (!p || !p->body) return 0;
  float c[3];
  if (!odephys_body_centre_mass(p->body, c)) return 0;
  if (c[0] == 0 && c[1] == 0 && c[2] == 0) return 1;
  for (int32_t i = 0; i < p->geoms.count; ++i) {
    dxGeom* g = p->geoms.geoms[i];
    float x, y, z;
    if (has_offset(g) && odephys_geom_get_offset_position(g, &x, &y, &z))
      odephys_geom_set_offset_position(g, x - c[0], y - c[1], z - c[2]);
  }
  for (int i = 0; i < 3; ++i) p->child_offset[i] -= c[i];
  return 1;
}

bodydata* bodydata_attach(dxBody* body) {
  if (!body) return nullptr;
  bodydata* d = static_cast<bodydata*>(calloc(1, sizeof(bodydata)));
  if (!d) return nullptr;
  d->linear_threshold = 0.1f;
  d->angular_threshold = 0.008726646f;
  // The body is disabled just below and stays so until physicsnode_work sees this flag, wakes it
  // once and clears it. Simulation of the body thus starts with its first walk, not at creation.
  d->wake_at_first_walk = 1;
  odephys_body_set_data(body, d);
  odephys_body_set_enabled(body, 0);
  return d;
}

void bodydata_free(dxBody* body) {
  bodydata* d = odephys_body_get_data(body);
  if (!d) return;
  // Must come before the data is detached: the call finds the record through the body, and with
  // the data gone the resource node would keep its reference to this body.
  bodydata_set_resource_node(body, nullptr);
  odephys_body_set_data(body, nullptr);
  free(d);
}

void bodydata_set_resource_node(dxBody* body, graphnode* resource) {
  bodydata* d = odephys_body_get_data(body);
  if (d)
    point_at(body, &d->resource_node, resource, resourcegnodeRemoveBodyReference,
             resourcegnodeAddBodyReference, resourcegnodeRenewBodyReference);
}

// ---- Sleep and wake ----

void body_sleep(dxBody* body) {
  if (!body) return;
  // Clearing the velocities means that a later wake starts from rest instead of resuming the
  // motion left over from before the sleep.
  odephys_body_set_linear_velocity(body, 0, 0, 0);
  odephys_body_set_angular_velocity(body, 0, 0, 0);
  odephys_body_set_enabled(body, 0);
  reset_idle(body);
}

// Waking a body that is already awake still has an effect: its idle counters restart, so it must
// be quiet for the full time again before it can sleep.
void body_wake(dxBody* body) {
  if (!body) return;
  odephys_body_set_enabled(body, 1);
  reset_idle(body);
}

void body_wake_on_contact(dxBody* body) { body_wake(body); }

void body_wake_if_pushed(dxBody* sleeper, dxBody* other) {
  if (!sleeper || !other) return;
  // The thresholds live in the attached data, so a sleeper without it is only logged and stays as
  // it is.
  const bodydata* d = odephys_body_get_data(sleeper);
  if (!d) {
    PHYS_LOG(YLOG_VERBOSE, "a? ");
    PHYS_LOG(YLOG_VERBOSE, "WOKE-UNSLEEPABLE? ");
    return;
  }
  const float ms = odephys_body_get_mass(sleeper);
  // Scales the other body's motion by its mass relative to 50 times the sleeper's. With a sleeper
  // of 2 and another of 10, s is 10 / 100 = 0.1, so a speed of 0.5 counts as 0.05 and stays under
  // the initial threshold of 0.1, while a speed of 2 counts as 0.2 and wakes. A sleeper without
  // positive mass gets 1, which also avoids dividing by zero.
  const float s = ms > 0 ? odephys_body_get_mass(other) / (50.0f * ms) : 1.0f;
  float v[3], w[3];
  odephys_body_get_linear_velocity(other, &v[0], &v[1], &v[2]);
  odephys_body_get_angular_velocity(other, &w[0], &w[1], &w[2]);
  // The scale only ever weakens the motion. A body more than 50 times as heavy counts at its own
  // speed, not at a larger one.
  if (s < 1)
    for (int i = 0; i < 3; ++i) {
      v[i] *= s;
      w[i] *= s;
    }
  bool still = true;
  for (int i = 0; i < 3; ++i) {
    // The comparisons are strict and made per axis, so a single component exactly at its threshold
    // is enough to wake the sleeper.
    still = still && v[i] > -d->linear_threshold && v[i] < d->linear_threshold;
    still = still && w[i] > -d->angular_threshold && w[i] < d->angular_threshold;
  }
  if (!still) body_wake(sleeper);
}

// ---- Geom links ----

geomlink* geomlink_attach(dxGeom* geom) {
  // The zeroed record means no owner, no resource node and no probe tag.
  geomlink* l = static_cast<geomlink*>(calloc(1, sizeof(geomlink)));
  if (l) odephys_geom_set_link(geom, l);
  return l;
}

void geomlink_free(dxGeom* geom) {
  geomlink* l = odephys_geom_get_link(geom);
  if (!l) return;
  // Needs the link still in place, because the geom's reference in the resource node is found
  // through it.
  geomlink_set_resource_node(geom, nullptr);
  odephys_geom_set_link(geom, nullptr);
  free(l);
}

void geomlink_set_resource_node(dxGeom* geom, graphnode* resource) {
  geomlink* l = odephys_geom_get_link(geom);
  if (l)
    point_at(geom, &l->resource_node, resource, resourcegnodeRemoveGeomReference,
             resourcegnodeAddGeomReference, resourcegnodeRenewGeomReference);
}

// Null means either no link or no owner yet, so a null result alone does not prove that the geom
// is in no set.
graphnode* geomlink_get_owner(dxGeom* geom) {
  const geomlink* l = odephys_geom_get_link(geom);
  return l ? l->owner : nullptr;
}

// ---- Geom sets ----

void geomset_init(geomset* s) { makegraphGeomsetInit(s); }

int32_t geomset_add(geomset* s, dxGeom* g) {
  if (!s || !g) return 0;
  // Room doubles when the count reaches a power of two; the count stays exact.
  const int32_t n = s->count;
  // True for 0 and for powers of two: at a count of 4 the room grows to 8, counts 5 to 7 use what
  // is there, and 8 grows it to 16. The room is not stored, so it is right only while geoms are
  // added one at a time through here.
  if ((n & (n - 1)) == 0) {
    const size_t room = n == 0 ? 1 : 2 * static_cast<size_t>(n);
    // The result goes to a separate pointer because a failed realloc leaves the old array valid;
    // the set then stays as it was.
    dxGeom** grown = static_cast<dxGeom**>(realloc(s->geoms, sizeof(dxGeom*) * room));
    if (!grown) {
      PHYS_LOG(YLOG_ERROR, "out of memory adding a geom to a set");
      return 0;
    }
    s->geoms = grown;
  }
  s->geoms[s->count++] = g;
  // The count here already includes the new geom. One geom has no space of its own, the second
  // creates a simple space for both, and the sixteenth moves them all to a hash space. Other
  // counts join the space that exists.
  switch (s->count) {
    case 1:
      if (s->space) PHYS_LOG_ALWAYS(YLOG_ERROR, "Error1 -- space != 0");
      s->kind = GEOMSET_SINGLE;
      break;
    case 2:
      if (s->space) PHYS_LOG_ALWAYS(YLOG_ERROR, "Error2 -- space != 0");
      s->kind = GEOMSET_SIMPLE;
      s->space = odephys_simplespace_create();
      odephys_space_add_geom(s->space, s->geoms[0]);
      odephys_space_add_geom(s->space, s->geoms[1]);
      break;
    case 16:
      if (!s->space) {
        PHYS_LOG_ALWAYS(YLOG_ERROR, "Error3 -- space == 0");
      } else {
        // Only 15, because the sixteenth geom is in the array but has not entered the old space.
        for (int32_t i = 0; i < 15; ++i) odephys_space_remove_geom(s->space, s->geoms[i]);
        odephys_space_destroy(s->space);  // also leaves its parent
      }
      s->kind = GEOMSET_HASH;
      // The new space has no parent yet. physicsnode_payload_add_geom notices the change of kind
      // and hangs it into the node's parent space.
      s->space = odephys_hashspace_create();
      for (int32_t i = 0; i < 16; ++i) odephys_space_add_geom(s->space, s->geoms[i]);
      break;
    default:
      if (s->space) odephys_space_add_geom(s->space, g);
      break;
  }
  return 1;
}

void geomset_set_owner(geomset* s, graphnode* owner) {
  for (int32_t i = 0; s && i < s->count; ++i) {
    geomlink* l = odephys_geom_get_link(s->geoms[i]);
    if (l) l->owner = owner;
  }
}

void geomset_set_resource_node(geomset* s, graphnode* resource) {
  for (int32_t i = s ? s->count : 0; i-- > 0;) geomlink_set_resource_node(s->geoms[i], resource);
}

void geomset_set_mode(geomset* s, int32_t mode) {
  for (int32_t i = s ? s->count : 0; i-- > 0;) odephys_geom_set_collision_mode(s->geoms[i], mode);
}

int32_t probegeoms_add(geomset* s, dxGeom* g) { return geomset_add(s, g); }
void probegeoms_set_mode(geomset* s, int32_t mode) { geomset_set_mode(s, mode); }
void probegeoms_clear(geomset* s) {
  if (!s) return;
  // With no collision pass running, nothing can still be offered these geoms, so the set is
  // released directly.
  if (odephys_collision_depth() == 0) {
    makegraphGeomsetFree(s);
    return;
  }
  // A running pass may still offer these geoms: their destroys wait in the driver's queue,
  // and the set is empty from now on.
  geomset held = *s;
  makegraphGeomsetInit(s);
  makegraphGeomsetFree(&held);
}

int32_t physicsnode_payload_add_geom(physicsnode* p, dxGeom* g) {
  if (!p || !g) return 0;
  // The scan of the set is needed beside the other two tests: a geom added through the payload
  // call has no owner set, and as the only geom of a node that was not walked yet it is in no
  // space either.
  if (geomlink_get_owner(g) || odephys_geom_get_space(g) || set_holds(&p->geoms, g)) {
    PHYS_LOG(YLOG_ERROR, "refused a geom that already belongs to a set or space");
    return 0;
  }
  // A static node passes a null body here; physicsnode_payload_mobilize attaches its geoms later.
  odephys_geom_set_body(g, p->body);
  geomset* s = &p->geoms;
  // A lone geom sits directly in the parent space. It has to leave before the second one arrives,
  // since geomset_add then puts both into the set's own space.
  if (s->count == 1) {
    if (s->space) PHYS_LOG_ALWAYS(YLOG_ERROR, "Error2 -- space != 0");
    if (p->parent_space) odephys_space_remove_geom(p->parent_space, s->geoms[0]);
  }
  const int32_t before = s->kind;
  if (!geomset_add(s, g)) return 0;
  // The parent space is touched only when the kind changes. From empty to single it receives the
  // geom itself, from single to simple or simple to hash it receives the set's new space, and
  // otherwise geomset_add has already put the geom into a space the parent holds.
  if (p->parent_space) {
    if (before == GEOMSET_EMPTY && s->kind == GEOMSET_SINGLE)
      odephys_space_add_geom(p->parent_space, g);  // a node walked before it had geoms
    else if (before != s->kind)
      odephys_space_add_space(p->parent_space, s->space);
  }
  return 1;
}

int32_t physicsnode_add_geom(graphnode* node, dxGeom* g) {
  if (!physicsnode_payload_add_geom(payload_of(node), g)) return 0;
  // The owner is written only after the add succeeded, so a refused geom keeps the owner it had.
  geomlink* l = odephys_geom_get_link(g);
  if (l) l->owner = node;
  return 1;
}

// ---- Contacts ----

#define ROW(type, name, field, kind) {name, kind, static_cast<int32_t>(offsetof(type, field)), nullptr, 0, YPC_NONE, 0}
// The stride argument is a type whose size is taken. With YPC_FIELD, carg is the offset of the
// field holding the count; with YPC_FIXED it is the count itself.
#define ARRAY(type, name, field, sub, stride, ckind, carg) \
  {name, YPT_RECORD_ARRAY, static_cast<int32_t>(offsetof(type, field)), sub, \
   static_cast<int32_t>(sizeof(stride)), ckind, static_cast<int32_t>(carg)}

const YPayloadField contactpoint_fields[] = {
    ROW(contactpoint, "x", x, YPT_FLOAT),       ROW(contactpoint, "y", y, YPT_FLOAT),
    ROW(contactpoint, "z", z, YPT_FLOAT),       ROW(contactpoint, "nx", nx, YPT_FLOAT),
    ROW(contactpoint, "ny", ny, YPT_FLOAT),     ROW(contactpoint, "nz", nz, YPT_FLOAT),
    ROW(contactpoint, "depth", depth, YPT_FLOAT), YPAYLOAD_END,
};

const YPayloadField contactreport_fields[] = {
    ROW(contactreport, "body1", body1, YPT_POINTER),
    ROW(contactreport, "body2", body2, YPT_POINTER),
    ROW(contactreport, "geom1", geom1, YPT_POINTER),
    ROW(contactreport, "geom2", geom2, YPT_POINTER),
    ROW(contactreport, "cmode1", cmode1, YPT_INT),
    ROW(contactreport, "cmode2", cmode2, YPT_INT),
    ROW(contactreport, "position_only", position_only, YPT_INT),
    ROW(contactreport, "num_contacts", num_contacts, YPT_INT),
    ARRAY(contactreport, "contacts", contacts, contactpoint_fields, contactpoint, YPC_FIELD,
          offsetof(contactreport, num_contacts)),
    YPAYLOAD_END,
};

// The report is held by pointer and described as an array of one record, which lets a listener
// reach its fields through the nested table.
const YPayloadField contactevent_fields[] = {
    ARRAY(contactevent, "contact", contact, contactreport_fields, contactreport, YPC_FIXED, 1),
    ROW(contactevent, "resnode1", resnode1, YPT_POINTER),
    ROW(contactevent, "resnode2", resnode2, YPT_POINTER),
    YPAYLOAD_END,
};

const YPayloadField probecontact_fields[] = {
    ROW(probecontact, "invert_contacts", invert_contacts, YPT_INT),
    ARRAY(probecontact, "contact", contact, contactreport_fields, contactreport, YPC_FIXED, 1),
    YPAYLOAD_END,
};

#undef ROW
#undef ARRAY

graphnode* physics_resource_node_of(dxBody* body, dxGeom* geom) {
  graphnode* node = nullptr;
  // A body decides alone: even when it has no resource node, the geom's link is not asked. This
  // matches the walk, which gives the reference to the body of a mobile node and to the geoms of a
  // static one.
  if (body) {
    const bodydata* d = odephys_body_get_data(body);
    node = d ? d->resource_node : nullptr;
  } else {
    const geomlink* l = odephys_geom_get_link(geom);
    node = l ? l->resource_node : nullptr;
  }
  if (node && node->type != GRAPH_RESOURCE) {
    PHYS_LOG(YLOG_ERROR, "resgnode wasn't a resource node");
    return nullptr;
  }
  return node;
}

namespace {

// A node being taken apart (count 0) takes no reference: one more release would take it apart
// twice. It receives nothing.
graphnode* hold(graphnode* node) {
  if (!node || graphnodeRefCount(node) <= 0) return nullptr;
  graphnodeAddRef(node);
  return node;
}

void fire_contact(graphnode* node, YPayload* payload) {
  // The payload is looked at when the event fires, because listeners on the first node have
  // already run by the time the second is served.
  if (node && node->payload) resourcegnodeFire(resource_of(node), "ctct", payload);
}

}  // namespace

int physics_contact_handler(contactreport* report) {
  if (!report) return 1;
  // Both nodes are held before either event fires, so a listener on the first cannot cause the
  // second to be taken apart in between. When both sides share one resource node, it is held twice
  // and receives the event twice.
  graphnode* r1 = hold(physics_resource_node_of(report->body1, report->geom1));
  graphnode* r2 = hold(physics_resource_node_of(report->body2, report->geom2));
  if (!r1 && !r2) return 1;
  contactevent ev = {report, r1, r2};
  YPayload payload = {&ev, contactevent_fields};
  fire_contact(r1, &payload);
  fire_contact(r2, &payload);
  graphnodeUnref(r1);
  graphnodeUnref(r2);
  return 1;
}

// ---- Probes ----

namespace {

constexpr int32_t kProbeTag = 0x70726f62;

probegeoms_callback g_probe_callback = nullptr;
void* g_probe_user = nullptr;
bool g_probing = false;
std::vector<dxGeom*> g_probe_geoms;  // the set as the probe began

// Marks the geoms through their links, so a geom without a link cannot be recognised as part of
// the probe.
void tag_geoms(int32_t tag) {
  for (size_t i = g_probe_geoms.size(); i-- > 0;) {
    geomlink* l = odephys_geom_get_link(g_probe_geoms[i]);
    if (l) l->probe_tag = tag;
  }
}

bool probe_tagged(dxGeom* g) {
  const geomlink* l = odephys_geom_get_link(g);
  return l && l->probe_tag == kProbeTag;
}

int probe_adaptor(contactreport* report) {
  if (!g_probe_callback) return 0;
  if (probe_tagged(report->geom1)) {
    probecontact c = {report, 0};
    return g_probe_callback(&c, g_probe_user);
  }
  // The sides are exchanged in a local copy, leaving the engine's report as it was, so the
  // callback finds the probe geom on side 1. The contact points are not altered, which the 1 in
  // invert_contacts tells the callback. The copy lasts only for that call.
  contactreport swapped = *report;
  swapped.body1 = report->body2;
  swapped.body2 = report->body1;
  swapped.geom1 = report->geom2;
  swapped.geom2 = report->geom1;
  swapped.cmode1 = report->cmode2;
  swapped.cmode2 = report->cmode1;
  probecontact c = {&swapped, 1};
  return g_probe_callback(&c, g_probe_user);
}

}  // namespace

int32_t probegeoms_in_progress() { return g_probing ? 1 : 0; }

void probegeoms_probe(geomset* s, physicsworld* w, probegeoms_callback callback, void* user) {
  // The probe's state is held in globals, so a probe started from inside a callback returns
  // without doing anything.
  if (g_probing) return;
  if (!s || !w || !w->simulation || !w->space) return;
  if (odephys_pass_of_other_world(w->simulation)) {
    PHYS_LOG(YLOG_ERROR, "probegeoms_probe: refused during another world's collision pass");
    return;
  }
  g_probing = true;
  g_probe_callback = callback;
  g_probe_user = user;
  // A copy is taken because the callback may change or clear the set, and the tags must later come
  // off the same geoms that received them. A null array gives an empty range.
  g_probe_geoms.assign(s->geoms, s->geoms + (s->geoms ? s->count : 0));
  tag_geoms(kProbeTag);
  // A single geom has no space of its own and is collided directly; the larger kinds pass their
  // space.
  switch (s->kind) {
    case GEOMSET_SINGLE:
      odephys_collide_geom(w->simulation, w->space, s->geoms[0], probe_adaptor);
      break;
    case GEOMSET_SIMPLE:
    case GEOMSET_HASH:
      odephys_collide(w->simulation, w->space, s->space, probe_adaptor);
      break;
    case GEOMSET_EMPTY:
      break;
    default:
      PHYS_LOG(YLOG_ERROR, "unknown probegeoms space type in probegeoms_probe");
      break;
  }
  g_probe_callback = nullptr;
  g_probe_user = nullptr;
  // The tags come off before the deferred work runs, because that work may destroy geoms that a
  // callback cleared from the set.
  tag_geoms(0);
  g_probe_geoms.clear();
  g_probing = false;
  odephys_run_deferred();  // nothing while an outer pass still runs
}
