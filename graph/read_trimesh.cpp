// The mesh block: "TMSH", a material block, an oriented-box block, "TMTR", the triangle count,
// the triangles, then a trailer list ("TM2S") closed by "TMTE".
#include <cstdlib>
#include <cstring>

#include "readwrite_graph.h"
#include "trimesh.h"
#include "yfile.h"
#include "ylog.h"
#include "ymaterial.h"
#include "ytrimesh.h"

static_assert(sizeof(trimeshtri) == 156, "three vertices of 13 floats");

namespace {

constexpr int32_t kMinTriangleBytes = 4 + 3 * 6 * 4;  // "TMT1" and the smallest vertices

// Which optional channels a file vertex carries for the mesh's kind; a kind without a row
// carries none (position and normal only).
struct Layout {
  bool colour, pair1, pair2;
};

Layout layout_of(uint8_t kind) {
  const YMaterial* row = material_row(kind);
  return {material_row_byte(row, 3) != MATERIAL_NONE, material_row_byte(row, 4) != MATERIAL_NONE,
          material_row_byte(row, 5) != MATERIAL_NONE};
}

int32_t trailer_member(PHYSFS_File*, const char tag[4], void* ctx) {
  if (memcmp(tag, "TM2S", 4) != 0) return 0;
  static_cast<trimesh*>(ctx)->two_sided = 1;
  return 1;
}

// n raw little-endian words into floats (one copy on a little-endian host).
template <int N>
inline const unsigned char* words(const unsigned char* s, float* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(out, s, 4 * N);
  return s + 4 * N;
#else
  for (int i = 0; i < N; ++i, s += 4) {
    const uint32_t w = yfile_detail::le32(s);
    memcpy(&out[i], &w, 4);
  }
  return s;
#endif
}

// The file floats of one vertex into its 13 memory floats: a fill for each channel the file
// lacks. One instance per layout, so the sizes are constants.
template <bool Colour, bool Pair1, bool Pair2>
const unsigned char* decode_vertex(const unsigned char* s, float* d) {
  s = words<3>(s, d);
  if (Colour)
    s = words<3>(s, d + 3);
  else
    d[3] = d[4] = d[5] = 1.0f;
  if (Pair1)
    s = words<2>(s, d + 6);
  else
    d[6] = d[7] = 0.0f;
  if (Pair2)
    s = words<2>(s, d + 8);
  else
    d[8] = d[9] = 0.0f;
  return words<3>(s, d + 10);
}

// One triangle record; its vertex data comes in one read (missing bytes read as 0).
template <bool Colour, bool Pair1, bool Pair2>
int32_t read_triangle(PHYSFS_File* f, trimeshtri* t) {
  char tag[4];
  fileReadTag(f, tag);
  if (memcmp(tag, "TMT1", 4) != 0) {
    YLOG("yolt", YLOG_ERROR, "read_trimesh", "trimeshtri tag not TMT1 (%c%c%c%c)", tag[0],
         tag[1], tag[2], tag[3]);
    return -1;
  }
  constexpr size_t kBytes = 3 * 4 * (6 + (Colour ? 3 : 0) + (Pair1 ? 2 : 0) + (Pair2 ? 2 : 0));
  int32_t r = 0;
  const unsigned char* p = yfile_detail::take(f, kBytes);
  unsigned char local[kBytes];
  if (!p) {
    const PHYSFS_sint64 got = fileRead(f, local, kBytes);
    const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
    if (have != kBytes) {
      memset(local + have, 0, kBytes - have);
      r = -1;
    }
    p = local;
  }
  for (int v = 0; v < 3; ++v) p = decode_vertex<Colour, Pair1, Pair2>(p, t->v[v]);
  return r;
}

typedef int32_t (*TriangleReader)(PHYSFS_File* f, trimeshtri* t);

TriangleReader reader_for(const Layout& l) {
  static const TriangleReader readers[8] = {
      read_triangle<false, false, false>, read_triangle<true, false, false>,
      read_triangle<false, true, false>,  read_triangle<true, true, false>,
      read_triangle<false, false, true>,  read_triangle<true, false, true>,
      read_triangle<false, true, true>,   read_triangle<true, true, true>,
  };
  return readers[(l.colour ? 1 : 0) | (l.pair1 ? 2 : 0) | (l.pair2 ? 4 : 0)];
}

}  // namespace

int32_t trimeshtri_read(PHYSFS_File* f, const trimesh* m, trimeshtri* t) {
  return reader_for(layout_of(m->set.kind))(f, t);
}

int32_t trimesh_read_block(PHYSFS_File* f, trimesh* m) {
  if (fileExpectTag(f, "TMSH") != 0) {
    YLOG("yolt", YLOG_ERROR, "read_trimesh", "trimesh tag not TMSH");
    return -1;
  }
  materialset_read(f, &m->set);
  oobb_read(f, &m->box);
  if (fileExpectTag(f, "TMTR") != 0) {
    YLOG("yolt", YLOG_ERROR, "read_trimesh", "trimesh tris (TMTR) expected");
    return -1;
  }
  int32_t count;
  if (fileReadS32(f, &count) < 0) return -1;
  if (count != 0) {
    // Nothing is stored or allocated for a count the file cannot hold.
    if (!count_fits(f, count, kMinTriangleBytes, 4) ||
        static_cast<uint64_t>(count) * sizeof(trimeshtri) > UINT32_MAX)
      return -1;
    trimeshtri* tris = static_cast<trimeshtri*>(calloc(static_cast<size_t>(count), sizeof(trimeshtri)));
    if (!tris) return -1;
    m->tris = tris;
    m->tri_count = count;
    const TriangleReader read = reader_for(layout_of(m->set.kind));
    for (int32_t i = 0; i < count; ++i) read(f, &tris[i]);
  }
  return fileReadTaggedList(f, "TMTE", trailer_member, m);
}

int32_t trimesh_read(PHYSFS_File* f, trimesh* m) {
  trimesh_init(m);
  return trimesh_read_block(f, m);
}
