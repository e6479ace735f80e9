// Image fixtures made at run time: a PNM (P5/P6) writer, the SGI and JPEG writers
// re-exported, and a temporary folder mounted in the archive file system for the readers to
// find them.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jpegwriter.h"
#include "sgiwriter.h"
#include "ytest_support.h"

namespace ytest {

// "P5\n" or "P6\n", the comment lines (each given without "#" and newline), "W H\n", "255\n",
// then the pixels.
std::string pnm_encode(const unsigned char* pixels, int width, int height, bool rgb,
                       const std::vector<std::string>& comments = {});

// Deterministic test pictures, interleaved, top row first.
std::vector<unsigned char> gradient_image(int width, int height, int channels, uint32_t seed = 1);
// Flat 8 x 8 blocks (JPEG-friendly).
std::vector<unsigned char> block_image(int width, int height, int channels);

// A ZIP archive of stored (uncompressed) members, as a ".pak" the archive file system mounts.
std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& members);

// A mkdtemp folder mounted at the root of the archive file system (PhysicsFS is started when
// it is not running, and stopped again by the last folder that started it).
class MountedDir {
 public:
  MountedDir();
  ~MountedDir();
  MountedDir(const MountedDir&) = delete;
  MountedDir& operator=(const MountedDir&) = delete;
  bool ok() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
  void write(const std::string& rel, const std::string& bytes) const { dir_.write(rel, bytes); }

 private:
  TempDir dir_;
  bool started_ = false;
  bool mounted_ = false;
};

}  // namespace ytest
