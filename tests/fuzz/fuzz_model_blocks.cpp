// Reads arbitrary bytes as a material block, an oriented-box block and a mesh block, each
// from the start of the input. Every read ends in 0 or -1, a mesh holds exactly the storage
// its count says, and releasing everything brings the grey texture's count back.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "readwrite_graph.h"
#include "yfile.h"
#include "yhashcache.h"
#include "ytexture.h"
#include "ytrimesh.h"

namespace {

PHYSFS_File* input() {
  PHYSFS_File* f = fileOpenRead("in.bin");
  if (!f) abort();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-model-");
  fuzz_model::start_once();
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
  const int32_t grey = texture_grey_entry()->refcount;

  PHYSFS_File* f = input();
  YMaterialSet set;
  materialset_init(&set);
  int32_t r = materialset_read(f, &set);
  materialset_release(&set);
  fileClose(f);
  if (r != 0 && r != -1) abort();

  f = input();
  float* box = reinterpret_cast<float*>(1);
  r = oobb_read(f, &box);
  fileClose(f);
  if (r != 0 && r != -1) abort();
  if (box) {
    volatile float sum = box[0] + box[5];
    (void)sum;
  }
  free(box);

  f = input();
  trimesh m{};
  materialset_init(&m.set);
  r = trimesh_read_block(f, &m);
  fileClose(f);
  if (r != 0 && r != -1) abort();
  if ((m.tri_count == 0) != (m.tris == nullptr) || m.tri_count < 0) abort();
  volatile float sum = 0;
  for (int32_t i = 0; i < m.tri_count; ++i) sum = sum + m.tris[i].v[2][12];
  free(m.tris);
  free(m.box);
  materialset_release(&m.set);
  if (texture_grey_entry()->refcount != grey) abort();
  return 0;
}
