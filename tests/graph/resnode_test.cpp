// RESOURCE nodes and global names: dotted-name resolution, the registered flag, names never
// outliving their nodes, event sources made on first listen, and the back-reference arrays.
#include "resnode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphtest.h"
#include "makegraph.h"
#include "ytest_support.h"
#include "ytrigger.h"

namespace {

using graphtest::GraphTest;

class ResnodeTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    res = makegraphResourceNode();
    t = makegraphTranslateNode(0, 0, 0);
    ASSERT_EQ(globalHandleAdd("res", res), 1);
    ASSERT_EQ(globalHandleAdd("t", t), 1);
  }
  void TearDown() override {
    for (graphnode* n : owned) graphnodeUnref(n);
    graphnodeUnref(res);
    graphnodeUnref(t);
    GraphTest::TearDown();
  }
  graphnode* nop() {
    owned.push_back(makegraphNopNode());
    return owned.back();
  }
  resourcegnode* payload() { return static_cast<resourcegnode*>(res->payload); }

  graphnode* res = nullptr;
  graphnode* t = nullptr;
  std::vector<graphnode*> owned;
};

TEST_F(ResnodeTest, DottedNamesBindInResourceScopes) {
  graphnode* k = nop();
  EXPECT_EQ(globalHandleAdd("res.kid", k), 1);
  EXPECT_EQ(globalHandleFind("res.kid"), k);
  EXPECT_EQ(globalHandleFind("kid"), nullptr);
  EXPECT_EQ(strmap_get(&payload()->scope, "kid"), k);
  EXPECT_TRUE(graphnodeIsRegistered(k));

  graphnode* k2 = nop();
  EXPECT_EQ(globalHandleAdd("t.kid", k2), 0);  // t is not a RESOURCE node
  EXPECT_EQ(globalHandleFind("t.kid"), nullptr);
  EXPECT_EQ(globalHandleAdd("nobody.kid", k2), 0);
}

TEST_F(ResnodeTest, PartLengthsAndSeparators) {
  const std::string p79(79, 'p');
  const std::string p80(80, 'p');
  struct Row {
    std::string name;
    int32_t result;
  };
  const Row rows[] = {
      {p79, 1},
      {p80, 0},
      {"res." + p79, 1},
      {"res." + p80, 0},
      {".a", 1},
      {"a.", 0},
      {"", 0},
      {"res..x", 0},
      {"res.", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    graphnode* n = nop();
    EXPECT_EQ(globalHandleAdd(row.name.c_str(), n), row.result);
    EXPECT_EQ(globalHandleFind(row.name.c_str()), row.result ? n : nullptr);
  }
  // A long first part fails before any look-up.
  graphnode* r2 = makegraphResourceNode();
  owned.push_back(r2);
  ASSERT_EQ(globalHandleAdd(p79.c_str(), r2), 1);
  graphnode* x = nop();
  EXPECT_EQ(globalHandleAdd((p79 + ".x").c_str(), x), 1);
  EXPECT_EQ(globalHandleFind((p79 + ".x").c_str()), x);
  EXPECT_EQ(globalHandleAdd((p80 + ".x").c_str(), nop()), 0);
  // ".a" was bound whole in the root scope; "..a" is the parts "." and "a".
  EXPECT_NE(strmap_get(&static_cast<resourcegnode*>(r2->payload)->scope, "x"), nullptr);
  EXPECT_NE(globalHandleFind(".a"), nullptr);
  EXPECT_EQ(globalHandleFind("..a"), nullptr);
  EXPECT_EQ(globalHandleFind(nullptr), nullptr);
}

TEST_F(ResnodeTest, RegisteredFlagFollowsTheBindings) {
  graphnode* n = nop();
  graphnode* m = nop();
  ASSERT_EQ(globalHandleAdd("a", n), 1);
  // A second root name replaces the first.
  EXPECT_EQ(globalHandleAdd("b", n), 1);
  EXPECT_EQ(globalHandleFind("a"), nullptr);
  EXPECT_EQ(globalHandleFind("b"), n);
  // Binding a name held by another node clears that node's flag.
  EXPECT_EQ(globalHandleAdd("b", m), 1);
  EXPECT_FALSE(graphnodeIsRegistered(n));
  EXPECT_TRUE(graphnodeIsRegistered(m));
  // A failed add still removes the old root name and leaves the flag set.
  EXPECT_EQ(globalHandleAdd("zz.q", m), 0);
  EXPECT_EQ(globalHandleFind("b"), nullptr);
  EXPECT_TRUE(graphnodeIsRegistered(m));
  // Re-binding the same scoped name leaves the node bound with the flag clear.
  ASSERT_EQ(globalHandleAdd("res.x", n), 1);
  EXPECT_EQ(globalHandleAdd("res.x", n), 1);
  EXPECT_FALSE(graphnodeIsRegistered(n));
  EXPECT_EQ(globalHandleFind("res.x"), n);
  // Removing a node searches the root scope only.
  EXPECT_EQ(globalHandleRemoveNode(n), 0);
  EXPECT_EQ(globalHandleFind("res.x"), n);
  // Removing a name clears the flag of the node it named.
  ASSERT_EQ(globalHandleAdd("c", m), 1);
  EXPECT_EQ(globalHandleRemoveName("c"), 1);
  EXPECT_FALSE(graphnodeIsRegistered(m));
  EXPECT_EQ(globalHandleRemoveName("c"), 0);
  ASSERT_EQ(globalHandleAdd("d", m), 1);
  EXPECT_EQ(globalHandleRemoveNode(m), 1);
  EXPECT_FALSE(graphnodeIsRegistered(m));
  EXPECT_EQ(globalHandleFind("d"), nullptr);
}

TEST_F(ResnodeTest, NoneNodeIsRefusedWithTheBellLine) {
  ytest::LogCapture log;
  EXPECT_EQ(globalHandleAdd("x", nullptr), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "globalHandleAdd: graph was NULL.  would CRASH.\a  skipping add.");
  EXPECT_EQ(log.lines()[0].module, "yolt");
  EXPECT_EQ(log.lines()[0].level, YLOG_ERROR);
  EXPECT_EQ(log.lines()[0].origin.rfind("resnode:", 0), 0u);
}

TEST_F(ResnodeTest, NamesNeverOutliveTheirNodes) {
  // The flag of N is cleared by M taking "res.x"; N's root name must still go with N.
  graphnode* n = makegraphNopNode();
  graphnode* m = nop();
  ASSERT_EQ(globalHandleAdd("res.x", n), 1);
  ASSERT_EQ(globalHandleAdd("a", n), 1);
  ASSERT_EQ(globalHandleAdd("res.x", m), 1);
  ASSERT_FALSE(graphnodeIsRegistered(n));
  EXPECT_EQ(globalHandleAdd("a2", n), 1);  // flag clear: a second root name is possible
  graphnodeUnref(n);
  graphnodeDestroyPending();
  EXPECT_EQ(globalHandleFind("a"), nullptr);
  EXPECT_EQ(globalHandleFind("a2"), nullptr);
  EXPECT_EQ(globalHandleFind("res.x"), m);

  // A node bound only in a live scope.
  graphnode* s = makegraphNopNode();
  ASSERT_EQ(globalHandleAdd("res.only", s), 1);
  graphnodeUnref(s);
  graphnodeDestroyPending();
  EXPECT_EQ(globalHandleFind("res.only"), nullptr);
}

TEST_F(ResnodeTest, ResourceDestroyedBeforeANodeNamedInItsScope) {
  graphnode* r2 = makegraphResourceNode();
  ASSERT_EQ(globalHandleAdd("r2", r2), 1);
  graphnode* n = makegraphNopNode();
  ASSERT_EQ(globalHandleAdd("r2.n", n), 1);
  graphnodeUnref(r2);
  graphnodeDestroyPending();
  EXPECT_EQ(globalHandleFind("r2.n"), nullptr);
  EXPECT_EQ(graphnodeRefCount(n), 1);
  graphnodeUnref(n);
  graphnodeDestroyPending();
}

// The scoped name is recorded first; dropping the node's root names afterwards must keep that
// record intact, or the scope's destruction misses it and the node's release reads freed memory.
TEST_F(ResnodeTest, RootNamesRemovedBeforeTheScopeGoes) {
  graphnode* r2 = makegraphResourceNode();
  ASSERT_EQ(globalHandleAdd("r2", r2), 1);
  graphnode* n = makegraphNopNode();
  ASSERT_EQ(globalHandleAdd("r2.n", n), 1);
  ASSERT_EQ(globalHandleAdd("top", n), 1);
  EXPECT_EQ(globalHandleRemoveNode(n), 1);
  EXPECT_EQ(globalHandleFind("r2.n"), n);
  graphnodeUnref(r2);
  graphnodeDestroyPending();
  EXPECT_EQ(globalHandleFind("r2.n"), nullptr);
  graphnodeUnref(n);
  graphnodeDestroyPending();
}

struct Recorder {
  YListener l;
  std::vector<std::string> events;
  explicit Recorder(int autodelete) {
    listener_init(&l);
    listener_set_callback(&l, cb);
    listener_set_userdata(&l, this);
    l.autodelete = static_cast<uint8_t>(autodelete);
  }
  ~Recorder() { listener_destroy(&l); }
  static void cb(const char* name4, void*, void* user) {
    static_cast<Recorder*>(user)->events.emplace_back(name4, 4);
  }
};

TEST_F(ResnodeTest, EventSourceIsMadeOnFirstListenAndDiesAtTheFlush) {
  Recorder rec(1);
  resourcegnodeFire(payload(), "ctct", nullptr);
  EXPECT_EQ(payload()->source, nullptr);
  EXPECT_EQ(resourcegnodeUnlisten(payload(), "ctct", &rec.l), 0);
  resourcegnodeListen(payload(), "ctct", &rec.l);
  ASSERT_NE(payload()->source, nullptr);
  resourcegnodeFire(payload(), "ctct", nullptr);
  EXPECT_EQ(rec.events, std::vector<std::string>{"ctct"});

  graphnode* r = res;
  res = nullptr;
  EXPECT_EQ(graphnodeUnref(r), nullptr);
  // Taken apart: the source is still there and still delivers.
  resourcegnodeFire(static_cast<resourcegnode*>(r->payload), "ctct", nullptr);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"ctct", "ctct"}));
  graphnodeDestroyPending();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"ctct", "ctct", "_LAu"}));
  EXPECT_EQ(globalHandleFind("res"), nullptr);
}

TEST_F(ResnodeTest, UnlistenReportsTheTriggersResult) {
  Recorder rec(0);
  resourcegnodeListen(payload(), "simr", &rec.l);
  EXPECT_EQ(resourcegnodeUnlisten(payload(), "simr", &rec.l), 1);
  EXPECT_EQ(resourcegnodeUnlisten(payload(), "simr", &rec.l), 0);
  resourcegnodeFire(payload(), "simr", nullptr);
  EXPECT_TRUE(rec.events.empty());
}

dxBody* body(uintptr_t i) { return reinterpret_cast<dxBody*>(0x1000 * i); }
dxGeom* geom(uintptr_t i) { return reinterpret_cast<dxGeom*>(0x1000 * i + 8); }

std::vector<dxBody*> bodies_of(const resourcegnode* r) {
  return std::vector<dxBody*>(r->bodies, r->bodies + r->body_count);
}

TEST_F(ResnodeTest, RemovingBackReferences) {
  struct Row {
    std::vector<uintptr_t> before;
    uintptr_t remove;
    std::vector<uintptr_t> after;
    std::string line;
  };
  const Row rows[] = {
      {{1}, 2, {1},
       "resourcegnodeRemoveBodyReference: array didn't shrink (1->1) -- so dependant wasn't in "
       "rgnode."},
      {{}, 1, {},
       "resourcegnodeRemoveBodyReference: array didn't shrink (0->0) -- so dependant wasn't in "
       "rgnode."},
      {{1, 2, 1, 1}, 1, {2},
       "resourcegnodeRemoveBodyReference: removed multiple (4->1) -- not very good."},
      {{1, 2}, 2, {1}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    resourcegnode* r = newResourcegnode();
    for (uintptr_t b : row.before) resourcegnodeAddBodyReference(r, body(b));
    ytest::LogCapture log;
    resourcegnodeRemoveBodyReference(r, body(row.remove));
    std::vector<dxBody*> want;
    for (uintptr_t b : row.after) want.push_back(body(b));
    EXPECT_EQ(bodies_of(r), want);
    if (want.empty()) {
      EXPECT_EQ(r->bodies, nullptr);
    }
    if (row.line.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].message, row.line);
      EXPECT_EQ(log.lines()[0].level, YLOG_ERROR);
      EXPECT_EQ(log.lines()[0].origin.rfind("resnode:", 0), 0u);
    }
    resourcegnodeFree(r);
  }
  resourcegnode* r = newResourcegnode();
  resourcegnodeAddGeomReference(r, geom(1));
  ytest::LogCapture log;
  resourcegnodeRemoveGeomReference(r, geom(1));
  EXPECT_EQ(r->geom_count, 0);
  EXPECT_EQ(r->geoms, nullptr);
  EXPECT_TRUE(log.lines().empty());
  resourcegnodeRemoveGeomReference(r, geom(1));
  EXPECT_EQ(log.count("resourcegnodeRemoveGeomReference: array didn't shrink (0->0)"), 1);
  resourcegnodeFree(r);
}

// Recording detach hooks, standing in for the physics layer: each points its body or geom at
// no RESOURCE node, which removes the back-reference.
std::vector<std::string> g_detached;
resourcegnode* g_hooked = nullptr;
void detach_body(dxBody* b) {
  g_detached.push_back("b" + std::to_string(reinterpret_cast<uintptr_t>(b) / 0x1000));
  resourcegnodeRemoveBodyReference(g_hooked, b);
}
void detach_geom(dxGeom* g) {
  g_detached.push_back("g" + std::to_string(reinterpret_cast<uintptr_t>(g) / 0x1000));
  resourcegnodeRemoveGeomReference(g_hooked, g);
}

TEST_F(ResnodeTest, TakeApartDetachesBodiesThenGeomsLastToFirst) {
  g_detached.clear();
  g_hooked = payload();
  resourcegnodeSetDetachHooks(detach_body, detach_geom);
  for (uintptr_t i : {1, 2, 3}) resourcegnodeAddBodyReference(payload(), body(i));
  resourcegnodeAddGeomReference(payload(), geom(1));
  ytest::LogCapture log;
  graphnode* r = res;
  res = nullptr;
  graphnodeUnref(r);
  EXPECT_EQ(g_detached, (std::vector<std::string>{"b3", "b2", "b1", "g1"}));
  EXPECT_EQ(static_cast<resourcegnode*>(r->payload)->body_count, 0);
  graphnodeDestroyPending();
  EXPECT_EQ(g_detached.size(), 4u);  // the payload free found nothing more
  EXPECT_TRUE(log.lines().empty());
  resourcegnodeSetDetachHooks(nullptr, nullptr);

  // Without hooks the entries are removed here.
  resourcegnode* bare = newResourcegnode();
  resourcegnodeAddBodyReference(bare, body(1));
  resourcegnodeAddBodyReference(bare, body(1));
  resourcegnodeAddGeomReference(bare, geom(2));
  resourcegnodeReleaseBackReferences(bare);
  EXPECT_EQ(bare->body_count, 0);
  EXPECT_EQ(bare->geom_count, 0);
  resourcegnodeFree(bare);
}

TEST_F(ResnodeTest, ClearEmptiesTheRootScope) {
  graphnode* n = nop();
  ASSERT_EQ(globalHandleAdd("n", n), 1);
  ASSERT_EQ(globalHandleAdd("res.n", n), 1);
  EXPECT_EQ(globalHandleClear(), 1);
  EXPECT_EQ(globalHandleFind("n"), nullptr);
  EXPECT_EQ(globalHandleFind("res"), nullptr);
  // Scoped names stay in their scope; the records of the root are gone, so a later
  // release does not touch the cleared map.
  EXPECT_EQ(strmap_get(&payload()->scope, "n"), n);
  ASSERT_EQ(globalHandleAdd("res", res), 1);
  EXPECT_EQ(globalHandleFind("res.n"), n);
}

}  // namespace
