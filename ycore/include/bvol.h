// Bounding volumes of BOUNDS nodes: a sphere, or a hull read from a graph file. Only spheres
// take part in culling; hulls are kept and count as crossing.
#pragma once
#include <cstdint>

enum : uint32_t {
  BVOL_SPHERE = 0,
  BVOL_HULL = 1,
};

struct bvolsphere {
  float x, y, z;  // centre offset in the BOUNDS node's frame
  float r;
};

struct bvolhull {
  uint32_t n;        // hull entries
  float* entries;    // n * BVOL_HULL_ENTRY_FLOATS floats, owned (malloc)
  int32_t w, h;      // raster size
  uint8_t* raster;   // w * h bytes, owned (malloc)
};

constexpr int BVOL_HULL_ENTRY_FLOATS = 15;

struct bvol {
  uint32_t type;  // BVOL_SPHERE or BVOL_HULL
  union {
    bvolsphere sphere;
    bvolhull hull;
  };
};

// A new record holding the empty hull (type 1, everything else zero); none when out of memory.
bvol* bvol_new();
// Sets the empty hull in a record that owns nothing.
void bvol_init(bvol* v);
// Frees a hull's entries and raster (the record itself stays) and leaves the empty hull.
void bvol_clear(bvol* v);
// Deep copy into a record that owns nothing. Returns 1, or 0 when out of memory (dst then
// holds the empty hull).
int32_t bvol_copy(bvol* dst, const bvol* src);
