// Test-only writer of graph files and every block inside them, on top of the tagged byte
// writer. It includes no engine header: the type numbers, tags and vertex layouts below are
// its own, written from the format, so a wrong constant on either side shows.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lebytes.h"

namespace graphwriter {

using ytest::LeBytes;
using V3 = std::array<float, 3>;

enum Type : uint32_t {
  LIGHT = 1,
  CAMERA = 2,
  PORTAL_LEAF = 3,
  PATCHGROUP = 4,
  PATCH = 5,
  FOG = 6,
  PICK = 7,
  TRIMESH = 9,
  TRANSLATE = 16,
  PHYSICS = 17,
  ROTATE = 18,
  BOUNDS = 19,
  RESOURCE = 21,
  NOP = 22,
};

// ---- Files and nodes.
LeBytes file(const LeBytes& root);  // "GRPH" root "GRTE"
LeBytes incl(std::string_view path);
struct Node {
  std::optional<std::string> name;  // "GRNA" + text, else "GRNN"
  uint32_t type = NOP;
  LeBytes payload;                  // raw, so a wrong tag is one edit away
  std::vector<LeBytes> children;
  std::optional<uint32_t> count;    // written for groups (type & 0x10) unless overridden here
};
LeBytes node(const Node& n);

// ---- Payload blocks.
LeBytes translate(float x, float y, float z, std::string_view close = "TRTE");
LeBytes rotate(float roll, float heading, float pitch);
struct Light {
  std::optional<V3> pos;
  std::optional<float> power;
  std::optional<V3> colour;
};
LeBytes light(const Light& l, const LeBytes& extra_words = {});
LeBytes sphere_block(float x, float y, float z, float r, const char* close = "BVTE");
LeBytes hull_body(uint32_t n, int32_t w, int32_t h, size_t raster_bytes);
LeBytes hull_block(uint32_t n, int32_t w, int32_t h, size_t raster_bytes);
struct Bounds {
  std::optional<uint8_t> flags;
  std::optional<LeBytes> bvol;
};
LeBytes bounds(const Bounds& b);

struct Body {
  bool gravity = true;
  V3 pos{}, rot{}, lin{}, ang{};      // rot: roll, pitch, heading; ang: the same rates
  std::array<float, 13> mass{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};  // mass, centre, inertia
};
LeBytes body(const Body& b);  // 109 bytes
LeBytes box(V3 sides, V3 rot, V3 pos, bool infinite, float friction, float elasticity);
LeBytes sphere(float radius, V3 rot, V3 pos, bool infinite, float friction, float elasticity);
LeBytes raw_kind(uint8_t kind);
struct Physics {
  bool has_body = false;
  V3 offset{};
  std::optional<LeBytes> body;
  std::vector<LeBytes> geoms;
  std::optional<int32_t> count;     // the geom count, unless the real one
  std::string gc_tag = "PHGC";
};
LeBytes physics(const Physics& p);

// ---- Model blocks.
// "MATS" with the names' count unless none are given; extra members go before "MATE".
LeBytes material(uint8_t kind, const std::vector<std::string>& names,
                 const LeBytes& extra_members = {});
LeBytes mats(const std::vector<std::string>& names);  // one "MATS" member
LeBytes oobb(std::optional<std::array<float, 6>> box);
struct Layout {
  bool colour, st1, st2;
};
struct Vertex {
  V3 pos{};
  V3 colour{};
  std::array<float, 2> st1{}, st2{};
  V3 normal{};
};
LeBytes triangle(Layout l, const Vertex& a, const Vertex& b, const Vertex& c,
                 std::string_view tag = "TMT1");
LeBytes trimesh(const LeBytes& material, const LeBytes& oobb, const std::vector<LeBytes>& tris,
                bool two_sided, std::optional<int32_t> count = {});
LeBytes trimesh_leaf(const LeBytes& mesh, std::string_view close = "TMTE");

LeBytes patch(const std::vector<LeBytes>& members);  // the members, then "PATE"
LeBytes pfxy(const std::array<float, 27>& xyz);
LeBytes pfcn(const std::array<float, 27>& normals);
LeBytes pfvc(const std::array<uint8_t, 27>& rgb);
LeBytes pflo();
LeBytes pfnl();
LeBytes pftw();
LeBytes pfdi();
LeBytes pfsp();
LeBytes word(uint32_t junk);
// "PMD1" … "PMNM": 9 points of k floats each.
LeBytes pm_slot(std::string_view tag, const std::vector<float>& floats);
LeBytes pmv1(const std::array<uint8_t, 27>& rgb);
LeBytes pmv0(uint8_t r, uint8_t g, uint8_t b);
LeBytes pfmt(const LeBytes& material, const std::vector<LeBytes>& members, bool close = true);
LeBytes patch_leaf(const LeBytes& patch);
LeBytes patch_group(const std::vector<LeBytes>& patches, std::optional<int32_t> count = {});
LeBytes patch_group_leaf(const LeBytes& group);

}  // namespace graphwriter
