// The per-frame physics walk of a layer's graph. Children are read by index with the count and
// array re-read at every step: "simr"/"extr" listeners and generators run inside the walk and
// may change the graph; released nodes stay allocated until the flush after the layer pass.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "graphnode.h"
#include "physicsnode.h"
#include "light.h"
#include "physicsworld.h"
#include "pick.h"
#include "resnode.h"
#include "shadow.h"
#include "ygraphwork.h"
#include "ylog.h"
#include "ypayload.h"
#include "yeye.h"

namespace {

#define WALK_LOG(level, ...) YLOG("physics", level, "physics_treewalk", __VA_ARGS__)

// Each group works on its own copy, so what it changes reaches its children but not its siblings.
struct physicswalkstate {
  YOrientation placement;
  YEye* eye;
  dxSpace* space;        // the world's space, none without a world
  graphnode* resource;   // nearest enclosing RESOURCE node
};

struct triple {
  float a, b, c;
};

struct shadowsphere {
  float x, y, z, radius;
};

// These hold for the walk in progress; physics_treewalk saves and restores them around itself.
double g_seconds = 0;
physicsworld* g_world = nullptr;
std::vector<shadowsphere> g_spheres;

// ---- Lights: the light module's collection is called from these four places ----

// The frame's light list starts empty; each LIGHT leaf placed by the walk joins it.
void lights_begin(YEye*) { light_collect_begin(); }
void lights_collect(YEye* eye, YOrientation* placement, graphnode* leaf) {
  light_collect(eye, placement, leaf);
}
// The octree over the frame's lights, built even when empty.
void lights_build() { light_build_octree(); }
// The light that shadows a point, when there is one.
bool lights_centroid(const float at[3], float light[3]) {
  return light_centroid(at[0], at[1], at[2], &light[0], &light[1], &light[2]) != 0;
}

// ---- Payloads ----

void fire(graphnode* resource, const char* name, float* trans, float* rot) {
  if (!resource || !resource->payload) return;
  physicstransform t = {trans, rot};
  YPayload payload = {&t, physicstransform_fields};
  resourcegnodeFire(static_cast<resourcegnode*>(resource->payload), name, &payload);
}

// Null outside any RESOURCE node, so a PICK leaf there is given no source.
YTrigger* source_of(graphnode* resource) {
  if (!resource || !resource->payload) return nullptr;
  return static_cast<resourcegnode*>(resource->payload)->source;
}

// ---- Bodies ----

void fill_history(physicsnode* n, const float P[3], const float X[6]) {
  // Channels 0 to 2 are the position and 3 to 8 the six axis values. With all samples equal the
  // extrapolation returns this very pose, whatever alpha is.
  for (int c = 0; c < 9; ++c) {
    const float v = c < 3 ? P[c] : X[c - 3];
    n->history[c][0] = n->history[c][1] = n->history[c][2] = v;
  }
}

// Index 2 is the newest sample and index 1 the one before it, the two that the extrapolation
// reads.
void shift_history(physicsnode* n, const float P[3], const float X[6]) {
  for (int c = 0; c < 9; ++c) {
    n->history[c][0] = n->history[c][1];
    n->history[c][1] = n->history[c][2];
    n->history[c][2] = c < 3 ? P[c] : X[c - 3];
  }
}

// The motion turned by more than about 75.5 degrees since the previous sample.
bool reversed(const physicsnode* n, dxBody* body) {
  float v[3];
  odephys_body_get_linear_velocity(body, &v[0], &v[1], &v[2]);
  double vd = 0, vv = 0, dd = 0;
  for (int c = 0; c < 3; ++c) {
    // The last recorded displacement is compared with the current velocity through the cosine of
    // the angle between them. A step along +x with a velocity along +x gives 1, and with a
    // velocity along -x gives -1, which is below 0.25.
    const double d = static_cast<double>(n->history[c][2]) - n->history[c][1];
    vd += v[c] * d;
    vv += static_cast<double>(v[c]) * v[c];
    dd += d * d;
  }
  // Testing vd first also keeps a resting body away from the division, since a zero velocity or
  // displacement makes vd 0.
  return vd != 0 && vd / std::sqrt(vv * dd) < 0.25;
}

// The membership of the node's geoms in the walk's space.
void join_space(physicsnode* n, dxSpace* space) {
  // The usual case from the second walk on, and it keeps the geoms from being added to the same
  // space twice.
  if (n->parent_space == space) return;
  geomset* s = &n->geoms;
  if (n->parent_space) {
    if (s->kind == GEOMSET_SINGLE)
      odephys_space_remove_geom(n->parent_space, s->geoms[0]);
    else if ((s->kind == GEOMSET_SIMPLE || s->kind == GEOMSET_HASH) && s->space)
      odephys_space_remove_space(n->parent_space, s->space);
  }
  if (s->kind == GEOMSET_SINGLE)
    odephys_space_add_geom(space, s->geoms[0]);
  else if ((s->kind == GEOMSET_SIMPLE || s->kind == GEOMSET_HASH) && s->space)
    odephys_space_add_space(space, s->space);
  // Recorded even for an empty set, so that a geom added later goes straight into this space.
  n->parent_space = space;
}

void physicsnode_work(physicsnode* n, physicswalkstate* st) {
  physicsworld* w = g_world;
  YOrientation* o = &st->placement;
  dxBody* body = n->body;
  if (!body) {
    // Without a body the geoms carry the resource reference themselves, which is where
    // physics_resource_node_of looks when a contact has no body.
    geomset_set_resource_node(&n->geoms, st->resource);
    join_space(n, st->space);
    graphwork_add_offset(o, n->child_offset[0], n->child_offset[1], n->child_offset[2]);
    return;
  }
  const float mass = odephys_body_get_mass(body);
  if (mass <= 0.0001f) WALK_LOG(YLOG_ERROR, "Body mass was tiny/zero (%f)", mass);
  bodydata_set_resource_node(body, st->resource);
  bool asleep = !odephys_body_is_enabled(body);
  bodydata* d = odephys_body_get_data(body);
  if (asleep && d && d->wake_at_first_walk) {
    d->wake_at_first_walk = 0;
    body_wake(body);
    // The rest of this walk must treat the body as awake, or its history would not be filled until
    // the next frame.
    asleep = false;
  }
  float P[3], X[6];
  odephys_body_get_position(body, &P[0], &P[1], &P[2]);
  odephys_body_get_axes(body, X);
  // The body's angles, read only when something uses them.
  float A[3];
  bool have_angles = false;
  auto angles = [&]() -> float* {
    if (!have_angles) {
      odephys_body_get_rotation(body, &A[0], &A[1], &A[2]);
      have_angles = true;
    }
    return A;
  };

  // Has to come before the comparisons below, which would otherwise look at stale angles.
  if (orientation_needs_angles(o)) orientation_update_angles(o);
  const bool moved = o->x != n->last_graph_pos[0] || o->y != n->last_graph_pos[1] ||
                     o->z != n->last_graph_pos[2];
  const bool rotated = o->roll != n->last_graph_roll || o->pitch != n->last_graph_pitch ||
                       o->head != n->last_graph_heading;
  if (moved) {
    if (!n->skip_sync) {
      // The graph's movement is passed on as a difference, not as a place. If the graph went from
      // x 10 to 12 while the simulation had carried the body to 3, the body goes to 5.
      P[0] += o->x - n->last_graph_pos[0];
      P[1] += o->y - n->last_graph_pos[1];
      P[2] += o->z - n->last_graph_pos[2];
      odephys_body_set_position(body, P[0], P[1], P[2]);
      // Overwriting the samples keeps the jump from being read as speed. The stamp set next makes
      // the later step test leave them alone.
      fill_history(n, P, X);
      n->history_stamp = w->step_count;
    }
    // The baseline follows the graph even when skip_sync held the change back, so that change is
    // not applied on a later walk either.
    n->last_graph_pos[0] = o->x;
    n->last_graph_pos[1] = o->y;
    n->last_graph_pos[2] = o->z;
  }
  if (rotated) {
    if (!n->skip_sync) {
      // Builds the graph's turn since the last walk and applies it to the body's own rotation. For
      // heading alone, a graph that went from 30 to 50 takes a body at 100 to 120.
      YOrientation r;
      orientation_init(&r);
      orientation_rotate(&r, o->roll, o->pitch, o->head);
      orientation_unrotate(&r, n->last_graph_roll, n->last_graph_pitch, n->last_graph_heading);
      // Fills A and marks it as read, so the values written to A below are what the events and the
      // output get without asking the body again.
      angles();
      orientation_rotate(&r, A[0], A[1], A[2]);
      if (orientation_needs_angles(&r)) orientation_update_angles(&r);
      A[0] = r.roll;
      A[1] = r.pitch;
      A[2] = r.head;
      odephys_body_set_rotation(body, A[0], A[1], A[2]);
    }
    n->last_graph_roll = o->roll;
    n->last_graph_pitch = o->pitch;
    n->last_graph_heading = o->head;
  }
  // Cleared whether or not the graph moved, so a teleport suppresses the sync for one walk only.
  n->skip_sync = 0;
  // A stamp that differs from the step count means that the simulation has advanced. The moved
  // test is still needed, because a move has just brought the stamp up to date.
  if ((n->history_stamp != w->step_count || moved || rotated) && source_of(st->resource))
    fire(st->resource, "simr", P, angles());

  float outP[3] = {P[0], P[1], P[2]};
  float outA[3];
  // These are the cases in which the extrapolation below does not write outA. The line must stay
  // ahead of the branch that clears history_reset.
  if (asleep || n->history_reset) memcpy(outA, angles(), sizeof outA);
  if (!asleep) {
    if (n->history_reset) {
      fill_history(n, P, X);
      n->history_stamp = w->step_count;
      n->history_reset = 0;
    } else {
      // After exactly one step the new pose joins the history. Any other difference refills it,
      // since the poses in between were not sampled, and with no new step the same samples are
      // used again with the current alpha.
      if (w->step_count == n->history_stamp + 1) {
        // Must run before the shift, while the two newest samples still describe the previous
        // step.
        const bool turned = reversed(n, body);
        shift_history(n, P, X);
        n->history_stamp = w->step_count;
        // Takes effect on the next walk, which shows the body's actual pose and starts a new
        // history there.
        if (turned) n->history_reset = 1;
      } else if (w->step_count != n->history_stamp) {
        fill_history(n, P, X);
        n->history_stamp = w->step_count;
      }
      float out[9];
      // Counted from the older sample, so alpha 0 gives the newest one and more goes beyond it.
      // With samples 4 and 6 and alpha 0.5, the result is 4 + 1.5 * 2 = 7.
      const float f = 1.0f + w->alpha;
      for (int c = 0; c < 9; ++c)
        out[c] = n->history[c][1] + f * (n->history[c][2] - n->history[c][1]);
      outP[0] = out[0];
      outP[1] = out[1];
      outP[2] = out[2];
      // Components extrapolated one by one no longer form unit vectors; the conversion scales them
      // back to length 1.
      physics_angles_from_axes(out + 3, &outA[0], &outA[1], &outA[2]);
    }
  }
  // The body's pose replaces the inherited placement instead of adding to it. The placement above
  // has already had its effect through the differences passed to the body.
  orientation_init(o);
  if (outP[0] != 0 || outP[1] != 0 || outP[2] != 0) {
    o->x = outP[0];
    o->y = outP[1];
    o->z = outP[2];
  }
  orientation_rotate(o, outA[0], outA[1], outA[2]);
  n->out_pos[0] = outP[0];
  n->out_pos[1] = outP[1];
  n->out_pos[2] = outP[2];
  n->out_roll = outA[0];
  n->out_heading = outA[2];
  n->out_pitch = outA[1];
  // A sleeping body reports nothing unless the graph has moved or turned it.
  if (moved || rotated || !asleep) fire(st->resource, "extr", outP, outA);
  join_space(n, st->space);
  // Tested after the output, so a body that falls asleep here has still been handled as awake for
  // this frame.
  if (body_idle_test(body, static_cast<float>(g_seconds))) body_sleep(body);
  graphwork_add_offset(o, n->child_offset[0], n->child_offset[1], n->child_offset[2]);
}

// ---- The walk ----

void walk_node(graphnode* node, const physicswalkstate* st, int32_t depth);

bool may_descend(int32_t depth) {
  if (depth < GRAPHWORK_MAX_DEPTH) return true;
  YLOG_ONCE("physics", YLOG_ERROR, "physics_treewalk",
            "physics_treewalk: depth limit of %d reached; subtree skipped", GRAPHWORK_MAX_DEPTH);
  return false;
}

void walk_children(graphnode* node, const physicswalkstate* st, int32_t depth) {
  if (!may_descend(depth)) return;
  for (int32_t i = 0; i < node->child_count; ++i) {
    graphnode* child = node->children[i];
    if (child) walk_node(child, st, depth + 1);
  }
}

void walk_group(graphnode* node, const physicswalkstate* st, int32_t depth) {
  physicswalkstate copy = *st;
  void* payload = node->payload;
  switch (node->type) {
    case GRAPH_TRANSLATE:
      if (payload) {
        const translatenode* t = static_cast<const translatenode*>(payload);
        graphwork_add_offset(&copy.placement, t->x, t->y, t->z);
      }
      break;
    case GRAPH_ROTATE:
      if (payload) {
        const rotatenode* r = static_cast<const rotatenode*>(payload);
        graphwork_rotate(&copy.placement, r->roll, r->pitch, r->heading);
      }
      break;
    case GRAPH_PHYSICS:
      // Without a usable world the node is transparent: its children are walked with the placement
      // they would have had without it.
      if (payload && g_world) physicsnode_work(static_cast<physicsnode*>(payload), &copy);
      break;
    case GRAPH_BOUNDS:
      if (payload) {
        const boundsnode* b = static_cast<const boundsnode*>(payload);
        // Only noted here, because the light that casts the shadow is not known until the whole
        // graph has been walked. The stored radius is reduced, so a bounds radius of 10 gives 9.1.
        if (b->vol.type == BVOL_SPHERE && (b->flags & BOUNDS_SHADOW))
          g_spheres.push_back({copy.placement.x, copy.placement.y, copy.placement.z,
                               b->vol.sphere.r * 0.91f});
      }
      break;
    case GRAPH_RESOURCE:
      // Replaces an outer RESOURCE node for this subtree, so events and pick sources go to the
      // nearest one.
      copy.resource = node;
      break;
    case GRAPH_NOP:
      break;
    default:
      return;  // PORTAL and unknown groups hide their subtree
  }
  walk_children(node, &copy, depth);
}

void walk_node(graphnode* node, const physicswalkstate* st, int32_t depth) {
  switch (node->type) {
    case GRAPH_LIGHT: {
      const lightleaf* l = static_cast<const lightleaf*>(node->payload);
      if (l && l->light) {
        YOrientation at = st->placement;  // its trigonometry may be refreshed
        lights_collect(st->eye, &at, node);
      }
      return;
    }
    case GRAPH_PICK:
      if (node->payload)
        pickleaf_set_source(static_cast<pickleaf*>(node->payload), source_of(st->resource));
      return;
    case GRAPH_GENERATOR: {
      const generatorleaf* g = static_cast<const generatorleaf*>(node->payload);
      if (!g || !g->callback) return;
      graphnode* made = g->callback(g->data, 2, nullptr);
      // The returned node is walked as if it stood in the generator's place, with the same state
      // and one level deeper. The callback runs even at the depth limit; only the descent is
      // stopped.
      if (made && may_descend(depth)) walk_node(made, st, depth + 1);
      return;
    }
    default:
      if (graphnodeIsGroupType(node->type)) walk_group(node, st, depth);
      return;
  }
}

#define XYZ_ROW(name, field) \
  {name, YPT_FLOAT, static_cast<int32_t>(offsetof(triple, field)), nullptr, 0, YPC_NONE, 0}

// Both tables borrow the layout of triple to describe three consecutive floats, which is why fire
// can take plain float pointers.
const YPayloadField trans_fields[] = {XYZ_ROW("x", a), XYZ_ROW("y", b), XYZ_ROW("z", c),
                                      YPAYLOAD_END};
const YPayloadField rot_fields[] = {XYZ_ROW("roll", a), XYZ_ROW("pitch", b), XYZ_ROW("head", c),
                                    YPAYLOAD_END};
#undef XYZ_ROW

}  // namespace

const YPayloadField physicstransform_fields[] = {
    {"trans", YPT_RECORD_ARRAY, static_cast<int32_t>(offsetof(physicstransform, trans)),
     trans_fields, static_cast<int32_t>(sizeof(triple)), YPC_FIXED, 1},
    {"rot", YPT_RECORD_ARRAY, static_cast<int32_t>(offsetof(physicstransform, rot)), rot_fields,
     static_cast<int32_t>(sizeof(triple)), YPC_FIXED, 1},
    YPAYLOAD_END,
};

void physics_axes_from_angles(float roll, float pitch, float head, float out[6]) {
  YOrientation o;
  orientation_init(&o);
  orientation_rotate(&o, roll, pitch, head);
  if (orientation_needs_vectors(&o)) orientation_update_vectors(&o);
  // The order is ux, uy, fx, fy, uz, fz, not two vectors in a row. physics_angles_from_axes reads
  // the same order and the history stores it, so they have to change together.
  out[0] = o.ux;
  out[1] = o.uy;
  out[2] = o.fx;
  out[3] = o.fy;
  out[4] = o.uz;
  out[5] = o.fz;
}

void physics_angles_from_axes(const float axes[6], float* roll, float* pitch, float* head) {
  YOrientation o;
  orientation_init(&o);
  const float ul = std::sqrt(axes[0] * axes[0] + axes[1] * axes[1] + axes[4] * axes[4]);
  const float fl = std::sqrt(axes[2] * axes[2] + axes[3] * axes[3] + axes[5] * axes[5]);
  // A vector of length zero has no direction; the angles then stay as orientation_init set them,
  // and nothing is divided by zero.
  if (ul > 0 && fl > 0) {
    o.ux = axes[0] / ul;
    o.uy = axes[1] / ul;
    o.uz = axes[4] / ul;
    o.fx = axes[2] / fl;
    o.fy = axes[3] / fl;
    o.fz = axes[5] / fl;
    // Declares the vectors to be the valid part, so that the update derives the angles from them.
    o.flags = YORIENT_VECTOR_MODE | YORIENT_ANGLES_STALE | YORIENT_TRIG_STALE;
    orientation_update_angles(&o);
  }
  *roll = o.roll;
  *pitch = o.pitch;
  *head = o.head;
}

bool body_idle_test(dxBody* body, float seconds) {
  if (!body || !odephys_body_is_enabled(body)) return false;
  float w[3];
  odephys_body_get_angular_velocity(body, &w[0], &w[1], &w[2]);
  bool clamped = false;
  // Each component is limited to 30 on its own, so a spin of (45, 15, 0) becomes (30, 15, 0) and
  // its axis shifts. This happens before the data is looked up and so also covers bodies that
  // cannot go idle.
  for (float& c : w) {
    if (c > 30.0f) {
      c = 30.0f;
      clamped = true;
    } else if (c < -30.0f) {
      c = -30.0f;
      clamped = true;
    }
  }
  if (clamped) odephys_body_set_angular_velocity(body, w[0], w[1], w[2]);
  bodydata* d = odephys_body_get_data(body);
  if (!d) return false;
  float v[3];
  odephys_body_get_linear_velocity(body, &v[0], &v[1], &v[2]);
  bool quiet = true;
  for (int i = 0; i < 3; ++i) {
    quiet = quiet && w[i] > -d->angular_threshold && w[i] < d->angular_threshold;
    quiet = quiet && v[i] > -d->linear_threshold && v[i] < d->linear_threshold;
  }
  // One frame at or over a threshold discards all the quiet time gathered so far.
  if (!quiet) {
    d->idle_time = 0;
    d->idle_frames = 0;
    return false;
  }
  ++d->idle_frames;
  d->idle_time += seconds;
  // Both limits must be met. At 0.05 seconds a frame the time is reached after two frames, but
  // sleep waits for the third; at 0.01 seconds the time decides, after about ten.
  return d->idle_time >= 0.1f && d->idle_frames > 2;
}

void physics_treewalk(YEye* eye, physicsworld* w, graphnode* root, double seconds) {
  // A walk started from a listener of another walk leaves the outer one's state as it was.
  const double outer_seconds = g_seconds;
  physicsworld* const outer_world = g_world;
  std::vector<shadowsphere> outer_spheres;
  if (!g_spheres.empty()) outer_spheres.swap(g_spheres);  // else the list keeps its room
  g_seconds = seconds;
  // A world lacking its simulation or space counts as none. Lights, bounds and picks are still
  // handled, and only the PHYSICS nodes lose their effect.
  g_world = w && w->simulation && w->space ? w : nullptr;
  lights_begin(eye);
  physicswalkstate st;
  orientation_init(&st.placement);
  st.eye = eye;
  st.space = g_world ? g_world->space : nullptr;
  st.resource = nullptr;
  if (root) walk_node(root, &st, 1);
  lights_build();
  // Casters are found after the lights of the whole graph are known.
  for (const shadowsphere& sp : g_spheres) {
    const float centre[3] = {sp.x, sp.y, sp.z};
    float light[3];
    // A sphere for which no light is found casts nothing.
    if (lights_centroid(centre, light)) shadow_add_caster(light, centre, sp.radius);
  }
  g_spheres.clear();
  // The caller's spheres come back only after this walk's own are cleared, so the outer walk adds
  // its casters from its own list.
  if (!outer_spheres.empty()) g_spheres.swap(outer_spheres);
  g_world = outer_world;
  g_seconds = outer_seconds;
}
