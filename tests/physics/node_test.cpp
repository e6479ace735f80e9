// PHYSICS nodes: geom sets through their kind changes inside a world space, RESOURCE
// back-references through the real detach hooks, sleep and wake, pushes, re-centring and
// teleports, and teardown and misuse that ODE would abort on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "makegraph.h"
#include "physicstest.h"

namespace {

using physicstest::PhysicsTest;
using physicstest::touched_by;
using physicstest::walk_once;

// Neither cast here is checked, so the caller has to know that the node is of the matching type.
physicsnode* payload(graphnode* n) { return static_cast<physicsnode*>(n->payload); }
resourcegnode* res(graphnode* n) { return static_cast<resourcegnode*>(n->payload); }

dSpaceID ode_space(dxSpace* s) { return reinterpret_cast<dSpaceID>(s); }

// A sphere of radius 0.5 at (3i, 0, 0).
dxGeom* sphere_at(int i) {
  // Three units between spheres of radius 0.5 leaves gaps of 2, so a probe at one sphere cannot
  // touch its neighbour. Negative values of i work too and place spheres on the other side.
  const float pos[3] = {3.0f * static_cast<float>(i), 0, 0};
  return odephys_geom_new_sphere(0.5f, nullptr, pos);
}

// The probe, radius 0.2, is centred on the sphere's surface at 3i + 0.5: 0.5 from sphere i, within
// the 0.7 needed for contact, and 2.5 from the next. The index i must be the one the geom was made
// with.
bool probe_touches(dxSpace* space, dxGeom* g, int i) {
  dGeomID probe = dCreateSphere(nullptr, 0.2);
  dGeomSetPosition(probe, 3.0 * i + 0.5, 0, 0);
  const bool hit = touched_by(probe, ode_space(space)).count(g) == 1;
  dGeomDestroy(probe);
  return hit;
}

TEST_F(PhysicsTest, GeomCountTableOnWalkedAndUnwalkedNodes) {
  physicsworld* w = world();
  dxGeom* base = sphere_at(-10);
  // A geom outside any node, at x = -30 and out of the probes' reach. It keeps the world space's
  // count at 1 at least, so losing it by mistake would show as well.
  odephys_space_add_geom(w->space, base);
  dSpaceID W = ode_space(w->space);
  for (bool walked : {true, false}) {
    graphnode* node = makegraphPhysicsNode();
    physicsnode* p = payload(node);
    // The node is walked while empty, so the set must remember the world space and place later
    // geoms in it without another walk.
    if (walked) walk_once(p, w->space);  // walked while it had no geoms
    std::vector<dxGeom*> geoms;
    dxSpace* simple = nullptr;
    for (int i = 0; i < 17; ++i) {
      geoms.push_back(sphere_at(i));
      ASSERT_EQ(physicsnode_add_geom(node, geoms.back()), 1);
      const int n = i + 1;
      // One geom is kind 1, two to fifteen are kind 2, and sixteen or more are kind 3. Going up to
      // 17 passes both changes and adds one geom after the last of them.
      const int32_t want_kind = n == 1 ? 1 : n < 16 ? 2 : 3;
      EXPECT_EQ(p->geoms.kind, want_kind) << n;
      EXPECT_EQ(p->geoms.count, n);
      EXPECT_EQ(geomlink_get_owner(geoms.back()), node);
      if (n == 1) {
        // A single geom needs no space of its own and sits directly in the world space, or in none
        // if the node was never walked.
        EXPECT_EQ(p->geoms.space, nullptr);
        EXPECT_EQ(dGeomGetSpace(geoms[0]), walked ? W : nullptr);
      } else {
        ASSERT_TRUE(p->geoms.space);
        EXPECT_EQ(dSpaceGetClass(ode_space(p->geoms.space)), n < 16 ? dSimpleSpaceClass : dHashSpaceClass);
        for (dxGeom* g : geoms) EXPECT_EQ(dGeomGetSpace(g), ode_space(p->geoms.space)) << n;
        // In ODE a space is itself a geom, so the set's space can be asked for its parent. The
        // geoms hang below it and no longer in the world space directly.
        EXPECT_EQ(dGeomGetSpace(reinterpret_cast<dGeomID>(p->geoms.space)), walked ? W : nullptr);
        // Remembered at the second geom so that counts 3 to 15 can be shown to reuse the same
        // space instead of building a new one each time.
        if (n == 2) simple = p->geoms.space;
        if (n < 16) {
          EXPECT_EQ(p->geoms.space, simple);
        }
      }
      if (n >= 16) {
        // The levels are powers of two, so cells range from 1/256 to 512 units. Cleanup is off so
        // that destroying the space does not destroy the geoms in it, which have their own
        // handles.
        int lo, hi;
        dHashSpaceGetLevels(ode_space(p->geoms.space), &lo, &hi);
        EXPECT_EQ(lo, -8);
        EXPECT_EQ(hi, 9);
        EXPECT_EQ(dSpaceGetCleanup(ode_space(p->geoms.space)), 0);
      }
      // However many geoms a walked node has, it takes one place in the world space: the lone geom
      // or the set's space. With the base geom that makes 2. An unwalked node adds nothing.
      EXPECT_EQ(dSpaceGetNumGeoms(W), walked ? 2 : 1) << n;
      // Probing is limited to the counts around a change of kind, where geoms move between spaces
      // and could get lost.
      if (walked && (n == 1 || n == 2 || n == 16 || n == 17)) {
        for (int j = 0; j < n; ++j) EXPECT_TRUE(probe_touches(w->space, geoms[j], j)) << n << " " << j;
      }
    }
    graphnodeUnref(node);
    graphnodeDestroyPending();
    EXPECT_EQ(dSpaceGetNumGeoms(W), 1);
  }
  // The payload form records no owner; the set does it afterwards.
  graphnode* node = makegraphPhysicsNode();
  dxGeom* a = sphere_at(0);
  dxGeom* b = sphere_at(1);
  // This form is given only the payload and cannot know which node it belongs to, so the owner
  // stays null until geomset_set_owner goes through the set.
  physicsnode_payload_add_geom(payload(node), a);
  physicsnode_payload_add_geom(payload(node), b);
  EXPECT_EQ(geomlink_get_owner(a), nullptr);
  geomset_set_owner(&payload(node)->geoms, node);
  EXPECT_EQ(geomlink_get_owner(a), node);
  EXPECT_EQ(geomlink_get_owner(b), node);
  graphnodeUnref(node);
  odephys_geom_destroy(base);
  EXPECT_EQ(log_.count("Error"), 0);
}

TEST_F(PhysicsTest, BackReferencesThroughTheDetachHooks) {
  physicsworld* w = world();
  graphnode* r1 = makegraphResourceNode();
  graphnode* r2 = makegraphResourceNode();
  dxBody* b = odephys_body_create(w->simulation);
  bodydata* d = odephys_body_get_data(b);
  bodydata_set_resource_node(b, r1);
  // Naming the same node again must not list the body twice, or the later removal would leave an
  // entry behind.
  bodydata_set_resource_node(b, r1);
  ASSERT_EQ(res(r1)->body_count, 1);
  bodydata_set_resource_node(b, r2);
  EXPECT_EQ(res(r1)->body_count, 0);
  // Removing the last body also resets the array pointer, so an empty list is null and not a
  // leftover allocation.
  EXPECT_EQ(res(r1)->bodies, nullptr);
  ASSERT_EQ(res(r2)->body_count, 1);
  EXPECT_EQ(res(r2)->bodies[0], b);
  EXPECT_EQ(d->resource_node, r2);
  bodydata_set_resource_node(b, nullptr);
  EXPECT_EQ(res(r2)->body_count, 0);
  EXPECT_EQ(d->resource_node, nullptr);
  // A node of another type is refused.
  graphnode* nop = makegraphNopNode();
  bodydata_set_resource_node(b, nop);
  EXPECT_EQ(d->resource_node, nullptr);
  EXPECT_EQ(log_.count("resgnode wasn't a resource node"), 1);
  graphnodeUnref(nop);

  // Releasing the RESOURCE node clears every record that names it.
  dxBody* b2 = odephys_body_create(w->simulation);
  dxGeom* g = sphere_at(0);
  bodydata_set_resource_node(b, r1);
  bodydata_set_resource_node(b2, r1);
  geomlink_set_resource_node(g, r1);
  graphnodeUnref(r1);
  // Dropping the last reference only queues the node. The detaching happens here, while the bodies
  // and the geom are still alive, so d can be read afterwards.
  graphnodeDestroyPending();
  EXPECT_EQ(d->resource_node, nullptr);
  EXPECT_EQ(odephys_body_get_data(b2)->resource_node, nullptr);
  EXPECT_EQ(odephys_geom_get_link(g)->resource_node, nullptr);

  // A PHYSICS node and a RESOURCE node its body and geom point at, released together: either
  // may go first.
  for (bool physics_first : {true, false}) {
    graphnode* r = makegraphResourceNode();
    graphnode* node = makegraphPhysicsNode();
    physicsnode_mobilize(node, w->simulation);
    dxGeom* pg = sphere_at(1);
    physicsnode_add_geom(node, pg);
    bodydata_set_resource_node(physicsnode_get_body(node), r);
    geomset_set_resource_node(&payload(node)->geoms, r);
    // The node queued last is destroyed first.
    graphnodeUnref(physics_first ? r : node);
    graphnodeUnref(physics_first ? node : r);
    graphnodeDestroyPending();
  }
  EXPECT_EQ(log_.count("didn't shrink"), 0);
  EXPECT_EQ(log_.count("multiple"), 0);
  graphnodeUnref(r2);
  odephys_geom_destroy(g);
  odephys_body_destroy(b);
  odephys_body_destroy(b2);
}

TEST_F(PhysicsTest, SleepWakeAndPushes) {
  physicsworld* w = world();
  dxBody* b = odephys_body_create(w->simulation);
  bodydata* d = odephys_body_get_data(b);
  EXPECT_FLOAT_EQ(d->linear_threshold, 0.1f);
  // Half a degree in radians: pi / 360 = 0.0087266. New bodies start disabled, with a flag asking
  // for a wake at the first walk.
  EXPECT_FLOAT_EQ(d->angular_threshold, 0.008726646f);
  EXPECT_EQ(d->wake_at_first_walk, 1);
  EXPECT_EQ(odephys_body_is_enabled(b), 0);
  body_wake(b);
  EXPECT_EQ(odephys_body_is_enabled(b), 1);
  odephys_body_set_linear_velocity(b, 1, 2, 3);
  odephys_body_set_angular_velocity(b, 1, 2, 3);
  // Nonzero values are planted so that the zeros read after body_sleep prove it clears the idle
  // counters along with the velocities.
  d->idle_time = 3;
  d->idle_frames = 4;
  body_sleep(b);
  EXPECT_EQ(odephys_body_is_enabled(b), 0);
  EXPECT_EQ(d->idle_time, 0);
  EXPECT_EQ(d->idle_frames, 0);
  const dReal* v = dBodyGetLinearVel(b);
  const dReal* a = dBodyGetAngularVel(b);
  EXPECT_EQ(v[0] + v[1] + v[2] + a[0] + a[1] + a[2], 0);
  body_wake_on_contact(b);
  EXPECT_EQ(odephys_body_is_enabled(b), 1);
  odephys_body_destroy(b);

  // ms is the sleeper's mass and mo the pusher's. With equal masses a speed of 4 is not enough and
  // 6 is, far above the 0.1 threshold. With a massless sleeper or a pusher 50 times heavier the
  // plain thresholds decide: 0.1 wakes and 0.09 does not, 0.009 rad/s wakes and 0.0087 does not.
  // Speed 0.05 from a mass of 100 still fails.
  const struct {
    float ms, mo;
    float lin[3], ang[3];
    bool woken;
  } rows[] = {
      {1, 1, {4, 0, 0}, {0, 0, 0}, false},      {1, 1, {6, 0, 0}, {0, 0, 0}, true},
      {0, 1, {0.1f, 0, 0}, {0, 0, 0}, true},    {0, 1, {0.09f, 0, 0}, {0, 0, 0}, false},
      {1, 100, {0.05f, 0, 0}, {0, 0, 0}, false}, {1, 50, {0, 0, 0}, {0, 0, 0.0087f}, false},
      {1, 50, {0, 0, 0}, {0, 0, 0.009f}, true},
  };
  for (const auto& row : rows) {
    dxBody* s = odephys_body_create(w->simulation);
    dxBody* o = odephys_body_create(w->simulation);
    const float ms[13] = {row.ms, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float mo[13] = {row.mo, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    odephys_body_set_mass_params(s, ms);
    odephys_body_set_mass_params(o, mo);
    odephys_body_set_linear_velocity(o, row.lin[0], row.lin[1], row.lin[2]);
    odephys_body_set_angular_velocity(o, row.ang[0], row.ang[1], row.ang[2]);
    bodydata* sd = odephys_body_get_data(s);
    sd->idle_frames = 5;
    sd->idle_time = 0.2f;
    body_wake_if_pushed(s, o);
    EXPECT_EQ(odephys_body_is_enabled(s), row.woken) << row.ms << " " << row.mo << " " << row.lin[0];
    // A push that is too weak must leave the idle counter at 5. If it were reset, a body with weak
    // contacts could never collect enough idle frames.
    EXPECT_EQ(sd->idle_frames, row.woken ? 0 : 5);
    // A contact may have a body on one side only, so either argument can be null and the call must
    // simply return.
    body_wake_if_pushed(s, nullptr);
    body_wake_if_pushed(nullptr, o);
    odephys_body_destroy(s);
    odephys_body_destroy(o);
  }
  // A body without the engine's record cannot be woken by a push.
  dxBody* bare = dBodyCreate(w->simulation);
  // ODE creates bodies enabled, so it is disabled first. Otherwise the check that it is still
  // asleep would mean nothing.
  dBodyDisable(bare);
  dxBody* o = odephys_body_create(w->simulation);
  odephys_body_set_linear_velocity(o, 100, 0, 0);
  log_.clear();
  body_wake_if_pushed(bare, o);
  EXPECT_EQ(dBodyIsEnabled(bare), 0);
  std::vector<std::string> said;
  for (const auto& l : log_.lines()) said.push_back(l.message);
  EXPECT_THAT(said, ::testing::ElementsAre("a? ", "WOKE-UNSLEEPABLE? "));
  dBodyDestroy(bare);
  odephys_body_destroy(o);
}

TEST_F(PhysicsTest, RecentreAndTeleport) {
  physicsworld* w = world();
  // The mass centre is at (1, 0, 0) in the body's own axes. Heading 0 moves the body by +1 on x,
  // while a quarter turn points its x axis along the world's -z. Without mass nothing moves, yet
  // the call still succeeds.
  const struct {
    float heading;
    bool mass;
    float moved[3];
  } rows[] = {
      {0, false, {0, 0, 0}},
      {0, true, {1, 0, 0}},
      {static_cast<float>(M_PI / 2), true, {0, 0, -1}},
  };
  for (const auto& row : rows) {
    graphnode* node = makegraphPhysicsNode();
    ASSERT_EQ(physicsnode_mobilize(node, w->simulation), 1);
    dxBody* b = physicsnode_get_body(node);
    odephys_body_set_position(b, 5, 6, 7);
    odephys_body_set_rotation(b, 0, 0, row.heading);
    const float at[3] = {1, 0, 0}, off[3] = {0.25f, 0.5f, 0};
    if (row.mass) odephys_body_add_sphere_mass(b, 2, 0.5f, nullptr, at);
    dxGeom* g = odephys_geom_new_box(1, 1, 1, nullptr, off);
    // A plane has no offset to shift, so the re-centring has to pass over it and still finish.
    dxGeom* plane = odephys_geom_new_plane(0, 1, 0, -100);
    physicsnode_add_geom(node, g);
    physicsnode_add_geom(node, plane);
    payload(node)->child_offset[1] = 2;
    dVector3 before;
    // The world position of the box before the move. The body moves by the centre and the offset
    // by its negative, so the box must stay put: at heading 0, 5 + 0.25 before equals 6 - 0.75
    // after.
    dBodyGetRelPointPos(b, off[0], off[1], off[2], before);
    ASSERT_EQ(physicsnode_centre_on_mass(node), 1);
    float x, y, z;
    odephys_body_get_position(b, &x, &y, &z);
    EXPECT_NEAR(x, 5 + row.moved[0], 1e-6) << row.heading;
    EXPECT_NEAR(y, 6 + row.moved[1], 1e-6);
    EXPECT_NEAR(z, 7 + row.moved[2], 1e-6);
    float ox, oy, oz;
    odephys_geom_get_offset_position(g, &ox, &oy, &oz);
    dVector3 after;
    dBodyGetRelPointPos(b, ox, oy, oz, after);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i], before[i], 1e-6) << row.heading;
    const float c = row.mass ? 1.0f : 0.0f;
    EXPECT_EQ(ox, 0.25f - c);
    EXPECT_EQ(payload(node)->child_offset[0], -c);
    EXPECT_EQ(payload(node)->child_offset[1], 2);
    graphnodeUnref(node);
  }
  // A teleport wakes a sleeping body and resets its history.
  graphnode* node = makegraphPhysicsNode();
  physicsnode_mobilize(node, w->simulation);
  dxBody* b = physicsnode_get_body(node);
  odephys_body_get_data(b)->idle_frames = 9;
  // Cleared first, so that finding it set below can only be the work of the teleport.
  payload(node)->history_reset = 0;
  EXPECT_EQ(physicsnode_teleport(node, 1, 2, 3), 1);
  float x, y, z;
  odephys_body_get_position(b, &x, &y, &z);
  EXPECT_EQ(x + y + z, 6);
  EXPECT_EQ(odephys_body_is_enabled(b), 1);
  EXPECT_EQ(odephys_body_get_data(b)->idle_frames, 0);
  EXPECT_EQ(payload(node)->history_reset, 1);
  EXPECT_EQ(payload(node)->skip_sync, 1);
  EXPECT_EQ(physicsnode_teleport(node, 1, NAN, 3), 0);
  // Node forms on the wrong node do nothing.
  graphnode* nop = makegraphNopNode();
  graphnode* still = makegraphPhysicsNode();
  EXPECT_EQ(physicsnode_teleport(nop, 1, 2, 3), 0);
  // This one is a PHYSICS node but was never mobilised, so there is no body to move or re-centre.
  EXPECT_EQ(physicsnode_teleport(still, 1, 2, 3), 0);
  EXPECT_EQ(physicsnode_centre_on_mass(still), 0);
  EXPECT_EQ(physicsnode_mobilize(nop, w->simulation), 0);
  EXPECT_EQ(physicsnode_is_mobile(still), 0);
  EXPECT_EQ(physicsnode_is_mobile(node), 1);
  graphnodeUnref(nop);
  graphnodeUnref(still);
  graphnodeUnref(node);
}

TEST_F(PhysicsTest, TeardownAndMisuse) {
  physicsworld* w = world();
  dSpaceID W = ode_space(w->space);
  // A RESOURCE node over a mobile node with 17 geoms, walked once, goes away whole.
  log_.clear();
  graphnode* r = makegraphResourceNode();
  graphnode* node = makegraphPhysicsNode();
  makegraphLinkChild(node, r);
  // The parent now holds the only reference to the PHYSICS node, so releasing the RESOURCE node
  // must bring down the body and its geoms too.
  graphnodeUnref(node);
  physicsnode_mobilize(node, w->simulation);
  walk_once(payload(node), w->space);
  for (int i = 0; i < 17; ++i) physicsnode_add_geom(node, sphere_at(i));
  bodydata_set_resource_node(physicsnode_get_body(node), r);
  geomset_set_resource_node(&payload(node)->geoms, r);
  EXPECT_EQ(res(r)->geom_count, 17);
  EXPECT_EQ(res(r)->geoms[0], payload(node)->geoms.geoms[16]);  // last to first
  // All 17 geoms are behind the set's own space, which is the one entry in the world space.
  EXPECT_EQ(dSpaceGetNumGeoms(W), 1);
  graphnodeUnref(r);
  graphnodeDestroyPending();
  // A second call picks up nodes that were queued while the first was running, such as a child
  // released by its parent.
  graphnodeDestroyPending();
  EXPECT_EQ(odephys_live_body_count(), 0);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOM), 0);
  EXPECT_EQ(dSpaceGetNumGeoms(W), 0);
  EXPECT_TRUE(log_.lines().empty());

  // Geoms added to a static node follow the body once it is mobilised; planes stay static.
  graphnode* m = makegraphPhysicsNode();
  dxGeom* s1 = sphere_at(0);
  dxGeom* s2 = sphere_at(1);
  dxGeom* plane = odephys_geom_new_plane(0, 1, 0, 0);
  physicsnode_add_geom(m, s1);
  physicsnode_add_geom(m, s2);
  physicsnode_add_geom(m, plane);
  EXPECT_EQ(physicsnode_mobilize(m, w->simulation), 1);
  dxBody* b = physicsnode_get_body(m);
  EXPECT_EQ(odephys_body_get_mass(b), 0);
  EXPECT_EQ(odephys_geom_get_body(s1), b);
  EXPECT_EQ(odephys_geom_get_body(s2), b);
  EXPECT_EQ(odephys_geom_get_body(plane), nullptr);
  // A plane added to a mobile node stays static, with the line.
  log_.clear();
  dxGeom* plane2 = odephys_geom_new_plane(1, 0, 0, 0);
  // The call succeeds although the plane gets no body: it joins the set all the same and counts
  // towards the five checked below (two spheres, two planes, one ray).
  EXPECT_EQ(physicsnode_add_geom(m, plane2), 1);
  EXPECT_EQ(log_.count("(tried to attach nontransformable geom to a body.) "), 1);
  // A rayed body says so, every time.
  dxGeom* ray = odephys_geom_new_ray(0, 0, 0, 0, 0, 2);
  physicsnode_add_geom(m, ray);
  EXPECT_EQ(log_.count("rays attached to bodies are currently mostly broken (annoying ode-ism)"), 1);
  EXPECT_EQ(odephys_geom_get_body(ray), b);
  // The same geom twice, or one that belongs elsewhere, is refused.
  log_.clear();
  graphnode* other = makegraphPhysicsNode();
  // The three refusals are a geom already in this set, one in another node's set, and one placed
  // directly in the world space. None may change the count of either set.
  EXPECT_EQ(physicsnode_add_geom(m, s1), 0);
  EXPECT_EQ(physicsnode_add_geom(other, s2), 0);
  dxGeom* loose = sphere_at(5);
  odephys_space_add_geom(w->space, loose);
  EXPECT_EQ(physicsnode_add_geom(other, loose), 0);
  EXPECT_EQ(log_.count("refused a geom that already belongs to a set or space"), 3);
  EXPECT_EQ(payload(m)->geoms.count, 5);
  // No node took this geom over, so it has to be destroyed by hand, unlike those in the set.
  odephys_geom_destroy(loose);
  graphnodeUnref(other);
  graphnodeUnref(m);
}

}  // namespace
