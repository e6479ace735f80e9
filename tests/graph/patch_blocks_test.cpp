// Patch, patch-material and patch-group blocks read directly from written files: members and
// their flags, slot members placed by the material row (and dropped where the row has no
// slot), colour members, cut blocks, lying and repeated patch counts, with every texture
// reference and patch released at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "graphfile_support.h"
#include "patch.h"
#include "patchgroup.h"
#include "readwrite_graph.h"
#include "yfile.h"
#include "ytest_support.h"

namespace {

namespace gw = graphwriter;
using gw::LeBytes;

constexpr uint32_t kSentinel = graphfiletest::BlockFileTest::kSentinel;

// Nine points of three floats, counted up without a break, so point i's j-th value is base + 3 i +
// j. With base 100 the last one, point 8 and j 2, is 126.
std::array<float, 27> ramp(float base) {
  std::array<float, 27> v{};
  for (int i = 0; i < 27; ++i) v[static_cast<size_t>(i)] = base + static_cast<float>(i);
  return v;
}

// 9 points of k floats: point i's j-th float is base + 10 i + j.
std::vector<float> per_point(float base, int k) {
  std::vector<float> v;
  // Steps of 10 between points make a wrong stride visible in the number itself: with base 1, the
  // value 31 can only be point 3's first float.
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < k; ++j) v.push_back(base + 10.f * i + static_cast<float>(j));
  return v;
}

using PatchBlocks = graphfiletest::BlockFileTest;

// Each row builds a patch from a few members and checks both what they changed and what kept its
// reset value. patch_read returns 0 for all rows, even the cut one, so the stored values are what
// tells the rows apart.
TEST_F(PatchBlocks, PatchMembers) {
  using Check = std::function<void(const patchstruct&)>;
  struct Row {
    const char* what;
    std::vector<LeBytes> members;
    Check check;
    bool sentinel = true;  // the block is whole: the word after it is next
  };
  // The values run from 1 to 27, so none equals the reset colour 255 and a colour that was not
  // read stands out.
  const std::array<uint8_t, 27> bytes = [] {
    std::array<uint8_t, 27> b{};
    for (int i = 0; i < 27; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    return b;
  }();
  // Members act in file order and the last one wins: PFLO then PFNL ends with no flags, the
  // reverse order ends with PATCH_LOD. PATCH_LOD is also set when neither is present, which is why
  // the PFTW row expects both flags.
  const Row rows[] = {
      {"PFXY: positions at stride 13, the rest reset", {gw::pfxy(ramp(100))},
       [](const patchstruct& p) {
         EXPECT_EQ(p.cv[0][0], 100);
         EXPECT_EQ(p.cv[8][2], 126);
         // The file gives three floats per point but a point takes 13 in memory, so index 3
         // onwards must keep its reset value.
         EXPECT_EQ(p.cv[8][3], 0);
         EXPECT_EQ(p.rgb[4][1], 255);
         EXPECT_EQ(p.flags, PATCH_LOD);
         EXPECT_EQ(p.set.kind, 0);
         EXPECT_EQ(p.data, nullptr);
       }},
      {"PFLO then PFNL", {gw::pflo(), gw::pfnl()}, [](const patchstruct& p) { EXPECT_EQ(p.flags, 0); }},
      {"PFNL then PFLO", {gw::pfnl(), gw::pflo()}, [](const patchstruct& p) { EXPECT_EQ(p.flags, PATCH_LOD); }},
      {"PFTW", {gw::pftw()}, [](const patchstruct& p) { EXPECT_EQ(p.flags, PATCH_LOD | PATCH_TWO_SIDED); }},
      {"PFCN", {gw::pfcn(ramp(1))},
       [](const patchstruct& p) {
         // Masked, because PATCH_LOD is set by default next to the normals flag.
         EXPECT_EQ(p.flags & PATCH_NORMALS, PATCH_NORMALS);
         EXPECT_EQ(p.cnorm[8][2], 27);
         // The normals go to their own array; the control points must not be touched by them.
         EXPECT_EQ(p.cv[0][0], 0);
       }},
      {"PFVC", {gw::pfvc(bytes)}, [](const patchstruct& p) { EXPECT_EQ(p.rgb[8][2], 27); }},
      {"PFDI, PFSP and junk carry nothing", {gw::pfdi(), gw::pfsp(), gw::word(77), gw::pfxy(ramp(5))},
       [](const patchstruct& p) { EXPECT_EQ(p.cv[1][0], 8); }},
      {"cut inside PFXY keeps what was read", {gw::pfvc(bytes), gw::pfxy(ramp(5)).prefix(40)},
       [](const patchstruct& p) {
         // The colours came before the cut and stay. Of the positions, 36 bytes were there after
         // the tag, yet point 0 is still 0, so a cut member is not stored in part.
         EXPECT_EQ(p.rgb[0][0], 1);
         EXPECT_EQ(p.cv[0][0], 0);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LeBytes block;
    for (const LeBytes& m : row.members) block.append(m);
    // Whole blocks get their closing tag from the writer and then the sentinel. The cut row is
    // written bare, so the file ends inside the member and no next word can be checked.
    if (row.sentinel) block = gw::patch({block}).u32(kSentinel);
    // No patch_init comes before patch_read, so the reset values the rows expect come from the
    // reader itself. patch_material_read further down is different and needs the patch initialised
    // by its caller.
    patchstruct p;
    PHYSFS_File* f = file_of(block);
    EXPECT_EQ(patch_read(f, &p), 0);
    if (row.sentinel) {
      EXPECT_EQ(next_word(f), kSentinel);
    }
    fileClose(f);
    // The check has to run before patch_release, which gives up what the patch holds.
    row.check(p);
    patch_release(&p);
  }
}

TEST_F(PatchBlocks, PatchMaterial) {
  using Check = std::function<void(const patchstruct&)>;
  struct Row {
    const char* what;
    LeBytes block;  // the patch's members
    Check check;
  };
  // The material kind decides where a slot member lands. PMD1 goes to 6-7 with kind 0, to 8-9 with
  // kind 2 and to 11-12 with kind 5, so the kind has to be read before the slot members.
  const Row rows[] = {
      {"2tex: PMD2 at 8-9",
       gw::pfmt(gw::material(1, {"a", "b"}), {gw::pm_slot("PMD2", per_point(1, 2))}),
       [](const patchstruct& p) {
         EXPECT_EQ(p.set.kind, 1);
         EXPECT_EQ(p.cv[0][8], 1);
         // Point 8, second float: 1 + 10 x 8 + 1 = 82.
         EXPECT_EQ(p.cv[8][9], 82);
         EXPECT_STREQ(texref_name(&p.set.textures[1]), "b");
       }},
      {"tex+spec: PMD1 at 8-9, PMR1 at 6-7",
       gw::pfmt(gw::material(2, {"a", "b"}),
                {gw::pm_slot("PMD1", per_point(1, 2)), gw::pm_slot("PMR1", per_point(500, 2))}),
       [](const patchstruct& p) {
         EXPECT_EQ(p.cv[3][8], 31);
         EXPECT_EQ(p.cv[3][6], 530);
         EXPECT_EQ(p.cv[3][7], 531);
       }},
      {"tex+norm: PMNC 6-8, PMNM 9-10, PMD1 11-12",
       gw::pfmt(gw::material(5, {"a", "b", "c"}),
                {gw::pm_slot("PMNC", per_point(100, 3)), gw::pm_slot("PMNM", per_point(200, 2)),
                 gw::pm_slot("PMD1", per_point(300, 2))}),
       [](const patchstruct& p) {
         EXPECT_EQ(p.cv[2][6], 120);
         EXPECT_EQ(p.cv[2][8], 122);
         EXPECT_EQ(p.cv[2][9], 220);
         // PMD1 was written with base 300, so point 2's second float is 300 + 20 + 1 = 321, placed
         // after the three PMNC and two PMNM floats.
         EXPECT_EQ(p.cv[2][12], 321);
       }},
      {"PMR1 on tex is dropped, PMD1 after it lands",
       gw::pfmt(gw::material(0, {"a"}), {gw::pm_slot("PMR1", per_point(900, 2)), gw::pm_slot("PMD1", per_point(1, 2))}),
       [](const patchstruct& p) {
         // Columns 6 and 7 are left out because PMD1 fills them. All others must still be 0, so
         // the PMR1 values did not land anywhere else.
         for (int i = 0; i < 9; ++i)
           for (int k = 0; k < 13; ++k) {
             if (k != 6 && k != 7) {
               EXPECT_EQ(p.cv[i][k], 0) << i << " " << k;
             }
           }
         // PMR1 would have put 900 + 80 + 1 = 981 here; 82 is PMD1's value, which also shows that
         // the dropped member's floats were read past.
         EXPECT_EQ(p.cv[8][7], 82);
       }},
      {"kind 30: every slot member dropped",
       gw::pfmt(LeBytes().tag("MATR").tag("MANU").byte(30).tag("MATE"),
                {gw::pm_slot("PMD1", per_point(1, 2)), gw::pm_slot("PMNC", per_point(1, 3)),
                 gw::pm_slot("PMNM", per_point(1, 2))}),
       [](const patchstruct& p) {
         EXPECT_EQ(p.set.kind, 30);
         // All 9 x 13 floats stay at 0: without a row in the table there is no slot to place a
         // member in, though the kind itself is kept.
         for (int i = 0; i < 9; ++i)
           for (int k = 0; k < 13; ++k) EXPECT_EQ(p.cv[i][k], 0);
       }},
      {"PMV0 changes point 0 only", gw::pfmt(gw::material(0, {"a"}), {gw::pmv0(1, 2, 3)}),
       [](const patchstruct& p) {
         EXPECT_EQ(p.rgb[0][2], 3);
         EXPECT_EQ(p.rgb[1][0], 255);
       }},
      {"PMV1 sets all nine", gw::pfmt(gw::material(0, {"a"}), {gw::pmv1({}), gw::pmv0(9, 9, 9)}),
       [](const patchstruct& p) {
         // PMV1 sets the nine colours to 0 and PMV0 then overwrites point 0. Point 8 shows PMV1's
         // 0 instead of the reset 255.
         EXPECT_EQ(p.rgb[0][0], 9);
         EXPECT_EQ(p.rgb[8][2], 0);
       }},
      {"PMCO missing: the patch goes on",
       LeBytes().tag("PFMT").tag("PMCX").append(gw::pfxy(ramp(1))),
       [](const patchstruct& p) { EXPECT_EQ(p.cv[0][0], 1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    patchstruct p;
    PHYSFS_File* f = file_of(gw::patch({row.block}).u32(kSentinel));
    EXPECT_EQ(patch_read(f, &p), 0);
    // Dropped members and a sub-block that did not open must still leave the stream on the patch's
    // own members, or the sentinel would not be the next word.
    EXPECT_EQ(next_word(f), kSentinel);
    fileClose(f);
    row.check(p);
    patch_release(&p);
  }
  // The sub-block itself: 0 only when opened and closed; a cut keeps what was stored.
  struct Sub {
    const char* what;
    LeBytes block;
    int32_t result;
  };
  const Sub subs[] = {
      {"whole", LeBytes().tag("PMCO").append(gw::material(0, {"a"})).append(gw::pmv0(1, 2, 3)).tag("PMTE"), 0},
      {"no PMCO", LeBytes().tag("PMCX").tag("PMTE"), -1},
      {"cut before PMTE", LeBytes().tag("PMCO").append(gw::material(0, {"a"})).append(gw::pmv0(1, 2, 3)), -1},
  };
  for (const Sub& s : subs) {
    SCOPED_TRACE(s.what);
    patchstruct p;
    // Called on its own, the sub-block reader works on a patch that already has its defaults and
    // slots, so they are set up here; the patch_release below needs them too.
    patch_init(&p);
    PHYSFS_File* f = file_of(s.block);
    EXPECT_EQ(patch_material_read(f, &p), s.result);
    fileClose(f);
    // The row without PMCO stored nothing and is not looked at. The cut row returns -1 but keeps
    // the colour and the name, so its patch has to be released like a whole one.
    if (s.result == 0 || std::string(s.what) == "cut before PMTE") {
      EXPECT_EQ(p.rgb[0][1], 2);
      EXPECT_STREQ(texref_name(&p.set.textures[0]), "a");
    }
    patch_release(&p);
  }
}

// Reads groups with honest, repeated and lying counts. The group's arrays are checked only after a
// result of 0, because a failed read has already freed the group.
TEST_F(PatchBlocks, PatchGroups) {
  const LeBytes one = gw::patch({gw::pfxy(ramp(1)), gw::pfmt(gw::material(0, {"t"}), {gw::pmv0(1, 2, 3)})});
  const LeBytes two = gw::patch({gw::pfxy(ramp(50)), gw::pftw()});
  struct Row {
    const char* what;
    LeBytes block;
    int32_t result;
    int32_t count;
  };
  // A second PGNP replaces the first list: two patches, then one, leaves one. The cut row keeps
  // all of patch 1 and ends 24 bytes into patch 2, since the closing tag of the one-patch group
  // makes up 4 bytes of the size used there.
  const Row rows[] = {
      {"empty", gw::patch_group({}), 0, 0},
      {"two patches", gw::patch_group({one, two}), 0, 2},
      {"PGNP twice", LeBytes().tag("PGNP").s32(2).append(one).append(two).tag("PGNP").s32(1).append(two).tag("PGTE"), 0, 1},
      {"cut inside patch 2", gw::patch_group({one, two}).prefix(gw::patch_group({one}).size() + 20), -1, 0},
      {"count -1", gw::patch_group({one}, -1), -1, 0},
      {"count 0x7FFFFFFF", gw::patch_group({one}, 0x7FFFFFFF), -1, 0},
      {"count past the file", gw::patch_group({one}, 1000), -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new group for each row, because patchgroup_read consumes the one it is given when it
    // fails.
    patchgroup* g = patchgroup_alloc();
    PHYSFS_File* f = file_of(row.block);
    const int32_t r = patchgroup_read(f, g);
    fileClose(f);
    EXPECT_EQ(r, row.result);
    if (r != 0) continue;  // the group freed itself
    ASSERT_EQ(g->count, row.count);
    // An empty group is valid and has null arrays, so code that walks a group must go by the
    // count.
    EXPECT_EQ(g->patches == nullptr, row.count == 0);
    EXPECT_EQ(g->flags == nullptr, row.count == 0);
    EXPECT_EQ(g->shared_points, nullptr);
    for (int32_t i = 0; i < g->count; ++i) EXPECT_EQ(g->flags[i], 0);
    if (row.count == 2) {
      // The two patches differ in their first position, 1 and 50, which shows their order as well
      // as their contents.
      EXPECT_EQ(g->patches[0].cv[0][0], 1);
      EXPECT_EQ(g->patches[0].rgb[0][1], 2);
      EXPECT_EQ(g->patches[1].cv[0][0], 50);
      EXPECT_EQ(g->patches[1].flags, PATCH_LOD | PATCH_TWO_SIDED);
    }
    if (row.count == 1) {
      // With one patch left the position is 50, from the second PGNP. The name "t" of the replaced
      // patch must be gone by TearDown, which allows just the core texture entries.
      EXPECT_EQ(g->patches[0].cv[0][0], 50);
    }
    patchgroup_free(g);
  }
}

}  // namespace
