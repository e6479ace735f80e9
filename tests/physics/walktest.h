// Scenes for the physics walk tests: a world over a graph stepped frame by frame the way a layer
// draw does it, and a listener that reads "ctct", "simr" and "extr" payloads by field name.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "makegraph.h"
#include "physicstest.h"
#include "resnode.h"
#include "shadow.h"
#include "ycore.h"
#include "ypayload.h"
#include "ytrigger.h"

namespace walktest {

inline void* field(const YPayload* p, const char* name, int32_t type) {
  YPayloadOut out{};
  void* f = payload_find_field(p, name, &out);
  EXPECT_TRUE(f) << name;
  EXPECT_EQ(out.type, type) << name;
  return f;
}
inline float read_float(const YPayload* p, const char* name) {
  float v = 0;
  if (void* f = field(p, name, YPT_FLOAT)) memcpy(&v, f, sizeof v);
  return v;
}
inline int32_t read_int(const YPayload* p, const char* name) {
  int32_t v = 0;
  if (void* f = field(p, name, YPT_INT)) memcpy(&v, f, sizeof v);
  return v;
}
inline void* read_pointer(const YPayload* p, const char* name) {
  void* v = nullptr;
  if (void* f = field(p, name, YPT_POINTER)) memcpy(&v, f, sizeof v);
  return v;
}
// Element i of an array row, checked against the row's element count.
inline YPayload element(const YPayload* p, const char* name, int i) {
  EXPECT_LT(i, payload_element_count(p, name)) << name;
  YPayloadOut out{};
  void* e = payload_find_element(p, name, i, &out);
  EXPECT_EQ(out.type, YPT_RECORD) << name;
  return {e, out.sub};
}

struct Event {
  std::string name;
  const void* data;  // the payload's record, to tell one report from another
  float trans[3], rot[3];
  int32_t num, cmode1, cmode2;
  float depth, ny;
  void* resnode1;
  void* resnode2;
  void* geom1;
};

// Records events by name; `hook` runs after each record.
struct Recorder {
  YListener listener;
  std::vector<Event> events;
  std::function<void(const Event&)> hook;

  Recorder() {
    listener_init(&listener);
    listener_set_callback(&listener, &Recorder::callback);
    listener_set_userdata(&listener, this);
  }
  ~Recorder() { listener_destroy(&listener); }
  void on(graphnode* resource, const char* name) {
    resourcegnodeListen(static_cast<resourcegnode*>(resource->payload), name, &listener);
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const Event& e : events) n += e.name == name;
    return n;
  }
  static void callback(const char* name4, void* payload, void* user) {
    if (name4[0] == '_') return;  // the listener's own notices carry no payload
    Recorder* r = static_cast<Recorder*>(user);
    const YPayload* p = static_cast<const YPayload*>(payload);
    Event e{};
    e.name.assign(name4, 4);
    e.data = p->data;
    if (e.name == "ctct") {
      EXPECT_EQ(payload_element_count(p, "contact"), 1);
      const YPayload rep = element(p, "contact", 0);
      e.num = read_int(&rep, "num_contacts");
      e.cmode1 = read_int(&rep, "cmode1");
      e.cmode2 = read_int(&rep, "cmode2");
      e.geom1 = read_pointer(&rep, "geom1");
      EXPECT_EQ(payload_element_count(&rep, "contacts"), e.num);
      const YPayload pt = element(&rep, "contacts", 0);
      e.depth = read_float(&pt, "depth");
      e.ny = read_float(&pt, "ny");
      e.resnode1 = read_pointer(p, "resnode1");
      e.resnode2 = read_pointer(p, "resnode2");
    } else {
      const YPayload t = element(p, "trans", 0);
      const YPayload q = element(p, "rot", 0);
      EXPECT_EQ(payload_element_count(p, "trans"), 1);
      EXPECT_EQ(payload_element_count(p, "rot"), 1);
      e.trans[0] = read_float(&t, "x");
      e.trans[1] = read_float(&t, "y");
      e.trans[2] = read_float(&t, "z");
      e.rot[0] = read_float(&q, "roll");
      e.rot[1] = read_float(&q, "pitch");
      e.rot[2] = read_float(&q, "head");
    }
    r->events.push_back(e);
    if (r->hook) r->hook(r->events.back());
  }
};

class WalkTest : public physicstest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ywindow_width = 640;
    ywindow_height = 480;
    root_ = makegraphNopNode();
    w_ = world();
    w_->root = root_;
  }
  void TearDown() override {
    graphnodeUnref(root_);
    graphnodeDestroyPending();
    PhysicsTest::TearDown();
  }
  // The physics order of a layer draw, without GL; then the next frame number.
  void frame(double seconds = 1.0 / 30) {
    physicsworld_advance(&eye_, w_, seconds);
    shadow_clear_casters();
    physicsworld_run_steps(w_, nullptr);
    ++yframe_number;
  }
  // Links the child under the parent and drops the caller's reference.
  static graphnode* under(graphnode* parent, graphnode* child) {
    makegraphLinkChild(child, parent);
    graphnodeUnref(child);
    return child;
  }
  // A mobile PHYSICS node with a sphere geom and a sphere mass of density 1.
  graphnode* ball(graphnode* parent, float radius = 0.5f) {
    graphnode* n = under(parent, makegraphPhysicsNode());
    physicsnode_mobilize(n, w_->simulation);
    physicsnode_add_geom(n, odephys_geom_new_sphere(radius, nullptr, nullptr));
    odephys_body_add_sphere_mass(physicsnode_get_body(n), 1, radius, nullptr, nullptr);
    return n;
  }
  static physicsnode* payload(graphnode* n) { return static_cast<physicsnode*>(n->payload); }
  static float body_y(graphnode* n) {
    float x, y, z;
    odephys_body_get_position(physicsnode_get_body(n), &x, &y, &z);
    return y;
  }
  graphnode* root_ = nullptr;
  physicsworld* w_ = nullptr;
};

}  // namespace walktest
