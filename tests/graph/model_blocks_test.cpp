// Material, oriented-box and mesh blocks read directly from written files: texture names per
// slot with the grey references balanced, kinds without a row, the box rules, the vertex
// layout of every kind of row, lying triangle counts and the mismatch chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "graphfile_support.h"
#include "readwrite_graph.h"
#include "yfile.h"
#include "ytest_support.h"
#include "ytrimesh.h"

namespace {

namespace gw = graphwriter;
using gw::LeBytes;

// A mesh record as a TRIMESH leaf would start it: empty, every slot grey.
struct Mesh {
  trimesh m{};
  // The set has to be initialised before any read: the readers replace slot textures, and a failed
  // read leaves the remaining slots as they were. The fixture's grey count balances only if each
  // slot set up here is released again.
  Mesh() { materialset_init(&m.set); }
  // The record owns what the reader allocated, so both buffers are freed here whether the read
  // finished or not; free accepts the null pointers of a record that got no triangles or no box.
  // Releasing the set gives back the names and grey references that the fixture's TearDown counts.
  ~Mesh() {
    free(m.tris);
    free(m.box);
    materialset_release(&m.set);
  }
};

using ModelBlocks = graphfiletest::BlockFileTest;

constexpr uint32_t kSentinel = graphfiletest::BlockFileTest::kSentinel;

// Reads each block into a fresh set and checks the result, the kind and the slots separately,
// because a failed read still leaves what it had stored. In the "short name" row the result is -1,
// yet the kind is 2, slot 0 holds "ok" and slot 1 is still grey.
TEST_F(ModelBlocks, MaterialTable) {
  struct Row {
    const char* what;
    LeBytes block;
    int32_t result;
    int kind;
    std::vector<const char*> names;  // slot names expected, none for grey
    int lines;                       // "material tag not MATR"
  };
  // A bad MATR or MANU leaves kind 0, while a name list that does not fit the kind leaves the kind
  // byte stored. Kinds 22 and 30 fail here because names follow them; kind 30 with no MATS at all
  // reads fine in VertexLayoutByKind below.
  const Row rows[] = {
      {"tex+spec, two names", gw::material(2, {"a.sgi", "b.sgi#c"}), 0, 2, {"a.sgi", "b.sgi#c", nullptr}, 0},
      {"wrong MATR", LeBytes().tag("MATX").tag("MANU").byte(0).tag("MATE"), -1, 0, {nullptr}, 1},
      {"wrong MANU", LeBytes().tag("MATR").tag("MANX").byte(0).tag("MATE"), -1, 0, {nullptr}, 0},
      {"count differs from the row's", gw::material(0, {"a", "b"}), -1, 0, {nullptr, nullptr}, 0},
      {"kind 22 (no row), 255 names claimed",
       LeBytes().tag("MATR").tag("MANU").byte(22).tag("MATS").byte(255).text("x").tag("MATE"), -1, 22,
       {nullptr}, 0},
      {"kind 30", gw::material(30, {"x"}), -1, 30, {nullptr}, 0},
      {"MATS twice, the last wins", gw::material(0, {"first"}, gw::mats({"second"})), 0, 0, {"second"}, 0},
      {"short name", LeBytes().tag("MATR").tag("MANU").byte(2).tag("MATS").byte(2).text("ok")
                         .text_claiming(40, "abc"), -1, 2, {"ok", nullptr}, 0},
      {"no MATE", LeBytes().tag("MATR").tag("MANU").byte(0), -1, 0, {nullptr}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ytest::LogCapture log;
    YMaterialSet set;
    materialset_init(&set);
    PHYSFS_File* f = file_of(row.block);
    EXPECT_EQ(materialset_read(f, &set), row.result);
    fileClose(f);
    EXPECT_EQ(set.kind, row.kind);
    // The length of names decides how many slots are looked at. The first row lists three for two
    // written names, so that the slot after the last name is also seen to stay grey.
    for (size_t i = 0; i < row.names.size(); ++i) {
      if (row.names[i])
        EXPECT_STREQ(texref_name(&set.textures[i]), row.names[i]) << i;
      else
        EXPECT_EQ(set.textures[i].entry, texture_grey_entry()) << i;
    }
    // The line belongs to the opening tag alone: the wrong MATR row expects one and the wrong MANU
    // row none, though both return -1.
    EXPECT_EQ(log.count("material tag not MATR\n"), row.lines);
    // Needed after failed rows too, since a partly read set can already hold a name such as "ok".
    materialset_release(&set);
  }
}

TEST_F(ModelBlocks, OrientedBox) {
  struct Row {
    const char* what;
    LeBytes block;
    int32_t result;
    std::vector<float> box;  // empty: no box
  };
  const Row rows[] = {
      {"no BBBD", gw::oobb({}), 0, {}},
      {"one box", gw::oobb(std::array<float, 6>{1, 2, 3, 4, 5, 6}), 0, {1, 2, 3, 4, 5, 6}},
      {"the second box wins",
       LeBytes().tag("OOBB").tag("BBBD").f32(1).f32(1).f32(1).f32(1).f32(1).f32(1).tag("BBBD")
           .f32(2).f32(3).f32(4).f32(5).f32(6).f32(7).tag("BBTE"),
       0, {2, 3, 4, 5, 6, 7}},
      {"cut inside the box", LeBytes().tag("OOBB").tag("BBBD").f32(1), -1, {0, 0, 0, 0, 0, 0}},
      {"wrong tag", LeBytes().tag("OOBX").tag("BBTE"), -1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ytest::LogCapture log;
    // A non-null start value shows that oobb_read sets the pointer in every row. If it left the
    // pointer alone on a wrong tag, the check for "no box" below would see address 1 and fail.
    float* box = reinterpret_cast<float*>(1);
    PHYSFS_File* f = file_of(row.block);
    EXPECT_EQ(oobb_read(f, &box), row.result);
    fileClose(f);
    // This must be an ASSERT: the loop below indexes the box and free is called on it, so a
    // pointer that does not match the row has to end the test first. The cut row returns -1 and
    // still hands over a box, six zeros, which the caller has to free.
    ASSERT_EQ(box != nullptr, !row.box.empty());
    for (size_t i = 0; i < row.box.size(); ++i) EXPECT_EQ(box[i], row.box[i]);
    free(box);
    // The comparison gives true or false, which stands for one line in the wrong tag row and none
    // in the others.
    EXPECT_EQ(log.count("oobb tag not OOBB (OOBX)\n"), std::string(row.what) == "wrong tag");
  }
}

// Each kind's file vertex carries exactly its row's channels; memory always holds 13 floats,
// with (1, 1, 1) and (0, 0) for what the file lacks.
TEST_F(ModelBlocks, VertexLayoutByKind) {
  struct Row {
    uint8_t kind;
    gw::Layout layout;  // the test's own reading of the rows
    std::vector<std::string> names;
  };
  // The three flags are colour, first texture pair and second texture pair. Kind 0 has the first
  // two, kind 1 all three, kind 11 a texture pair without colour, and kinds 9 and 30 just position
  // and normal.
  const Row rows[] = {
      {0, {true, true, false}, {"t"}},   {1, {true, true, true}, {"t", "u"}},
      {11, {false, true, false}, {"t"}},    {9, {false, false, false}, {"r"}},
      {14, {true, true, false}, {"t"}},  {30, {false, false, false}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.kind));
    gw::Vertex v[3];
    for (int i = 0; i < 3; ++i)
      v[i] = {{10.f * i + 1, 10.f * i + 2, 10.f * i + 3}, {0.1f, 0.2f, 0.3f}, {4, 5}, {6, 7}, {0, 0, 1}};
    // Kind 30 gets a hand-made block without MATS, because a name list after that kind makes the
    // material read fail, as the "kind 30" row of MaterialTable shows.
    const LeBytes mesh = gw::trimesh(row.kind == 30 ? LeBytes().tag("MATR").tag("MANU").byte(30).tag("MATE")
                                                    : gw::material(row.kind, row.names),
                                     gw::oobb({}), {gw::triangle(row.layout, v[0], v[1], v[2])}, false);
    Mesh m;
    PHYSFS_File* f = file_of(LeBytes().append(mesh).u32(kSentinel));
    ytest::LogCapture log;
    EXPECT_EQ(trimesh_read_block(f, &m.m), 0);
    // Finding the sentinel proves that the reader used the exact vertex size of the kind. One
    // float too many or too few per vertex would leave the stream 12 bytes off after the triangle.
    EXPECT_EQ(next_word(f), kSentinel);
    fileClose(f);
    ASSERT_EQ(m.m.tri_count, 1);
    for (int i = 0; i < 3; ++i) {
      const float* d = m.m.tris[0].v[i];
      const std::vector<float> got(d, d + 13);
      const gw::Layout& l = row.layout;
      // The order in memory is position 0-2, colour 3-5, first pair 6-7, second pair 8-9, normal
      // 10-12. For kind 11, vertex 1 becomes 11, 12, 13, then 1, 1, 1, then 4, 5, then 0, 0, then
      // 0, 0, 1.
      const std::vector<float> want = {v[i].pos[0], v[i].pos[1], v[i].pos[2],
                                       l.colour ? 0.1f : 1.f, l.colour ? 0.2f : 1.f, l.colour ? 0.3f : 1.f,
                                       l.st1 ? 4.f : 0.f, l.st1 ? 5.f : 0.f,
                                       l.st2 ? 6.f : 0.f, l.st2 ? 7.f : 0.f, 0, 0, 1};
      EXPECT_EQ(got, want) << "vertex " << i;
    }
  }
}

// Checks which damage fails the mesh and which is passed over. A wrong tag on the last triangle
// still gives 0 and a count of 3, while a count that is negative or larger than the file can hold
// gives -1 and no triangles.
TEST_F(ModelBlocks, MeshStructure) {
  const gw::Layout tex{true, true, false};
  const gw::Vertex a{{1, 2, 3}, {1, 1, 1}, {0, 1}, {}, {0, 1, 0}};
  const LeBytes tri = gw::triangle(tex, a, a, a);
  const LeBytes mat = gw::material(0, {"t.sgi"});
  struct Row {
    const char* what;
    LeBytes mesh;
    int32_t result;
    int32_t count;
    bool two_sided, box;
    std::vector<std::string> lines;
  };
  // In the last row kind 0 needs one name but MATS claims none, so the material read stops before
  // its closing MATE. The box reader then takes MATE for its own tag, and the triangle list is
  // looked for one word too early; hence two lines, in that order.
  const Row rows[] = {
      {"empty two-sided", gw::trimesh(mat, gw::oobb({}), {}, true), 0, 0, true, false, {}},
      {"box", gw::trimesh(mat, gw::oobb(std::array<float, 6>{}), {tri}, false), 0, 1, false, true, {}},
      {"last triangle mistagged",
       gw::trimesh(mat, gw::oobb({}), {tri, tri, gw::triangle(tex, a, a, a, "TMTX")}, false), 0, 3,
       false, false, {"trimeshtri tag not TMT1 (TMTX)"}},
      {"count -1", gw::trimesh(mat, gw::oobb({}), {tri}, false, -1), -1, 0, false, false, {}},
      {"count 0x7FFFFFFF", gw::trimesh(mat, gw::oobb({}), {tri}, false, 0x7FFFFFFF), -1, 0, false, false, {}},
      {"count past the file", gw::trimesh(mat, gw::oobb({}), {tri, tri}, false, 10), -1, 0, false, false, {}},
      {"wrong TMSH", LeBytes().tag("TMSX"), -1, 0, false, false, {"trimesh tag not TMSH"}},
      {"MATS count mismatch chain", gw::trimesh(LeBytes().tag("MATR").tag("MANU").byte(0).tag("MATS").byte(0).tag("MATE"),
                                                gw::oobb({}), {}, false),
       -1, 0, false, false, {"oobb tag not OOBB (MATE)\n", "trimesh tris (TMTR) expected"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ytest::LogCapture log;
    Mesh m;
    PHYSFS_File* f = file_of(row.mesh);
    EXPECT_EQ(trimesh_read_block(f, &m.m), row.result);
    fileClose(f);
    EXPECT_EQ(m.m.tri_count, row.count);
    // The array exists exactly when there are triangles: an empty mesh succeeds with a null
    // pointer, and a refused count leaves nothing allocated behind.
    EXPECT_EQ(m.m.tris != nullptr, row.count != 0);
    EXPECT_EQ(m.m.two_sided, row.two_sided);
    EXPECT_EQ(m.m.box != nullptr, row.box);
    std::vector<std::string> got;
    for (const auto& line : log.lines()) got.push_back(line.message);
    // The whole list is compared, so an additional line or a different order fails as well as a
    // missing one.
    EXPECT_EQ(got, row.lines);
    if (std::string(row.what) == "last triangle mistagged") {
      // The triangle before the mistagged one keeps its data (x of vertex a is 1), and the
      // mistagged one stays in the array with its first vertex zeroed.
      EXPECT_EQ(m.m.tris[1].v[2][0], 1.0f);
      for (float x : m.m.tris[2].v[0]) EXPECT_EQ(x, 0.0f);
    }
  }
}

// Every prefix of a two-triangle "2tex" mesh with a box and two names reads without a crash
// and releases every reference it took.
TEST_F(ModelBlocks, MeshPrefixSweep) {
  const gw::Vertex a{{1, 2, 3}, {1, 0, 0}, {0, 1}, {1, 0}, {0, 1, 0}};
  const gw::Layout two{true, true, true};
  const LeBytes mesh = gw::trimesh(gw::material(1, {"one.sgi", "two.sgi"}),
                                   gw::oobb(std::array<float, 6>{1, 2, 3, 4, 5, 6}),
                                   {gw::triangle(two, a, a, a), gw::triangle(two, a, a, a)}, true);
  ytest::LogCapture log;
  for (size_t n = 0; n <= mesh.size(); ++n) {
    SCOPED_TRACE(n);
    {
      // The mesh lives in its own block so that its destructor has run before the grey count is
      // compared below.
      Mesh m;
      PHYSFS_File* f = file_of(mesh.prefix(n));
      EXPECT_EQ(trimesh_read_block(f, &m.m), n == mesh.size() ? 0 : -1);
      fileClose(f);
    }
    // Compared inside the loop, where the trace gives the prefix length, rather than just once in
    // TearDown.
    EXPECT_EQ(texture_grey_entry()->refcount, grey_baseline());
  }
}

}  // namespace

namespace {

// The writer's golden sizes, which are also the smallest records the count bounds assume.
TEST(GraphWriter, GoldenSizes) {
  // This pins the bytes of a whole small file, while the table below pins sizes alone. A change of
  // field order in the writer would therefore show here first.
  EXPECT_EQ(gw::file(gw::node({{}, gw::NOP, {}, {}, {}})).hex(),
            "47 52 50 48 47 52 4E 44 47 52 4E 4E 16 00 00 00 00 00 00 00 47 52 54 45");
  const gw::Vertex v{};
  const struct {
    const char* what;
    size_t size, expected;
  } rows[] = {
      {"translate", gw::translate(1, 2, 3).size(), 24},
      {"body", gw::body({}).size(), 109},
      {"sphere, infinite friction", gw::sphere(1, {}, {}, true, 0, 0).size(), 34},
      {"box, friction", gw::box({1, 1, 1}, {}, {}, false, 0.5f, 0).size(), 46},
      {"tex triangle", gw::triangle({true, true, false}, v, v, v).size(), 136},
      {"2tex triangle", gw::triangle({true, true, true}, v, v, v).size(), 160},
      {"flat triangle", gw::triangle({false, true, false}, v, v, v).size(), 100},
      {"mirror triangle", gw::triangle({false, false, false}, v, v, v).size(), 76},
      {"empty patch", gw::patch({}).size(), 4},
      {"empty include", gw::incl("").size(), 8},
  };
  // The triangle sizes follow from a 4-byte tag and three vertices. Position and normal give 4 + 3
  // x 24 = 76, a texture pair adds 3 x 8 for 100, colour adds 3 x 12 for 136, and a second pair
  // makes 160.
  for (const auto& r : rows) EXPECT_EQ(r.size, r.expected) << r.what;
}

}  // namespace
