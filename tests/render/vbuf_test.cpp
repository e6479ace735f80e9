// Vertex buffers: building without GL, the draw paths and promotion through the recording fake,
// and the paths' pixels on a real window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "drawtest.h"

namespace {

using drawtest::count_calls;
using drawtest::index_of;
using ::testing::ElementsAre;

// A buffer of one non-indexed strip of n vertices on row 12, vertex i at (i, i % 2, 0).
void strip(YVertexBuffer* b, int n, int32_t flags = VBUF_KEEP_CLIENT | VBUF_PROMOTABLE) {
  // vbuf_clear also runs on raw storage here, so it cannot release what a buffer holds: pass one
  // that owns nothing yet.
  vbuf_clear(b);
  vbuf_init(b, flags, 0);
  vbuf_layout_from_material(b, material_row(12));
  // Kind 0 comes out as GL_TRIANGLE_STRIP in the expected draw calls, kinds 1 and 5 as
  // GL_TRIANGLES and kind 2 as GL_TRIANGLE_FAN.
  vbuf_begin_primitive(b, 0);
  for (int i = 0; i < n; ++i) {
    // Attributes are set before the push because the push is what stores them with the vertex.
    vbuf_set_colour(b, 0, 1, 0, 0);
    vbuf_set_texcoord0(b, 0, 0, 0);
    vbuf_push_vertex(b, static_cast<float>(i), static_cast<float>(i % 2), 0);
  }
  // Trimming cuts the capacity to the n vertices stored, so the buffer takes no further pushes
  // afterwards.
  vbuf_trim(b);
}

// A cleared buffer, freed at the end; given flags and a row, also initialised and laid out.
struct Buffer {
  YVertexBuffer b;
  Buffer() { vbuf_clear(&b); }
  // Delegating makes the clear run before vbuf_init. The row may be null, as in LayoutOfEveryRow,
  // and then no layer is declared.
  Buffer(int32_t flags, const YMaterial* row) : Buffer() {
    vbuf_init(&b, flags, 0);
    vbuf_layout_from_material(&b, row);
  }
  // Freeing a promoted buffer deletes its GL names through the ygl entry points installed at that
  // moment, so the destructor can add calls to the recorded log.
  ~Buffer() { vbuf_free(&b); }
};

// Opens a primitive of the kind with n vertices, all at the origin.
void origin_primitive(YVertexBuffer* b, int32_t kind, int n) {
  vbuf_begin_primitive(b, kind);
  // The vertices are degenerate on purpose: the callers look at counts and call text, not at where
  // points land.
  for (int i = 0; i < n; ++i) vbuf_push_vertex(b, 0, 0, 0);
}

// Installs the recording fake before each body, so draws land in a log of call strings. Building a
// buffer makes no GL calls, which is why a test can compare the whole log after its first draw
// without clearing it.
class Building : public ::testing::Test {
 protected:
  void SetUp() override { drawtest::install_fake(); }
};

// Checks that pending attributes carry over from one push to the next, and that storage grows by
// doubling and shrinks on trim.
TEST_F(Building, AttributesPersistAndCapacityDoubles) {
  Buffer buf(12, material_row(12));
  YVertexBuffer* b = &buf.b;
  EXPECT_EQ(b->vertex_capacity, 5);
  vbuf_begin_primitive(b, 0);
  vbuf_set_colour(b, 0, 0.25f, 0.5f, 0.75f);
  vbuf_set_texcoord0(b, 0, 0.1f, 0.2f);
  // One slot beyond the stored vertices is kept for the pending vertex, so growth comes a push
  // early: the fifth push fills slot 5 of 5, the pending vertex needs a sixth, and 5 doubles to
  // 10.
  const int capacity_after[] = {5, 5, 5, 5, 10, 10};
  for (int i = 0; i < 6; ++i) {
    vbuf_push_vertex(b, static_cast<float>(i), 0, 0);
    EXPECT_EQ(b->vertex_capacity, capacity_after[i]) << "push " << i + 1;
  }
  EXPECT_EQ(b->prims[0].count, 6);
  for (int v = 0; v < 6; ++v) {
    // Slot 3 holds colours at three floats a vertex, slot 6 set 0 at two and slot 0 positions at
    // three. For vertex 2 the blue value is at 2 * 3 + 2 = 8.
    EXPECT_FLOAT_EQ(b->arrays[3][v * 3 + 0], 0.25f);
    EXPECT_FLOAT_EQ(b->arrays[3][v * 3 + 2], 0.75f);
    EXPECT_FLOAT_EQ(b->arrays[6][v * 2 + 1], 0.2f);
    EXPECT_FLOAT_EQ(b->arrays[0][v * 3], static_cast<float>(v));
  }
  vbuf_trim(b);
  // Six vertices leave exactly six slots, with none spare for a pending vertex.
  EXPECT_EQ(b->vertex_capacity, 6);
  EXPECT_EQ(b->prim_capacity, 1);
  // After the trim no pending vertex exists: pushes and attribute sets are ignored.
  vbuf_push_vertex(b, 9, 9, 9);
  vbuf_set_colour(b, 0, 1, 1, 1);
  EXPECT_EQ(b->vertex_count, 6);
}

TEST_F(Building, IndexCapacityAtLeastThree) {
  // Requests below three are raised to three, and larger ones are kept as asked.
  const struct {
    int32_t asked, got;
  } cases[] = {{0, 3}, {1, 3}, {2, 3}, {4, 4}};
  for (const auto& c : cases) {
    Buffer buf;
    vbuf_init(&buf.b, 13, c.asked);
    EXPECT_EQ(buf.b.index_capacity, c.got) << c.asked;
    // Ten indices outgrow each starting capacity, so this also exercises growth. No layout or
    // primitive is needed for an index to be stored.
    for (uint32_t i = 0; i < 10; ++i) vbuf_push_index(&buf.b, i);
    EXPECT_EQ(buf.b.index_count, 10);
  }
}

TEST_F(Building, SharedSlotIsOneArray) {
  // "2tex": both passes take their colour from slot 3.
  Buffer buf(12, material_row(1));
  YVertexBuffer* b = &buf.b;
  ASSERT_EQ(b->layer_count, 2);
  EXPECT_EQ(b->colour_slot[0], 3);
  EXPECT_EQ(b->colour_slot[1], 3);
  vbuf_begin_primitive(b, 1);
  vbuf_set_colour(b, 0, 0.5f, 0.25f, 1);
  vbuf_push_vertex(b, 0, 0, 0);
  // Written through layer 1, read back from the one array both layers use: 0.125 replaces the red
  // of 0.5 that was pushed through layer 0.
  vbuf_write_colour(b, 1, 0, 0.125f, 0, 0);
  EXPECT_FLOAT_EQ(b->arrays[3][0], 0.125f);
}

// A capacity of 0 cannot grow by doubling itself, so the new size has to follow the requested
// count: 7 vertices give room for 14.
TEST_F(Building, TrimToNothingThenRegrow) {
  Buffer buf(13, material_row(1));
  YVertexBuffer* b = &buf.b;
  vbuf_trim(b);
  EXPECT_EQ(b->vertex_capacity, 0);
  vbuf_set_vertex_count(b, 7);
  EXPECT_EQ(b->vertex_capacity, 14);
  // Writes every array up to its last vertex, so one that was not regrown would be overrun here.
  for (int v = 0; v < 7; ++v) {
    vbuf_write_position(b, v, 1, 2, 3);
    vbuf_write_colour(b, 0, v, 1, 1, 1);
    vbuf_write_texcoord0(b, 0, v, 1, 1);
    vbuf_write_texcoord0(b, 1, v, 1, 1);
  }
  // Index 6 * 3 + 2 = 20 is the last float of seven positions. Slot 8 is set 0 of layer 1, whose
  // last vertex starts at 12.
  EXPECT_FLOAT_EQ(b->arrays[0][6 * 3 + 2], 3);
  EXPECT_FLOAT_EQ(b->arrays[8][6 * 2], 1);
}

// Every defined row declares one layer per pass with exactly its slots, for both capability
// variants; undefined rows declare none, and no slot is used in two roles.
TEST_F(Building, LayoutOfEveryRow) {
  for (int multitexture = 0; multitexture < 2; ++multitexture) {
    // The table depends on the multitexture capability, so it is rebuilt before a row is fetched
    // from it.
    material_build(multitexture, 1);
    // Runs two kinds past MATERIAL_ROWS to cover numbers beyond the table as well as undefined
    // rows inside it.
    for (int32_t kind = 0; kind < MATERIAL_ROWS + 2; ++kind) {
      const YMaterial* row = material_row(kind);
      Buffer buf(12, row);
      YVertexBuffer* b = &buf.b;
      if (!row) {
        EXPECT_EQ(b->layer_count, 0) << kind;
        continue;
      }
      ASSERT_EQ(b->layer_count, row->pass_count) << kind;
      EXPECT_EQ(b->position_slot, 0);
      for (int p = 0; p < row->pass_count; ++p) {
        // In the table 255 marks a pass without colour; the buffer records a missing slot as -1.
        const int32_t colour = row->pass_color[p] == 255 ? -1 : row->pass_color[p];
        // A coordinate slot counts only if its unit has a texture in this pass. The row may still
        // name a slot for an untextured unit, and the layout must ignore it.
        const int32_t set0 = row->unit0_texture[p] >= 0 ? row->unit0_coords[p] : -1;
        const int32_t set1 = row->unit1_texture[p] >= 0 ? row->unit1_coords[p] : -1;
        EXPECT_EQ(b->colour_slot[p], colour) << kind << "/" << p;
        EXPECT_EQ(b->set0_slot[p], set0) << kind << "/" << p;
        EXPECT_EQ(b->set1_slot[p], set1) << kind << "/" << p;
        // Position is bit 1, set 0 bit 2, set 1 bit 4 and colour bit 8. A pass with colour and set
        // 0 gives 1 + 2 + 8 = 11.
        EXPECT_EQ(b->mask[p], 1 | (set0 >= 0 ? 2 : 0) | (set1 >= 0 ? 4 : 0) |
                                  (colour >= 0 ? 8 : 0));
        // Colours are three floats wide and coordinates two, so a slot serving both roles would
        // fail one of these width checks.
        if (colour >= 0) {
          EXPECT_EQ(b->slot_width[colour], 3);
        }
        if (set0 >= 0) {
          EXPECT_EQ(b->slot_width[set0], 2);
        }
        if (set1 >= 0) {
          EXPECT_EQ(b->slot_width[set1], 2);
        }
      }
    }
  }
}

// Calls with undeclared layers, absent attributes or indices out of range must leave the buffer as
// it was. The checks at the end look for traces of them.
TEST_F(Building, MisuseIsIgnored) {
  Buffer buf(12, material_row(11));  // no colour
  YVertexBuffer* b = &buf.b;
  vbuf_set_colour(b, 0, 1, 1, 1);
  vbuf_set_texcoord1(b, 0, 1, 1);
  vbuf_set_colour(b, 4, 1, 1, 1);
  vbuf_set_colour(b, 9, 1, 1, 1);
  vbuf_set_colour(b, -1, 1, 1, 1);
  vbuf_push_vertex(b, 1, 2, 3);  // no primitive begun: stored, no primitive touched
  EXPECT_EQ(b->vertex_count, 1);
  EXPECT_EQ(b->prim_count, 0);
  // Vertex 1 is one past the single stored vertex. Spare capacity does not make it writable: the
  // limit is the vertex count.
  vbuf_write_position(b, 1, 0, 0, 0);
  vbuf_write_position(b, -1, 0, 0, 0);
  vbuf_write_texcoord0(b, 0, 5, 0, 0);
  // Layer 0 and vertex 0 both exist here, but the layer has no colour slot, so there is nothing to
  // write to.
  vbuf_write_colour(b, 0, 0, 0, 0, 0);
  vbuf_push_index(b, 3);  // not indexed
  // A refused layer number returns 0, while an accepted one returns its number plus one, as the 2
  // for layer 1 below shows.
  EXPECT_EQ(vbuf_add_layer(b, 5, 0, -1, -1, -1), 0);
  EXPECT_EQ(vbuf_add_layer(b, 1, 0, 20, -7, 13), 2);
  // Slots 20, -7 and 13 are out of range and are dropped one by one. The layer itself stays, with
  // just its position bit.
  EXPECT_EQ(b->mask[1], 1);
  // The z of the pushed vertex is still 3, so none of the rejected writes reached it.
  EXPECT_FLOAT_EQ(b->arrays[0][2], 3);
  fakegl::clear_calls();
  vbuf_draw(b, 3);  // undeclared layer
  EXPECT_TRUE(fakegl::calls().empty());
}

// A layer may be declared with colour alone. Vertices can still be pushed, but the draw returns
// before making its first GL call.
TEST_F(Building, NoPositionDrawsNothing) {
  Buffer buf;
  YVertexBuffer* b = &buf.b;
  vbuf_init(b, 12, 0);
  EXPECT_EQ(vbuf_add_layer(b, 0, -1, -1, -1, 3), 1);
  EXPECT_EQ(b->position_slot, -1);
  origin_primitive(b, 0, 4);
  fakegl::clear_calls();
  vbuf_draw(b, 0);
  EXPECT_TRUE(fakegl::calls().empty());
}

// Two draws before the copy give the counter a value other than zero, so the test can tell a
// copied counter from a fresh one.
TEST_F(Building, CopyIsDeepWithTheCounterAndFlags) {
  Buffer src, dst;
  strip(&src.b, 10);
  vbuf_draw(&src.b, 0);
  vbuf_draw(&src.b, 0);
  vbuf_copy(&dst.b, &src.b);
  EXPECT_EQ(dst.b.kind, VBUF_CLIENT);
  EXPECT_EQ(dst.b.draw_counter, 2);
  EXPECT_EQ(dst.b.flags, src.b.flags);
  EXPECT_EQ(dst.b.vertex_count, 10);
  // Separate arrays are needed because each buffer frees its own. The last x, at 9 * 3, shows the
  // contents came along.
  EXPECT_NE(dst.b.arrays[0], src.b.arrays[0]);
  EXPECT_FLOAT_EQ(dst.b.arrays[0][9 * 3], 9);
  // Copying an empty buffer must give an empty one, which the destructors can then free like the
  // others.
  Buffer empty_src, empty_dst;
  vbuf_copy(&empty_dst.b, &empty_src.b);
  EXPECT_EQ(empty_dst.b.kind, VBUF_EMPTY);
}

// Client-array calls of one draw.
TEST_F(Building, ClientArrayCallSequence) {
  Buffer buf(12, material_row(2));  // pass 0: colour 3, unit 0 at 8, unit 1 at 6
  YVertexBuffer* b = &buf.b;
  // Two primitives share the arrays: the first covers vertices 0 to 2, the second starts at 3. The
  // pointers are therefore set once and followed by two draws, the latter with first = 3.
  origin_primitive(b, 0, 3);
  origin_primitive(b, 5, 3);
  vbuf_draw(b, 0);
  // The order matters because glEnableClientState and glTexCoordPointer act on the active client
  // unit for coordinates, so each unit is selected before its pointer is set. Colour and vertex
  // arrays do not belong to a unit, so they may be set while either one is active.
  EXPECT_THAT(fakegl::calls(),
              ElementsAre("glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
                          "glClientActiveTextureARB(GL_TEXTURE1_ARB)",
                          "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
                          "glEnableClientState(GL_COLOR_ARRAY)",
                          "glColorPointer(3, GL_FLOAT, 0, ptr)",
                          "glClientActiveTextureARB(GL_TEXTURE0_ARB)",
                          "glTexCoordPointer(2, GL_FLOAT, 0, ptr)",
                          "glClientActiveTextureARB(GL_TEXTURE1_ARB)",
                          "glTexCoordPointer(2, GL_FLOAT, 0, ptr)",
                          "glVertexPointer(3, GL_FLOAT, 0, ptr)",
                          "glDrawArrays(GL_TRIANGLE_STRIP, 0, 3)",
                          "glDrawArrays(GL_TRIANGLES, 3, 3)"));
}

TEST_F(Building, ColourlessPassDisablesTheColourArray) {
  Buffer buf(12, material_row(11));
  YVertexBuffer* b = &buf.b;
  origin_primitive(b, 2, 3);
  vbuf_draw(b, 0);
  const auto calls = fakegl::calls();
  // The colour array must be switched off explicitly. Client state outlasts a draw, so an array
  // enabled by an earlier one would otherwise still be read.
  EXPECT_EQ(count_calls(calls, "glDisableClientState(GL_COLOR_ARRAY)"), 1);
  EXPECT_EQ(count_calls(calls, "glColorPointer"), 0);
  EXPECT_EQ(calls.back(), "glDrawArrays(GL_TRIANGLE_FAN, 0, 3)");
}

TEST(VbufPaths, SetOneDroppedWithoutMultitexturing) {
  // The table was built with multitexturing, then the capability went away.
  drawtest::install_fake();
  // Changed after install_fake, which sets up the capabilities, and without rebuilding the table.
  // The row still asks for unit 1, so the draw itself has to drop it.
  gl_caps.multitexture = 0;
  Buffer buf(12, material_row(2));
  YVertexBuffer* b = &buf.b;
  origin_primitive(b, 0, 3);
  vbuf_draw(b, 0);
  const auto calls = fakegl::calls();
  EXPECT_EQ(count_calls(calls, "glClientActiveTextureARB"), 0);
  EXPECT_EQ(count_calls(calls, "glTexCoordPointer"), 1);
  // The same buffer again through immediate mode, which has to drop the second coordinate set in
  // its own code.
  gl_driver_bugs = GL_DRIVER_BROKEN_VARRAYS;
  fakegl::clear_calls();
  vbuf_draw(b, 0);
  EXPECT_EQ(count_calls(fakegl::calls(), "glMultiTexCoord2fvARB"), 0);
}

TEST(VbufPaths, IndexedWithAndWithoutRangeElements) {
  for (bool dre : {true, false}) {
    drawtest::Caps caps;
    // The capability goes in before the install, since install_fake takes the set as its argument.
    caps.dre = dre;
    drawtest::install_fake(caps);
    Buffer buf(13, material_row(12));
    YVertexBuffer* b = &buf.b;
    // In an indexed buffer vertices can be pushed before a primitive is begun, because primitives
    // there cover ranges of indices.
    for (int i = 0; i < 4; ++i) vbuf_push_vertex(b, 0, 0, 0);
    vbuf_begin_primitive(b, 0);
    for (uint32_t i : {0u, 1u, 2u, 3u}) vbuf_push_index(b, i);
    vbuf_begin_primitive(b, 1);
    for (uint32_t i : {0u, 2u, 3u}) vbuf_push_index(b, i);
    // The first primitive took four indices, so the second starts at index 4. It is a position in
    // the index list, not a vertex number.
    EXPECT_EQ(b->prims[1].first, 4);
    vbuf_draw(b, 0);
    const auto calls = fakegl::calls();
    if (dre) {
      // The array setup comes first, so the last two calls are the two primitives, with 4 and 3
      // indices.
      EXPECT_EQ(calls[calls.size() - 2],
                "glDrawRangeElements(GL_TRIANGLE_STRIP, 0, 4, 4, GL_UNSIGNED_INT, ptr)");
      EXPECT_EQ(calls.back(), "glDrawRangeElements(GL_TRIANGLES, 0, 4, 3, GL_UNSIGNED_INT, ptr)");
    } else {
      EXPECT_EQ(calls[calls.size() - 2], "glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_INT, ptr)");
      EXPECT_EQ(calls.back(), "glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, ptr)");
    }
  }
}

TEST(VbufPaths, ImmediateModeWalksEachPrimitiveFromItsFirstVertex) {
  drawtest::install_fake();
  // This flag sends the draw through glBegin and glEnd instead of arrays.
  gl_driver_bugs = GL_DRIVER_BROKEN_VARRAYS;
  Buffer buf(12, material_row(12));
  YVertexBuffer* b = &buf.b;
  vbuf_begin_primitive(b, 0);
  vbuf_set_colour(b, 0, 1, 0, 0);
  vbuf_set_texcoord0(b, 0, 0.5f, 0.5f);
  vbuf_push_vertex(b, 1, 0, 0);
  vbuf_push_vertex(b, 2, 0, 0);
  // No attributes are set for the fan, so its vertex repeats the colour and coordinates still
  // pending from the strip.
  vbuf_begin_primitive(b, 2);
  vbuf_push_vertex(b, 3, 0, 0);
  vbuf_draw(b, 0);
  // glVertex emits a vertex with the attributes current at that moment, so colour and coordinates
  // must come before it. The fan starts at vertex 2 of the buffer, which shows as x = 3.
  EXPECT_THAT(fakegl::calls(),
              ElementsAre("glBegin(GL_TRIANGLE_STRIP)", "glColor3fv({1, 0, 0})",
                          "glTexCoord2fv({0.5, 0.5})", "glVertex3fv({1, 0, 0})",
                          "glColor3fv({1, 0, 0})", "glTexCoord2fv({0.5, 0.5})",
                          "glVertex3fv({2, 0, 0})", "glEnd()", "glBegin(GL_TRIANGLE_FAN)",
                          "glColor3fv({1, 0, 0})", "glTexCoord2fv({0.5, 0.5})",
                          "glVertex3fv({3, 0, 0})", "glEnd()"));
}

// Buffer names deleted, recorded by name.
std::vector<GLuint> deleted_buffers;
// Stands in for the fake's delete call to keep the names themselves. It still writes to the shared
// log, so searches for deletes there keep working.
void GLAPIENTRY record_delete_buffers(GLsizei n, const GLuint* names) {
  for (GLsizei i = 0; i < n; ++i) deleted_buffers.push_back(names[i]);
  fakegl::state().calls.push_back("glDeleteBuffersARB");
}

// Runs each test twice: with true a busy buffer moves to buffer objects, with false to display
// lists. The rules for when that happens are the same for both.
class Promotion : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    drawtest::Caps caps;
    caps.vbo = GetParam();
    drawtest::install_fake(caps);
    // The list is global and outlives a test, so names from the previous one are dropped here.
    deleted_buffers.clear();
    // Must follow install_fake, which fills the entry point table.
    yglDeleteBuffersARB = record_delete_buffers;
  }
  // The promotion calls begin with the first generate call.
  static bool promoted_in(const std::vector<std::string>& calls) {
    return count_calls(calls, "glGenBuffersARB") + count_calls(calls, "glGenLists") > 0;
  }
};

// Promotion needs more than 80 vertices. Twenty draws are well past the ninth, so the size alone
// holds it back.
TEST_P(Promotion, EightyVerticesNeverPromoted) {
  Buffer buf;
  strip(&buf.b, 80);
  for (int i = 0; i < 20; ++i) vbuf_draw(&buf.b, 0);
  EXPECT_EQ(buf.b.kind, VBUF_CLIENT);
  EXPECT_FALSE(promoted_in(fakegl::calls()));
}

TEST_P(Promotion, EightyOnePromotedAtTheNinthDraw) {
  Buffer buf;
  strip(&buf.b, 81);
  for (int i = 1; i <= 8; ++i) {
    vbuf_draw(&buf.b, 0);
    EXPECT_EQ(buf.b.kind, VBUF_CLIENT) << i;
  }
  EXPECT_FALSE(promoted_in(fakegl::calls()));
  // Drops the first eight draws from the log, so it shows what the ninth does by itself.
  fakegl::clear_calls();
  vbuf_draw(&buf.b, 0);
  const auto calls = fakegl::calls();
  if (GetParam()) {
    EXPECT_EQ(buf.b.kind, VBUF_BUFFERS);
    // Colour, set 0 and the position: three names, then the uploads, then the draw.
    ASSERT_GE(calls.size(), 12u);
    // The sizes are bytes of floats: 81 * 3 * 4 = 972 for colour and position, 81 * 2 * 4 = 648
    // for coordinates. Both targets are unbound after the uploads.
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 11),
                ElementsAre("glGenBuffersARB(1, ptr)", "glGenBuffersARB(1, ptr)",
                            "glGenBuffersARB(1, ptr)", "glBindBufferARB(GL_ARRAY_BUFFER_ARB, 1)",
                            "glBufferDataARB(GL_ARRAY_BUFFER_ARB, 972, ptr, GL_STATIC_DRAW_ARB)",
                            "glBindBufferARB(GL_ARRAY_BUFFER_ARB, 2)",
                            "glBufferDataARB(GL_ARRAY_BUFFER_ARB, 648, ptr, GL_STATIC_DRAW_ARB)",
                            "glBindBufferARB(GL_ARRAY_BUFFER_ARB, 3)",
                            "glBufferDataARB(GL_ARRAY_BUFFER_ARB, 972, ptr, GL_STATIC_DRAW_ARB)",
                            "glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0)",
                            "glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0)"));
    // With a buffer bound the pointer argument is an offset into it, so NULL means its start. The
    // strides are 3 * 4 = 12 and 2 * 4 = 8 bytes.
    EXPECT_EQ(count_calls(calls, "glColorPointer(3, GL_FLOAT, 12, NULL)"), 1);
    EXPECT_EQ(count_calls(calls, "glTexCoordPointer(2, GL_FLOAT, 8, NULL)"), 1);
    EXPECT_EQ(count_calls(calls, "glVertexPointer(3, GL_FLOAT, 12, NULL)"), 1);
    EXPECT_EQ(calls[calls.size() - 3], "glDrawArrays(GL_TRIANGLE_STRIP, 0, 81)");
    // Both bindings are released after the draw. Left bound, they would turn the pointers of a
    // later client-array draw into offsets.
    EXPECT_EQ(calls[calls.size() - 2], "glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0)");
    EXPECT_EQ(calls.back(), "glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0)");
  } else {
    EXPECT_EQ(buf.b.kind, VBUF_LISTS);
    EXPECT_EQ(calls.front(), "glGenLists(1)");
    EXPECT_EQ(calls[1], "glNewList(1, GL_COMPILE)");
    const int end = index_of(calls, "glEndList");
    // The entry before this index is read next, so the list end must be found and must not be the
    // first call.
    ASSERT_GT(end, 0);
    // The list is compiled from an ordinary client-array draw. GL_COMPILE only records it, so the
    // same vbuf_draw still has to call the list to show anything.
    EXPECT_EQ(calls[end - 1], "glDrawArrays(GL_TRIANGLE_STRIP, 0, 81)");
    EXPECT_EQ(calls.back(), "glCallList(1)");
  }
  // Later draws use the GL objects without another upload.
  fakegl::clear_calls();
  vbuf_draw(&buf.b, 0);
  EXPECT_FALSE(promoted_in(fakegl::calls()));
}

// Just the draws of layer 0 advance the counter. With 100 vertices and 20 draws this buffer would
// otherwise have been promoted.
TEST_P(Promotion, OtherLayersDoNotCount) {
  Buffer buf(12, material_row(1));
  YVertexBuffer* b = &buf.b;
  origin_primitive(b, 0, 100);
  for (int i = 0; i < 20; ++i) vbuf_draw(b, 1);
  EXPECT_EQ(b->draw_counter, 0);
  EXPECT_EQ(b->kind, VBUF_CLIENT);
}

TEST_P(Promotion, EditRestartsTheCount) {
  Buffer buf;
  strip(&buf.b, 81);
  for (int i = 0; i < 4; ++i) vbuf_draw(&buf.b, 0);
  vbuf_write_colour(&buf.b, 0, 0, 0, 1, 0);
  // Eight draws after the edit keep client arrays and the next one promotes. Had the four earlier
  // draws still counted, promotion would have come at the fifth pass of this loop.
  for (int i = 5; i <= 12; ++i) vbuf_draw(&buf.b, 0);
  EXPECT_EQ(buf.b.kind, VBUF_CLIENT);
  vbuf_draw(&buf.b, 0);
  EXPECT_NE(buf.b.kind, VBUF_CLIENT);
}

TEST_P(Promotion, CounterSaturatesWithoutThePromotionFlag) {
  Buffer buf;
  strip(&buf.b, 100, VBUF_KEEP_CLIENT);
  // The counter stops at 255. If it wrapped at 256, 300 draws would leave 44.
  for (int i = 0; i < 300; ++i) vbuf_draw(&buf.b, 0);
  EXPECT_EQ(buf.b.draw_counter, 255);
  EXPECT_EQ(buf.b.kind, VBUF_CLIENT);
}

TEST_P(Promotion, WriteDemotesDeletingEachNameOnce) {
  Buffer buf(13, material_row(1));  // two layers sharing colour 3
  YVertexBuffer* b = &buf.b;
  vbuf_begin_primitive(b, 0);
  for (uint32_t i = 0; i < 90; ++i) {
    vbuf_push_vertex(b, 0, 0, 0);
    vbuf_push_index(b, i);
  }
  for (int i = 0; i < 9; ++i) vbuf_draw(b, 0);
  ASSERT_NE(b->kind, VBUF_CLIENT);
  const auto promo = fakegl::calls();
  fakegl::clear_calls();
  // Vertex 3 of layer 1 has its second coordinate at 3 * 2 + 1 = 7 in slot 8. A single write like
  // this takes the whole buffer back to client arrays, layer 0 included.
  vbuf_write_texcoord0(b, 1, 3, 0.5f, 0.5f);
  EXPECT_EQ(b->kind, VBUF_CLIENT);
  EXPECT_EQ(b->draw_counter, 0);
  EXPECT_FLOAT_EQ(b->arrays[8][7], 0.5f);
  if (GetParam()) {
    // Index list, colour 3, coordinates 6 and 8, position 0: five names.
    EXPECT_EQ(count_calls(promo, "glGenBuffersARB"), 5);
    // 90 indices of 4 bytes make 360, a size no other array here has: positions and colours take
    // 1080 bytes and coordinates 720. The list goes up through the array target, which works
    // because a buffer object is not tied to one target.
    EXPECT_EQ(count_calls(promo, "glBufferDataARB(GL_ARRAY_BUFFER_ARB, 360,"), 1);
    // Both layers refer to colour slot 3, so deleting layer by layer could name it twice. Equal
    // sizes of the list and the set rule that out.
    std::set<GLuint> unique(deleted_buffers.begin(), deleted_buffers.end());
    EXPECT_EQ(deleted_buffers.size(), 5u);
    EXPECT_EQ(unique.size(), 5u);
    EXPECT_EQ(unique.count(0), 0u);
  } else {
    // One list is compiled per layer, even though layer 0 alone was drawn, and each is deleted by
    // its own call.
    EXPECT_EQ(count_calls(promo, "glGenLists"), 2);
    EXPECT_THAT(fakegl::calls(), ElementsAre("glDeleteLists(1, 1)", "glDeleteLists(2, 1)"));
  }
}

// glGenLists returns 0 when it cannot supply a list, and this imitates that.
GLuint GLAPIENTRY zero_list(GLsizei) {
  fakegl::state().calls.push_back("glGenLists");
  return 0;
}
// Leaves each requested name at 0, the name GL reserves for no buffer.
void GLAPIENTRY zero_buffers(GLsizei n, GLuint* names) {
  fakegl::state().calls.push_back("glGenBuffersARB");
  for (GLsizei i = 0; i < n; ++i) names[i] = 0;
}

// The ninth draw tries to promote, gets no names and must still draw from client arrays. The flag
// is cleared so that later draws do not try again.
TEST_P(Promotion, ZeroNamesKeepClientArrays) {
  yglGenLists = zero_list;
  yglGenBuffersARB = zero_buffers;
  Buffer buf;
  strip(&buf.b, 90);
  for (int i = 0; i < 9; ++i) vbuf_draw(&buf.b, 0);
  EXPECT_EQ(buf.b.kind, VBUF_CLIENT);
  EXPECT_EQ(buf.b.flags & VBUF_PROMOTABLE, 0);
  auto calls = fakegl::calls();
  EXPECT_EQ(calls.back(), "glDrawArrays(GL_TRIANGLE_STRIP, 0, 90)");
  fakegl::clear_calls();
  for (int i = 0; i < 5; ++i) vbuf_draw(&buf.b, 0);
  calls = fakegl::calls();
  EXPECT_FALSE(promoted_in(calls));
  EXPECT_EQ(count_calls(calls, "glGenLists") + count_calls(calls, "glGenBuffersARB"), 0);
}

TEST_P(Promotion, CopyOfAPromotedBufferOwnsNoNames) {
  Buffer src;
  strip(&src.b, 90);
  for (int i = 0; i < 9; ++i) vbuf_draw(&src.b, 0);
  ASSERT_NE(src.b.kind, VBUF_CLIENT);
  {
    // The inner scope destroys the copy while the source is alive. The log is cleared as the last
    // statement inside, so what follows is the copy's destructor alone.
    Buffer copy;
    vbuf_copy(&copy.b, &src.b);
    EXPECT_EQ(copy.b.kind, VBUF_CLIENT);
    EXPECT_EQ(copy.b.index_buf, 0u);
    for (uint32_t n : copy.b.bufs) EXPECT_EQ(n, 0u);
    for (uint32_t n : copy.b.lists) EXPECT_EQ(n, 0u);
    fakegl::clear_calls();
  }
  EXPECT_EQ(count_calls(fakegl::calls(), "glDelete"), 0);
  EXPECT_TRUE(deleted_buffers.empty());
}

// The name generator gives the runs readable suffixes, Vbo and Lists, in place of index numbers.
INSTANTIATE_TEST_SUITE_P(BufferObjects, Promotion, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Vbo") : std::string("Lists");
                         });

// Clears the window to black and loads the 64 x 48 orthographic view with the identity pose.
void clear_to_ortho_view() {
  yglClearColor(0, 0, 0, 0);
  yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  YEye e;
  drawtest::ortho_eye(&e, 64, 48);
  YOrientation pose;
  orientation_init(&pose);
  // The view is loaded again for each frame, but view_load_modelview leaves the matrix alone when
  // the pose matches the one it cached.
  view_load_modelview(&e, &pose);
}

// Pixels: one buffer, four paths.
class VbufPixels : public drawtest::Window {
 protected:
  // Two non-indexed strips (left and right half, two colours and the texture's coordinates),
  // or the same as one indexed buffer.
  void build(YVertexBuffer* b, bool indexed, int kind_second = 0) {
    vbuf_clear(b);
    vbuf_init(b, (indexed ? VBUF_INDEXED : 0) | VBUF_KEEP_CLIENT | VBUF_PROMOTABLE, 0);
    vbuf_layout_from_material(b, material_row(12));
    // Many small strips so the buffer has over 80 vertices.
    const int strips = 24;
    for (int s = 0; s < strips; ++s) {
      const float x0 = 64.0f * s / strips, x1 = 64.0f * (s + 1) / strips;
      // Strips 0 to 11 lie left of x = 32 and get the first colour, the rest the second.
      const bool left = s < strips / 2;
      // The other kind applies to the last strip alone, at the right edge; the rest stay strips.
      vbuf_begin_primitive(b, s == strips - 1 ? kind_second : 0);
      const float pts[4][2] = {{x0, 4}, {x1, 4}, {x0, 44}, {x1, 44}};
      // Taken before the pushes, which raise the count. Indices count from the start of the
      // buffer, so each strip adds its own base.
      const int first = b->vertex_count;
      for (int k = 0; k < 4; ++k) {
        vbuf_set_colour(b, 0, left ? 1.0f : 0.5f, left ? 0.5f : 1.0f, k * 0.25f);
        vbuf_set_texcoord0(b, 0, (pts[k][0]) / 64.0f, pts[k][1] / 48.0f);
        vbuf_push_vertex(b, pts[k][0], pts[k][1], 0);
        if (indexed) vbuf_push_index(b, static_cast<uint32_t>(first + k));
      }
    }
    vbuf_trim(b);
  }

  // Clears and sets the state anew for each draw but returns just the last image. With nine draws
  // that is the one in which the buffer is promoted.
  std::vector<unsigned char> frame(YVertexBuffer* b, int draws) {
    std::vector<unsigned char> img;
    for (int i = 0; i < draws; ++i) {
      clear_to_ortho_view();
      yBlendMode(1);
      yDepthMask(1);
      yBindTexture(0, tex_.gl_name);
      yEnableTextureUnits(1);
      yTexEnvMode(0, 1);
      vbuf_draw(b, 0);
      img = drawtest::image(64, 48);
    }
    return img;
  }

  void make_texture() {
    // A 2 x 2 image of three bytes a pixel: red, green, blue and white, so swapped or missing
    // coordinates change the picture.
    static const unsigned char px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    tex_ = yCreateTexture(0, 0, 0, 0, 0, 0, 2, 2);
    yUploadTexture(&tex_, 0, 0, 0, 0, 0, 2, 2, px);
  }

  YTexture tex_{};
};

TEST_F(VbufPixels, EveryPathDrawsTheSameImage) {
  ASSERT_TRUE(start()) << server_->error();
  make_texture();
  const int32_t dre = gl_caps.dre, vbo = gl_caps.vbo;
  // Without buffer objects the last two cases would silently take another path, so their absence
  // is a failure.
  ASSERT_EQ(vbo, 1);
  struct Case {
    const char* name;
    bool indexed;
    int32_t dre, vbo;
    uint32_t bugs;
    int draws;
    int32_t kind;
  } cases[] = {
      {"indexed client arrays", true, dre, vbo, 0, 1, VBUF_CLIENT},
      {"indexed without range elements", true, 0, vbo, 0, 1, VBUF_CLIENT},
      {"immediate mode", false, dre, vbo, GL_DRIVER_BROKEN_VARRAYS, 1, VBUF_CLIENT},
      {"display lists", false, dre, 0, 0, 9, VBUF_LISTS},
      {"indexed display lists", true, dre, 0, 0, 9, VBUF_LISTS},
      {"buffer objects", false, dre, vbo, 0, 9, VBUF_BUFFERS},
      {"indexed buffer objects", true, dre, vbo, 0, 9, VBUF_BUFFERS},
  };
  // The reference is the unindexed buffer drawn once from client arrays; the cases below are
  // compared with it.
  YVertexBuffer ref;
  build(&ref, false);
  const std::vector<unsigned char> want = frame(&ref, 1);
  vbuf_free(&ref);
  // Both colours and the texture show.
  EXPECT_GT(want[(12 * 64 + 10) * 4 + 0], 100);
  for (const Case& c : cases) {
    // The capabilities are set before the buffer is drawn, since the draw picks its path from
    // them. They hold until it is freed.
    gl_caps.dre = c.dre;
    gl_caps.vbo = c.vbo;
    gl_driver_bugs = c.bugs;
    YVertexBuffer b;
    build(&b, c.indexed);
    const std::vector<unsigned char> got = frame(&b, c.draws);
    // Shows that the case really took its path. Equal images alone would not, as an unpromoted
    // buffer gives the same picture.
    EXPECT_EQ(b.kind, c.kind) << c.name;
    EXPECT_LE(drawtest::max_difference(want, got), 2) << c.name;
    vbuf_free(&b);
  }
  // These are globals, so the detected values go back once the cases are done.
  gl_driver_bugs = 0;
  gl_caps.vbo = vbo;
  gl_caps.dre = dre;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Kinds 1 and 5 both draw GL_TRIANGLES. The last group has four vertices, so each gives one
// triangle and GL ignores the fourth vertex.
TEST_F(VbufPixels, KindFiveDrawsAsTriangles) {
  ASSERT_TRUE(start()) << server_->error();
  make_texture();
  YVertexBuffer strip_buf, list_buf;
  build(&strip_buf, false, 1);
  build(&list_buf, false, 5);
  const auto a = frame(&strip_buf, 1);
  const auto b = frame(&list_buf, 1);
  EXPECT_LE(drawtest::max_difference(a, b), 2);
  vbuf_free(&strip_buf);
  vbuf_free(&list_buf);
}

TEST_F(VbufPixels, ColourlessPassLeavesTheColourArrayOff) {
  ASSERT_TRUE(start()) << server_->error();
  YVertexBuffer b;
  vbuf_clear(&b);
  vbuf_init(&b, 12, 0);
  vbuf_layout_from_material(&b, material_row(11));
  vbuf_begin_primitive(&b, 0);
  for (int i = 0; i < 4; ++i) vbuf_push_vertex(&b, static_cast<float>(i % 2), static_cast<float>(i / 2), 0);
  vbuf_draw(&b, 0);
  // Asks the real GL state, where the recording fake could show just the disable call.
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
  vbuf_free(&b);
}

TEST_F(VbufPixels, DemotionShowsTheEdit) {
  ASSERT_TRUE(start()) << server_->error();
  make_texture();
  for (int32_t vbo : {1, 0}) {
    gl_caps.vbo = vbo;
    YVertexBuffer b;
    build(&b, true);
    frame(&b, 9);
    ASSERT_EQ(b.kind, vbo ? VBUF_BUFFERS : VBUF_LISTS);
    std::vector<GLuint> names;
    if (vbo) {
      // Unused slots hold 0, so they are skipped. The names are gathered before the edit, which
      // takes the buffer away from them.
      for (uint32_t n : b.bufs)
        if (n) names.push_back(n);
      names.push_back(b.index_buf);
    } else {
      names.push_back(b.lists[0]);
    }
    for (GLuint n : names) EXPECT_TRUE(vbo ? drawtest::is_buffer(n) : glIsList(n));
    // The first write demotes the buffer and deletes its GL objects; the following ones change
    // client arrays.
    for (int v = 0; v < b.vertex_count; ++v) vbuf_write_colour(&b, 0, v, 0, 1, 0);
    EXPECT_EQ(b.kind, VBUF_CLIENT);
    for (GLuint n : names) EXPECT_FALSE(vbo ? drawtest::is_buffer(n) : glIsList(n)) << n;
    // Texturing is off for this draw, so the pixels show the vertex colour by itself.
    yBindTexture(0, 0);
    clear_to_ortho_view();
    yEnableTextureUnits(0);
    vbuf_draw(&b, 0);
    // One pixel from each half. The halves had different colours before the edit, and both must
    // now be pure green.
    EXPECT_RGB_NEAR(drawtest::pixel(20, 20), 0, 255, 0);
    EXPECT_RGB_NEAR(drawtest::pixel(50, 30), 0, 255, 0);
    vbuf_free(&b);
  }
}

TEST_F(VbufPixels, CopyFreedBeforeItsSource) {
  ASSERT_TRUE(start()) << server_->error();
  make_texture();
  YVertexBuffer src, copy;
  build(&src, false);
  const auto want = frame(&src, 9);
  ASSERT_EQ(src.kind, VBUF_BUFFERS);
  const GLuint name = src.bufs[0];
  vbuf_copy(&copy, &src);
  EXPECT_EQ(copy.kind, VBUF_CLIENT);
  // A single draw from the copy's client arrays, to compare with what the source drew from buffer
  // objects.
  EXPECT_LE(drawtest::max_difference(want, frame(&copy, 1)), 2);
  // Its own promotion makes new names.
  frame(&copy, 9);
  ASSERT_EQ(copy.kind, VBUF_BUFFERS);
  EXPECT_NE(copy.bufs[0], name);
  vbuf_free(&copy);
  // Freeing the copy must delete its own names and leave the source's alone. The source then draws
  // once more and gives its name up when freed itself.
  EXPECT_TRUE(drawtest::is_buffer(name));
  EXPECT_LE(drawtest::max_difference(want, frame(&src, 1)), 2);
  vbuf_free(&src);
  EXPECT_FALSE(drawtest::is_buffer(name));
}

}  // namespace
