// The physics walk with the collision pass: a ball falling onto a floor, listeners that change
// the world mid-pass and mid-walk, graph-to-body sync, extrapolation, sleep, event sources and
// space membership.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "walktest.h"

namespace {

using walktest::Event;
using walktest::Recorder;
using walktest::WalkTest;

class FallingBall : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    floor_res_ = under(root_, makegraphResourceNode());
    floor_ = under(floor_res_, makegraphPhysicsNode());
    plane_ = odephys_geom_new_plane(0, 1, 0, 0);
    physicsnode_add_geom(floor_, plane_);
    ball_res_ = under(root_, makegraphResourceNode());
    ball_ = ball(under(ball_res_, makegraphTranslateNode(0, 3, 0)));
  }
  graphnode *floor_res_, *floor_, *ball_res_, *ball_;
  dxGeom* plane_;
};

TEST_F(FallingBall, RestsOnTheFloorWithReportsOnBothSides) {
  Recorder floor_events, ball_events;
  floor_events.on(floor_res_, "ctct");
  ball_events.on(ball_res_, "ctct");
  int first = -1, asleep = -1;
  for (int f = 0; f < 120 && asleep < 0; ++f) {
    frame();
    if (first < 0 && !ball_events.events.empty()) first = f;
    if (!odephys_body_is_enabled(physicsnode_get_body(ball_))) asleep = f;
  }
  ASSERT_GE(first, 0);
  EXPECT_LT(first, 25);
  ASSERT_GE(asleep, 0) << "the ball never slept";
  EXPECT_GE(body_y(ball_), 0.46f);
  EXPECT_LE(body_y(ball_), 0.51f);
  // Every report reached both nodes, the same record each time.
  ASSERT_EQ(floor_events.events.size(), ball_events.events.size());
  for (size_t i = 0; i < ball_events.events.size(); ++i) {
    const Event& b = ball_events.events[i];
    EXPECT_EQ(b.data, floor_events.events[i].data);
    EXPECT_EQ(b.num, 1);
    EXPECT_GE(b.depth, 0);
    EXPECT_LT(b.depth, 0.1f);
    EXPECT_EQ(b.cmode1, P_GEOMC_SOLID);
    EXPECT_EQ(b.cmode2, P_GEOMC_SOLID);
    const bool ball_first = b.geom1 != plane_;
    EXPECT_FLOAT_EQ(b.ny, ball_first ? 1.0f : -1.0f);
    EXPECT_EQ(b.resnode1, ball_first ? ball_res_ : floor_res_);
    EXPECT_EQ(b.resnode2, ball_first ? floor_res_ : ball_res_);
  }
  // Both sides resting: nothing more.
  const size_t seen = ball_events.events.size();
  for (int f = 0; f < 30; ++f) frame();
  EXPECT_EQ(ball_events.events.size(), seen);
  EXPECT_EQ(odephys_body_is_enabled(physicsnode_get_body(ball_)), 0);
}

TEST_F(FallingBall, ListenerChangesWaitForTheEndOfTheStep) {
  Recorder ball_events;
  ball_events.on(ball_res_, "ctct");
  dxGeom* extra = odephys_geom_new_sphere(0.25f, nullptr, nullptr);
  bool acted = false;
  graphnode* kept_res = ball_res_;
  ball_events.hook = [&](const Event&) {
    if (acted) return;
    acted = true;
    EXPECT_EQ(physicsnode_teleport(ball_, 0, 3, 0), 1);
    geomset_set_mode(&payload(floor_)->geoms, P_GEOMC_GHOST);
    EXPECT_EQ(physicsnode_add_geom(ball_, extra), 1);
    // The last other reference of the listener's own node: the handler still holds one.
    makegraphUnlinkChild(kept_res, root_);
    EXPECT_GT(graphnodeRefCount(kept_res), 0);
  };
  std::vector<graphnode*>& gone = graphtest::destroyed();
  gone.clear();
  graphnodeDestroyObserver = graphtest::record_destroy;
  int f = 0;
  while (!acted && f++ < 40) {
    physicsworld_advance(&eye_, w_, 1.0 / 30);
    physicsworld_run_steps(w_, nullptr);
    ++yframe_number;
  }
  ASSERT_TRUE(acted);
  EXPECT_FLOAT_EQ(body_y(ball_), 3.0f);
  EXPECT_EQ(odephys_geom_get_collision_mode(plane_), P_GEOMC_GHOST);
  EXPECT_EQ(payload(ball_)->geoms.count, 2);
  EXPECT_EQ(odephys_geom_get_space(extra), odephys_geom_get_space(payload(ball_)->geoms.geoms[0]));
  const size_t reports = ball_events.events.size();
  graphnodeDestroyPending();
  EXPECT_NE(std::find(gone.begin(), gone.end(), kept_res), gone.end());
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(ball_events.events.size(), reports);
  graphnodeDestroyObserver = nullptr;
}

TEST_F(WalkTest, GraphMovesPushTheBodyOnce) {
  dWorldSetGravity(w_->simulation, 0, 0, 0);
  graphnode* res = under(root_, makegraphResourceNode());
  graphnode* t = under(res, makegraphTranslateNode(0, 5, 0));
  graphnode* r = under(t, makegraphRotateNode(0, 0, 0));
  graphnode* n = ball(r);
  dxBody* b = physicsnode_get_body(n);
  Recorder ev;
  ev.on(res, "simr");
  ev.on(res, "extr");
  auto walk = [&] { physics_treewalk(&eye_, w_, root_, 1.0 / 30); };
  auto pos = [&] {
    float p[3];
    odephys_body_get_position(b, &p[0], &p[1], &p[2]);
    return std::vector<float>(p, p + 3);
  };
  walk();  // the whole placement on the first walk, and "simr" (stamp 0, count 10)
  EXPECT_EQ(pos(), std::vector<float>({0, 5, 0}));
  EXPECT_EQ(ev.count("simr"), 1);
  EXPECT_EQ(ev.events[0].trans[1], 5.0f);
  static_cast<translatenode*>(t->payload)->x = 1;
  walk();
  walk();
  EXPECT_EQ(pos(), std::vector<float>({1, 5, 0}));
  // A teleport wins over the graph move of the same walk, and the output is not extrapolated.
  physicsnode_teleport(n, 3, 0, 0);
  static_cast<translatenode*>(t->payload)->x = 2;
  ev.events.clear();
  walk();
  EXPECT_EQ(pos(), std::vector<float>({3, 0, 0}));
  ASSERT_EQ(ev.count("extr"), 1);
  EXPECT_EQ(ev.events.back().trans[0], 3.0f);
  // A heading turn above the node turns the body by the same angle.
  static_cast<rotatenode*>(r->payload)->heading = 0.5f;
  walk();
  float ax[6], expect[6];
  float roll, pitch, head;
  odephys_body_get_rotation(b, &roll, &pitch, &head);
  physics_axes_from_angles(roll, pitch, head, ax);
  physics_axes_from_angles(0, 0, 0.5f, expect);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ax[i], expect[i], 1e-5) << i;
  // The driver's axes read straight from the body agree with the angles' axes.
  float direct[6];
  odephys_body_get_axes(b, direct);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(direct[i], ax[i], 1e-6) << i;
  // Walked many times, the RESOURCE node lists the body once.
  EXPECT_EQ(static_cast<resourcegnode*>(res->payload)->body_count, 1);
  EXPECT_EQ(static_cast<resourcegnode*>(res->payload)->bodies[0], b);
}

TEST_F(WalkTest, StaticNodesPlaceChildrenAndKeepTheirGeoms) {
  graphnode* res = under(root_, makegraphResourceNode());
  graphnode* t = under(res, makegraphTranslateNode(2, 0, 0));
  graphnode* s = under(t, makegraphPhysicsNode());
  payload(s)->child_offset[1] = 1;
  dxGeom* g = odephys_geom_new_sphere(0.5f, nullptr, nullptr);
  physicsnode_add_geom(s, g);
  YPickShape shape{PICKSHAPE_SPHERE, 1};
  graphnode* pick = under(s, makegraphPickLeaf(&shape, nullptr, 1));
  Recorder listen;
  listen.on(res, "Proj");
  physics_treewalk(&eye_, w_, root_, 1.0 / 30);
  EXPECT_EQ(odephys_geom_get_space(g), w_->space);
  EXPECT_EQ(odephys_geom_get_link(g)->resource_node, res);
  const dReal* p = dGeomGetPosition(reinterpret_cast<dGeomID>(g));
  EXPECT_EQ(p[0], 0);  // the graph does not move a static node's geoms
  EXPECT_EQ(pickleaf_source(static_cast<pickleaf*>(pick->payload)),
            static_cast<resourcegnode*>(res->payload)->source);
}

TEST_F(WalkTest, ExtrapolationBetweenSteps) {
  dWorldSetGravity(w_->simulation, 0, 0, 0);
  physicsworld_set_step_size(w_, 1.0f);
  graphnode* n = ball(root_);
  dxBody* b = physicsnode_get_body(n);
  body_wake(b);
  odephys_body_set_linear_velocity(b, 1, 0, 0);
  physicsworld_advance(&eye_, w_, 1.0);  // first walk: the history starts at x 0
  physicsworld_run_steps(w_, nullptr);   // x 1
  physicsworld_advance(&eye_, w_, 1.5);  // samples 0, 1
  physicsworld_run_steps(w_, nullptr);   // x 2, alpha 0.5
  physicsworld_advance(&eye_, w_, 0);    // samples 1, 2
  EXPECT_NEAR(payload(n)->out_pos[0], 2.5f, 1e-5);

  // A reversed velocity restarts the history: the next walk shows the simulated pose.
  odephys_body_set_linear_velocity(b, -1, 0, 0);
  w_->accumulator += 0.5f;  // one more step, without a walk
  physicsworld_run_steps(w_, nullptr);
  physicsworld_advance(&eye_, w_, 0);
  EXPECT_EQ(payload(n)->history_reset, 1);
  physicsworld_advance(&eye_, w_, 0);
  float x, y, z;
  odephys_body_get_position(b, &x, &y, &z);
  EXPECT_EQ(payload(n)->out_pos[0], x);

  // Two steps in one frame refill the history: the output is the simulated pose.
  physicsworld_advance(&eye_, w_, 2.0);
  physicsworld_run_steps(w_, nullptr);
  physicsworld_advance(&eye_, w_, 0);
  odephys_body_get_position(b, &x, &y, &z);
  EXPECT_NEAR(payload(n)->out_pos[0], x, 1e-6);
}

TEST_F(WalkTest, SleepTable) {
  dWorldSetGravity(w_->simulation, 0, 0, 0);
  const struct {
    double t;
    int walk;
  } rows[] = {{1.0 / 30, 3}, {0.05, 3}, {0.033, 4}, {0.016, 7}};
  for (const auto& row : rows) {
    graphnode* n = ball(root_);
    dxBody* b = physicsnode_get_body(n);
    int slept = 0;
    for (int i = 1; i <= 10 && !slept; ++i) {
      physics_treewalk(&eye_, w_, root_, row.t);
      if (!odephys_body_is_enabled(b)) slept = i;
    }
    EXPECT_EQ(slept, row.walk) << row.t;
    makegraphUnlinkChild(n, root_);
  }
  // A velocity above the threshold resets the count; a paused world still sleeps the body.
  graphnode* n = ball(root_);
  dxBody* b = physicsnode_get_body(n);
  physicsworld_pauseunpause(w_, 1, 1);
  physicsworld_advance(&eye_, w_, 1.0 / 30);
  physicsworld_advance(&eye_, w_, 1.0 / 30);
  odephys_body_set_linear_velocity(b, 0.2f, 0, 0);
  physicsworld_advance(&eye_, w_, 1.0 / 30);
  odephys_body_set_linear_velocity(b, 0, 0, 0);
  physicsworld_advance(&eye_, w_, 1.0 / 30);
  physicsworld_advance(&eye_, w_, 1.0 / 30);
  EXPECT_EQ(odephys_body_is_enabled(b), 1);
  physicsworld_advance(&eye_, w_, 1.0 / 30);
  EXPECT_EQ(odephys_body_is_enabled(b), 0);
  // Spin is clamped to 30 per component.
  body_wake(b);
  odephys_body_set_angular_velocity(b, 40, 0, 0);
  physicsworld_advance(&eye_, w_, 1.0 / 30);
  float r, p, h;
  odephys_body_get_angular_velocity(b, &r, &p, &h);
  EXPECT_EQ(r, 30);
}

TEST_F(WalkTest, TransformEventsAndSources) {
  dWorldSetGravity(w_->simulation, 0, 0, 0);
  graphnode* res = under(root_, makegraphResourceNode());
  graphnode* t = under(res, makegraphTranslateNode(0, 0, 0));
  graphnode* n = ball(t);
  graphnode* bare = ball(root_);  // no RESOURCE above: nothing fires for it
  (void)bare;
  Recorder ev;
  ev.on(res, "simr");
  ev.on(res, "extr");
  // An awake body stepped every frame: both events every walk.
  odephys_body_set_linear_velocity(physicsnode_get_body(n), 1, 0, 0);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(ev.count("simr"), 3);
  EXPECT_EQ(ev.count("extr"), 3);
  // Asleep: "simr" every walk once stepped, "extr" only when the graph above moves it.
  body_sleep(physicsnode_get_body(n));
  ev.events.clear();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(ev.count("simr"), 3);
  EXPECT_EQ(ev.count("extr"), 0);
  static_cast<translatenode*>(t->payload)->y = 1;
  frame();
  EXPECT_EQ(ev.count("extr"), 1);

  // "simr" comes before the node's children: a PICK linked from it gets its source this walk.
  YPickShape shape{PICKSHAPE_SPHERE, 1};
  graphnode* pick = nullptr;
  ev.hook = [&](const Event& e) {
    if (e.name == "simr" && !pick) pick = under(n, makegraphPickLeaf(&shape, nullptr, 1));
  };
  frame();
  ASSERT_TRUE(pick);
  --yframe_number;
  EXPECT_EQ(pickleaf_source(static_cast<pickleaf*>(pick->payload)),
            static_cast<resourcegnode*>(res->payload)->source);
  ++yframe_number;
  // A PORTAL hides its subtree: its body is never woken, its pick gets no source.
  graphnode* portal = graphnodeNew();
  portal->type = GRAPH_PORTAL;
  under(res, portal);
  graphnode* hidden = ball(portal);
  graphnode* hidden_pick = under(portal, makegraphPickLeaf(&shape, nullptr, 1));
  frame();
  EXPECT_EQ(odephys_body_is_enabled(physicsnode_get_body(hidden)), 0);
  EXPECT_EQ(static_cast<pickleaf*>(hidden_pick->payload)->source, nullptr);
}

TEST_F(WalkTest, MembershipFollowsTheWorld) {
  graphnode* s = under(root_, makegraphPhysicsNode());
  physics_treewalk(&eye_, w_, root_, 1.0 / 30);  // walked while empty
  std::vector<dxGeom*> geoms;
  for (int i = 0; i < 16; ++i) {
    const float at[3] = {3.0f * i, 0, 0};
    dxGeom* g = odephys_geom_new_sphere(0.5f, nullptr, at);
    ASSERT_EQ(physicsnode_add_geom(s, g), 1);
    geoms.push_back(g);
    if (i == 0 || i == 1 || i == 15) {
      physics_treewalk(&eye_, w_, root_, 1.0 / 30);
      for (int k = 0; k <= i; ++k) {
        geomset probe;
        geomset_init(&probe);
        dxGeom* pg = odephys_geom_new_sphere(0.3f, nullptr, nullptr);
        dGeomSetPosition(reinterpret_cast<dGeomID>(pg), 3.0 * k + 0.5, 0, 0);
        probegeoms_add(&probe, pg);
        probegeoms_set_mode(&probe, P_GEOMC_SENSOR);
        static int hits;
        hits = 0;
        probegeoms_probe(&probe, w_, [](probecontact*, void*) { return ++hits; }, nullptr);
        EXPECT_EQ(hits, 1) << "geom " << k << " of " << i + 1;
        probegeoms_clear(&probe);
      }
    }
  }
  // Under another world's root the node leaves the first space.
  physicsworld* other = world();
  graphnode* other_root = makegraphNopNode();
  makegraphLinkChild(s, other_root);
  makegraphUnlinkChild(s, root_);
  physics_treewalk(&eye_, other, other_root, 1.0 / 30);
  EXPECT_EQ(dSpaceGetNumGeoms(reinterpret_cast<dSpaceID>(w_->space)), 0);
  EXPECT_EQ(dSpaceGetNumGeoms(reinterpret_cast<dSpaceID>(other->space)), 1);
  graphnodeUnref(other_root);
}

graphnode* self_generator(void* data, int32_t mode, void*) {
  return mode == 2 ? static_cast<graphnode*>(data) : nullptr;
}

TEST_F(WalkTest, ListenersThatEditTheGraphMidWalk) {
  graphnode* res = under(root_, makegraphResourceNode());
  graphnode* n = ball(res);
  graphnode* sibling = ball(res);
  graphnode* third = under(res, makegraphNopNode());
  graphnode* gen = under(third, makegraphGeneratorLeaf(self_generator, nullptr));
  static_cast<generatorleaf*>(gen->payload)->data = gen;
  Recorder ev;
  ev.on(res, "simr");
  int step = 0;
  ev.hook = [&](const Event&) {
    switch (step++) {
      case 0:
        makegraphUnlinkChild(sibling, res);  // the next sibling, freed at the flush
        under(n, makegraphNopNode());        // a child of the node being walked
        break;
      case 1:
        graphnodeUnref(root_);  // the root's last reference
        root_ = nullptr;
        break;
      default:
        break;
    }
  };
  physics_treewalk(&eye_, w_, root_, 1.0 / 30);
  graphnode* keep = root_;
  ++w_->step_count;  // as if stepped: the next walk fires "simr" again
  physics_treewalk(&eye_, w_, keep, 1.0 / 30);
  EXPECT_EQ(log_.count("physics_treewalk: depth limit of 256 reached; subtree skipped"), 1);
  EXPECT_EQ(step, 2);
  graphnodeDestroyPending();
  EXPECT_EQ(live_nodes(), 0);
}

TEST_F(FallingBall, ABodyOfAnotherWorldGetsNoJoint) {
  // A node made with another world's simulation, walked into this world's space.
  physicsworld* other = world();
  graphnode* res = under(root_, makegraphResourceNode());
  graphnode* stray = under(under(res, makegraphTranslateNode(3, 0.45f, 0)), makegraphPhysicsNode());
  physicsnode_mobilize(stray, other->simulation);
  physicsnode_add_geom(stray, odephys_geom_new_sphere(0.5f, nullptr, nullptr));
  odephys_body_add_sphere_mass(physicsnode_get_body(stray), 1, 0.5f, nullptr, nullptr);
  Recorder ev;
  ev.on(res, "ctct");
  frame();
  EXPECT_GE(ev.count("ctct"), 1);
  EXPECT_GE(log_.count("contact with a body of another world; no joint made"), 1);
}

TEST_F(WalkTest, NodesWithoutPayloadAndOddModes) {
  // Groups without a payload pass the walk on like NOP; leaves without one are skipped.
  graphnode* group = root_;
  for (uint32_t type : {GRAPH_TRANSLATE, GRAPH_ROTATE, GRAPH_BOUNDS, GRAPH_PHYSICS}) {
    graphnode* n = graphnodeNew();
    n->type = type;
    group = under(group, n);
  }
  for (uint32_t type : {GRAPH_LIGHT, GRAPH_PICK, GRAPH_GENERATOR}) {
    graphnode* n = graphnodeNew();
    n->type = type;
    under(group, n);
  }
  graphnode* n = ball(group);
  physics_treewalk(&eye_, w_, root_, 1.0 / 30);
  EXPECT_EQ(odephys_body_is_enabled(physicsnode_get_body(n)), 1);  // reached and woken
  // An unknown collision mode makes no joint and says so per point.
  graphnode* other = ball(root_);
  frame();
  geomset_set_mode(&payload(other)->geoms, 3);
  log_.clear();
  frame();
  EXPECT_GE(log_.count("unexpected reaction type pair 0, 0"), 1);
}

TEST_F(WalkTest, NoWorldStillGivesSources) {
  graphnode* res = under(root_, makegraphResourceNode());
  graphnode* s = under(res, makegraphPhysicsNode());
  YPickShape shape{PICKSHAPE_SPHERE, 1};
  graphnode* pick = under(s, makegraphPickLeaf(&shape, nullptr, 1));
  Recorder ev;
  ev.on(res, "Proj");
  physics_treewalk(&eye_, nullptr, root_, 1.0 / 30);
  EXPECT_EQ(pickleaf_source(static_cast<pickleaf*>(pick->payload)),
            static_cast<resourcegnode*>(res->payload)->source);
  EXPECT_EQ(payload(s)->parent_space, nullptr);
}

}  // namespace
