// Building graphs: constructors and allocators, linking and its refusals, unlinking, node and
// graph copies, and the geom-set helpers.
#include "makegraph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphtest.h"
#include "light.h"
#include "physicsnode.h"
#include "resnode.h"
#include "ytest_support.h"

namespace {

using graphtest::GraphTest;

// Builds small graphs through the makegraph calls and compares node fields, reference counts and
// captured log lines with what each call should leave behind. A new node starts with one
// reference, which belongs to the test; each link adds one for the parent's entry, and unlinking
// gives it back. A node whose count reaches zero is taken apart but keeps its memory until the
// flush, so some tests still read it. Each test must drop its own references, because the base
// fixture compares the live-node count at the end.
class MakegraphTest : public GraphTest {};

// The null check comes first because ASSERT_NE leaves only this helper, not the calling test, and
// the lines after it read through the pointer.
void expect_fresh(const graphnode* n, uint32_t type) {
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->type, type);
  EXPECT_EQ(graphnodeRefCount(n), 1);
  EXPECT_FALSE(graphnodeIsUnchanged(n));
  EXPECT_FALSE(graphnodeIsRegistered(n));
  EXPECT_EQ(n->child_count, 0);
  EXPECT_EQ(n->children, nullptr);
  EXPECT_EQ(n->name, nullptr);
}

// Only the address matters: the generator test checks that the leaf stores this very pointer.
graphnode* gen_cb(void*, int32_t, void*) { return nullptr; }

// Arguments of one constructor mostly differ from each other, so a swapped pair shows up as a
// wrong field.
TEST_F(MakegraphTest, ConstructorsSetTypeAndPayload) {
  graphnode* t = makegraphTranslateNode(1, 2, 3);
  expect_fresh(t, GRAPH_TRANSLATE);
  const translatenode* tp = static_cast<translatenode*>(t->payload);
  EXPECT_EQ(tp->x, 1);
  EXPECT_EQ(tp->y, 2);
  EXPECT_EQ(tp->z, 3);

  graphnode* r = makegraphRotateNode(0.1f, 0.2f, 0.3f);  // roll, heading, pitch
  expect_fresh(r, GRAPH_ROTATE);
  const rotatenode* rp = static_cast<rotatenode*>(r->payload);
  EXPECT_EQ(rp->roll, 0.1f);
  EXPECT_EQ(rp->heading, 0.2f);
  EXPECT_EQ(rp->pitch, 0.3f);

  bvol sphere{};
  sphere.type = BVOL_SPHERE;
  // Centre first, then radius: the checks below expect z to be 3 and r to be 4.
  sphere.sphere = {1, 2, 3, 4};
  graphnode* b = makegraphBoundsNode(&sphere, BOUNDS_SHADOW | BOUNDS_EXPENSIVE);
  expect_fresh(b, GRAPH_BOUNDS);
  const boundsnode* bp = static_cast<boundsnode*>(b->payload);
  EXPECT_EQ(bp->flags, BOUNDS_SHADOW | BOUNDS_EXPENSIVE);
  EXPECT_EQ(bp->vol.type, BVOL_SPHERE);
  EXPECT_EQ(bp->vol.sphere.r, 4);
  EXPECT_EQ(bp->vol.sphere.z, 3);

  graphnode* ph = makegraphPhysicsNode();
  expect_fresh(ph, GRAPH_PHYSICS);
  const physicsnode* pp = static_cast<physicsnode*>(ph->payload);
  EXPECT_EQ(pp->history_reset, 1);
  EXPECT_EQ(pp->body, nullptr);
  EXPECT_EQ(pp->geoms.kind, GEOMSET_EMPTY);

  graphnode* res = makegraphResourceNode();
  expect_fresh(res, GRAPH_RESOURCE);
  const resourcegnode* rr = static_cast<resourcegnode*>(res->payload);
  EXPECT_EQ(rr->source, nullptr);
  EXPECT_EQ(rr->body_count, 0);
  EXPECT_EQ(rr->geoms, nullptr);

  graphnode* nop = makegraphNopNode();
  expect_fresh(nop, GRAPH_NOP);
  EXPECT_EQ(nop->payload, nullptr);

  // The leaf keeps the pointer it is given, not a copy, and the test does not release the light
  // itself afterwards.
  lightstruct* light = lightAlloc();
  graphnode* l = makegraphLightLeaf(light);
  expect_fresh(l, GRAPH_LIGHT);
  EXPECT_EQ(static_cast<lightleaf*>(l->payload)->light, light);

  graphnode* patch = makegraphPatchLeaf(nullptr);
  expect_fresh(patch, GRAPH_PATCH);
  EXPECT_EQ(static_cast<patchleaf*>(patch->payload)->patch, nullptr);
  graphnode* fog = makegraphFogLeaf(nullptr);
  expect_fresh(fog, GRAPH_FOG);
  graphnode* mesh = makegraphTrimeshLeaf(nullptr);
  expect_fresh(mesh, GRAPH_TRIMESH);

  YPickShape shape{PICKSHAPE_SPHERE, 2.5f};
  // Left unset on purpose of use: only its address is passed and compared, and the value is not
  // read here.
  int user_value;
  graphnode* pick = makegraphPickLeaf(&shape, &user_value, 7.0f);  // shape, user, priority
  expect_fresh(pick, GRAPH_PICK);
  // The shape sits in the leaf by value, so the local one need not outlive the call, while user
  // stays a plain pointer to the caller's variable.
  const pickleaf* pk = static_cast<pickleaf*>(pick->payload);
  EXPECT_EQ(pk->shape.kind, PICKSHAPE_SPHERE);
  EXPECT_EQ(pk->shape.radius, 2.5f);
  EXPECT_EQ(pk->priority, 7.0f);
  EXPECT_EQ(pk->user, &user_value);
  EXPECT_EQ(pk->source, nullptr);

  int data;
  graphnode* g = makegraphGeneratorLeaf(gen_cb, &data);
  expect_fresh(g, GRAPH_GENERATOR);
  EXPECT_EQ(static_cast<generatorleaf*>(g->payload)->callback, gen_cb);
  EXPECT_EQ(static_cast<generatorleaf*>(g->payload)->data, &data);

  // None of these nodes was linked, so the test holds the single reference to each; a null result
  // from graphnodeUnref means that the last reference went.
  for (graphnode* n : {t, r, b, ph, res, nop, l, patch, fog, mesh, pick, g})
    EXPECT_EQ(graphnodeUnref(n), nullptr);
}

// These calls return bare payload records with no node around them, so no graphnodeUnref will
// release them and the test must do it by hand.
TEST_F(MakegraphTest, AllocatorsGiveTheirStartingRecords) {
  translatenode* t = newTranslateNode();
  rotatenode* r = newRotateNode();
  boundsnode* b = newBoundsNode();
  physicsnode* p = newPhysicsNode();
  lightleaf* l = newLightLeaf();
  patchgroupleaf* pg = newPatchgroupLeaf();
  patchleaf* pl = newPatchLeaf();
  trimeshleaf* tm = newTrimeshLeaf();
  generatorleaf* g = newGeneratorLeaf();
  ASSERT_TRUE(t && r && b && p && l && pg && pl && tm && g);
  EXPECT_EQ(b->flags, BOUNDS_VISUAL);
  // A new bounds record is an empty hull, not a sphere, which is why copying a bounds node made
  // without a volume still logs the non-sphere line in HullBoundsCopyIsDeepAndLogged.
  EXPECT_EQ(b->vol.type, BVOL_HULL);
  EXPECT_EQ(b->vol.hull.n, 0u);
  EXPECT_EQ(b->vol.hull.entries, nullptr);
  EXPECT_EQ(b->vol.hull.raster, nullptr);
  EXPECT_EQ(p->history_reset, 1);
  EXPECT_EQ(p->skip_sync, 0);
  EXPECT_EQ(p->geoms.count, 0);
  EXPECT_EQ(p->parent_space, nullptr);
  EXPECT_EQ(l->light, nullptr);
  EXPECT_EQ(pg->group, nullptr);
  EXPECT_EQ(pl->patch, nullptr);
  EXPECT_EQ(tm->mesh, nullptr);
  EXPECT_EQ(g->callback, nullptr);
  EXPECT_EQ(g->data, nullptr);
  // The physics record has its own release function; the others own nothing further in this
  // starting state and go to plain free below.
  physicsnode_payload_free(p);
  // The casts give the braced list one element type, without which the loop could not deduce it.
  for (void* x : {static_cast<void*>(t), static_cast<void*>(r), static_cast<void*>(b),
                  static_cast<void*>(l), static_cast<void*>(pg), static_cast<void*>(pl),
                  static_cast<void*>(tm), static_cast<void*>(g)})
    free(x);
}

// Copies the child array so that order, content and length can be compared in one step; a count of
// zero gives an empty vector.
std::vector<graphnode*> kids(const graphnode* p) {
  return std::vector<graphnode*>(p->children, p->children + p->child_count);
}

// Both numbers are the parent's whole child count before and after, not the number of entries
// removed: taking c out of {a, c, b, c} reads 4->2.
std::string multiple_line(int from, int to) {
  return "makegraphUnlinkChild: removed multiple children (" + std::to_string(from) + "->" +
         std::to_string(to) + ") -- not very good; multiple parenting not supported.";
}

TEST_F(MakegraphTest, UnlinkDropsEveryEntryOfTheChild) {
  graphnode* p = makegraphNopNode();
  graphnode* a = makegraphNopNode();
  graphnode* b = makegraphNopNode();
  graphnode* c = makegraphNopNode();
  {
    ytest::LogCapture log;
    makegraphLinkChild(c, p);
    makegraphLinkChild(c, p);
    // One reference from the test plus one for each of the two entries.
    EXPECT_EQ(graphnodeRefCount(c), 3);
    // The result says that something was removed, not how many: it is 1 although two entries go.
    EXPECT_EQ(makegraphUnlinkChild(c, p), 1);
    EXPECT_EQ(p->child_count, 0);
    EXPECT_EQ(p->children, nullptr);
    EXPECT_EQ(graphnodeRefCount(c), 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, multiple_line(2, 0));
    // The origin is matched in full, number included, so this check must change whenever that
    // number does.
    EXPECT_EQ(log.lines()[0].origin, "makegraph:98");
    EXPECT_EQ(log.lines()[0].module, "yolt");
    EXPECT_EQ(log.lines()[0].level, YLOG_ERROR);
  }
  {
    ytest::LogCapture log;
    // The entries of c stand between and after others, so removing them has to close a gap without
    // disturbing the order of a and b.
    for (graphnode* x : {a, c, b, c}) makegraphLinkChild(x, p);
    EXPECT_EQ(makegraphUnlinkChild(c, p), 1);
    EXPECT_EQ(kids(p), (std::vector<graphnode*>{a, b}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, multiple_line(4, 2));
  }
  {
    ytest::LogCapture log;
    EXPECT_EQ(makegraphUnlinkChild(c, p), 0);  // not there
    EXPECT_EQ(kids(p), (std::vector<graphnode*>{a, b}));
    EXPECT_EQ(graphnodeRefCount(c), 1);
    EXPECT_EQ(makegraphUnlinkChild(a, p), 1);  // a single entry: no line
    EXPECT_EQ(kids(p), std::vector<graphnode*>{b});
    EXPECT_TRUE(log.lines().empty());
  }
  // The parent now holds b and a, so the next call has two different children to release, and each
  // must fall back to the test's own reference.
  makegraphLinkChild(a, p);
  EXPECT_EQ(makegraphUnlinkAllChildren(p), 1);
  EXPECT_EQ(p->child_count, 0);
  EXPECT_EQ(p->children, nullptr);
  EXPECT_EQ(graphnodeRefCount(a), 1);
  EXPECT_EQ(graphnodeRefCount(b), 1);
  EXPECT_EQ(makegraphUnlinkAllChildren(p), 0);
  for (graphnode* x : {p, a, b, c}) EXPECT_EQ(graphnodeUnref(x), nullptr);
}

// Many links in a row: the hidden capacity never shows and the order is kept.
TEST_F(MakegraphTest, ManyLinksAndUnlinksKeepOrderAndExactCount) {
  graphnode* p = makegraphNopNode();
  std::vector<graphnode*> leaves;
  for (int i = 0; i < 100; ++i) {
    leaves.push_back(makegraphTranslateNode(static_cast<float>(i), 0, 0));
    ASSERT_EQ(makegraphLinkChild(leaves.back(), p), 1);
    ASSERT_EQ(p->child_count, i + 1);
  }
  // Removing the even leaves keeps the odd ones in order, so place i then holds leaf 2 * i + 1;
  // for example, place 3 holds leaf 7.
  for (int i = 0; i < 100; i += 2) makegraphUnlinkChild(leaves[i], p);
  ASSERT_EQ(p->child_count, 50);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(p->children[i], leaves[2 * i + 1]);
  // The even leaves go back in, bringing the count from 50 to 100 again.
  for (int i = 0; i < 100; i += 2) makegraphLinkChild(leaves[i], p);
  EXPECT_EQ(p->child_count, 100);
  // The parent still references every leaf here, so these calls are not the last release; the
  // leaves go when the parent does.
  for (graphnode* l : leaves) graphnodeUnref(l);
  EXPECT_EQ(graphnodeUnref(p), nullptr);
}

// One refused link: what labels the row in a failure, and line is the exact message expected. The
// struct only borrows its strings, so the std::string objects behind them must outlive the rows.
struct Refusal {
  const char* what;
  graphnode* child;
  graphnode* parent;
  const char* line;
};

TEST_F(MakegraphTest, LinkRefusalsTakeNoReferenceAndLogOneLine) {
  const std::string cycle = "makegraphLinkChild: refusing a link that would make a cycle.";
  const std::string released = "makegraphLinkChild: refusing to link a released node.";
  // root -> mid -> grand; x -> s twice (s shared), s -> d.
  graphnode* root = makegraphNopNode();
  graphnode* mid = makegraphNopNode();
  graphnode* grand = makegraphNopNode();
  makegraphLinkChild(mid, root);
  makegraphLinkChild(grand, mid);
  graphnode* x = makegraphNopNode();
  graphnode* s = makegraphNopNode();
  graphnode* d = makegraphTranslateNode(0, 0, 0);
  makegraphLinkChild(s, x);
  makegraphLinkChild(s, x);
  makegraphLinkChild(d, s);
  YPickShape shape{PICKSHAPE_SPHERE, 1};
  graphnode* pick = makegraphPickLeaf(&shape, nullptr, 0);
  graphnode* c = makegraphNopNode();
  graphnode* gone = makegraphNopNode();
  graphnode* holder = makegraphNopNode();
  // The count of gone runs 1, 2 on linking, 1 after the test lets go, and 0 on unlinking. No flush
  // may come before the rows below have run, since they read its fields.
  makegraphLinkChild(gone, holder);
  graphnodeUnref(gone);
  makegraphUnlinkChild(gone, holder);  // taken apart, waiting for the flush
  ASSERT_EQ(graphnodeRefCount(gone), 0);

  // A cycle row offers as child a node that already reaches the parent: root gets to grand through
  // mid, and x gets to d through s. The leaf message carries the type of the parent, not of the
  // child, and a null on either side gives the same message as a released node.
  const Refusal rows[] = {
      {"self", root, root, cycle.c_str()},
      {"cycle", root, grand, cycle.c_str()},
      {"cycle through a shared subtree", x, d, cycle.c_str()},
      {"leaf parent", c, pick, "makegraphLinkChild: refusing to link under a leaf (type 7)."},
      {"released child", gone, c, released.c_str()},
      {"released parent", c, gone, released.c_str()},
      {"none child", nullptr, c, released.c_str()},
      {"none parent", c, nullptr, released.c_str()},
  };
  std::vector<graphnode*> all = {root, mid, grand, x, s, d, pick, c, gone, holder};
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint32_t> before;
    // The raw word is saved rather than the count alone, so a change to any of its bits fails the
    // comparison after the call.
    for (graphnode* n : all) before.push_back(n->refword);
    std::vector<int32_t> counts;
    for (graphnode* n : all) counts.push_back(n->child_count);
    // Made anew for each row, so the size check below counts only that row's message.
    ytest::LogCapture log;
    EXPECT_EQ(makegraphLinkChild(row.child, row.parent), 0);
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i]->refword, before[i]);
      EXPECT_EQ(all[i]->child_count, counts[i]);
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, row.line);
    EXPECT_EQ(log.lines()[0].level, YLOG_ERROR);
    EXPECT_EQ(log.lines()[0].module, "yolt");
  }
  // Linking across, not into, a subtree is fine; so is a duplicate.
  EXPECT_EQ(makegraphLinkChild(d, root), 1);
  EXPECT_EQ(makegraphLinkChild(d, root), 1);
  // A second parent is accepted because grand has no path back to x.
  EXPECT_EQ(makegraphLinkChild(grand, x), 1);
  // The node gone is left out because its count is already zero and the test has no reference left
  // to drop.
  for (graphnode* n : {root, mid, grand, x, s, d, pick, c, holder}) graphnodeUnref(n);
}

// Every level links the next level twice: without a visited set the search would take 2^40
// steps.
TEST_F(MakegraphTest, CycleSearchOverAHeavilySharedGraphVisitsEachNodeOnce) {
  std::vector<graphnode*> levels;
  for (int i = 0; i < 40; ++i) levels.push_back(makegraphNopNode());
  // Two links per level double the paths at each step: 1 + 2 + 4 up to 2^39 visits add up to 2^40
  // - 1 for only 40 nodes.
  for (int i = 0; i + 1 < 40; ++i) {
    ASSERT_EQ(makegraphLinkChild(levels[i + 1], levels[i]), 1);
    ASSERT_EQ(makegraphLinkChild(levels[i + 1], levels[i]), 1);
  }
  graphnode* outside = makegraphNopNode();
  EXPECT_EQ(makegraphLinkChild(levels[0], outside), 1);  // a full search, nothing found
  {
    ytest::LogCapture log;
    // The last level is reachable from the first, so this link would close a loop; the capture
    // takes the refusal message, whose text is checked elsewhere.
    EXPECT_EQ(makegraphLinkChild(levels[0], levels[39]), 0);
  }
  graphnodeUnref(outside);
  for (graphnode* n : levels) graphnodeUnref(n);
}

TEST_F(MakegraphTest, CopyOfOneNodeKeepsPayloadAndFlagButNotNameOrRegistration) {
  graphnode* r = makegraphRotateNode(1, 2, 3);
  // The name goes to the node as a heap copy, and the test does not free it.
  r->name = ystrdup("spin");
  graphnodeSetUnchanged(r);
  ASSERT_EQ(globalHandleAdd("spin", r), 1);
  graphnode* copy = makegraphCopyGraph(r);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, GRAPH_ROTATE);
  EXPECT_EQ(graphnodeRefCount(copy), 1);
  EXPECT_EQ(copy->name, nullptr);
  EXPECT_FALSE(graphnodeIsRegistered(copy));
  EXPECT_TRUE(graphnodeIsUnchanged(copy));
  const rotatenode* rp = static_cast<rotatenode*>(copy->payload);
  EXPECT_NE(rp, r->payload);
  EXPECT_EQ(rp->roll, 1);
  EXPECT_EQ(rp->heading, 2);
  EXPECT_EQ(rp->pitch, 3);
  // The global name still leads to the source: copying neither moved nor replaced the binding.
  EXPECT_EQ(globalHandleFind("spin"), r);
  graphnodeUnref(r);
  graphnodeUnref(copy);
}

TEST_F(MakegraphTest, GraphCopyMakesNewChildren) {
  graphnode* nop = makegraphNopNode();
  graphnode* ts[3];
  for (int i = 0; i < 3; ++i) {
    ts[i] = makegraphTranslateNode(static_cast<float>(i), 0, 0);
    makegraphLinkChild(ts[i], nop);
    // The parent's link keeps the child alive, so ts[i] stays usable below with a count of exactly
    // 1.
    graphnodeUnref(ts[i]);
  }
  graphnode* copy = makegraphCopyGraph(nop);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, GRAPH_NOP);
  ASSERT_EQ(copy->child_count, 3);
  for (int i = 0; i < 3; ++i) {
    graphnode* c = copy->children[i];
    EXPECT_NE(c, ts[i]);
    EXPECT_EQ(c->type, GRAPH_TRANSLATE);
    // The link in the new parent is the only reference left, so the copy's child goes away with
    // the copy and nobody else has to release it.
    EXPECT_EQ(graphnodeRefCount(c), 1);
    EXPECT_EQ(static_cast<translatenode*>(c->payload)->x, static_cast<float>(i));
    // Still 1: copying took no lasting reference on the source's children.
    EXPECT_EQ(graphnodeRefCount(ts[i]), 1);
  }
  EXPECT_EQ(nop->child_count, 3);
  graphnodeUnref(nop);
  graphnodeUnref(copy);
}

TEST_F(MakegraphTest, CopiedLightChangesIndependently) {
  lightstruct* light = lightAlloc();
  light_set_defaults(light);
  graphnode* l = makegraphLightLeaf(light);
  graphnode* copy = makegraphCopyGraph(l);
  ASSERT_NE(copy, nullptr);
  lightstruct* cl = static_cast<lightleaf*>(copy->payload)->light;
  ASSERT_NE(cl, nullptr);
  EXPECT_NE(cl, light);
  // Setting the power through the copy's node must reach only the copy's light; the source keeps
  // the 1.0 that the defaults gave it.
  EXPECT_EQ(graphnodeLightSetPower(copy, 3.0f), 1);
  EXPECT_EQ(light->power, 1.0f);
  EXPECT_EQ(cl->power, 3.0f);
  // A leaf without its record copies into one without a record.
  graphnode* empty = makegraphLightLeaf(nullptr);
  graphnode* empty_copy = makegraphCopyGraph(empty);
  ASSERT_NE(empty_copy, nullptr);
  EXPECT_EQ(static_cast<lightleaf*>(empty_copy->payload)->light, nullptr);
  for (graphnode* n : {l, copy, empty, empty_copy}) graphnodeUnref(n);
}

TEST_F(MakegraphTest, HullBoundsCopyIsDeepAndLogged) {
  bvol hull;
  bvol_init(&hull);
  hull.hull.n = 2;
  hull.hull.entries = static_cast<float*>(calloc(2 * BVOL_HULL_ENTRY_FLOATS, sizeof(float)));
  // Each float holds its own index, so a misplaced or short copy shows up by value.
  for (int i = 0; i < 2 * BVOL_HULL_ENTRY_FLOATS; ++i) hull.hull.entries[i] = static_cast<float>(i);
  hull.hull.w = 3;
  hull.hull.h = 2;
  // One byte per raster cell: 3 * 2 = 6.
  hull.hull.raster = static_cast<uint8_t*>(malloc(6));
  memcpy(hull.hull.raster, "abcdef", 6);
  graphnode* b = makegraphBoundsNode(&hull, BOUNDS_VISUAL | BOUNDS_SHADOW);
  // Clearing the caller's hull before looking at the node shows that the node has its own volume.
  bvol_clear(&hull);
  // A reference into the payload of b, so it must not be read once the flush below has freed that
  // storage.
  const bvol& src = static_cast<boundsnode*>(b->payload)->vol;
  ASSERT_EQ(src.hull.n, 2u);

  ytest::LogCapture log;
  graphnode* copy = makegraphCopyNode(b);
  ASSERT_NE(copy, nullptr);
  // The message does not mean failure: the copy is made and the line is logged as well.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "Not sure how to reliably duplicate a non-SPHERE boundstype.");
  const boundsnode* cb = static_cast<boundsnode*>(copy->payload);
  EXPECT_EQ(cb->flags, BOUNDS_VISUAL | BOUNDS_SHADOW);
  EXPECT_NE(cb->vol.hull.entries, src.hull.entries);
  EXPECT_NE(cb->vol.hull.raster, src.hull.raster);
  // Two entries must hold at least 30 floats for this index to exist, so BVOL_HULL_ENTRY_FLOATS
  // has to be 15 or more.
  EXPECT_EQ(cb->vol.hull.entries[29], 29.0f);
  EXPECT_EQ(memcmp(cb->vol.hull.raster, "abcdef", 6), 0);
  graphnodeUnref(b);
  graphnodeDestroyPending();  // the source's storage goes first
  // Read after the source's storage is gone, so the value can only come from memory that the copy
  // owns.
  EXPECT_EQ(cb->vol.hull.entries[0], 0.0f);
  graphnodeUnref(copy);

  // The allocator's empty hull counts as not a sphere too.
  log.clear();
  graphnode* empty = makegraphBoundsNode(nullptr, BOUNDS_VISUAL);
  graphnode* empty_copy = makegraphCopyNode(empty);
  EXPECT_NE(empty_copy, nullptr);
  EXPECT_EQ(log.count("non-SPHERE"), 1);
  graphnodeUnref(empty);
  graphnodeUnref(empty_copy);
}

// When the top node itself cannot be copied, the whole call returns null and logs one line naming
// its type.
TEST_F(MakegraphTest, UnsupportedTypesCopyToNone) {
  YPickShape shape{PICKSHAPE_SPHERE, 1};
  graphnode* sources[] = {makegraphFogLeaf(nullptr), makegraphPickLeaf(&shape, nullptr, 0),
                          makegraphGeneratorLeaf(nullptr, nullptr), makegraphPhysicsNode(),
                          makegraphResourceNode()};
  for (graphnode* s : sources) {
    SCOPED_TRACE(s->type);
    ytest::LogCapture log;
    EXPECT_EQ(makegraphCopyGraph(s), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].message, "Currently unimplemented type (" + std::to_string(s->type) +
                                          ") for a node copy source.");
  }
  // A null source also gives null; the capture has ended by now, so nothing is asserted about
  // logging.
  EXPECT_EQ(makegraphCopyGraph(nullptr), nullptr);
  for (graphnode* s : sources) graphnodeUnref(s);
}

TEST_F(MakegraphTest, GraphCopySkipsChildrenThatCannotBeCopied) {
  graphnode* nop = makegraphNopNode();
  graphnode* t1 = makegraphTranslateNode(1, 0, 0);
  graphnode* res = makegraphResourceNode();
  graphnode* inner = makegraphTranslateNode(9, 0, 0);
  graphnode* t2 = makegraphTranslateNode(2, 0, 0);
  // The child inner could be copied by itself, but it hangs under the resource node and is dropped
  // with it instead of moving up to the copied parent.
  makegraphLinkChild(inner, res);
  for (graphnode* c : {t1, res, t2}) makegraphLinkChild(c, nop);
  ytest::LogCapture log;
  graphnode* copy = makegraphCopyGraph(nop);
  ASSERT_NE(copy, nullptr);
  // The copies of t1 and t2 end up side by side, with no empty place for the skipped child.
  ASSERT_EQ(copy->child_count, 2);
  EXPECT_EQ(static_cast<translatenode*>(copy->children[0]->payload)->x, 1);
  EXPECT_EQ(static_cast<translatenode*>(copy->children[1]->payload)->x, 2);
  EXPECT_EQ(log.count("Currently unimplemented type (21)"), 1);

  // Sharing is not preserved: a child standing twice is copied twice.
  graphnode* twice = makegraphNopNode();
  makegraphLinkChild(t1, twice);
  makegraphLinkChild(t1, twice);
  graphnode* twice_copy = makegraphCopyGraph(twice);
  ASSERT_EQ(twice_copy->child_count, 2);
  EXPECT_NE(twice_copy->children[0], twice_copy->children[1]);
  // Copied children are not listed, as they are held only by their new parents.
  for (graphnode* n : {nop, t1, res, inner, t2, copy, twice, twice_copy}) graphnodeUnref(n);
}

TEST_F(MakegraphTest, GeomsetInitAndFreeOfAnEmptySet) {
  geomset s;
  // The set starts with junk values, so the checks show that init writes the fields and does not
  // rely on zeroed memory.
  s.count = 5;
  s.kind = 3;
  makegraphGeomsetInit(&s);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.geoms, nullptr);
  EXPECT_EQ(s.kind, GEOMSET_EMPTY);
  EXPECT_EQ(s.space, nullptr);
  ytest::LogCapture log;
  // The set lives on the stack, so the call may release only what the set holds, not the set
  // itself; for an empty one that is nothing, and no line is logged.
  makegraphGeomsetFree(&s);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
