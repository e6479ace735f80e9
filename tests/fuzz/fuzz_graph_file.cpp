// Loads arbitrary bytes as a graph file, once without and once with a physics world. The
// input is written as "f.grph" and "g.grph", so an include of "g.grph" reads a copy and then
// meets the cycle rule. Every load ends in 0 or -1, and after releasing the root and flushing,
// no node, body, geom or texture reference is left.
#include <cstdint>
#include <cstdlib>

#include "fuzz_model_setup.h"
#include "fuzz_vfs.h"
#include "graphnode.h"
#include "odephys.h"
#include "physicsworld.h"
#include "readwrite_graph.h"
#include "yhandles.h"
#include "yhashcache.h"
#include "ytexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_vfs::Vfs v("yolt-fuzz-graph-");
  fuzz_model::start_once();
  static physicsworld* const world = physics_init() ? physicsworld_new(nullptr) : nullptr;
  if (!world || !v.ok() || !v.put("f.grph", data, size) || !v.put("g.grph", data, size)) abort();
  const int32_t nodes = yhandle_live_count(YHANDLE_GRAPHNODE);
  const int32_t grey = texture_grey_entry()->refcount;
  for (physicsworld* w : {static_cast<physicsworld*>(nullptr), world}) {
    graphnode* root = reinterpret_cast<graphnode*>(1);
    const int32_t r = readwrite_graph_load("f.grph", &root, w);
    if (r != 0 && r != -1) abort();
    if ((r == 0) != (root != nullptr)) abort();
    graphnodeUnref(root);
    graphnodeDestroyPending();
    if (yhandle_live_count(YHANDLE_GRAPHNODE) != nodes) abort();
    if (texture_grey_entry()->refcount != grey) abort();
    if (odephys_live_body_count() != 0 || yhandle_live_count(YHANDLE_GEOM) != 0) abort();
    if (odephys_simulation_body_count(world->simulation) != 0) abort();
  }
  return 0;
}
