// The graph-file writer's builders: byte sequences only, no meanings beyond the layout.
#include "graphwriter.h"

namespace graphwriter {

namespace {

// Returns the builder it was given, so a call can be chained or returned directly.
LeBytes& v3(LeBytes& b, const V3& v) { return b.f32(v[0]).f32(v[1]).f32(v[2]); }

// Appends the parts in list order with no count or separator. Callers that need a count must write
// it first, and an empty list leaves the builder unchanged.
LeBytes& all(LeBytes& b, const std::vector<LeBytes>& parts) {
  for (const LeBytes& p : parts) b.append(p);
  return b;
}

// Friction is written only for a finite shape, so an infinite one is four bytes shorter: a box
// takes 46 bytes when finite and 42 when infinite. The friction argument is ignored in the
// infinite case.
LeBytes geom(uint8_t kind, const std::vector<float>& size, V3 rot, V3 pos, bool infinite,
             float friction, float elasticity) {
  LeBytes b;
  b.byte(kind);
  for (float s : size) b.f32(s);
  v3(b, rot);
  v3(b, pos);
  b.boolean(infinite);
  if (!infinite) b.f32(friction);
  return b.f32(elasticity);
}

// A member tag and the 27 values of nine control points.
LeBytes points(std::string_view tag, const std::array<float, 27>& v) {
  LeBytes b;
  b.tag(tag);
  for (float x : v) b.f32(x);
  return b;
}
// The byte overload makes a 31-byte member (4 + 27), against 112 for the float one (4 + 27 * 4).
// The array's element type picks the form.
LeBytes points(std::string_view tag, const std::array<uint8_t, 27>& v) {
  LeBytes b;
  b.tag(tag);
  for (uint8_t x : v) b.byte(x);
  return b;
}

}  // namespace

LeBytes file(const LeBytes& root) { return ytest::fixed("GRPH", root, "GRTE"); }

LeBytes incl(std::string_view path) { return LeBytes().tag("INCL").text(path); }

LeBytes node(const Node& n) {
  LeBytes b;
  b.tag("GRND");
  if (n.name)
    b.tag("GRNA").text(*n.name);
  else
    b.tag("GRNN");
  b.u32(n.type).append(n.payload);
  // An explicit count is written for any type, even 0 or one that disagrees with the children.
  // Without it, only types with bit 0x10 get one: TRANSLATE (16) with two children writes 2, while
  // TRIMESH (9) writes none, though its children are still appended.
  if (n.count)
    b.u32(*n.count);
  else if (n.type & 0x10)
    b.u32(static_cast<uint32_t>(n.children.size()));
  return all(b, n.children);
}

LeBytes translate(float x, float y, float z, std::string_view close) {
  return LeBytes().tag("TRND").tag("TROF").f32(x).f32(y).f32(z).tag(close);
}

// The order here is roll, heading, pitch, unlike Body::rot, which holds roll, pitch, heading.
LeBytes rotate(float roll, float heading, float pitch) {
  return LeBytes().tag("ROND").tag("RORH").f32(roll).f32(heading).f32(pitch).tag("ROTE");
}

// Colour goes out before position and power, which is not the order of the struct's fields. An
// absent member leaves out its tag as well as its value.
LeBytes light(const Light& l, const LeBytes& extra_words) {
  LeBytes b;
  b.tag("LILF");
  if (l.colour) v3(b.tag("LICO"), *l.colour);
  if (l.pos) v3(b.tag("LIPS"), *l.pos);
  if (l.power) b.tag("LIPW").f32(*l.power);
  return b.append(extra_words).tag("LITE");
}

LeBytes sphere_block(float x, float y, float z, float r, const char* close) {
  return ytest::fixed("BVOL", LeBytes().tag("BVSP").f32(x).f32(y).f32(z).f32(r), close);
}

// The raster length is independent of w and h, so a test can make them disagree.
LeBytes hull_body(uint32_t n, int32_t w, int32_t h, size_t raster_bytes) {
  LeBytes b;
  b.tag("BVHU").u32(n);
  // Each float encodes its place: the third value of entry 2 is 203, so a shifted read shows in
  // the number.
  for (uint32_t i = 0; i < n; ++i)
    for (int k = 1; k <= 12; ++k) b.f32(float(i * 100 + k));
  b.s32(w).s32(h);
  // The pattern runs 1, 8, 15 and wraps at 256: byte 36 is 253 and byte 37 is 4.
  for (size_t i = 0; i < raster_bytes; ++i) b.byte(uint8_t(7 * i + 1));
  return b;
}

LeBytes hull_block(uint32_t n, int32_t w, int32_t h, size_t raster_bytes) {
  return ytest::fixed("BVOL", hull_body(n, w, h, raster_bytes), "BVTE");
}

LeBytes bounds(const Bounds& bd) {
  LeBytes b;
  b.tag("BOND");
  if (bd.flags) b.tag("BONA").byte(*bd.flags);
  if (bd.bvol) b.tag("BOBO").append(*bd.bvol);
  return b.tag("BOTE");
}

// The 109 bytes are two 4-byte tags, the gravity byte, twelve floats of vectors and thirteen of
// mass.
LeBytes body(const Body& bd) {
  LeBytes b;
  b.tag("PHBS").boolean(bd.gravity);
  v3(b, bd.pos);
  v3(b, bd.rot);
  v3(b, bd.lin);
  v3(b, bd.ang);
  for (float m : bd.mass) b.f32(m);
  return b.tag("PHBE");
}

LeBytes box(V3 sides, V3 rot, V3 pos, bool infinite, float friction, float elasticity) {
  return geom(2, {sides[0], sides[1], sides[2]}, rot, pos, infinite, friction, elasticity);
}

LeBytes sphere(float radius, V3 rot, V3 pos, bool infinite, float friction, float elasticity) {
  return geom(3, {radius}, rot, pos, infinite, friction, elasticity);
}

LeBytes raw_kind(uint8_t kind) { return LeBytes().byte(kind); }

// The has_body flag and the body block are set separately, so the flag can promise a block that
// isn't there, or the reverse.
LeBytes physics(const Physics& p) {
  LeBytes b;
  b.tag("PHND").boolean(p.has_body);
  v3(b, p.offset);
  if (p.body) b.append(*p.body);
  b.tag(p.gc_tag).s32(p.count ? *p.count : static_cast<int32_t>(p.geoms.size()));
  all(b, p.geoms);
  return b.tag("PHGE").tag("PHTE");
}

// The count is a single byte, so 256 names would write 0 and still append every name.
LeBytes mats(const std::vector<std::string>& names) {
  LeBytes b;
  b.tag("MATS").byte(static_cast<uint8_t>(names.size()));
  for (const std::string& n : names) b.text(n);
  return b;
}

// With no names the "MATS" member is left out entirely. To write one with a zero count, pass
// mats({}) in extra_members.
LeBytes material(uint8_t kind, const std::vector<std::string>& names,
                 const LeBytes& extra_members) {
  LeBytes b;
  b.tag("MATR").tag("MANU").byte(kind);
  if (!names.empty()) b.append(mats(names));
  return b.append(extra_members).tag("MATE");
}

LeBytes oobb(std::optional<std::array<float, 6>> box) {
  LeBytes b;
  b.tag("OOBB");
  if (box) {
    b.tag("BBBD");
    for (float v : *box) b.f32(v);
  }
  return b.tag("BBTE");
}

// The layout applies to all three vertices. With every part on, a vertex is 13 floats and the
// triangle 160 bytes including its tag; with none, 6 floats and 76 bytes.
LeBytes triangle(Layout l, const Vertex& a, const Vertex& b, const Vertex& c,
                 std::string_view tag) {
  LeBytes out;
  out.tag(tag);
  for (const Vertex* v : {&a, &b, &c}) {
    v3(out, v->pos);
    if (l.colour) v3(out, v->colour);
    if (l.st1) out.f32(v->st1[0]).f32(v->st1[1]);
    if (l.st2) out.f32(v->st2[0]).f32(v->st2[1]);
    v3(out, v->normal);
  }
  return out;
}

LeBytes trimesh(const LeBytes& material, const LeBytes& oobb, const std::vector<LeBytes>& tris,
                bool two_sided, std::optional<int32_t> count) {
  LeBytes b;
  b.tag("TMSH").append(material).append(oobb).tag("TMTR");
  b.s32(count ? *count : static_cast<int32_t>(tris.size()));
  all(b, tris);
  if (two_sided) b.tag("TM2S");
  return b.tag("TMTE");
}

// The mesh already ends in its own "TMTE", so the default close puts two in a row.
LeBytes trimesh_leaf(const LeBytes& mesh, std::string_view close) {
  return LeBytes().tag("TMLF").append(mesh).tag(close);
}

// No opening tag is written: the block starts with its first member.
LeBytes patch(const std::vector<LeBytes>& members) {
  LeBytes b;
  return all(b, members).tag("PATE");
}

LeBytes pfxy(const std::array<float, 27>& xyz) { return points("PFXY", xyz); }

LeBytes pfcn(const std::array<float, 27>& normals) { return points("PFCN", normals); }

LeBytes pfvc(const std::array<uint8_t, 27>& rgb) { return points("PFVC", rgb); }

LeBytes pflo() { return LeBytes().tag("PFLO"); }
LeBytes pfnl() { return LeBytes().tag("PFNL"); }
LeBytes pftw() { return LeBytes().tag("PFTW"); }
LeBytes pfdi() { return LeBytes().tag("PFDI"); }
LeBytes pfsp() { return LeBytes().tag("PFSP"); }
LeBytes word(uint32_t junk) { return LeBytes().word(junk); }

// No length is written, so the caller must supply 9 * k floats, such as 18 for k = 2.
LeBytes pm_slot(std::string_view tag, const std::vector<float>& floats) {
  LeBytes b;
  b.tag(tag);
  for (float v : floats) b.f32(v);
  return b;
}

LeBytes pmv1(const std::array<uint8_t, 27>& rgb) { return points("PMV1", rgb); }

LeBytes pmv0(uint8_t r, uint8_t g, uint8_t b) { return LeBytes().tag("PMV0").byte(r).byte(g).byte(b); }

LeBytes pfmt(const LeBytes& material, const std::vector<LeBytes>& members, bool close) {
  LeBytes b;
  b.tag("PFMT").tag("PMCO").append(material);
  all(b, members);
  if (close) b.tag("PMTE");
  return b;
}

LeBytes patch_leaf(const LeBytes& p) { return LeBytes().tag("PTLF").append(p).tag("PTTE"); }

LeBytes patch_group(const std::vector<LeBytes>& patches, std::optional<int32_t> count) {
  LeBytes b;
  b.tag("PGNP").s32(count ? *count : static_cast<int32_t>(patches.size()));
  return all(b, patches).tag("PGTE");
}

// The group brings its own "PGTE", and the leaf adds a second.
LeBytes patch_group_leaf(const LeBytes& group) {
  return LeBytes().tag("PGLF").append(group).tag("PGTE");
}

}  // namespace graphwriter
