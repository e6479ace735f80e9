// Reads arbitrary bytes as a BVOL block, then releases the record. Every input must end in 0
// or -1, and a hull that reads must describe exactly the storage it holds.
#include <cstdint>
#include <cstdlib>

#include "bvol.h"
#include "bvol_ops.h"
#include "fuzz_vfs.h"
#include "yfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-bvol-");
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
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
