// Graph nodes: take-apart and the flush order, counting at the wrap edges, releases during a
// flush, destruction of every type value, and the typed setters' unchanged flag.
#include "graphnode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphtest.h"
#include "light.h"
#include "makegraph.h"
#include "physicsnode.h"
#include "resnode.h"
#include "yhandles.h"
#include "ytest_support.h"

namespace {

using graphtest::destroyed;
using graphtest::GraphTest;
using graphtest::ptr_text;
using graphtest::record_destroy;

// Both flag bits share refword with the count in bits 0-29. The counting test sets them beforehand
// to see whether arithmetic on the count disturbs them.
constexpr uint32_t kFlags = GRAPHNODE_UNCHANGED | GRAPHNODE_REGISTERED;

class GraphNodeTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // The record of destroyed nodes is shared between tests, so entries from an earlier test must
    // go before a new one compares the order.
    destroyed().clear();
  }
};

// The creator holds the only reference, so a single unref ends the node and returns null. Unref of
// null is accepted and returns null too.
TEST_F(GraphNodeTest, NewNodeIsEmptyUndefAndRegistered) {
  graphnode* n = graphnodeNew();
  EXPECT_EQ(n->type, GRAPH_UNDEF);
  EXPECT_EQ(n->payload, nullptr);
  EXPECT_EQ(n->child_count, 0);
  EXPECT_EQ(n->children, nullptr);
  EXPECT_EQ(n->name, nullptr);
  // The whole word is 1, so neither flag is set on a new node. That it is known as a handle is
  // checked through yhandle_is, not through the registered flag.
  EXPECT_EQ(n->refword, 1u);
  EXPECT_TRUE(yhandle_is(n, YHANDLE_GRAPHNODE));
  EXPECT_EQ(live_nodes(), 1);
  EXPECT_EQ(graphnodeUnref(n), nullptr);
  EXPECT_EQ(graphnodeUnref(nullptr), nullptr);
}

// R{A{C}, B}: one release takes everything apart at once and queues C, A, B, R; the flush
// destroys R, B, A, C.
TEST_F(GraphNodeTest, TakeApartQueuesInPostOrderAndFlushDestroysParentsFirst) {
  graphnode* r = makegraphNopNode();
  graphnode* a = makegraphTranslateNode(1, 2, 3);
  graphnode* b = makegraphRotateNode(4, 5, 6);
  graphnode* c = makegraphPickLeaf(nullptr, nullptr, 1.0f);
  ASSERT_TRUE(makegraphLinkChild(c, a));
  ASSERT_TRUE(makegraphLinkChild(a, r));
  ASSERT_TRUE(makegraphLinkChild(b, r));
  // Linking gave each parent its own reference. Dropping the test's references leaves the parents
  // as sole owners, and the returned pointer shows that the nodes live on.
  for (graphnode* n : {a, b, c}) EXPECT_EQ(graphnodeUnref(n), n);
  r->name = ystrdup("root");
  a->name = ystrdup("a");
  c->name = ystrdup("c");
  // Kept to show below that take-apart leaves the type and payload in place; both are still needed
  // when the flush destroys the node.
  void* a_payload = a->payload;

  graphnodeDestroyObserver = record_destroy;
  EXPECT_EQ(graphnodeUnref(r), nullptr);
  // The nodes may still be read here: take-apart drops children, names and counts at once, but the
  // memory stays until the flush.
  for (graphnode* n : {r, a, b, c}) {
    SCOPED_TRACE(n->type);
    EXPECT_EQ(n->child_count, 0);
    EXPECT_EQ(n->children, nullptr);
    EXPECT_EQ(n->name, nullptr);
    EXPECT_EQ(graphnodeRefCount(n), 0);
    EXPECT_TRUE(yhandle_is(n, YHANDLE_GRAPHNODE));
  }
  EXPECT_EQ(a->type, GRAPH_TRANSLATE);
  EXPECT_EQ(a->payload, a_payload);
  EXPECT_EQ(c->type, GRAPH_PICK);
  EXPECT_EQ(graphnodePendingCount(), 4);
  EXPECT_TRUE(destroyed().empty());

  graphnodeDestroyPending();
  EXPECT_EQ(destroyed(), (std::vector<graphnode*>{r, b, a, c}));
  EXPECT_EQ(graphnodePendingCount(), 0);
  EXPECT_EQ(live_nodes(), 0);
}

// The test's reference and two links make 3. Releasing the parent must drop one per link, not one
// per distinct child, which leaves 1.
TEST_F(GraphNodeTest, ParentHoldingAChildTwiceReleasesBoth) {
  graphnode* p = makegraphNopNode();
  graphnode* c = makegraphTranslateNode(0, 0, 0);
  ASSERT_TRUE(makegraphLinkChild(c, p));
  ASSERT_TRUE(makegraphLinkChild(c, p));
  EXPECT_EQ(graphnodeRefCount(c), 3);
  EXPECT_EQ(graphnodeUnref(p), nullptr);
  EXPECT_EQ(graphnodeRefCount(c), 1);
  EXPECT_EQ(graphnodeUnref(c), nullptr);
}

// A call per level would need a stack 200,000 frames deep. Each node is released right after
// linking, so its parent is the only owner and the release of the root runs down the whole chain;
// the root makes the pending count 200001.
TEST_F(GraphNodeTest, LongChainIsTakenApartWithoutRecursion) {
  graphnode* root = makegraphNopNode();
  graphnode* tail = root;
  for (int i = 0; i < 200000; ++i) {
    graphnode* n = makegraphNopNode();
    makegraphLinkChildUnchecked(n, tail);
    graphnodeUnref(n);
    tail = n;
  }
  EXPECT_EQ(graphnodeUnref(root), nullptr);
  EXPECT_EQ(graphnodePendingCount(), 200001);
  graphnodeDestroyPending();
  EXPECT_EQ(live_nodes(), 0);
}

// One counting step: the count to start from, the operation, and what it must leave behind. An
// addref has no result to compare, so its rows always expect the node.
struct CountRow {
  const char* what;
  int32_t start;
  bool addref;
  int32_t stored;  // bits 0-29 afterwards
  bool returns_node;
  bool wrap_logged;
};

TEST_F(GraphNodeTest, CountingAtTheEdgesKeepsTheFlags) {
  // The count wraps within 30 bits. Releasing at 0 borrows round to 0x3FFFFFFF, which counts as
  // still referenced, so nothing is taken apart and nothing is logged. Adding is silent up to
  // 0x1FFFFFFF; the step from there to 0x20000000 is logged, and so is the one from 0x3FFFFFFF
  // back to 0.
  const CountRow rows[] = {
      {"unref 1", 1, false, 0, false, false},
      {"unref 2", 2, false, 1, true, false},
      {"unref 0", 0, false, 0x3FFFFFFF, true, false},
      {"addref 2^29-2", 0x1FFFFFFE, true, 0x1FFFFFFF, true, false},
      {"addref 2^29-1", 0x1FFFFFFF, true, 0x20000000, true, true},
      {"addref 2^30-1", 0x3FFFFFFF, true, 0, true, true},
  };
  for (const CountRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A new capture for each row, so that the line counts below cover this row alone.
    ytest::LogCapture log;
    graphnode* n = graphnodeNew();
    // The count is planted directly, because reaching 2^29 through real calls would take far too
    // long.
    n->refword = kFlags | static_cast<uint32_t>(row.start);
    graphnode* result = n;
    if (row.addref)
      graphnodeAddRef(n);
    else
      result = graphnodeUnref(n);
    EXPECT_EQ(n->refword & GRAPHNODE_COUNT_MASK, static_cast<uint32_t>(row.stored));
    EXPECT_EQ(result, row.returns_node ? n : nullptr);
    // The unchanged flag must survive on both paths, even when the node has been taken apart.
    EXPECT_TRUE(graphnodeIsUnchanged(n));
    if (row.returns_node) {
      // Nothing was taken apart early.
      EXPECT_TRUE(graphnodeIsRegistered(n));
      EXPECT_EQ(graphnodePendingCount(), 0);
    } else {
      // Take-apart removes the node's names and clears the registered flag.
      EXPECT_FALSE(graphnodeIsRegistered(n));
      EXPECT_EQ(graphnodePendingCount(), 1);
    }
    if (row.wrap_logged) {
      ASSERT_EQ(log.lines().size(), 1u);
      const ytest::LogLine& l = log.lines()[0];
      EXPECT_EQ(l.module, "(no module)");
      EXPECT_EQ(l.level, YLOG_ERROR);
      EXPECT_EQ(l.origin, "../../ycore/include/graphnode:415");
      EXPECT_EQ(l.message, "graphnode refcount wraparound on " + ptr_text(n));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    if (row.returns_node) {
      // Replaces the planted count with a single reference, so that this unref really takes the
      // node apart and the flush can destroy it.
      n->refword = 1;
      graphnodeUnref(n);
    }
    graphnodeDestroyPending();
  }
}

// Sixty wraps must give sixty lines with the same origin, so repeated messages are neither dropped
// nor numbered.
TEST_F(GraphNodeTest, WraparoundLineHasNoCounter) {
  ytest::LogCapture log;
  graphnode* n = graphnodeNew();
  for (int i = 0; i < 60; ++i) {
    // Planted again on each pass, because the addref before it wrapped the count to 0.
    n->refword = GRAPHNODE_COUNT_MASK;
    graphnodeAddRef(n);
  }
  ASSERT_EQ(log.lines().size(), 60u);
  for (const ytest::LogLine& l : log.lines())
    EXPECT_EQ(l.origin, "../../ycore/include/graphnode:415");
  n->refword = 1;
  graphnodeUnref(n);
}

// A generator whose destruction runs a test action, as a script's mode-0 call would.
struct Marker {
  // Runs in the middle of a flush. The generator holds only a pointer to the Marker, so the Marker
  // must live until the node has been destroyed.
  std::function<void()> on_destroy;
  int mode0_calls = 0;
};

// Reacts to mode 0 alone, the call a generator gets when it is destroyed. It counts before running
// the action, so the call is recorded whatever the action does.
graphnode* marker_callback(void* data, int32_t mode, void*) {
  Marker* m = static_cast<Marker*>(data);
  if (mode == 0) {
    ++m->mode0_calls;
    if (m->on_destroy) m->on_destroy();
  }
  return nullptr;
}

// The first flush destroys g, whose callback releases x. That node is taken apart and queued but
// must wait, so it is still a valid handle with count 0 until the second flush.
TEST_F(GraphNodeTest, NodeReleasedDuringAFlushWaitsForTheNextOne) {
  graphnode* x = makegraphTranslateNode(0, 0, 0);
  Marker m;
  m.on_destroy = [x] { EXPECT_EQ(graphnodeUnref(x), nullptr); };
  graphnode* g = makegraphGeneratorLeaf(marker_callback, &m);
  // Drops the only reference to g and queues it; x keeps its reference until the callback runs.
  graphnodeUnref(g);
  graphnodeDestroyObserver = record_destroy;

  graphnodeDestroyPending();
  EXPECT_EQ(m.mode0_calls, 1);
  EXPECT_EQ(destroyed(), std::vector<graphnode*>{g});
  // The one pending node is x, queued while the flush was under way.
  EXPECT_EQ(graphnodePendingCount(), 1);
  EXPECT_EQ(graphnodeRefCount(x), 0);
  EXPECT_TRUE(yhandle_is(x, YHANDLE_GRAPHNODE));

  graphnodeDestroyPending();
  EXPECT_EQ(destroyed(), (std::vector<graphnode*>{g, x}));
  EXPECT_EQ(graphnodePendingCount(), 0);
}

TEST_F(GraphNodeTest, ShutdownFlushesAChainOfReleasingGenerators) {
  Marker markers[5];
  graphnode* gens[5];
  // Built from the last to the first, because each action needs the generator after it to exist
  // already.
  for (int i = 4; i >= 0; --i) {
    gens[i] = makegraphGeneratorLeaf(marker_callback, &markers[i]);
    if (i < 4) {
      graphnode* next = gens[i + 1];
      // The pointer is captured by value, since next is gone by the time the action runs.
      markers[i].on_destroy = [next] { graphnodeUnref(next); };
    }
  }
  graphnodeUnref(gens[0]);
  // Each destruction releases one further generator, which waits for another flush. A single flush
  // would reach only gens[0], so shutdown has to repeat until the queue is empty.
  graphnodeShutdown();
  EXPECT_EQ(graphnodePendingCount(), 0);
  for (const Marker& m : markers) EXPECT_EQ(m.mode0_calls, 1);
  EXPECT_EQ(live_nodes(), 0);
}

// One node of every type value, with none payloads and none records where a file could leave
// them: only the values without a destruction rule log.
TEST_F(GraphNodeTest, DestroySweepOverEveryTypeValue) {
  ytest::LogCapture log;
  Marker no_callback_marker;
  std::vector<graphnode*> nodes;
  // Sets type and payload directly, to reach combinations such as a typed node without a payload.
  // Each node keeps its single initial reference, and nodes remembers the creation order.
  auto hand_made = [&](uint32_t type, void* payload) {
    graphnode* n = graphnodeNew();
    n->type = type;
    n->payload = payload;
    nodes.push_back(n);
  };
  hand_made(GRAPH_UNDEF, nullptr);
  hand_made(GRAPH_LIGHT, nullptr);
  nodes.push_back(makegraphLightLeaf(nullptr));
  lightstruct* light = lightAlloc();
  light_set_defaults(light);
  nodes.push_back(makegraphLightLeaf(light));
  hand_made(GRAPH_CAMERA, nullptr);
  hand_made(GRAPH_PORTAL_LEAF, nullptr);
  hand_made(GRAPH_PATCHGROUP, newPatchgroupLeaf());
  hand_made(GRAPH_PATCHGROUP, nullptr);
  nodes.push_back(makegraphPatchLeaf(nullptr));
  hand_made(GRAPH_FOG, nullptr);
  nodes.push_back(makegraphFogLeaf(nullptr));
  YPickShape shape{PICKSHAPE_SPHERE, 2.0f};
  nodes.push_back(makegraphPickLeaf(&shape, nullptr, 1.0f));
  nodes.push_back(makegraphGeneratorLeaf(marker_callback, nullptr));  // no data: no call
  nodes.push_back(makegraphGeneratorLeaf(nullptr, &no_callback_marker));  // no callback
  hand_made(GRAPH_GENERATOR, nullptr);
  nodes.push_back(makegraphTrimeshLeaf(nullptr));
  for (uint32_t t = GRAPH_AUDIO; t <= 15; ++t) hand_made(t, nullptr);
  nodes.push_back(makegraphTranslateNode(1, 2, 3));
  nodes.push_back(makegraphPhysicsNode());
  hand_made(GRAPH_PHYSICS, nullptr);
  nodes.push_back(makegraphRotateNode(1, 2, 3));
  // The hull owns two heap arrays, so destruction has more to release than the record itself. The
  // raster takes one byte per cell: 3 x 2 = 6.
  boundsnode* hull = newBoundsNode();
  hull->vol.hull.n = 2;
  hull->vol.hull.entries = static_cast<float*>(calloc(2 * BVOL_HULL_ENTRY_FLOATS, sizeof(float)));
  hull->vol.hull.w = 3;
  hull->vol.hull.h = 2;
  hull->vol.hull.raster = static_cast<uint8_t*>(calloc(6, 1));
  hand_made(GRAPH_BOUNDS, hull);
  hand_made(GRAPH_BOUNDS, nullptr);
  hand_made(GRAPH_PORTAL, nullptr);
  nodes.push_back(makegraphResourceNode());
  hand_made(GRAPH_RESOURCE, nullptr);
  nodes.push_back(makegraphNopNode());
  hand_made(23, nullptr);
  hand_made(GRAPH_DESTROYED, nullptr);
  for (graphnode* n : nodes) ASSERT_NE(n, nullptr);
  // No node has a parent or a second reference, so each unref queues exactly one node, in creation
  // order.
  for (graphnode* n : nodes) EXPECT_EQ(graphnodeUnref(n), nullptr);
  graphnodeDestroyPending();

  std::vector<std::string> got;
  for (const ytest::LogLine& l : log.lines()) {
    EXPECT_EQ(l.module, "yolt");
    EXPECT_EQ(l.level, YLOG_ERROR);
    // Only the start of the origin is compared, so what follows the colon may change without
    // breaking the test.
    EXPECT_EQ(l.origin.rfind("graphnode:", 0), 0u) << l.origin;
    got.push_back(l.message);
  }
  std::vector<std::string> want;
  // Destroyed last queued first.
  for (uint32_t t : {128u, 23u, 20u, 15u, 14u, 13u, 12u, 11u, 10u})
    want.push_back("graphnodeDestroy: destroying unknown graphnode type " + std::to_string(t) +
                   ".");
  EXPECT_EQ(got, want);
  EXPECT_EQ(no_callback_marker.mode0_calls, 0);
  EXPECT_EQ(live_nodes(), 0);
}

// A setter returns 1 and clears the flag when the stored value changes; otherwise it returns 0 and
// leaves the flag. Each group sets the flag again first, because the change before it cleared it.
TEST_F(GraphNodeTest, LightSettersClearTheUnchangedFlagOnlyOnChange) {
  lightstruct* light = lightAlloc();
  light_set_defaults(light);
  graphnode* n = makegraphLightLeaf(light);
  graphnodeSetUnchanged(n);

  // Colours are scaled so that the largest component is 1: (2, 2, 2) becomes (1, 1, 1), which is
  // already stored.
  EXPECT_EQ(graphnodeLightSetColour(n, 2, 2, 2), 0);  // the stored hue (white)
  EXPECT_TRUE(graphnodeIsUnchanged(n));
  EXPECT_EQ(graphnodeLightSetColour(n, 2, 1, 0), 1);
  EXPECT_FALSE(graphnodeIsUnchanged(n));
  // The same scaling turns (2, 1, 0) into (1, 0.5, 0).
  EXPECT_FLOAT_EQ(light->colour[1], 0.5f);

  graphnodeSetUnchanged(n);
  // 1.0 is the default power, so this call changes nothing.
  EXPECT_EQ(graphnodeLightSetPower(n, 1.0f), 0);
  EXPECT_TRUE(graphnodeIsUnchanged(n));
  EXPECT_EQ(graphnodeLightSetRange(n, 10.0f), 1);
  EXPECT_FALSE(graphnodeIsUnchanged(n));
  // Range and power are tied: asking for a range of 10 raises the power from 1 to 2.525. The range
  // is then compared with a tolerance to allow for rounding.
  EXPECT_FLOAT_EQ(light->power, 2.525f);
  EXPECT_NEAR(light->range, 10.0f, 1e-4);

  graphnodeSetUnchanged(n);
  EXPECT_EQ(graphnodeLightSetPosition(n, 0, 0, 0), 0);
  EXPECT_TRUE(graphnodeIsUnchanged(n));
  EXPECT_EQ(graphnodeLightSetPosition(n, 1, 0, 0), 1);
  EXPECT_FALSE(graphnodeIsUnchanged(n));

  // A node of another type, or without a record, changes nothing.
  graphnode* t = makegraphTranslateNode(0, 0, 0);
  graphnodeSetUnchanged(t);
  // A translate node has a payload of its own, so a setter must check the type before it treats
  // the payload as a light record.
  EXPECT_EQ(graphnodeLightSetPower(t, 5.0f), 0);
  EXPECT_TRUE(graphnodeIsUnchanged(t));
  graphnode* empty = makegraphLightLeaf(nullptr);
  // Here the type is right but the record is absent, so the setter must also check for a null
  // payload.
  EXPECT_EQ(graphnodeLightSetPower(empty, 5.0f), 0);
  EXPECT_EQ(graphnodePatchSetXyz(t, 0, 1, 2, 3), 0);
  EXPECT_EQ(graphnodeTrimeshCalcOobb(t), 0);
  EXPECT_TRUE(graphnodeIsUnchanged(t));
  for (graphnode* x : {n, t, empty}) graphnodeUnref(x);
}

}  // namespace
