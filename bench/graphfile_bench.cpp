// Graph-file loads against one bulk read of the same file and a decode of its fields into the
// same records: a 10 MiB file of mesh leaves, a patch group of 5,000 patches, a file of 50,000
// placement nodes each holding a light, and 5,000 PHYSICS nodes with a body, a box and a sphere against bare ODE making the
// same objects.
#include <ode/ode.h>
#include <physfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_bulk.h"
#include "bench_ratio.h"
#include "graphnode.h"
#include "graphwriter.h"
#include "light.h"
#include "makegraph.h"
#include "patch.h"
#include "physics_start.h"
#include "physicsworld.h"
#include "readwrite_graph.h"
#include "ymaterial.h"
#include "ytexture.h"
#include "ytrimesh.h"

namespace {

// Times graph loading against hand-written decoders that know the layout beforehand. The first
// call of files() writes four test files to a temporary directory, mounts it and notes the byte
// offsets of the tags the decoders need. A _base function reads its file in one go and steps
// through equal-sized records at those offsets. Its _yolt partner calls files() only for that
// set-up and then goes through load_and_release. Both sides tear down what they made inside the
// timed loop.
YOLT_BENCH_TARGET("meshload", 1.5);
YOLT_BENCH_TARGET("patchload", 1.6);
YOLT_BENCH_TARGET("nodeload", 1.6);
YOLT_BENCH_TARGET("physload", 1.4);

namespace gw = graphwriter;

constexpr int kMeshes = 100;
constexpr int kTrisPerMesh = 770;  // 100 x 770 "tex" triangles of 136 bytes: 10.5 MB
constexpr int kLightNodes = 50000;
constexpr int kPhysicsNodes = 5000;
constexpr int kPatches = 5000;

struct Files {
  std::string dir;
  std::vector<size_t> tri_offsets;  // where each mesh's first triangle starts
  size_t node_records = 0;          // where the first TRANSLATE node starts
  size_t record = 0;                // bytes per TRANSLATE node with its light
  size_t at_trof = 0, at_lico = 0, at_lips = 0, at_lipw = 0;  // tag offsets in a record
  size_t phys_record = 0, at_phbs = 0, at_phgc = 0;            // the same for PHYSICS nodes
  size_t first_patch = 0, patch_record = 0, at_mats = 0, at_pmd1 = 0;  // and for patches
  // PhysicsFS must be up before the mount. The directory is mounted while still empty, and the
  // files written into it later are found through that mount.
  Files() {
    PHYSFS_init(nullptr);
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char templ[] = "/tmp/yolt-bench-XXXXXX";
    if (mkdtemp(templ)) dir = templ;
    PHYSFS_mount(dir.c_str(), nullptr, 0);
    texture_init(8000000);
    material_build(1, 1);

    gw::Vertex v{{1, 2, 3}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.75f}, {}, {0, 0, 1}};
    const gw::LeBytes tri = gw::triangle({true, true, false}, v, v, v);
    std::vector<gw::LeBytes> tris(kTrisPerMesh, tri);
    const gw::LeBytes leaf = gw::node(
        {{}, gw::TRIMESH,
         gw::trimesh_leaf(gw::trimesh(gw::material(0, {"t.sgi"}),
                                      gw::oobb(std::array<float, 6>{0, 0, 0, 1, 1, 1}), tris, false)),
         {}, {}});
    // Five four-byte fields make 20 bytes. With identical leaves, mesh i starts at 20 + i *
    // leaf.size(), and adding the position of the leaf's first TMT1 gives its first triangle.
    const size_t head = 4 + 4 + 4 + 4 + 4;  // "GRPH", the root's "GRND" "GRNN", type, count
    const size_t tri_in_leaf = find(leaf, "TMT1");
    for (int i = 0; i < kMeshes; ++i) tri_offsets.push_back(head + i * leaf.size() + tri_in_leaf);
    write("mesh.grph", gw::file(gw::node({{}, gw::NOP, {}, std::vector<gw::LeBytes>(kMeshes, leaf), {}})));

    const gw::LeBytes lamp = gw::node(
        {{}, gw::TRANSLATE, gw::translate(1, 2, 3),
         {gw::node({{}, gw::LIGHT, gw::light({gw::V3{1, 2, 3}, 2.0f, gw::V3{1, 0.5f, 0.25f}}), {}, {}})},
         {}});
    // phys.grph has the same kind of root in front of its records, so physload_base starts from
    // this offset too.
    node_records = head;
    record = lamp.size();
    at_trof = find(lamp, "TROF");
    at_lico = find(lamp, "LICO");
    at_lips = find(lamp, "LIPS");
    at_lipw = find(lamp, "LIPW");
    write("nodes.grph",
          gw::file(gw::node({{}, gw::NOP, {}, std::vector<gw::LeBytes>(kLightNodes, lamp), {}})));

    // Nine control points of three coordinates, numbered 0 to 26, so that point 2 holds 6, 7 and
    // 8.
    std::array<float, 27> xyz{};
    for (int i = 0; i < 27; ++i) xyz[static_cast<size_t>(i)] = static_cast<float>(i);
    const gw::LeBytes patch = gw::patch(
        {gw::pfxy(xyz),
         gw::pfmt(gw::material(0, {"p.sgi"}), {gw::pm_slot("PMD1", std::vector<float>(18, 0.5f))}),
         gw::pflo()});
    const gw::LeBytes patches = gw::file(gw::node(
        {{}, gw::NOP, {},
         {gw::node({{}, gw::PATCHGROUP,
                    gw::patch_group_leaf(gw::patch_group(std::vector<gw::LeBytes>(kPatches, patch))),
                    {}, {}})},
         {}}));
    // Searched for in the whole file, while the MATS and PMD1 offsets are counted from the start
    // of one patch. The two fit together only as long as a patch record begins with its PFXY tag.
    first_patch = find(patches, "PFXY");
    patch_record = patch.size();
    at_mats = find(patch, "MATS");
    at_pmd1 = find(patch, "PMD1");
    write("patch.grph", patches);

    gw::Body body{true, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {1, 0, 0}, {0, 1, 0}, {}};
    // The mass, three zeros, then a 3 x 3 identity matrix row by row. physload_base finds the
    // diagonal at v[16], v[20] and v[24].
    body.mass = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const gw::LeBytes phys = gw::node(
        {{}, gw::PHYSICS,
         gw::physics({true, {}, gw::body(body),
                      {gw::box({1, 2, 3}, {0, 0.5f, 0}, {0, 1, 0}, false, 0.5f, 0.5f),
                       gw::sphere(0.5f, {}, {0, -1, 0}, true, 0, 0.25f)},
                      {}}),
         {}, {}});
    phys_record = phys.size();
    at_phbs = find(phys, "PHBS");
    at_phgc = find(phys, "PHGC");
    write("phys.grph",
          gw::file(gw::node({{}, gw::NOP, {}, std::vector<gw::LeBytes>(kPhysicsNodes, phys), {}})));
  }
  // Textures are shut down while PhysicsFS is still up. The error code overload keeps a failed
  // removal from throwing out of the destructor.
  ~Files() {
    texture_shutdown();
    PHYSFS_deinit();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Gives the first match, or npos if the tag is absent, so a tag must not turn up earlier by
  // chance in the record's data.
  static size_t find(const gw::LeBytes& b, const char* tag) {
    return b.str().find(std::string(tag, 4));
  }
  void write(const char* name, const gw::LeBytes& b) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a benchmark can read it.
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes().data()), static_cast<std::streamsize>(b.size()));
  }
};

// Built by whichever benchmark asks first, ahead of its timed loop, then shared by the rest and
// destroyed at exit.
Files& files() {
  static Files f;
  return f;
}

using yolt_bench::bulk_read;

// memcpy allows for addresses that are not multiples of four, such as the floats that follow a
// single byte in a PHYSICS body.
inline float f32_at(const unsigned char* p) {
  float v;
  memcpy(&v, p, 4);  // the bench host is little-endian
  return v;
}

// The flush puts the teardown inside the measured time, as nodeload_base does, and keeps one
// pass's nodes from piling up into the next.
void load_and_release(const char* name, physicsworld* world = nullptr) {
  graphnode* root = nullptr;
  readwrite_graph_load(name, &root, world);
  graphnodeUnref(root);
  graphnodeDestroyPending();
}

void meshload_base(benchmark::State& state) {
  Files& fs = files();
  for (auto _ : state) {
    std::vector<unsigned char> buf = bulk_read("mesh.grph");
    for (size_t off : fs.tri_offsets) {
      trimeshtri* t = static_cast<trimeshtri*>(calloc(kTrisPerMesh, sizeof(trimeshtri)));
      const unsigned char* p = buf.data() + off;
      // A record is a four-byte tag and three vertices of 44 bytes: 4 + 3 * 44 = 136.
      for (int i = 0; i < kTrisPerMesh; ++i, p += 136) {
        if (memcmp(p, "TMT1", 4) != 0) abort();  // the offsets are wrong
        for (int v = 0; v < 3; ++v) {
          // Vertex 1 starts at byte 48 and vertex 2 at byte 92, which ends at 136, where the next
          // tag begins.
          const unsigned char* s = p + 4 + v * 44;
          float* d = t[i].v[v];
          for (int k = 0; k < 8; ++k) d[k] = f32_at(s + 4 * k);
          // The file has 11 floats per vertex and the record has 13 slots. The first eight go to
          // slots 0 to 7, slots 8 and 9 are cleared, and the last three, from byte 32 on, go to
          // slots 10 to 12.
          d[8] = d[9] = 0;
          for (int k = 0; k < 3; ++k) d[10 + k] = f32_at(s + 32 + 4 * k);
        }
      }
      // Keeps the compiler from dropping the decoding, since the array is freed unread.
      benchmark::DoNotOptimize(t);
      free(t);
    }
  }
}

void meshload_yolt(benchmark::State& state) {
  files();
  for (auto _ : state) load_and_release("mesh.grph");
}
BENCHMARK(meshload_base)->Unit(benchmark::kMillisecond);
BENCHMARK(meshload_yolt)->Unit(benchmark::kMillisecond);

void patchload_base(benchmark::State& state) {
  Files& fs = files();
  // The slot in a control point where the PMD1 pairs begin. It is looked up once, outside the
  // loop, because the patches all use material 0.
  const uint8_t st = material_row_byte(material_row(0), 4);
  for (auto _ : state) {
    std::vector<unsigned char> buf = bulk_read("patch.grph");
    patchstruct* ps = static_cast<patchstruct*>(malloc(kPatches * sizeof(patchstruct)));
    uint8_t* flags = static_cast<uint8_t*>(calloc(kPatches, 1));
    const unsigned char* p = buf.data() + fs.first_patch;
    for (int i = 0; i < kPatches; ++i, p += fs.patch_record) {
      patchstruct& out = ps[i];
      // malloc leaves the memory raw, so each record is set up before its fields are written.
      patch_init(&out);
      for (int k = 0; k < 9; ++k)
        for (int a = 0; a < 3; ++a) out.cv[k][a] = f32_at(p + 4 + 12 * k + 4 * a);
      // Steps over the tag and one more byte to the name's length. The characters follow it and
      // are copied by that length, so no terminator is expected in the file.
      const unsigned char* name = p + fs.at_mats + 5;
      uint32_t len;
      memcpy(&len, name, 4);
      texref_set_name(&out.set.textures[0], std::string(reinterpret_cast<const char*>(name + 4), len).c_str());
      const unsigned char* d = p + fs.at_pmd1 + 4;
      // Here a point takes 8 bytes, two floats, so the 18 values cover the nine points.
      for (int k = 0; k < 9; ++k)
        for (int a = 0; a < 2; ++a) out.cv[k][st + a] = f32_at(d + 8 * k + 4 * a);
      out.flags |= PATCH_LOD;
    }
    benchmark::DoNotOptimize(ps);
    // Each patch is released before the array is freed, because free alone would not let go of
    // what the texture name set up.
    for (int i = 0; i < kPatches; ++i) patch_release(&ps[i]);
    free(ps);
    free(flags);
  }
}

void patchload_yolt(benchmark::State& state) {
  files();
  for (auto _ : state) load_and_release("patch.grph");
}
BENCHMARK(patchload_base)->Unit(benchmark::kMillisecond);
BENCHMARK(patchload_yolt)->Unit(benchmark::kMillisecond);

void nodeload_base(benchmark::State& state) {
  Files& fs = files();
  for (auto _ : state) {
    std::vector<unsigned char> buf = bulk_read("nodes.grph");
    graphnode* root = makegraphNopNode();
    const unsigned char* p = buf.data() + fs.node_records;
    for (int i = 0; i < kLightNodes; ++i, p += fs.record) {
      const unsigned char* t3 = p + fs.at_trof + 4;
      graphnode* t = makegraphTranslateNode(f32_at(t3), f32_at(t3 + 4), f32_at(t3 + 8));
      const unsigned char* c = p + fs.at_lico + 4;
      const unsigned char* q = p + fs.at_lips + 4;
      lightstruct* light = lightAlloc();
      light_set_defaults(light);
      light_set_colour(light, f32_at(c), f32_at(c + 4), f32_at(c + 8));
      light_set_position(light, f32_at(q), f32_at(q + 4), f32_at(q + 8));
      light_set_power(light, f32_at(p + fs.at_lipw + 4));
      graphnode* leaf = makegraphLightLeaf(light);
      // The child comes first and the parent second. Dropping the local reference after each link
      // leaves the parent as holder, so the single unref of root below takes down the whole tree.
      makegraphLinkChildUnchecked(leaf, t);
      graphnodeUnref(leaf);
      makegraphLinkChildUnchecked(t, root);
      graphnodeUnref(t);
    }
    graphnodeUnref(root);
    graphnodeDestroyPending();
  }
}

void nodeload_yolt(benchmark::State& state) {
  files();
  for (auto _ : state) load_and_release("nodes.grph");
}
BENCHMARK(nodeload_base)->Unit(benchmark::kMillisecond);
BENCHMARK(nodeload_yolt)->Unit(benchmark::kMillisecond);

void f32s_at(const unsigned char* p, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = f32_at(p + 4 * i);
}

// The stored order is turned round for ODE: the body's 0.1, 0.2, 0.3 are passed as 0.2, 0.3, 0.1.
void rotation_of(const float* roll_pitch_heading, dMatrix3 R) {
  dRFromEulerAngles(R, roll_pitch_heading[1], roll_pitch_heading[2], roll_pitch_heading[0]);
}

// A box or sphere inside a transform, posed and put on the body, as the driver makes them.
dGeomID bare_geom(dGeomID inner, const float* rot, const float* pos, dBodyID body) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  dGeomID t = dCreateGeomTransform(nullptr);
  dGeomTransformSetGeom(t, inner);
  // With cleanup on, destroying the transform also destroys the inner geom, so the caller keeps
  // and destroys just the transform. Info mode 1 makes contacts name the transform instead of the
  // inner geom.
  dGeomTransformSetCleanup(t, 1);
  dGeomTransformSetInfo(t, 1);
#pragma GCC diagnostic pop
  dMatrix3 R;
  rotation_of(rot, R);
  // This pose is relative to the transform, which itself follows the body. The body is therefore
  // attached to t and not to inner.
  dGeomSetRotation(inner, R);
  dGeomSetPosition(inner, pos[0], pos[1], pos[2]);
  dGeomSetBody(t, body);
  return t;
}

void physload_base(benchmark::State& state) {
  Files& fs = files();
  yolt_bench::ensure_physics();
  dWorldID world = dWorldCreate();
  struct Made {
    dBodyID body;
    dGeomID geoms[2];
    dSpaceID space;
  };
  std::vector<Made> made(kPhysicsNodes);
  for (auto _ : state) {
    std::vector<unsigned char> buf = bulk_read("phys.grph");
    const unsigned char* p = buf.data() + fs.node_records;
    for (int i = 0; i < kPhysicsNodes; ++i, p += fs.phys_record) {
      const unsigned char* b = p + fs.at_phbs + 4;
      float v[25];
      // One gravity byte comes first, then 25 floats: position at 0, rotation at 3, linear
      // velocity at 6, angular velocity at 9 and mass data from 12.
      f32s_at(b + 1, v, 25);
      dBodyID body = dBodyCreate(world);
      dBodySetGravityMode(body, b[0]);
      dBodySetPosition(body, v[0], v[1], v[2]);
      dMatrix3 R;
      rotation_of(v + 3, R);
      dBodySetRotation(body, R);
      dBodySetLinearVel(body, v[6], v[7], v[8]);
      // Reordered in the same way as the angles in rotation_of, so a stored (0, 1, 0) is set as
      // (1, 0, 0).
      dBodySetAngularVel(body, v[10], v[11], v[9]);
      dMass m;
      // ODE takes the three diagonal terms first and then 12, 13 and 23, hence the jumping
      // indexes. The centre of mass is given as zero, which dBodySetMass requires.
      dMassSetParameters(&m, v[12], 0, 0, 0, v[16], v[20], v[24], v[17], v[18], v[21]);
      dBodySetMass(body, &m);
      const unsigned char* g = p + fs.at_phgc + 8;  // the tag and the count
      float box[9], ball[7];
      f32s_at(g + 1, box, 9);
      // The box takes 46 bytes: one leading byte, 36 for the nine floats read here and nine that
      // are not decoded. The sphere starts right after it.
      const unsigned char* s = g + 46;
      f32s_at(s + 1, ball, 7);
      Made& out = made[static_cast<size_t>(i)];
      out.body = body;
      out.geoms[0] = bare_geom(dCreateBox(nullptr, box[0], box[1], box[2]), box + 3, box + 6, body);
      out.geoms[1] = bare_geom(dCreateSphere(nullptr, ball[0]), ball + 1, ball + 4, body);
      out.space = dSimpleSpaceCreate(nullptr);
      // With cleanup off the space does not destroy its geoms, so the teardown below does that
      // itself. Destroying a geom first also takes it out of its space and off its body.
      dSpaceSetCleanup(out.space, 0);
      dSpaceAdd(out.space, out.geoms[0]);
      dSpaceAdd(out.space, out.geoms[1]);
    }
    for (Made& m : made) {
      dGeomDestroy(m.geoms[0]);
      dGeomDestroy(m.geoms[1]);
      dSpaceDestroy(m.space);
      dBodyDestroy(m.body);
    }
  }
  dWorldDestroy(world);
}

void physload_yolt(benchmark::State& state) {
  files();
  yolt_bench::ensure_physics();
  // Static because the library may call this function several times while it settles the iteration
  // count. The world is made once, ahead of the timed loop, and reused.
  static physicsworld* const world = physicsworld_new(nullptr);
  for (auto _ : state) load_and_release("phys.grph", world);
}
BENCHMARK(physload_base)->Unit(benchmark::kMillisecond);
BENCHMARK(physload_yolt)->Unit(benchmark::kMillisecond);

}  // namespace
