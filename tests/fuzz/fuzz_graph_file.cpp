// Loads arbitrary bytes as a graph file. The input is written as "f.grph" and "g.grph", so an
// include of "g.grph" reads a copy and then meets the cycle rule. Every load ends in 0 or -1,
// and after releasing the root and flushing, no node and no texture reference is left.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "graphnode.h"
#include "readwrite_graph.h"
#include "yhandles.h"
#include "ytexture.h"
#include "yhashcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-graph-");
  fuzz_model::start_once();
  if (!v.ok() || !v.put("f.grph", data, size) || !v.put("g.grph", data, size)) abort();
  const int32_t nodes = yhandle_live_count(YHANDLE_GRAPHNODE);
  const int32_t grey = texture_grey_entry()->refcount;
  graphnode* root = reinterpret_cast<graphnode*>(1);
  const int32_t r = readwrite_graph_load("f.grph", &root, nullptr);
  if (r != 0 && r != -1) abort();
  if ((r == 0) != (root != nullptr)) abort();
  graphnodeUnref(root);
  graphnodeDestroyPending();
  if (yhandle_live_count(YHANDLE_GRAPHNODE) != nodes) abort();
  if (texture_grey_entry()->refcount != grey) abort();
  return 0;
}
