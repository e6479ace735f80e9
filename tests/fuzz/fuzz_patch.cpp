// Reads arbitrary bytes as a patch block into a fresh record, then frees it. The read always
// returns 0 and the grey texture's count comes back.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "patch.h"
#include "readwrite_graph.h"
#include "yfile.h"
#include "yhashcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-patch-");
  fuzz_model::start_once();
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
  const int32_t grey = texture_grey_entry()->refcount;
  PHYSFS_File* f = fileOpenRead("in.bin");
  patchstruct* p = patch_alloc();
  if (!f || !p) abort();
  const int32_t r = patch_read(f, p);
  fileClose(f);
  if (r != 0) abort();
  patch_free(p);
  if (texture_grey_entry()->refcount != grey) abort();
  return 0;
}
