// The image fuzz targets write each input to a file in a folder mounted in the archive file
// system and read it back through image_read under the file name given.
#pragma once
#include <physfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image.h"

namespace fuzz_image {

struct Vfs {
  std::string dir;
  bool started = false;
  bool ok = false;
  Vfs() {
    if (!PHYSFS_isInit()) {
      if (!PHYSFS_init(nullptr)) return;
      started = true;
    }
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/yolt-fuzz-img-XXXXXX";
    if (!mkdtemp(&templ[0])) return;
    dir = templ;
    ok = PHYSFS_mount(dir.c_str(), nullptr, 0) != 0;
  }
  ~Vfs() {
    if (!dir.empty()) {
      PHYSFS_unmount(dir.c_str());
      for (const char* n : {"/in.sgi", "/in.ppm", "/in.jpg"}) remove((dir + n).c_str());
      rmdir(dir.c_str());
    }
    if (started) PHYSFS_deinit();
  }
};

inline int read_as(const char* name, const uint8_t* data, size_t size) {
  static Vfs vfs;
  if (!vfs.ok) return 0;
  const std::string path = vfs.dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  unsigned char* pixels = nullptr;
  int32_t w = 0, h = 0, format = 0;
  const int32_t rc = image_read(name, &pixels, &w, &h, &format);
  if (rc == 0) {
    // Touch every delivered byte so a short buffer shows up.
    const size_t bpp = format == IMAGE_RGB ? 3 : format == IMAGE_RGBA ? 4 : format == IMAGE_LA ? 2 : 1;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * bpp;
    volatile unsigned sum = 0;
    for (size_t i = 0; i < n; i += 61) sum = sum + pixels[i];
    if (n) sum = sum + pixels[n - 1];
    free(pixels);
  } else if (rc > 0) {
    abort();
  }
  return 0;
}

}  // namespace fuzz_image
