// Fog volumes: projected-tetrahedron fans, rebuilt only when the eye, the pose or the lights
// around the corners change.
#include "fog.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "gl_draw.h"
#include "gl_state.h"
#include "light.h"
#include "trimesh.h"
#include "ycore.h"
#include "ygl.h"
#include "yhandles.h"
#include "yorientation.h"

namespace {

// build_quad views the corner array through this type, so it must stay exactly three floats in the
// order x, y, z.
struct vec {
  float x, y, z;
};

inline vec v3(const float* p) { return {p[0], p[1], p[2]}; }
inline vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec operator*(vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec cross(vec a, vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Squared, so callers that need a length take the root themselves.
inline float sqdist(vec a, vec b) { return dot(a - b, a - b); }

// The facing pairs (i, j): the outline order, the two diagonal edges and the back face b.
struct pairrow {
  int32_t outline[4];
  int32_t diagonals[4];  // p1, q1, p2, q2
  int32_t back;
};
// Only entries with i < j are filled, which is how build_fan passes them. For faces 0 and 1
// (corners 0, 1, 2 and 1, 2, 3) the shared edge is 1-2 and the far edge is 0-3; these cross in the
// outline 0, 1, 3, 2, and face 2 holds the far edge.
constexpr pairrow kPairs[4][4] = {
    {{}, {{0, 1, 3, 2}, {3, 0, 2, 1}, 2}, {{0, 1, 2, 3}, {3, 1, 2, 0}, 1}, {{0, 3, 1, 2}, {3, 2, 1, 0}, 1}},
    {{}, {}, {{0, 2, 1, 3}, {1, 0, 3, 2}, 3}, {{0, 3, 2, 1}, {2, 0, 3, 1}, 0}},
    {{}, {}, {}, {{0, 2, 3, 1}, {2, 1, 3, 0}, 0}},
    {},
};

// Plane i goes through corners i, i+1 and i+2 (mod 4), which leaves corner i+3 opposite. The
// winding of these triples alternates with i, so planes 0 and 2 are flipped to make all four
// normals point out, or all in for a mirrored corner order. The normals are not unit length; users
// take their sign or divide the length out.
void compute_planes(fogstruct* f) {
  for (int32_t i = 0; i < 4; ++i) {
    const vec c0 = v3(f->corners[i]);
    const vec c1 = v3(f->corners[(i + 1) % 4]);
    const vec c2 = v3(f->corners[(i + 2) % 4]);
    vec n = cross(c0 - c1, c0 - c2);
    if (i == 0 || i == 2) n = n * -1.0f;
    f->planes[i] = {c0.x, c0.y, c0.z, n.x, n.y, n.z};
  }
}

bool corners_finite(const float* c) {
  for (int32_t i = 0; i < 12; ++i)
    if (!std::isfinite(c[i])) return false;
  return true;
}

// Heron's formula on squared side lengths, up to the common factor 1/4.
float area(vec a, vec b, vec c) {
  // For a 3-4-5 triangle the squares are 9, 16 and 25, v is 1538 - 962 = 576 and the result is 24,
  // four times the real area of 6. The factor cancels in normalise.
  const float p = sqdist(a, b), q = sqdist(b, c), r = sqdist(c, a);
  const float v = 2 * (p * q + q * r + r * p) - (p * p + q * q + r * r);
  // Rounding can push v slightly below zero for a flat triangle, and NaN fails the test too; both
  // give 0 rather than a bad root.
  return v > 0 ? std::sqrt(v) : 0.0f;
}

// Where the line from e along u meets a face plane, or the plane's point when parallel.
vec meet(vec e, vec u, const fogplane& pl) {
  const vec p = {pl.px, pl.py, pl.pz};
  const vec n = {pl.nx, pl.ny, pl.nz};
  const float denom = dot(u, n);
  if (denom == 0.0f) return p;
  // u need not be unit length, and its sign does not matter either, since both the numerator's use
  // and denom scale with it.
  return e + u * (dot(p - e, n) / denom);
}

// 1 - (1 - density)^d, with 1 - density kept in [0, 1] (NaN: no fog).
float opacity(float density, float d) {
  // A density of 0.5 over a thickness of 2 gives 1 - 0.25 = 0.75. A thickness of 0 gives 0 at any
  // density, which agrees with the transparent rim of the fan.
  float q = 1.0f - density;
  if (!(q >= 0.0f)) q = density > 1.0f ? 0.0f : 1.0f;
  if (q > 1.0f) q = 1.0f;
  return 1.0f - std::pow(q, d);
}

void set_vertex(fogvertex* v, vec p, const float* c, float alpha) {
  *v = {p.x, p.y, p.z, c[0], c[1], c[2], alpha};
}

bool fan_finite(const fogstruct* f) {
  for (int32_t i = 0; i < f->fan_count; ++i) {
    // Walks the vertex as seven consecutive floats, so fogvertex must keep x, y, z, r, g, b, a
    // together in that order.
    const float* v = &f->fan[i].x;
    for (int k = 0; k < 7; ++k)
      if (!std::isfinite(v[k])) return false;
  }
  return true;
}

// The centre vertex from the weighted working colours of `n` corners plus an extra colour
// (none for none), halved when the extra is given; the alpha scaled by the fog's opacity.
void centre_vertex(fogstruct* f, vec at, float d, const int32_t* corner, const float* w, int32_t n,
                   const float (*work)[4], const float* extra) {
  float c[4] = {0, 0, 0, 0};
  for (int32_t m = 0; m < n; ++m)
    for (int k = 0; k < 4; ++k) c[k] += w[m] * work[corner[m]][k];
  if (extra)
    for (int k = 0; k < 4; ++k) c[k] = 0.5f * (c[k] + extra[k]);
  set_vertex(&f->fan[0], at, c, c[3] * opacity(f->density, d));
}

// Normalised weights, or equal ones when the areas total nothing usable.
void normalise(float* w, int32_t n) {
  // Areas that are all zero, or a NaN or infinite sum, fall back to 1/n each, so the centre still
  // gets a plain average.
  float sum = 0;
  for (int32_t m = 0; m < n; ++m) sum += w[m];
  const bool ok = sum > 0 && std::isfinite(sum);
  for (int32_t m = 0; m < n; ++m) w[m] = ok ? w[m] / sum : 1.0f / static_cast<float>(n);
}

// Handles the view where one face stands alone, either the only one facing the eye or the only one
// turned away. The corner opposite that face then projects inside it, and the fan is centred there
// with the face's three corners as its rim.
void build_triangle(fogstruct* f, vec e, int32_t k, const float (*work)[4]) {
  // The corner that is not on face k: for k = 1 (corners 1, 2, 3) this is 0.
  const int32_t a = (k + 3) % 4;
  const vec ca = v3(f->corners[a]);
  const fogplane& pl = f->planes[k];
  const vec n = {pl.nx, pl.ny, pl.nz};
  const float denom = dot(ca - e, n);
  // The point where the line from the eye through the corner meets the face. Its distance to the
  // corner is the thickness of fog along that line, the greatest in the silhouette.
  const vec x = denom == 0.0f ? vec{pl.px, pl.py, pl.pz}
                              : e + (ca - e) * (dot(vec{pl.px, pl.py, pl.pz} - e, n) / denom);
  const float d = std::sqrt(sqdist(ca, x));
  const int32_t face[3] = {k, (k + 1) % 4, (k + 2) % 4};
  const vec p0 = v3(f->corners[face[0]]), p1 = v3(f->corners[face[1]]),
            p2 = v3(f->corners[face[2]]);
  // Barycentric weights: each corner gets the area of the triangle on the other two, so a corner
  // has full weight when x lies on it.
  float w[3] = {area(x, p1, p2), area(x, p2, p0), area(x, p0, p1)};
  normalise(w, 3);
  centre_vertex(f, (ca + x) * 0.5f, d, face, w, 3, work, work[a]);
  // Four rim vertices for three corners, the first repeated by m % 3 to close the fan. The rim has
  // alpha 0 because a line of sight only grazes the volume there.
  for (int32_t m = 0; m < 4; ++m) {
    const int32_t c = (a + 1 + m % 3) % 4;
    set_vertex(&f->fan[1 + m], v3(f->corners[c]), work[c], 0.0f);
  }
  f->fan_count = 5;
}

// Handles two faces towards the eye, where the silhouette is a quadrilateral and its diagonals are
// the near and far edges. Requires i < j, as kPairs has no other entries.
void build_quad(fogstruct* f, vec e, int32_t i, int32_t j, const float (*work)[4]) {
  const pairrow& row = kPairs[i][j];
  const vec* c = reinterpret_cast<const vec*>(f->corners);
  const int32_t* dg = row.diagonals;
  // Each inner cross product is the normal of the plane through the eye and one diagonal edge.
  // Their cross product is the direction common to both planes: the line of sight on which the two
  // edges cross.
  const vec u = cross(cross(c[dg[0]] - e, c[dg[1]] - e), cross(c[dg[2]] - e, c[dg[3]] - e));
  // Face i holds the edge shared by the two facing planes and the back face holds the other edge,
  // so pa and pb lie on the two edges and their distance is the thickness.
  const vec pa = meet(e, u, f->planes[i]);
  const vec pb = meet(e, u, f->planes[row.back]);
  const float d = std::sqrt(sqdist(pa, pb));

  // Weights on the plane through A across the line of sight, A being the crossing point.
  vec uh = u * (1.0f / std::sqrt(dot(u, u)));
  const vec ea = pa - e;
  // The sign of u depends on the order of the cross products; it is turned to run from the eye
  // towards A so that the depths along it are positive.
  if (dot(ea, uh) < 0) uh = uh * -1.0f;
  const float reach = dot(ea, uh);
  bool central = true;
  // Projecting through the eye divides by a corner's depth along uh. When a corner is level with
  // the eye or behind it, all four are dropped straight onto the plane instead.
  for (int32_t m = 0; m < 4; ++m)
    if (!(dot(c[row.outline[m]] - e, uh) > 1e-6f * std::sqrt(dot(ea, ea)))) central = false;
  vec o[4];
  for (int32_t m = 0; m < 4; ++m) {
    const vec p = c[row.outline[m]];
    o[m] = central ? e + (p - e) * (reach / dot(p - e, uh)) : p - uh * dot(p - pa, uh);
  }
  float t[4];
  for (int32_t m = 0; m < 4; ++m) t[m] = area(pa, o[m], o[(m + 1) % 4]);
  float w[4];
  // Triangle m lies between outline corners m and m+1, so corner m touches triangles m and m+3 and
  // is weighted by the other two. With A at the centre of a square all t are equal and each weight
  // becomes 1/4.
  for (int32_t m = 0; m < 4; ++m) w[m] = t[(m + 1) % 4] + t[(m + 2) % 4];
  normalise(w, 4);
  centre_vertex(f, (pa + pb) * 0.5f, d, row.outline, w, 4, work, nullptr);
  // Five rim vertices for four corners: m % 4 repeats the first one to close the fan.
  for (int32_t m = 0; m < 5; ++m) {
    const int32_t k = row.outline[m % 4];
    set_vertex(&f->fan[1 + m], c[k], work[k], 0.0f);
  }
  f->fan_count = 6;
}

void build_fan(fogstruct* f, vec e, const float (*work)[4]) {
  int32_t facing = 0, count = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const fogplane& pl = f->planes[i];
    // Strictly greater, so a face seen edge-on counts as turned away.
    if (dot(e - vec{pl.px, pl.py, pl.pz}, vec{pl.nx, pl.ny, pl.nz}) > 0) {
      facing |= 1 << i;
      ++count;
    }
  }
  f->fan_count = 0;
  if (count == 1 || count == 3) {
    // Finds the face that differs from the rest. With bits 1011 three faces face the eye and k
    // becomes 2, the one that does not.
    int32_t k = 0;
    while (((facing >> k) & 1) != (count == 1 ? 1 : 0)) ++k;
    build_triangle(f, e, k, work);
  } else if (count == 2) {
    // Takes the two set bits in rising order, so bits 1010 give i = 1 and j = 3. The count of 2
    // guarantees that both loops stop.
    int32_t i = 0;
    while (!((facing >> i) & 1)) ++i;
    int32_t j = i + 1;
    while (!((facing >> j) & 1)) ++j;
    build_quad(f, e, i, j, work);
  }
  // Counts of 0 and 4, as for an eye inside the volume, also leave the fan empty, and fog_draw
  // then draws nothing.
  if (!fan_finite(f)) f->fan_count = 0;
}

// The counts are stored as bytes. New counts are clamped in the same way before comparing, so 300
// lights match a stored 255 and do not force a rebuild each time.
inline uint8_t clamp_count(int32_t n) { return static_cast<uint8_t>(n > 255 ? 255 : (n < 0 ? 0 : n)); }

}  // namespace

// Bad corners or a failed allocation give null. The caller owns the result and returns it through
// fog_free, which also drops the handle registered here.
fogstruct* fog_new(const float* corners) {
  if (!corners || !corners_finite(corners)) return nullptr;
  fogstruct* f = new (std::nothrow) fogstruct();
  if (!f) return nullptr;
  for (int32_t i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) f->corners[i][k] = corners[i * 3 + k];
    for (int k = 0; k < 3; ++k) f->colours[i][k] = static_cast<float>(rand() % 256) / 255.0f;
    f->colours[i][3] = 1.0f;
  }
  f->density = 0.5f;
  f->flags = 0;
  f->fan_count = 0;
  f->light_stamp = 0;
  compute_planes(f);
  lightcache_init(&f->lights);
  yhandle_register(f, YHANDLE_FOG);
  return f;
}

int32_t fog_set_corners(fogstruct* f, const float* corners) {
  if (!f || !corners || !corners_finite(corners)) return 0;
  for (int32_t i = 0; i < 12; ++i) f->corners[i / 3][i % 3] = corners[i];
  compute_planes(f);
  // Setters do not touch the fan. They start the light cache afresh, and the cache is what
  // fog_update asks whether to rebuild.
  lightcache_init(&f->lights);
  return 1;
}

int32_t fog_set_colour(fogstruct* f, int32_t corner, float r, float g, float b, float a) {
  if (!f || corner < 0 || corner > 3) return 0;
  f->colours[corner][0] = r;
  f->colours[corner][1] = g;
  f->colours[corner][2] = b;
  f->colours[corner][3] = a;
  lightcache_init(&f->lights);
  return 1;
}

int32_t fog_set_density(fogstruct* f, float density) {
  // Density affects only the centre alpha, so the planes can stay as they are.
  if (!f) return 0;
  f->density = density;
  lightcache_init(&f->lights);
  return 1;
}

int32_t fog_set_flags(fogstruct* f, uint32_t flags) {
  if (!f) return 0;
  f->flags = flags;
  lightcache_init(&f->lights);
  return 1;
}

void fog_update(fogstruct* f, YEye* e, YOrientation* o, int32_t mode, float* depth) {
  (void)mode;
  if (orientation_needs_vectors(o)) orientation_update_vectors(o);
  const vec pos = {o->x, o->y, o->z};
  const vec eye = {e->o.x, e->o.y, e->o.z};
  vec world[4];
  const int32_t lit = (f->flags & FOG_LIT) != 0;
  // Unlit fog needs only corner 0, for the depth key; lit fog needs all four as the points where
  // light is sampled.
  for (int32_t i = 0; i < (lit ? 4 : 1); ++i) {
    vec w;
    orientation_to_world(o, &w.x, &w.y, &w.z, f->corners[i][0], f->corners[i][1],
                         f->corners[i][2]);
    world[i] = w + pos;
  }
  int32_t mask = LIGHTCACHE_POSITION | LIGHTCACHE_ORIENTATION | LIGHTCACHE_EYE;
  lightcache_test(&f->lights, e, o, &mask);
  bool rebuild = mask != 0;
  if (lit && !rebuild) {
    for (int32_t i = 0; i < 4 && !rebuild; ++i) {
      int32_t k = 0;
      const float at[3] = {world[i].x, world[i].y, world[i].z};
      // A light that changed near a corner is not enough to test: one that went away shows up as a
      // different count.
      rebuild = light_changed_near(at, f->light_stamp, &k) == 1 || clamp_count(k) != f->light_counts[i];
    }
  }
  // The old fan still fits, so only the depth key is worked out, here in world space. The rebuild
  // path measures the same distance in local space, which agrees as long as the pose only turns
  // and shifts.
  if (!rebuild) {
    *depth = sqdist(world[0], eye);
    return;
  }
  float work[4][4];
  for (int32_t i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) work[i][k] = f->colours[i][k];
  if (lit) {
    for (int32_t i = 0; i < 4; ++i) {
      const float at[3] = {world[i].x, world[i].y, world[i].z};
      float l[3] = {0, 0, 0};
      int32_t k = 0;
      light_sample(at, &l[0], &l[1], &l[2], &k);
      // Remembers what this fan was lit with; together with the stamp below it is the baseline for
      // the next call's change test.
      f->light_counts[i] = clamp_count(k);
      for (int c = 0; c < 3; ++c) work[i][c] *= l[c];
      work[i][3] *= f->colours[i][3];
    }
    f->light_stamp = yframe_number;
  }
  lightcache_update(&f->lights, e, o, LIGHTCACHE_POSITION | LIGHTCACHE_ORIENTATION | LIGHTCACHE_EYE);
  vec local;
  // Corners and planes are stored in local space, so the eye is brought to them rather than moving
  // everything out to the world.
  orientation_to_local(o, &local.x, &local.y, &local.z, eye.x - pos.x, eye.y - pos.y, eye.z - pos.z);
  *depth = sqdist(local, v3(f->corners[0]));
  build_fan(f, local, work);
}

// The update has to come first, since it supplies the depth key by which the queue sorts this fog.
void fog_leafwork(fogstruct* f, YEye* e, YOrientation* pose, int32_t mode) {
  float depth = 0;
  fog_update(f, e, pose, mode, &depth);
  draw_queue_fog(f, e, pose, depth);
}

void fog_draw(fogstruct* f) {
  // The outline can wind either way depending on which faces are seen, so culling would lose some
  // fans.
  yCullFace(0);
  // A centre plus four rim vertices (triangle) or five (quadrilateral); 0 means nothing to draw.
  if (f->fan_count != 5 && f->fan_count != 6) return;
  yglBegin(GL_TRIANGLE_FAN);
  for (int32_t i = 0; i < f->fan_count; ++i) {
    // The colour must precede its vertex, because glVertex takes the current colour. Both pointers
    // rely on r, g, b, a and x, y, z being consecutive.
    yglColor4fv(&f->fan[i].r);
    yglVertex3fv(&f->fan[i].x);
  }
  yglEnd();
}

void fog_free(fogstruct* f) {
  if (!f) return;
  yhandle_unregister(f);
  delete f;
}
