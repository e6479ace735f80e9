// The material table in its three capability variants, its derived masks, the row helper
// and material sets' texture references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "gl_init.h"
#include "yhashcache.h"
#include "ylog.h"
#include "ymaterial.h"
#include "ytest_support.h"
#include "ytexture.h"

namespace {

// What an absent entry compares as depends on the field: b() turns it into 255 for slots, pass
// colours and coordinates, texture numbers stay -1, and the env checks turn it into 0.
constexpr int X = -1;  // "-" in the tables

// A pass as the tables list it: blend, colour, unit 0 texture/coords/env, unit 1
// texture/coords/env, alpha test.
struct Pass {
  // Filled by position, so the field order must match the initialisers. {1, 3, 0, 6, 1, X, X, X,
  // 0} reads as blend 1, colour at float 3, texture 0 on unit 0 with coordinates at float 6 and
  // env 1, unit 1 idle, no alpha test.
  int blend, color, t0, c0, e0, t1, c1, e1, alpha;
};

struct Row {
  std::string name;
  // From color to normalmap the values are the index of the attribute's first float in a vertex,
  // and floats is the vertex size. In tex, colour takes floats 3 to 5 and coord1 takes 6 and 7,
  // which makes 8.
  int textures, lit, color, coord1, coord2, reflect, bump1, bump2, lightvec, normalmap, floats;
  // Both are pass indices, not flags: 0 means the first pass and X means there is no such pass.
  int late, blended;
  std::vector<Pass> passes;
};

// Typed from the material tables: the rows with both capabilities.
std::vector<Row> both_capabilities() {
  // A row's position is its material number, from 0 for tex to 20 for multiply2. expected() and
  // the tests use these numbers, so inserting a row in the middle shifts their indices too.
  return {
      {"tex", 1, 1, 3, 6, X, X, X, X, X, X, 8, X, X, {{1, 3, 0, 6, 1, X, X, X, 0}}},
      {"2tex", 2, 1, 3, 6, 8, X, X, X, X, X, 10, X, X,
       {{1, 3, 1, 6, 4, X, X, X, 0}, {6, 3, 1, 8, 4, X, X, X, 0}}},
      {"tex+spec", 2, 1, 3, 8, X, 6, X, X, X, X, 10, X, X, {{1, 3, 0, 8, 1, 1, 6, 6, 0}}},
      {"2tex+spec", 3, 1, 3, 8, 10, 6, X, X, X, X, 12, X, X,
       {{1, 3, 0, 8, 1, X, X, X, 0}, {11, 3, 1, 10, 4, 2, 6, 6, 0}}},
      {"tex+bump", 2, 1, 3, 10, X, X, 6, 8, X, X, 12, 1, X,
       {{1, 3, 0, 10, 1, X, X, X, 0}, {12, X, 1, 6, 4, X, X, X, 0}, {13, X, 1, 8, 4, X, X, X, 0}}},
      {"tex+norm", 3, 1, 3, 11, X, X, X, X, 6, 9, 13, 1, X,
       {{1, 6, 0, 9, 2, X, X, X, 0}, {7, 3, 1, 11, 1, 2, 9, 1, 0}}},
      {"alphatex", 1, 1, 3, 6, X, X, X, X, X, X, 8, X, 0, {{11, 3, 0, 6, 1, X, X, X, 0}}},
      {"alphatex+spec", 2, 1, 3, 8, X, 6, X, X, X, X, 10, X, 0,
       {{11, 3, 0, 8, 1, X, X, X, 0}, {3, X, 1, 6, 4, X, X, X, 0}}},
      {"holetex", 1, 1, 3, 6, X, X, X, X, X, X, 8, X, X, {{1, 3, 0, 6, 1, X, X, X, 1}}},
      {"mirror", 1, 0, X, X, X, 3, X, X, X, X, 5, 0, X, {{1, X, 0, 3, 5, X, X, X, 0}}},
      {"spec", 1, 0, X, X, X, 3, X, X, X, X, 5, 0, 0, {{3, X, 0, 3, 5, X, X, X, 0}}},
      {"flat", 1, 0, X, 3, X, X, X, X, X, X, 5, X, X, {{1, X, 0, 3, 5, X, X, X, 0}}},
      {"unlit", 1, 0, 3, 6, X, X, X, X, X, X, 8, X, X, {{1, 3, 0, 6, 1, X, X, X, 0}}},
      {"tex+alphaemit", 2, 1, 3, 6, 8, X, X, X, X, X, 10, X, X, {{1, 3, 0, 6, 1, 1, 8, 5, 0}}},
      {"emit", 1, 0, 5, 3, X, X, X, X, X, X, 8, 0, X, {{1, 5, 0, 3, 1, X, X, X, 0}}},
      {"alphaemit", 1, 0, X, 3, X, X, X, X, X, X, 5, X, 0, {{11, X, 0, 3, 4, X, X, X, 0}}},
      {"holeemit", 1, 0, X, 3, X, X, X, X, X, X, 5, X, X, {{1, X, 0, 3, 4, X, X, X, 1}}},
      {"unlitalphatex", 1, 0, 3, 6, X, X, X, X, X, X, 8, X, 0, {{11, 3, 0, 6, 1, X, X, X, 0}}},
      {"unlitholetex", 1, 0, 3, 6, X, X, X, X, X, X, 8, X, X, {{1, 3, 0, 6, 1, X, X, X, 1}}},
      {"additive", 1, 0, 3, 6, X, X, X, X, X, X, 8, X, 0, {{3, 3, 0, 6, 1, X, X, X, 0}}},
      {"multiply2", 1, 0, 3, 6, X, X, X, X, X, X, 8, X, 0, {{7, 3, 0, 6, 1, X, X, X, 0}}},
  };
}

std::vector<Row> expected(bool multitexture, bool texenvadd) {
  // A missing capability changes how textures are spread over passes, not the vertex layout, so
  // passes and first_late are all that is patched. Row 5 is not patched here: without multitexture
  // the test treats it as undefined.
  std::vector<Row> rows = both_capabilities();
  // Rows 2 and 3 put the reflection texture on unit 1 of their last pass, which takes both
  // capabilities. If either is missing, that texture gets an extra pass, and first_late names it:
  // pass 1 in row 2, pass 2 in row 3.
  if (!(multitexture && texenvadd)) {
    rows[2].passes = {{1, 3, 0, 8, 1, X, X, X, 0}, {3, X, 1, 6, 4, X, X, X, 0}};
    rows[2].late = 1;
    rows[3].passes = {{1, 3, 0, 8, 1, X, X, X, 0}, {11, 3, 1, 10, 1, X, X, X, 0},
                      {3, X, 2, 6, 4, X, X, X, 0}};
    rows[3].late = 2;
  }
  // Row 13 depends on multitexture alone. With (1, 0) it keeps its single two-unit pass; without
  // multitexture its texture 1 moves to a second pass.
  if (!multitexture) {
    rows[13].passes = {{1, 3, 0, 6, 1, X, X, X, 0}, {11, X, 1, 8, 4, X, X, X, 0}};
    rows[13].late = 1;
  }
  return rows;
}

int b(int v) { return v < 0 ? 255 : v; }

// An undefined row still counts the first three floats of a vertex: floats is 3 and vertex_mask is
// 7, bits 0 to 2. The name is a parameter because row 5 keeps its own when it is switched off.
void expect_undefined(const YMaterial& m, const char* name) {
  EXPECT_EQ(m.pass_count, 255);
  EXPECT_EQ(m.texture_count, 255);
  EXPECT_EQ(m.floats, 3);
  for (uint8_t slot : {m.color_slot, m.coord1_slot, m.coord2_slot, m.reflect_slot, m.bump1_slot,
                       m.bump2_slot, m.lightvec_slot, m.normalmap_slot})
    EXPECT_EQ(slot, 255);
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(m.blend[p], 0);
    EXPECT_EQ(m.pass_color[p], 255);
    EXPECT_EQ(m.unit0_coords[p], 255);
    EXPECT_EQ(m.unit0_texture[p], -1);
    EXPECT_EQ(m.unit0_env[p], 0);
    EXPECT_EQ(m.unit1_coords[p], 255);
    EXPECT_EQ(m.unit1_texture[p], -1);
    EXPECT_EQ(m.unit1_env[p], 0);
    EXPECT_EQ(m.alpha_test[p], 0);
  }
  EXPECT_EQ(m.lit, 0);
  EXPECT_EQ(m.first_blended, 255);
  EXPECT_EQ(m.first_late, 255);
  EXPECT_EQ(m.vertex_mask, 7);
  EXPECT_EQ(m.color_mask | m.coord1_mask | m.coord2_mask | m.reflect_mask | m.bump2_mask |
                m.lightvec_mask,
            0);
  EXPECT_EQ(m.attribute_flags, 0);
  EXPECT_STREQ(m.name, name);
}

class Variants : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Variants, EveryFieldOfEveryRow) {
  const auto [multi, add] = GetParam();
  material_build(multi, add);
  const std::vector<Row> rows = expected(multi, add);
  const YMaterial* table = material_table();
  for (int r = 0; r < 25; ++r) {
    SCOPED_TRACE(r);
    const YMaterial& m = table[r];
    // Rows 21 to 24 hold no material in the tested variants, and row 5 loses its definition
    // without multitexture. Such rows stay in the table with a name and description, but
    // material_row() answers null for them.
    if (r >= 21 || (r == 5 && !multi)) {
      expect_undefined(m, r == 5 ? "tex+norm" : "undefined");
      EXPECT_STREQ(m.description,
                   r == 5 ? "opaque 1-texture coloured surface + normmap" : "undefined");
      EXPECT_EQ(material_row(r), nullptr);
      continue;
    }
    const Row& e = rows[static_cast<size_t>(r)];
    EXPECT_EQ(material_row(r), &m);
    EXPECT_EQ(m.name, e.name);
    EXPECT_EQ(m.pass_count, e.passes.size());
    EXPECT_EQ(m.texture_count, e.textures);
    EXPECT_EQ(m.lit, e.lit);
    EXPECT_EQ(m.color_slot, b(e.color));
    EXPECT_EQ(m.coord1_slot, b(e.coord1));
    EXPECT_EQ(m.coord2_slot, b(e.coord2));
    EXPECT_EQ(m.reflect_slot, b(e.reflect));
    EXPECT_EQ(m.bump1_slot, b(e.bump1));
    EXPECT_EQ(m.bump2_slot, b(e.bump2));
    EXPECT_EQ(m.lightvec_slot, b(e.lightvec));
    EXPECT_EQ(m.normalmap_slot, b(e.normalmap));
    EXPECT_EQ(m.floats, e.floats);
    EXPECT_EQ(m.first_late, b(e.late));
    EXPECT_EQ(m.first_blended, b(e.blended));
    // Checks the full five entries, so values left in a pass beyond pass_count, for example by an
    // earlier build that used more passes, are caught.
    for (int p = 0; p < 5; ++p) {
      SCOPED_TRACE(p);
      const Pass u = {0, X, X, X, 0, X, X, 0, 0};
      const Pass& ep = p < static_cast<int>(e.passes.size()) ? e.passes[static_cast<size_t>(p)] : u;
      EXPECT_EQ(m.blend[p], ep.blend);
      EXPECT_EQ(m.pass_color[p], b(ep.color));
      EXPECT_EQ(m.unit0_texture[p], ep.t0);
      EXPECT_EQ(m.unit0_coords[p], b(ep.c0));
      EXPECT_EQ(m.unit0_env[p], ep.e0 < 0 ? 0 : ep.e0);
      EXPECT_EQ(m.unit1_texture[p], ep.t1);
      EXPECT_EQ(m.unit1_coords[p], b(ep.c1));
      EXPECT_EQ(m.unit1_env[p], ep.e1 < 0 ? 0 : ep.e1);
      EXPECT_EQ(m.alpha_test[p], ep.alpha);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Capabilities, Variants,
                         ::testing::Values(std::make_tuple(1, 1), std::make_tuple(1, 0),
                                           std::make_tuple(0, 1), std::make_tuple(0, 0)));

TEST(Materials, DerivedMasksAndFlags) {
  material_build(1, 1);
  const YMaterial* t = material_table();
  struct Check {
    // Masks have one bit per float. In row 0 coord1 covers floats 6 and 7, giving 0xc0, colour
    // covers 3 to 5, giving 0x38, and 8 floats give 0xff. The flags combine 0x01 for colour, 0x02
    // for coord1, 0x04 for reflect, 0x08 for bump, 0x10 for lit and 0x20 for the normal map.
    int row, mask, floats, color, coord1, coord2, reflect, bump2, lightvec, flags;
  } checks[] = {
      {0, 0xff, 8, 0x38, 0xc0, 0, 0, 0, 0, 0x13},
      {1, 0x3ff, 10, 0x38, 0xc0, 0x300, 0, 0, 0, 0x13},
      {2, 0x3ff, 10, 0x38, 0x300, 0, 0xc0, 0, 0, 0x17},
      {4, 0xfff, 12, 0x38, 0xc00, 0, 0, 0x300, 0, 0x1b},
      {5, 0x1fff, 13, 0x38, 0x1800, 0, 0, 0, 0x1c0, 0x33},
      {9, 0x1f, 5, 0, 0, 0, 0x18, 0, 0, 0x04},
      {11, 0x1f, 5, 0, 0x18, 0, 0, 0, 0, 0x02},
      {14, 0xff, 8, 0xe0, 0x18, 0, 0, 0, 0, 0x03},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.row);
    const YMaterial& m = t[c.row];
    EXPECT_EQ(m.vertex_mask, c.mask);
    EXPECT_EQ(m.floats, c.floats);
    EXPECT_EQ(m.color_mask, c.color);
    EXPECT_EQ(m.coord1_mask, c.coord1);
    EXPECT_EQ(m.coord2_mask, c.coord2);
    EXPECT_EQ(m.reflect_mask, c.reflect);
    EXPECT_EQ(m.bump2_mask, c.bump2);
    EXPECT_EQ(m.lightvec_mask, c.lightvec);
    EXPECT_EQ(m.attribute_flags, c.flags);
    EXPECT_EQ(material_vertex_mask(c.row), c.mask);
    EXPECT_EQ(material_attribute_flags(c.row), c.flags);
  }
  // Row bytes by number.
  EXPECT_EQ(material_row_byte(&t[5], 0), 2);
  // Numbers 0 to 2 are pass count, texture count and vertex size; 3 to 10 are the slots in the
  // order of the Row fields, color to normalmap.
  EXPECT_EQ(material_row_byte(&t[5], 1), 3);
  EXPECT_EQ(material_row_byte(&t[5], 2), 13);
  EXPECT_EQ(material_row_byte(&t[5], 3), 3);
  EXPECT_EQ(material_row_byte(&t[5], 4), 11);
  EXPECT_EQ(material_row_byte(&t[5], 9), 6);
  EXPECT_EQ(material_row_byte(&t[5], 10), 9);
  EXPECT_EQ(material_row_byte(&t[4], 7), 6);
  EXPECT_EQ(material_row_byte(&t[4], 8), 8);
  EXPECT_EQ(material_row_byte(&t[2], 6), 6);
  EXPECT_EQ(material_row_byte(&t[1], 5), 8);
  // 11 is one past the last number. It and a null row give 255, which also marks an absent slot,
  // so the result alone does not tell these cases apart.
  EXPECT_EQ(material_row_byte(&t[5], 11), 255);
  EXPECT_EQ(material_row_byte(nullptr, 0), 255);
}

TEST(Materials, RowHelperRefusesWhatIsNotInTheTable) {
  struct Case {
    int kind, multi, add;
    bool row;
    // A slot is valid from 0 up to one below the row's texture count: row 3 has three textures, so
    // 2 passes and 3 fails. An undefined row has a texture count of 255 yet must refuse slot 0, so
    // comparing with the count is not enough.
    std::vector<int> valid, refused;
  } cases[] = {
      {0, 1, 1, true, {0}, {1, -1, 20}},
      {0, 0, 0, true, {0}, {1}},
      {3, 1, 1, true, {0, 1, 2}, {3, 20}},
      {5, 0, 0, false, {}, {0, 1, 2}},
      {5, 1, 0, true, {0, 1, 2}, {3}},
      {21, 1, 1, false, {}, {0}},
      {24, 0, 0, false, {}, {0}},
      {25, 1, 1, false, {}, {0}},
      {255, 1, 1, false, {}, {0}},
      {-1, 1, 1, false, {}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.multi << c.add);
    material_build(c.multi, c.add);
    EXPECT_EQ(material_row(c.kind) != nullptr, c.row);
    for (int s : c.valid) EXPECT_EQ(material_slot_valid(c.kind, s), 1) << s;
    for (int s : c.refused) EXPECT_EQ(material_slot_valid(c.kind, s), 0) << s;
    if (c.kind < 0 || c.kind >= 25) {
      EXPECT_EQ(material_vertex_mask(c.kind), 7);
      EXPECT_EQ(material_attribute_flags(c.kind), 0);
    }
  }
}

TEST(Materials, ForEachNameVisitsAllRows) {
  for (int multi : {1, 0}) {
    material_build(multi, 1);
    std::vector<std::pair<std::string, int>> seen;
    material_foreach_name(
        [](const char* name, int32_t row, void* data) {
          static_cast<std::vector<std::pair<std::string, int>>*>(data)->push_back({name, row});
        },
        &seen);
    ASSERT_EQ(seen.size(), 25u);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(seen[r].second, r);
    EXPECT_EQ(seen[0].first, "tex");
    EXPECT_EQ(seen[5].first, "tex+norm");
    EXPECT_EQ(seen[20].first, "multiply2");
    for (int r = 21; r < 25; ++r) EXPECT_EQ(seen[r].first, "undefined");
  }
}

TEST(Materials, InitLogsAndUsesTheProbedCapabilities) {
  ytest::LogCapture log;
  // gl_caps is global, so it is reset before the one capability is set and again at the end.
  // Otherwise the result would depend on other tests in the process, or affect them.
  gl_caps = GLCaps();
  gl_caps.multitexture = 1;
  material_init();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].module, "yolt");
  EXPECT_EQ(log.lines()[0].level, YLOG_VERBOSE);
  EXPECT_EQ(log.lines()[0].message, "MATERIALS INIT");
  EXPECT_EQ(material_row(2)->pass_count, 2);   // no texture-env add
  EXPECT_EQ(material_row(13)->pass_count, 1);  // multitexturing
  gl_caps = GLCaps();
}

TEST(MaterialSets, ReferenceCounts) {
  texture_init(8000000);
  YHashCacheEntry* grey = texture_grey_entry();
  const int32_t base = grey->refcount;
  YMaterialSet a;
  materialset_init(&a);
  EXPECT_EQ(a.kind, 0);
  // Each of the set's 20 texture references starts on the grey entry and counts once. Naming
  // reference 3 moves it to a.sgi, leaving 19 on grey and 1 on the new entry.
  EXPECT_EQ(grey->refcount, base + 20);
  texref_set_name(&a.textures[3], "a.sgi");
  a.kind = 7;
  EXPECT_EQ(grey->refcount, base + 19);
  YHashCacheEntry* tex_a = a.textures[3].entry;
  EXPECT_EQ(tex_a->refcount, 1);

  YMaterialSet copy = {};
  // The copy takes references of its own: 19 more on grey make 38, and a.sgi goes from 1 to 2.
  // Releasing the copy then leaves those of a in place.
  materialset_copy(&copy, &a);
  EXPECT_EQ(copy.kind, 7);
  EXPECT_EQ(grey->refcount, base + 38);
  EXPECT_EQ(tex_a->refcount, 2);
  EXPECT_STREQ(texref_name(&copy.textures[3]), "a.sgi");

  materialset_release(&copy);
  EXPECT_EQ(copy.kind, 7);
  EXPECT_EQ(tex_a->refcount, 1);
  materialset_release(&a);
  EXPECT_EQ(grey->refcount, base);
  EXPECT_EQ(a.kind, 7);
  texture_shutdown();
}

}  // namespace
