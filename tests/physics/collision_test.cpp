// The collision pass at driver level: the decision table of the near callback, contact
// surfaces, the two-body joint cap per pass, probes, and bodies that leave the world.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "makegraph.h"
#include "physicstest.h"

namespace {

using physicstest::PhysicsTest;

// A copy of one contact report, with its first contact by value, so the tests can check it after
// the pass has ended.
struct Seen {
  dxBody* body1;
  dxBody* body2;
  dxGeom* geom1;
  dxGeom* geom2;
  int32_t cmode1, cmode2, position_only, num;
  contactpoint first;
};

std::vector<Seen>& seen() {
  static std::vector<Seen> v;
  return v;
}
// Called from inside the collision pass after a report is stored, with the number of reports so
// far, starting at 1. As a plain function pointer it takes lambdas without captures, so what those
// lambdas use is passed through globals.
void (*g_on_report)(int) = nullptr;

int record(contactreport* r) {
  seen().push_back({r->body1, r->body2, r->geom1, r->geom2, r->cmode1, r->cmode2,
                    r->position_only, r->num_contacts, r->contacts[0]});
  if (g_on_report) g_on_report(static_cast<int>(seen().size()));
  return 1;
}

// Contact joints on the bodies, as (body 0, body 1) pairs, each once.
std::set<std::pair<dxBody*, dxBody*>> contact_joints(std::initializer_list<dxBody*> bodies) {
  // A joint between two listed bodies is found once from each of them; the set folds the two finds
  // into one pair. A one-sided joint has null in place of the second body.
  std::set<std::pair<dxBody*, dxBody*>> out;
  for (dxBody* b : bodies) {
    if (!b) continue;
    for (int i = 0; i < dBodyGetNumJoints(b); ++i) {
      dJointID j = dBodyGetJoint(b, i);
      if (dJointGetType(j) == dJointTypeContact) out.insert({dJointGetBody(j, 0), dJointGetBody(j, 1)});
    }
  }
  return out;
}

enum State { AWAKE, ASLEEP, STATIC };

class CollisionTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    seen().clear();
    g_on_report = nullptr;
    w_ = world();
    // Without gravity the bodies move only by the velocities, forces and contacts that a test
    // gives them.
    dWorldSetGravity(w_->simulation, 0, 0, 0);
  }
  void TearDown() override {
    // The step must come before the destruction below, while the bodies that the contact joints
    // refer to still exist.
    simulation_step(w_->simulation, 1.0f / 30, 3);  // empties the contact group
    for (dxGeom* g : geoms_) odephys_geom_destroy(g);
    for (dxBody* b : bodies_) odephys_body_destroy(b);
    geoms_.clear();
    bodies_.clear();
    PhysicsTest::TearDown();
  }
  // A unit sphere at x in the world space, on a body in the given state (none when static).
  dxGeom* side(float x, int32_t mode, State state, dxBody** body_out = nullptr,
               physicsworld* w = nullptr) {
    if (!w) w = w_;
    dxGeom* g = odephys_geom_new_sphere(1, nullptr, nullptr);
    dxBody* b = nullptr;
    // A geom with a body takes its position from the body, while a static one is placed directly.
    // The enabled state is set after mass, position and attachment, so the pair enters the pass in
    // the requested state.
    if (state != STATIC) {
      b = odephys_body_create(w->simulation);
      odephys_body_add_sphere_mass(b, 1, 1, nullptr, nullptr);
      odephys_body_set_position(b, x, 0, 0);
      odephys_geom_set_body(g, b);
      odephys_body_set_enabled(b, state == AWAKE);
      bodies_.push_back(b);
    } else {
      dGeomSetPosition(reinterpret_cast<dGeomID>(g), x, 0, 0);
    }
    odephys_geom_set_collision_mode(g, mode);
    odephys_space_add_geom(w->space, g);
    geoms_.push_back(g);
    if (body_out) *body_out = b;
    return g;
  }
  physicsworld* w_ = nullptr;
  std::vector<dxGeom*> geoms_;
  std::vector<dxBody*> bodies_;
};

TEST_F(CollisionTest, DecisionTable) {
  enum Attach { NONE, BOTH, A_ONLY, B_ONLY };
  // Each row gives mode and state of sides A and B, then the expected report, the bodies that get
  // a joint, and whether A is awake after the pass. The last two rows differ in speed alone: a
  // sleeping A hit at 1 stays asleep and only B gets a joint, while at 6 A wakes and the joint
  // holds both.
  const struct {
    int32_t ma;
    State sa;
    int32_t mb;
    State sb;
    float vb;  // B's x velocity (B sits at +x, so negative is toward A)
    bool report;
    Attach joint;
    bool a_awake_after;
  } rows[] = {
      {P_GEOMC_SOLID, AWAKE, P_GEOMC_SOLID, AWAKE, 0, true, BOTH, true},
      {P_GEOMC_SOLID, AWAKE, P_GEOMC_SOLID, STATIC, 0, true, A_ONLY, true},
      {P_GEOMC_SOLID, ASLEEP, P_GEOMC_SOLID, STATIC, 0, false, NONE, false},
      {P_GEOMC_COSMETIC, AWAKE, P_GEOMC_SOLID, STATIC, 0, false, A_ONLY, true},
      {P_GEOMC_BUBBLE, ASLEEP, P_GEOMC_SOLID, AWAKE, 0, true, A_ONLY, true},
      {P_GEOMC_SENSOR, STATIC, P_GEOMC_SOLID, ASLEEP, 0, true, NONE, false},
      {P_GEOMC_MOTIONSENSOR, STATIC, P_GEOMC_SOLID, ASLEEP, 0, false, NONE, false},
      {P_GEOMC_MOTIONSENSOR, AWAKE, P_GEOMC_SOLID, STATIC, 0, true, NONE, true},
      {P_GEOMC_GHOST, AWAKE, P_GEOMC_SOLID, AWAKE, 0, false, NONE, true},
      {P_GEOMC_UNDEF, AWAKE, P_GEOMC_SOLID, AWAKE, 0, true, NONE, true},
      {P_GEOMC_SOLID, ASLEEP, P_GEOMC_SOLID, AWAKE, -1, true, B_ONLY, false},
      {P_GEOMC_SOLID, ASLEEP, P_GEOMC_SOLID, AWAKE, -6, true, BOTH, true},
  };
  int row_no = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row_no++);
    seen().clear();
    dxBody *a = nullptr, *b = nullptr;
    dxGeom* ga = side(0, P_GEOMC_SOLID, row.sa, &a);
    // Two unit spheres 1.9 apart overlap by 2 - 1.9 = 0.1, which is the depth checked below.
    dxGeom* gb = side(1.9f, row.mb, row.sb, &b);
    // A is created solid and given its mode once it is in the space, while B has its mode from the
    // start, so both orders are exercised.
    odephys_geom_set_collision_mode(ga, row.ma);
    if (b) odephys_body_set_linear_velocity(b, row.vb, 0, 0);
    ASSERT_EQ(odephys_collide(w_->simulation, w_->space, w_->space, record), 1);
    ASSERT_EQ(seen().size(), row.report ? 1u : 0u);
    if (row.report) {
      EXPECT_EQ(seen()[0].num, 1);
      const Seen& s = seen()[0];
      // The report may name the two geoms in either order, so A's mode is picked by comparing the
      // geom and not by position.
      const int32_t mode_a = s.geom1 == ga ? s.cmode1 : s.cmode2;
      EXPECT_EQ(mode_a, row.ma);
      EXPECT_EQ(s.position_only, 0);
      EXPECT_NEAR(s.first.depth, 0.1f, 1e-5);
    }
    const auto joints = contact_joints({a, b});
    switch (row.joint) {
      case NONE: EXPECT_TRUE(joints.empty()); break;
      case BOTH:
        ASSERT_EQ(joints.size(), 1u);
        // Comparing sets ignores which body is first in the joint.
        EXPECT_EQ(std::set<dxBody*>({joints.begin()->first, joints.begin()->second}),
                  std::set<dxBody*>({a, b}));
        break;
      case A_ONLY:
      case B_ONLY: {
        // A one-sided joint ties the body to the static environment, which is why null is expected
        // as its partner.
        dxBody* who = row.joint == A_ONLY ? a : b;
        ASSERT_EQ(joints.size(), 1u);
        EXPECT_EQ(std::set<dxBody*>({joints.begin()->first, joints.begin()->second}),
                  std::set<dxBody*>({who, nullptr}));
        break;
      }
    }
    if (a) {
      EXPECT_EQ(odephys_body_is_enabled(a) != 0, row.a_awake_after);
    }
    if (row.sb == ASLEEP) {
      EXPECT_EQ(odephys_body_is_enabled(b), 0);
    }
    // The step drops this row's contact joints and the geoms then leave the space, so the next row
    // sees its own pair alone. The geoms and bodies themselves live on until TearDown.
    simulation_step(w_->simulation, 1.0f / 30, 3);
    odephys_space_remove_geom(w_->space, ga);
    odephys_space_remove_geom(w_->space, gb);
  }
  EXPECT_GE(log_.count("unexpected reaction type pair 0, 0"), 1);
}

TEST_F(CollisionTest, RaysAndJoinedBodiesAndTwoGeomsOfOneBody) {
  // A static ray through an awake sphere: position only, the depth along the ray, no joint.
  dxBody* b = nullptr;
  side(0, P_GEOMC_SOLID, AWAKE, &b);
  // The ray starts at x = -3 and meets the unit sphere at x = -1, which gives the depth of 2
  // expected below.
  dxGeom* ray = odephys_geom_new_ray(-3, 0, 0, 10, 0, 0);
  odephys_space_add_geom(w_->space, ray);
  geoms_.push_back(ray);
  odephys_collide(w_->simulation, w_->space, w_->space, record);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].position_only, 1);
  EXPECT_NEAR(seen()[0].first.depth, 2.0f, 1e-5);
  EXPECT_TRUE(contact_joints({b}).empty());
  // The ray leaves the space so that the second half can expect no reports at all.
  odephys_space_remove_geom(w_->space, ray);

  // Bodies joined by a ball joint neither report nor get contact joints; two geoms of one
  // body never meet.
  dxBody* c = nullptr;
  side(1.9f, P_GEOMC_SOLID, AWAKE, &c);
  dJointID ball = dJointCreateBall(w_->simulation, nullptr);
  dJointAttach(ball, b, c);
  // The extra sphere sits on body c at the same place as c's first geom, so it overlaps both that
  // geom and b's. An empty report list therefore covers the same-body case and the joined-bodies
  // case together.
  dxGeom* extra = odephys_geom_new_sphere(1, nullptr, nullptr);
  odephys_geom_set_body(extra, c);
  odephys_space_add_geom(w_->space, extra);
  geoms_.push_back(extra);
  seen().clear();
  odephys_collide(w_->simulation, w_->space, w_->space, record);
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(contact_joints({b, c}).empty());
  // The ball joint is not in the fixture's lists, so it is destroyed here.
  dJointDestroy(ball);
}

TEST_F(CollisionTest, SurfaceTable) {
  // The marker works because it is compared with the very same value and is never passed on as a
  // friction: such a geom gets friction 0 plus the infinite flag.
  const float inf = -1;  // marks infinite friction
  // Bounce is the mean of the two elasticities: 255 and 0 give 0.5, and two defaults give 128/255.
  // A bounce of 0 also clears the mode flag. Finite frictions multiply, 0.5 * 0.4 = 0.2; an
  // infinite one gives FLT_MAX unless the other is 0, which wins.
  const struct {
    int e1, e2;  // bytes, -1 keeps the default
    float f1, f2;
    int32_t mode;
    double bounce, mu;
  } rows[] = {
      {255, 0, 0, 0, dContactBounce, 0.5, 0},
      {0, 0, 0, 0, 0, 0, 0},
      {-1, -1, 0, 0, dContactBounce, 128.0 / 255, 0},
      {-1, -1, 0.5f, 0.4f, dContactBounce, 128.0 / 255, 0.2},
      {-1, -1, inf, 0, dContactBounce, 128.0 / 255, 0},
      {-1, -1, inf, 0.3f, dContactBounce, 128.0 / 255, FLT_MAX},
      {-1, -1, inf, inf, dContactBounce, 128.0 / 255, FLT_MAX},
  };
  for (const auto& row : rows) {
    dxGeom* g1 = odephys_geom_new_sphere(1, nullptr, nullptr);
    dxGeom* g2 = odephys_geom_new_sphere(1, nullptr, nullptr);
    if (row.e1 >= 0) odephys_geom_set_elasticity(g1, row.e1 / 255.0f);
    if (row.e2 >= 0) odephys_geom_set_elasticity(g2, row.e2 / 255.0f);
    odephys_geom_set_friction(g1, row.f1 == inf ? 0 : row.f1);
    odephys_geom_set_infinite_friction(g1, row.f1 == inf);
    odephys_geom_set_friction(g2, row.f2 == inf ? 0 : row.f2);
    odephys_geom_set_infinite_friction(g2, row.f2 == inf);
    int32_t mode;
    double mu, bounce;
    odephys_contact_surface(g1, g2, &mode, &mu, &bounce);
    EXPECT_EQ(mode, row.mode) << row.e1 << " " << row.f1;
    EXPECT_NEAR(bounce, row.bounce, 1e-6) << row.e1 << " " << row.f1;
    // The tolerance grows with the expected value, since an absolute 1e-6 means nothing next to
    // FLT_MAX.
    EXPECT_NEAR(mu, row.mu, 1e-6 * std::fmax(1.0, row.mu)) << row.e1 << " " << row.f1;
    odephys_geom_destroy(g1);
    odephys_geom_destroy(g2);
  }
}

int g_probe_hits = 0;
int count_probe(probecontact*, void*) { return ++g_probe_hits; }
geomset* g_inner_probe = nullptr;
physicsworld* g_inner_world = nullptr;

TEST_F(CollisionTest, TwoBodyJointCapIsPerPass) {
  // Pairs stand 10 apart and the two spheres of a pair 1.9 apart, so each sphere touches its
  // partner and no other: 302 contacts from 604 bodies.
  for (int i = 0; i < 302; ++i) {
    side(10.0f * i, P_GEOMC_SOLID, AWAKE);
    side(10.0f * i + 1.9f, P_GEOMC_SOLID, AWAKE);
  }
  geomset probe;
  geomset_init(&probe);
  dxGeom* pg = odephys_geom_new_sphere(0.5f, nullptr, nullptr);
  // Midway between the first pair's centres, the probe overlaps both spheres, hence the 2 hits
  // expected below.
  dGeomSetPosition(reinterpret_cast<dGeomID>(pg), 0.95, 0, 0);
  probegeoms_add(&probe, pg);
  probegeoms_set_mode(&probe, P_GEOMC_SENSOR);
  for (bool with_probe : {false, true}) {
    SCOPED_TRACE(with_probe);
    seen().clear();
    g_probe_hits = 0;
    g_inner_probe = &probe;
    g_inner_world = w_;
    g_on_report = nullptr;
    if (with_probe)
      g_on_report = [](int n) {
        // The probe runs in the middle of the pass, at the 100th report. The joint counts must
        // come out the same as without it, so a nested probe may not restart or use up the cap.
        if (n == 100) probegeoms_probe(g_inner_probe, g_inner_world, count_probe, nullptr);
      };
    odephys_collide(w_->simulation, w_->space, w_->space, record);
    EXPECT_EQ(seen().size(), 302u);
    int two = 0, one = 0;
    for (dxBody* b : bodies_)
      for (int i = 0; i < dBodyGetNumJoints(b); ++i) {
        dJointID j = dBodyGetJoint(b, i);
        if (dJointGetBody(j, 0) && dJointGetBody(j, 1)) {
          // A two-body joint is listed by both of its bodies, so it is counted only from the one
          // in slot 0.
          if (dJointGetBody(j, 0) == b) ++two;
        } else {
          ++one;
        }
      }
    // The 302 contacts split into 299 two-body joints and 3 one-sided ones: past the cap a contact
    // still gets a joint, but on one body only.
    EXPECT_EQ(two, 299);
    EXPECT_EQ(one, 3);
    if (with_probe) {
      EXPECT_EQ(g_probe_hits, 2);
    }
    // The step releases the joints of this round, so the second round counts from zero.
    simulation_step(w_->simulation, 1.0f / 30, 0);
    // Put the pairs back where they overlap.
    for (size_t i = 0; i < bodies_.size(); ++i) {
      // Neighbouring entries form a pair, and i / 2 is an integer division: entry 5 belongs to
      // pair 2 and goes to 20 + 1.9 = 21.9.
      odephys_body_set_position(bodies_[i], 10.0f * (i / 2) + (i % 2 ? 1.9f : 0), 0, 0);
      odephys_body_set_linear_velocity(bodies_[i], 0, 0, 0);
      odephys_body_set_angular_velocity(bodies_[i], 0, 0, 0);
    }
  }
  // Clearing the set also destroys pg, which therefore is not in geoms_.
  probegeoms_clear(&probe);
}

struct ProbeSeen {
  dxGeom* geom1;
  int32_t invert;
  float ny, depth;
};
std::vector<ProbeSeen> g_probe_seen;
int record_probe(probecontact* c, void*) {
  // Only the first contact's normal and depth are kept, copied during the callback.
  g_probe_seen.push_back({c->contact->geom1, c->invert_contacts, c->contact->contacts[0].ny,
                          c->contact->contacts[0].depth});
  return 1;
}

TEST_F(CollisionTest, ProbeTable) {
  enum World { PLANE, TWO_GEOM_NODE, AWAKE_BODY, SLEEPING_BODY, AWAKE_BUBBLE };
  // An invert of -1 means that the flag is not checked for that row.
  const struct {
    int32_t probe_mode;
    World world;
    int callbacks;
    int invert;
    int joints;  // one-sided joints on the body
  } rows[] = {
      {P_GEOMC_SENSOR, PLANE, 1, 1, 0},        {P_GEOMC_SENSOR, TWO_GEOM_NODE, 1, 0, 0},
      {P_GEOMC_SOLID, PLANE, 0, 0, 0},         {P_GEOMC_SOLID, AWAKE_BODY, 1, -1, 1},
      {P_GEOMC_SOLID, SLEEPING_BODY, 0, 0, 0}, {P_GEOMC_BUBBLE, AWAKE_BODY, 1, -1, 0},
      {P_GEOMC_BUBBLE, AWAKE_BUBBLE, 1, -1, 1},
  };
  int row_no = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row_no++);
    // Every row gets a world of its own, so no geom or joint carries over from an earlier row.
    physicsworld* w = world();
    dWorldSetGravity(w->simulation, 0, 0, 0);
    graphnode* node = nullptr;
    dxBody* body = nullptr;
    dxGeom* plane = nullptr;
    if (row.world == PLANE) {
      plane = odephys_geom_new_plane(0, 1, 0, 0);
      odephys_space_add_geom(w->space, plane);
    } else if (row.world == TWO_GEOM_NODE) {
      node = makegraphPhysicsNode();
      // This sphere's centre is 0.2 below the probe's, well within the radii's sum of 0.5, while
      // the other is 5 away. One callback is thus expected although the node has two geoms.
      const float at[3] = {0, -0.1f, 0};
      const float away[3] = {5, 0, 0};
      physicsnode_add_geom(node, odephys_geom_new_sphere(0.2f, nullptr, at));
      physicsnode_add_geom(node, odephys_geom_new_sphere(0.2f, nullptr, away));
      physicstest::walk_once(static_cast<physicsnode*>(node->payload), w->space);
    } else {
      body = odephys_body_create(w->simulation);
      odephys_body_add_sphere_mass(body, 1, 0.5f, nullptr, nullptr);
      // The centres are 0.1 + 0.3 = 0.4 apart and the radii add up to 0.8, so the probe and the
      // body's sphere overlap.
      odephys_body_set_position(body, 0, -0.3f, 0);
      odephys_body_set_enabled(body, row.world != SLEEPING_BODY);
      dxGeom* g = odephys_geom_new_sphere(0.5f, nullptr, nullptr);
      odephys_geom_set_body(g, body);
      odephys_geom_set_collision_mode(g, row.world == AWAKE_BUBBLE ? P_GEOMC_BUBBLE : P_GEOMC_SOLID);
      odephys_space_add_geom(w->space, g);
      // The body's geom is kept in plane as well, so the cleanup at the end of the row destroys
      // either kind. For the node row plane stays null.
      plane = g;
    }
    geomset probe;
    geomset_init(&probe);
    dxGeom* pg = odephys_geom_new_sphere(0.3f, nullptr, nullptr);
    // A sphere of radius 0.3 centred 0.1 above the plane y = 0 reaches 0.2 below it, the depth
    // checked for the plane rows.
    dGeomSetPosition(reinterpret_cast<dGeomID>(pg), 0, 0.1, 0);
    probegeoms_add(&probe, pg);
    probegeoms_set_mode(&probe, row.probe_mode);
    g_probe_seen.clear();
    probegeoms_probe(&probe, w, record_probe, nullptr);
    ASSERT_EQ(static_cast<int>(g_probe_seen.size()), row.callbacks);
    if (row.callbacks) {
      EXPECT_EQ(g_probe_seen[0].geom1, pg);
      if (row.invert >= 0) {
        EXPECT_EQ(g_probe_seen[0].invert, row.invert);
      }
    }
    if (row.world == PLANE && row.callbacks) {
      EXPECT_NEAR(g_probe_seen[0].depth, 0.2f, 1e-5);
      EXPECT_FLOAT_EQ(std::fabs(g_probe_seen[0].ny), 1);
    }
    // The tag that marks the probe's geoms during a probe must be back to 0 afterwards.
    EXPECT_EQ(odephys_geom_get_link(pg)->probe_tag, 0);
    if (body) {
      EXPECT_EQ(static_cast<int>(contact_joints({body}).size()), row.joints);
      for (const auto& j : contact_joints({body}))
        EXPECT_EQ(std::set<dxBody*>({j.first, j.second}), std::set<dxBody*>({body, nullptr}));
      EXPECT_EQ(odephys_body_is_enabled(body), row.world == SLEEPING_BODY ? 0 : 1);
      const float before = static_cast<float>(dBodyGetLinearVel(body)[1]);
      // One step size in the accumulator makes one step due. Gravity is off, so a change in the
      // vertical velocity comes from the contact joint, and the step must also remove that joint.
      w->accumulator = w->step_size;
      physicsworld_run_steps(w, nullptr);
      EXPECT_EQ(dBodyGetNumJoints(body), 0);
      if (row.joints) {
        EXPECT_NE(static_cast<float>(dBodyGetLinearVel(body)[1]), before);
      }
      odephys_body_destroy(body);
    }
    if (plane) odephys_geom_destroy(plane);
    probegeoms_clear(&probe);
    graphnodeUnref(node);
    graphnodeDestroyPending();
  }
}

physicsworld* g_other = nullptr;
geomset* g_other_probe = nullptr;
int g_nested_ran = 0;

TEST_F(CollisionTest, ProbesThatMustNotRun) {
  side(0, P_GEOMC_SOLID, AWAKE);
  side(1.9f, P_GEOMC_SOLID, AWAKE);
  geomset probe;
  geomset_init(&probe);
  dxGeom* pg = odephys_geom_new_sphere(0.5f, nullptr, nullptr);
  // At the origin with radius 0.5, the probe meets the first sphere but not the second, which
  // begins at x = 0.9. Each accepted probe of w_ thus has one geom to call back for.
  probegeoms_add(&probe, pg);
  probegeoms_set_mode(&probe, P_GEOMC_SENSOR);
  g_other_probe = &probe;
  g_other = world();

  // A probe of another world from inside this world's pass: refused before tagging.
  g_probe_hits = 0;
  // The two spheres give one report, so this hook runs once per pass, which is why the refusals
  // below are expected exactly once in the log.
  g_on_report = [](int) { probegeoms_probe(g_other_probe, g_other, count_probe, nullptr); };
  odephys_collide(w_->simulation, w_->space, w_->space, record);
  EXPECT_EQ(g_probe_hits, 0);
  EXPECT_EQ(log_.count("probegeoms_probe: refused during another world's collision pass"), 1);
  g_on_report = nullptr;

  // Steps inside a pass are refused: the solver would run on a locked space's bodies.
  g_other->accumulator = 1;
  g_on_report = [](int) {
    physicsworld_run_steps(g_other, nullptr);
    simulation_step(g_other->simulation, 1.0f / 30, 3);
  };
  const int32_t count = g_other->step_count;
  odephys_collide(w_->simulation, w_->space, w_->space, record);
  EXPECT_EQ(g_other->step_count, count);
  EXPECT_EQ(log_.count("physicsworld_run_steps: refused during a collision pass"), 1);
  EXPECT_EQ(log_.count("simulation_step: refused during a collision pass"), 1);
  g_on_report = nullptr;
  // The refused call leaves the time in place, so it is taken out by hand.
  g_other->accumulator = 0;

  // A probe inside a probe callback returns at once.
  g_nested_ran = 0;
  probegeoms_probe(&probe, w_, [](probecontact*, void*) {
    ++g_nested_ran;
    probegeoms_probe(g_other_probe, g_other, [](probecontact*, void*) {
      ADD_FAILURE() << "nested probe ran";
      return 0;
    }, nullptr);
    return 0;
  }, nullptr);
  EXPECT_EQ(g_nested_ran, 1);
  EXPECT_EQ(odephys_geom_get_link(pg)->probe_tag, 0);

  // A set cleared from its own callback is destroyed after the probe.
  const int32_t geoms = yhandle_live_count(YHANDLE_GEOM);
  probegeoms_probe(&probe, w_, [](probecontact*, void*) {
    probegeoms_clear(g_other_probe);
    return 0;
  }, nullptr);
  EXPECT_EQ(probe.count, 0);
  EXPECT_EQ(yhandle_live_count(YHANDLE_GEOM), geoms - 1);

  // Kinds with nothing to collide.
  probe.kind = 7;
  probegeoms_probe(&probe, w_, count_probe, nullptr);
  EXPECT_EQ(log_.count("unknown probegeoms space type in probegeoms_probe"), 1);
  probe.kind = GEOMSET_EMPTY;
}

TEST_F(CollisionTest, BodiesThatLeaveTheWorldAreStopped) {
  const double huge = 1e8;
  // The first two rows place the body straight at a bad position. The third leaves it at x and
  // applies a huge force, so the bad position arises from the step itself.
  const struct {
    double x, y, z;
    float force;
  } rows[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
      {huge, 0, -huge, 0},
      {0, 0, 0, 1e30f},
  };
  float x = 0;
  for (const auto& row : rows) {
    // Each row starts its body 100 further on, so new spheres do not overlap those of earlier
    // rows.
    x += 100;
    dxBody* b = nullptr;
    side(x, P_GEOMC_SOLID, AWAKE, &b);
    // A tiny geom: the hash space's smallest cells overflow first.
    dxGeom* tiny = odephys_geom_new_sphere(0.001f, nullptr, nullptr);
    odephys_geom_set_body(tiny, b);
    odephys_space_add_geom(w_->space, tiny);
    geoms_.push_back(tiny);
    if (row.force != 0)
      odephys_body_add_force(b, row.force, 0, 0);
    else
      dBodySetPosition(b, row.x, row.y, row.z);
    // Clearing the log here ties the message count below to this row.
    log_.clear();
    for (int i = 0; i < 3; ++i) {
      // The accumulator is refilled before each call to make one step due. Three steps also check
      // that a stopped body stays finite and disabled.
      w_->accumulator = w_->step_size;
      physicsworld_run_steps(w_, nullptr);
    }
    const dReal* p = dBodyGetPosition(b);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(std::isfinite(p[i]));
      // The bound is a hundredth of the 1e8 used above, so a body left where it was put would
      // fail.
      EXPECT_LE(std::fabs(p[i]), 1e6);
    }
    EXPECT_EQ(odephys_body_is_enabled(b), 0);
    EXPECT_GE(log_.count("body left the world at"), 1);
  }
}

}  // namespace
