// The graph draw walk. Children are read by index with the count and array re-read at every
// step, because generator callbacks (and later pick listeners) run inside the walk and may
// unlink nodes; a node released there stays allocated until the flush after the layer pass.
#include "ygraphwork.h"

#include "bvol_ops.h"
#include "fog.h"
#include "graphnode.h"
#include "patchgroup.h"
#include "physicsnode.h"
#include "trimesh.h"
#include "ylog.h"

// Walks a graph depth first and hands each leaf it reaches to the drawing routine for its type.
// group_walk and visit call each other through visit_children, passing down a state with
// placement, eye, cull result and depth. Groups that move or bound their children change a copy of
// that state, so siblings stay unaffected. Bounds nodes can end a branch or switch off further
// view tests below them, and generator leaves supply a node that is visited on the spot.
YLeafObserver graphwork_leaf_observer = nullptr;

namespace {

void group_walk(graphnode* node, graphworkstate* st);

// Whether the walk may go one level deeper; logs the first refusal of the run.
bool may_descend(const graphworkstate* st) {
  // do_graphwork starts at depth 1, so the deepest node visited is at depth GRAPHWORK_MAX_DEPTH.
  if (st->depth < GRAPHWORK_MAX_DEPTH) return true;
  YLOG_ONCE("yolt", YLOG_ERROR, "graph_draw",
            "do_graphwork: depth limit of %d reached; subtree skipped", GRAPHWORK_MAX_DEPTH);
  return false;
}

void visit(graphnode* n, graphworkstate* st) {
  if (graphnodeIsGroupType(n->type))
    group_walk(n, st);
  else
    do_leafwork(n, st);
}

void visit_children(graphnode* node, graphworkstate* st) {
  if (!may_descend(st)) return;
  // The siblings share this state, so the level is taken back after the loop.
  ++st->depth;
  for (int32_t i = 0; i < node->child_count; ++i) {
    graphnode* child = node->children[i];
    if (child) visit(child, st);
  }
  --st->depth;
}

void walk_translate(graphnode* node, graphworkstate* st) {
  const translatenode* t = static_cast<const translatenode*>(node->payload);
  graphworkstate copy = *st;
  graphwork_add_offset(&copy.placement, t->x, t->y, t->z);
  visit_children(node, &copy);
}

// In world coordinates from the node's output pose, whatever lies above it.
void walk_physics(graphnode* node, graphworkstate* st) {
  const physicsnode* p = static_cast<const physicsnode*>(node->payload);
  graphworkstate copy = *st;
  YOrientation* o = &copy.placement;
  orientation_init(o);
  if (p->out_pos[0] != 0 || p->out_pos[1] != 0 || p->out_pos[2] != 0) {
    o->x += p->out_pos[0];
    o->y += p->out_pos[1];
    o->z += p->out_pos[2];
  }
  orientation_rotate(o, p->out_roll, p->out_pitch, p->out_heading);
  // Comes after the rotation so that, once the placement is flagged as rotated, the child offset
  // turns with the node.
  graphwork_add_offset(o, p->child_offset[0], p->child_offset[1], p->child_offset[2]);
  visit_children(node, &copy);
}

void walk_rotate(graphnode* node, graphworkstate* st) {
  const rotatenode* r = static_cast<const rotatenode*>(node->payload);
  graphworkstate copy = *st;
  graphwork_rotate(&copy.placement, r->roll, r->pitch, r->heading);
  visit_children(node, &copy);
}

void walk_bounds(graphnode* node, graphworkstate* st) {
  boundsnode* b = static_cast<boundsnode*>(node->payload);
  int32_t result = BVOL_INSIDE;
  if (b->flags & BOUNDS_VISUAL) {
    // cull comes from the level above: 1 (BVOL_CROSSING) means a test is still needed, 0
    // (BVOL_INSIDE) that the enclosing volume was wholly in view, so this one is not tested.
    if (st->cull == 1) {
      result = bvol_bounds_test(b, &st->view, &st->placement);
      if (result == BVOL_OUTSIDE) return;
    }
    // Also runs for a sphere wholly in view, since that does not tell whether something hides it.
    if ((b->flags & BOUNDS_EXPENSIVE) && b->vol.type == BVOL_SPHERE &&
        occlusion_test_bounds(st->eye, &st->placement, b) == 1)
      return;
  }
  graphworkstate copy = *st;
  copy.cull = result;
  visit_children(node, &copy);
}

void group_walk(graphnode* node, graphworkstate* st) {
  const uint32_t type = node->type;
  if (!graphnodeIsGroupType(type)) return;
  // Transforming groups without a payload pass their state on like NOP.
  const bool has_payload = node->payload != nullptr;
  switch (type) {
    case GRAPH_TRANSLATE:
      if (has_payload) return walk_translate(node, st);
      return visit_children(node, st);
    case GRAPH_PHYSICS:
      if (has_payload) return walk_physics(node, st);
      return visit_children(node, st);
    case GRAPH_ROTATE:
      if (has_payload) return walk_rotate(node, st);
      return visit_children(node, st);
    case GRAPH_BOUNDS:
      if (has_payload) return walk_bounds(node, st);
      return visit_children(node, st);
    case GRAPH_RESOURCE:
    case GRAPH_NOP:
      return visit_children(node, st);
    case GRAPH_PORTAL:
    default:
      return;
  }
}

}  // namespace

void graphwork_add_offset(YOrientation* o, float x, float y, float z) {
  if (x == 0 && y == 0 && z == 0) return;
  // Without the flag, local and world axes agree and the offset is added as it stands.
  if (o->flags & GRAPHWORK_ROTATED) {
    float wx, wy, wz;
    orientation_to_world(o, &wx, &wy, &wz, x, y, z);
    x = wx;
    y = wy;
    z = wz;
  }
  o->x += x;
  o->y += y;
  o->z += z;
}

void graphwork_rotate(YOrientation* o, float roll, float pitch, float head) {
  if (!(o->flags & GRAPHWORK_ROTATED)) {
    orientation_rotate(o, roll, pitch, head);
    return;
  }
  if (orientation_needs_angles(o)) orientation_update_angles(o);
  const float r0 = o->roll, p0 = o->pitch, h0 = o->head;
  // The new turn must act before the ones already collected: the old angles, saved above, are
  // taken off, the new ones applied, and the old ones put back on top.
  orientation_unrotate(o, r0, p0, h0);
  orientation_rotate(o, roll, pitch, head);
  orientation_rotate(o, r0, p0, h0);
}

// A leaf as root draws nothing, because group_walk returns for it. start must not be null; it is
// copied, so the caller's placement is not changed.
void do_graphwork(graphnode* root, YEye* e, const YOrientation* start) {
  if (!root || !e) return;
  graphworkstate st;
  st.placement = *start;
  st.view = e->view;
  st.eye = e;
  st.cull = 1;
  st.depth = 1;
  group_walk(root, &st);
}

void do_leafwork(graphnode* leaf, graphworkstate* st) {
  // Runs before the type is examined, so lights, cameras and unknown types are reported too.
  if (graphwork_leaf_observer) graphwork_leaf_observer(leaf, st->eye, st, st->cull);
  switch (leaf->type) {
    case GRAPH_LIGHT:
    case GRAPH_CAMERA:
      return;
    case GRAPH_PATCHGROUP: {
      const patchgroupleaf* g = static_cast<const patchgroupleaf*>(leaf->payload);
      if (g) patchgroup_leafwork(g->group, st->eye, st, st->cull);
      return;
    }
    case GRAPH_PATCH: {
      const patchleaf* p = static_cast<const patchleaf*>(leaf->payload);
      if (p) patch_leafwork(p->patch, st->eye, st, st->cull);
      return;
    }
    case GRAPH_FOG: {
      const fogleaf* f = static_cast<const fogleaf*>(leaf->payload);
      if (f && f->fog) fog_leafwork(f->fog, st->eye, &st->placement, st->cull);
      return;
    }
    case GRAPH_TRIMESH: {
      const trimeshleaf* t = static_cast<const trimeshleaf*>(leaf->payload);
      if (t && t->mesh) trimesh_leafwork(t->mesh, st->eye, st, st->cull);
      return;
    }
    case GRAPH_PICK:
      if (leaf->payload)
        pick_leaf_test(static_cast<pickleaf*>(leaf->payload), st->eye, &st->placement);
      return;
    case GRAPH_GENERATOR: {
      const generatorleaf* g = static_cast<const generatorleaf*>(leaf->payload);
      if (!g || !g->callback) return;
      // 1 asks for a node; graphnodeFreePayload calls the same callback with 0 on destruction. The
      // node returned is not released here.
      graphnode* made = g->callback(g->data, 1, nullptr);
      if (!made || !may_descend(st)) return;
      // Counts as a level, so generators that return generators still meet the depth limit.
      ++st->depth;
      visit(made, st);
      --st->depth;
      return;
    }
    default:
      YLOG("yolt", YLOG_ERROR, "graph_draw", "do_leafwork: bad/unhandled type %d",
           static_cast<int>(leaf->type));
      return;
  }
}
