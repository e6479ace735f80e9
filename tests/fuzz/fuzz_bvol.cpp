// Reads arbitrary bytes as a BVOL block, then releases the record. Every input must end in 0
// or -1, and a hull that reads must describe exactly the storage it holds.
#include <physfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bvol.h"
#include "bvol_ops.h"
#include "yfile.h"

namespace fuzz_bvol {

struct Vfs {
  std::string dir;
  std::string path;
  bool started = false;
  bool ok = false;
  Vfs() {
    if (!PHYSFS_isInit()) {
      if (!PHYSFS_init(nullptr)) return;
      started = true;
    }
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/yolt-fuzz-bvol-XXXXXX";
    if (!mkdtemp(&templ[0])) return;
    dir = templ;
    path = dir + "/in.bin";
    ok = PHYSFS_mount(dir.c_str(), nullptr, 0) != 0;
  }
  ~Vfs() {
    if (!dir.empty()) {
      PHYSFS_unmount(dir.c_str());
      remove(path.c_str());
      rmdir(dir.c_str());
    }
    if (started) PHYSFS_deinit();
  }
};

Vfs& vfs() {
  static Vfs v;
  return v;
}

}  // namespace fuzz_bvol

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_bvol;
  Vfs& v = vfs();
  if (!v.ok) abort();
  FILE* out = fopen(v.path.c_str(), "wb");
  if (!out) abort();
  if (size && fwrite(data, 1, size, out) != size) abort();
  fclose(out);
  PHYSFS_File* f = fileOpenRead("in.bin");
  if (!f) abort();
  bvol b;
  bvol_init(&b);
  const int32_t r = bvol_read(f, &b);
  fileClose(f);
  if (r != 0 && r != -1) abort();
  if (r == 0 && b.type == BVOL_HULL) {
    if ((b.hull.n == 0) != (b.hull.entries == nullptr)) abort();
    const uint64_t bytes = static_cast<uint64_t>(b.hull.w) * static_cast<uint64_t>(b.hull.h);
    if (b.hull.w < 0 || b.hull.h < 0 || (bytes == 0) != (b.hull.raster == nullptr)) abort();
    // Touch all of it so the sanitizers see a short allocation.
    volatile float fsum = 0;
    for (uint64_t i = 0; i < uint64_t(b.hull.n) * BVOL_HULL_ENTRY_FLOATS; ++i)
      fsum = fsum + b.hull.entries[i];
    volatile unsigned sum = 0;
    for (uint64_t i = 0; i < bytes; ++i) sum = sum + b.hull.raster[i];
  }
  bvol_clear(&b);
  return 0;
}
