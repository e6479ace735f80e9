// Reads arbitrary bytes as a patch-group block into a fresh record. A group that fails has
// freed itself; one that reads is freed here. Either way the grey texture's count comes back.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "patchgroup.h"
#include "readwrite_graph.h"
#include "yfile.h"
#include "yhashcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-patchgroup-");
  fuzz_model::start_once();
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
  const int32_t grey = texture_grey_entry()->refcount;
  PHYSFS_File* f = fileOpenRead("in.bin");
  patchgroup* g = patchgroup_alloc();
  if (!f || !g) abort();
  const int32_t r = patchgroup_read(f, g);
  fileClose(f);
  if (r != 0 && r != -1) abort();
  if (r == 0) {
    if (g->count < 0 || (g->count == 0) != (g->patches == nullptr)) abort();
    patchgroup_free(g);
  }
  if (texture_grey_entry()->refcount != grey) abort();
  return 0;
}
