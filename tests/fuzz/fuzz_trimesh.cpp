// Reads arbitrary bytes as a mesh block into a fresh record, then frees it. Every read ends in
// 0 or -1, the record holds exactly the triangles its count says, and the grey texture's count
// comes back.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "readwrite_graph.h"
#include "trimesh.h"
#include "yfile.h"
#include "yhashcache.h"
#include "ytrimesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-trimesh-");
  fuzz_model::start_once();
  if (!v.ok() || !v.put("in.bin", data, size)) abort();
  const int32_t grey = texture_grey_entry()->refcount;
  PHYSFS_File* f = fileOpenRead("in.bin");
  trimesh* m = trimesh_alloc();
  if (!f || !m) abort();
  const int32_t r = trimesh_read(f, m);
  fileClose(f);
  if (r != 0 && r != -1) abort();
  if ((m->tri_count == 0) != (m->tris == nullptr) || m->tri_count < 0) abort();
  volatile float sum = 0;
  for (int32_t i = 0; i < m->tri_count; ++i) sum = sum + m->tris[i].v[2][12];
  trimesh_free(m);
  if (texture_grey_entry()->refcount != grey) abort();
  return 0;
}
