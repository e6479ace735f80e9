// Writes the sample scene of resource/model.pak into a folder: "models/sample.grph", a small
// tree of placement, bounds and light nodes that includes "models/sample_lamp.grph".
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
       group(gw::CAMERA, {}, {}, "view")},
      "scene"));
  if (!put(models / "sample.grph", scene) || !put(models / "sample_lamp.grph", lamp)) {
    fprintf(stderr, "%s: cannot write into %s\n", argv[0], models.c_str());
    return 1;
  }
  return 0;
}
