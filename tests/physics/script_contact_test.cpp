// Physics events read by a Lua listener through the script host's payload functions: the ball
// on the floor's "ctct" and the transform events, with every array bounded by its count.
#include <gtest/gtest.h>

#include <string>

#include "../script/script_fixture.h"
#include "makegraph.h"
#include "physicstest.h"
#include "resnode.h"
#include "shadow.h"

namespace {

using physicstest::under;

// Drops a ball on a floor and checks the events from the Lua side. Listeners copy payload fields
// into Lua globals while the event is being handled; the C++ side then reads those globals through
// eval, which hands every result back as a string.
class ScriptContacts : public yscript_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    start();
    physicstest::start_world(&eye_, &root_, &w_);
    // An ASSERT inside start_world returns only from that helper, so without this check set-up
    // would go on with a null world.
    if (HasFatalFailure()) return;
    floor_ = under(root_, makegraphResourceNode());
    // The plane y = 0 facing up. The ball's centre starts at 3 with radius 0.5, so it has 2.5 to
    // fall before it touches.
    plane_ = odephys_geom_new_plane(0, 1, 0, 0);
    // This node is never mobilized, so the floor stays static.
    physicsnode_add_geom(under(floor_, makegraphPhysicsNode()), plane_);
    ball_ = under(root_, makegraphResourceNode());
    graphnode* n = under(under(ball_, makegraphTranslateNode(0, 3, 0)), makegraphPhysicsNode());
    physicsnode_mobilize(n, w_->simulation);
    physicsnode_add_geom(n, odephys_geom_new_sphere(0.5f, nullptr, nullptr));
    odephys_body_add_sphere_mass(physicsnode_get_body(n), 1, 0.5f, nullptr, nullptr);
    body_ = physicsnode_get_body(n);
    // The listeners subscribe by these names; the set_handle globals below serve to compare the
    // nodes and geom found in payloads.
    globalHandleAdd("ball", ball_);
    globalHandleAdd("floor", floor_);
    set_handle("ballnode", ball_);
    set_handle("floornode", floor_);
    set_handle("plane", plane_);
  }
  void TearDown() override {
    ScriptTest::TearDown();  // the interpreter and its listeners first
    // Nodes must go before the world: their payloads own the body, and physicsworld_destroy
    // refuses a world that still has one.
    graphnodeUnref(root_);
    graphnodeShutdown();
    globalHandleClear();
    physicstest::physicsworld_destroy(w_);
    physics_shutdown();
  }
  // The walk in physicsworld_advance comes before the steps, so transform events show the pose
  // left by the previous frame's steps.
  void frame() {
    physicsworld_advance(&eye_, w_, 1.0 / 30);
    shadow_clear_casters();
    physicsworld_run_steps(w_, nullptr);
    ++yframe_number;
  }
  YEye eye_;
  // Only root_ is an owned reference. under() drops the creator's, so floor_ and ball_ live as
  // long as the graph holds them.
  graphnode *root_, *floor_, *ball_;
  dxGeom* plane_;
  dxBody* body_;
  physicsworld* w_;
};

// Only the first report is kept, so the values are those of first touch. A record inside a payload
// is read with the type returned beside it, hence the extra rep, t and pt, pt_t arguments.
TEST_F(ScriptContacts, ContactReportReadByName) {
  eval(R"lua(
    local Y = yolt
    seen = nil
    local l = Y.new_listener(function(ev)
      if seen then return end
      local d = Y.payload_get_field("data", ev)
      local rep, t = Y.payload_get_arrayindex("contact", 1, d)
      local n = Y.payload_get_field("num_contacts", rep, t)
      local pt, pt_t = Y.payload_get_arrayindex("contacts", 1, rep, t)
      seen = {
        n = n,
        depth = Y.payload_get_field("depth", pt, pt_t),
        ny = Y.payload_get_field("ny", pt, pt_t),
        cm1 = Y.payload_get_field("cmode1", rep, t),
        cm2 = Y.payload_get_field("cmode2", rep, t),
        g1 = Y.payload_get_field("geom1", rep, t),
        r1 = Y.payload_get_field("resnode1", d),
        r2 = Y.payload_get_field("resnode2", d),
      }
      seen.beyond = select(2, pcall(Y.payload_get_arrayindex, "contacts", n + 1, rep, t))
      seen.beyond_report = select(2, pcall(Y.payload_get_arrayindex, "contact", 2, d))
    end)
    Y.resourcetrigger_listen("ball", "ctct", l)
  )lua");
  // Stops at the first report; the cap of 40 frames is 1.33 s, and the falling-ball walk test
  // expects contact before frame 25.
  for (int f = 0; f < 40 && eval("return seen ~= nil") == "false"; ++f) frame();
  ASSERT_EQ(eval("return seen ~= nil"), "true");
  EXPECT_EQ(eval("return seen.n"), "1");
  EXPECT_EQ(eval("return seen.depth >= 0 and seen.depth < 0.1"), "true");
  // The normal's sign follows the geom order, which is not fixed: with the plane as geom1 ny is -1
  // and is negated, otherwise it is 1 already.
  EXPECT_EQ(eval("return seen.g1 == plane and -seen.ny or seen.ny"), "1");
  EXPECT_EQ(eval("return seen.cm1 .. ' ' .. seen.cm2"), "2 2");
  EXPECT_EQ(eval("return (seen.r1 == ballnode and seen.r2 == floornode) or "
                 "(seen.r1 == floornode and seen.r2 == ballnode)"),
            "true");
  // Indices start at 1, so with one contact n + 1 asks for entry 2. pcall's second result is the
  // error text, or the entry itself had the read succeeded, which would fail this match.
  EXPECT_EQ(eval("return seen.beyond"), "Array index beyond the element count.\n");
  EXPECT_EQ(eval("return seen.beyond_report"), "Array index beyond the element count.\n");
}

TEST_F(ScriptContacts, TransformEventsReadByName) {
  eval(R"lua(
    local Y = yolt
    got = {}
    local l = Y.new_listener(function(ev)
      local d = Y.payload_get_field("data", ev)
      local tr, tt = Y.payload_get_arrayindex("trans", 1, d)
      local ro, rt = Y.payload_get_arrayindex("rot", 1, d)
      got[#got + 1] = {
        name = Y.payload_get_field("name", ev),
        x = Y.payload_get_field("x", tr, tt), y = Y.payload_get_field("y", tr, tt),
        z = Y.payload_get_field("z", tr, tt),
        roll = Y.payload_get_field("roll", ro, rt), pitch = Y.payload_get_field("pitch", ro, rt),
        head = Y.payload_get_field("head", ro, rt),
        beyond = select(2, pcall(Y.payload_get_arrayindex, "trans", 2, d)),
        beyond_rot = select(2, pcall(Y.payload_get_arrayindex, "rot", 2, d)),
      }
    end)
    Y.resourcetrigger_listen("ball", "simr", l)
    Y.resourcetrigger_listen("ball", "extr", l)
  )lua");
  frame();
  // The first walk pushes the body up by the TRANSLATE and fires both events.
  EXPECT_EQ(eval("return #got"), "2");
  EXPECT_EQ(eval("return got[1].name .. ' ' .. got[2].name"), "simr extr");
  // %g prints whole floats without decimals, so 3.0 reads as 3.
  EXPECT_EQ(eval("return string.format('%g %g %g', got[1].x, got[1].y, got[1].z)"), "0 3 0");
  EXPECT_EQ(eval("return got[1].roll == 0 and got[1].pitch == 0 and got[1].head == 0"), "true");
  EXPECT_EQ(eval("return got[2].beyond"), "Array index beyond the element count.\n");
  EXPECT_EQ(eval("return got[2].beyond_rot"), "Array index beyond the element count.\n");
  frame();
  float x, y, z;
  odephys_body_get_position(body_, &x, &y, &z);
  // The body is awake and was stepped, so the second walk fires both events again: 2 + 2.
  EXPECT_EQ(eval("return #got"), "4");
  // Also shows that the second walk did not push the body back to 3, as the TRANSLATE had not
  // changed.
  EXPECT_LT(y, 3.0f);  // stepped once: falling
}

}  // namespace
