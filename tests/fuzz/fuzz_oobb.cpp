// Reads arbitrary bytes as an oriented-box block into a slot, then frees the box. Every read
// ends in 0 or -1, and a box is six readable floats.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "readwrite_graph.h"
#include "yfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-oobb-");
  fuzz_model::start_once();
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
  PHYSFS_File* f = fileOpenRead("in.bin");
  if (!f) abort();
  float* box = reinterpret_cast<float*>(1);
  const int32_t r = oobb_read(f, &box);
  fileClose(f);
  if (r != 0 && r != -1) abort();
  if (box) {
    volatile float sum = box[0] + box[5];
    (void)sum;
  }
  free(box);
  return 0;
}
