// Reads arbitrary bytes as a material block into a fresh set, then releases it. Every read
// ends in 0 or -1 and the grey texture's count comes back.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "readwrite_graph.h"
#include "yfile.h"
#include "yhashcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-material-");
  fuzz_model::start_once();
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
  const int32_t grey = texture_grey_entry()->refcount;
  PHYSFS_File* f = fileOpenRead("in.bin");
  if (!f) abort();
  YMaterialSet set;
  materialset_init(&set);
  const int32_t r = materialset_read(f, &set);
  fileClose(f);
  materialset_release(&set);
  if (r != 0 && r != -1) abort();
  if (texture_grey_entry()->refcount != grey) abort();
  return 0;
}
