// Writes the engine's three core textures into the folder given as the only argument:
// grey.sgi (8 x 8 mid grey, verbatim), bad.sgi (16 x 16 magenta and black checks,
// run-length encoded) and noise.sgi (128 x 128 one-channel noise, verbatim). The output is
// the same on every run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sgiwriter.h"

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "make_core_textures: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_core_textures <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];

  std::vector<unsigned char> grey(8 * 8 * 3, 128);

  std::vector<unsigned char> bad(16 * 16 * 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool magenta = ((x / 4) + (y / 4)) % 2 == 0;
      unsigned char* p = &bad[static_cast<size_t>(y * 16 + x) * 3];
      p[0] = magenta ? 255 : 0;
      p[1] = 0;
      p[2] = magenta ? 255 : 0;
    }

  std::vector<unsigned char> noise(128 * 128);
  uint32_t s = 0x2545F491u;
  for (unsigned char& v : noise) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    v = static_cast<unsigned char>(s >> 24);
  }

  const bool ok = write_file(dir + "/grey.sgi", sgiwriter::encode(grey.data(), 8, 8, 3, false)) &&
                  write_file(dir + "/bad.sgi", sgiwriter::encode(bad.data(), 16, 16, 3, true)) &&
                  write_file(dir + "/noise.sgi", sgiwriter::encode(noise.data(), 128, 128, 1, false));
  return ok ? 0 : 1;
}
