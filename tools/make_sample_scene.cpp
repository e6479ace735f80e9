// Writes the sample scene of resource/model.pak into a folder: "models/sample.grph", a small
// tree of placement, bounds and light nodes that includes "models/sample_lamp.grph", a crate
// (a body with a box geom and a lit, textured cube mesh) and a static floor geom under it.
// Usage: make_sample_scene <folder>   (the folder that receives models/)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "graphwriter.h"

namespace gw = graphwriter;

namespace {

gw::LeBytes group(uint32_t type, gw::LeBytes payload, std::vector<gw::LeBytes> children,
                  std::optional<std::string> name = {}) {
  return gw::node({std::move(name), type, std::move(payload), std::move(children), {}});
}

// A cube of side 2 * h around the origin, "tex" vertices (colour and one texture pair), two
// triangles a face, counter-clockwise seen from outside.
std::vector<gw::LeBytes> cube(float h, gw::V3 colour) {
  std::vector<gw::LeBytes> tris;
  for (int axis = 0; axis < 3; ++axis)
    for (float side : {-1.0f, 1.0f}) {
      gw::V3 n{}, u{}, v{};
      n[axis] = side;
      u[(axis + 1) % 3] = 1;
      v[(axis + 2) % 3] = side;  // u x v points along n
      auto corner = [&](float a, float b) {
        gw::Vertex out;
        for (int k = 0; k < 3; ++k) out.pos[k] = h * (n[k] + a * u[k] + b * v[k]);
        out.colour = colour;
        out.st1 = {(a + 1) / 2, (b + 1) / 2};
        out.normal = n;
        return out;
      };
      const gw::Layout tex{true, true, false};
      tris.push_back(gw::triangle(tex, corner(-1, -1), corner(1, -1), corner(1, 1)));
      tris.push_back(gw::triangle(tex, corner(-1, -1), corner(1, 1), corner(-1, 1)));
    }
  return tris;
}

bool put(const std::filesystem::path& path, const gw::LeBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.bytes().data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path models = std::filesystem::path(argv[1]) / "models";
  std::error_code ec;
  std::filesystem::create_directories(models, ec);

  const gw::LeBytes lamp = gw::file(group(
      gw::TRANSLATE, gw::translate(0, 1, 0),
      {group(gw::LIGHT, gw::light({gw::V3{0, 0, 0}, 3.0f, gw::V3{1.0f, 0.9f, 0.8f}}), {}, "bulb")}));
  const gw::LeBytes scene = gw::file(group(
      gw::NOP, {},
      {group(gw::TRANSLATE, gw::translate(0, 0, -5),
             {group(gw::ROTATE, gw::rotate(0, 0.5f, 0),
                    {group(gw::BOUNDS, gw::bounds({uint8_t{1}, gw::sphere_block(0, 1, 0, 2)}),
                           {gw::incl("models/sample_lamp.grph")}, "lamp_bounds")})},
             "stand"),
       group(gw::TRANSLATE, gw::translate(2, 1, 0),
             {group(gw::LIGHT, gw::light({gw::V3{0, 0, 0}, 1.5f, gw::V3{0.5f, 0.5f, 1.0f}}), {},
                    "fill")}),
       group(gw::PHYSICS,
             gw::physics({true, {}, gw::body({true, {0, 3, -5}, {0.3f, 0, 0.5f}, {}, {}, {}}),
                          {gw::box({1, 1, 1}, {}, {}, false, 0.8f, 0.3f)}, {}}),
             {group(gw::TRIMESH,
                    gw::trimesh_leaf(gw::trimesh(
                        gw::material(0, {"textures/core/noise.sgi#a0!m!u"}),
                        gw::oobb(std::array<float, 6>{0, 0, 0, 0.5f, 0.5f, 0.5f}),
                        cube(0.5f, {0.9f, 0.6f, 0.3f}), false)),
                    {}, "crate_mesh")},
             "crate"),
       group(gw::PHYSICS,
             gw::physics({false, {}, {}, {gw::box({10, 0.2f, 10}, {}, {0, -0.1f, -5}, false, 1, 0)}, {}}),
             {}, "floor"),
       group(gw::CAMERA, {}, {}, "view")},
      "scene"));
  if (!put(models / "sample.grph", scene) || !put(models / "sample_lamp.grph", lamp)) {
    fprintf(stderr, "%s: cannot write into %s\n", argv[0], models.c_str());
    return 1;
  }
  return 0;
}
