// Shared set-up of the physics tests: the driver started per test, ODE's and the C library's
// generators seeded, the log captured, and no body, geom or graph node left at the end.
#pragma once
#include <gtest/gtest.h>

#include <ode/ode.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "../graph/graphtest.h"
#include "makegraph.h"
#include "physicsnode.h"
#include "physicsworld.h"
#include "../../render/eye.h"
#include "yeye.h"
#include "yhandles.h"
#include "ytest_support.h"

namespace physicstest {

// Worlds live for the whole run in the engine; tests free theirs. Refuses a world with bodies.
inline bool physicsworld_destroy(physicsworld* w) {
  if (!w) return false;
  if (odephys_simulation_body_count(w->simulation) != 0) {
    ADD_FAILURE() << "physicsworld_destroy: the world still has bodies";
    return false;
  }
  yhandle_unregister(w->simulation);
  yhandle_unregister(w);
  odephys_space_destroy(w->space);
  odephys_simulation_destroy(w->simulation);
  free(w);
  return true;
}

// What the physics walk does on its first visit of a node: the space becomes the node's parent
// space and the set's member (the geom, or the sub-space) joins it.
inline void walk_once(physicsnode* p, dxSpace* space) {
  p->parent_space = space;
  if (p->geoms.kind == GEOMSET_SINGLE)
    odephys_space_add_geom(space, p->geoms.geoms[0]);
  else if (p->geoms.kind == GEOMSET_SIMPLE || p->geoms.kind == GEOMSET_HASH)
    odephys_space_add_space(space, p->geoms.space);
}

// The geoms a probe geom touches in a space (sub-spaces opened), by a bare ODE pass.
inline std::set<dGeomID> touched_by(dGeomID probe, dSpaceID space) {
  struct Ctx {
    std::set<dGeomID> hits;
    static void near(void* data, dGeomID a, dGeomID b) {
      Ctx* c = static_cast<Ctx*>(data);
      if (dGeomIsSpace(a) || dGeomIsSpace(b)) {
        dSpaceCollide2(a, b, data, &Ctx::near);
        return;
      }
      dContactGeom contacts[9];
      if (dCollide(a, b, 9, contacts, sizeof(dContactGeom)) > 0) {
        c->hits.insert(a);
        c->hits.insert(b);
      }
    }
  } ctx;
  dSpaceCollide2(probe, reinterpret_cast<dGeomID>(space), &ctx, &Ctx::near);
  ctx.hits.erase(probe);
  return ctx.hits;
}

// The driver started with both generators seeded, an eye, and a world over a new NOP root.
inline void start_world(YEye* eye, graphnode** root, physicsworld** w) {
  ASSERT_EQ(physics_init(), 1);
  dRandSetSeed(0);
  srand(1);
  eye_init(eye);
  *root = makegraphNopNode();
  *w = physicsworld_new(*root);
  ASSERT_NE(*w, nullptr);
}

// Links the child under the parent and drops the creator's reference.
inline graphnode* under(graphnode* parent, graphnode* child) {
  makegraphLinkChild(child, parent);
  graphnodeUnref(child);
  return child;
}

class PhysicsTest : public graphtest::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_EQ(physics_init(), 1);
    dRandSetSeed(0);
    srand(1);
    eye_init(&eye_);
    start_geoms_ = yhandle_live_count(YHANDLE_GEOM);
  }
  void TearDown() override {
    // Nodes first: their payloads own bodies and geoms.
    graphnodeDestroyPending();
    for (physicsworld* w : worlds_) physicsworld_destroy(w);
    worlds_.clear();
    EXPECT_EQ(odephys_live_body_count(), 0) << "bodies leaked";
    EXPECT_EQ(yhandle_live_count(YHANDLE_GEOM), start_geoms_) << "geoms leaked";
    physics_shutdown();
    GraphTest::TearDown();
  }
  physicsworld* world() {
    physicsworld* w = physicsworld_new(nullptr);
    worlds_.push_back(w);
    return w;
  }
  // Banks one frame and runs its steps.
  void frame(physicsworld* w, double seconds) {
    physicsworld_advance(&eye_, w, seconds);
    physicsworld_run_steps(w, nullptr);
  }
  ytest::LogCapture log_;
  YEye eye_;

 private:
  std::vector<physicsworld*> worlds_;
  int32_t start_geoms_ = 0;
};

}  // namespace physicstest
