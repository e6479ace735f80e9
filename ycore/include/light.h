// Point lights: the record held by LIGHT leaves and its setters. Setters return 1 when they
// changed something, and stamp the light with the frame number.
#pragma once
#include <cstdint>

struct lightstruct {
  uint32_t stamp;      // frame number of the last change
  float range;         // sqrt(range2)
  float range2;        // (power - 0.025) * 40 when power > 0.025, else 0
  float power;
  float colour[3];     // r, g, b; largest component 1
  float position[3];   // relative to the enclosing placement
  float last_world[3]; // where the light was last collected
};

lightstruct* lightAlloc();  // zero-filled; none when out of memory
void light_set_defaults(lightstruct* l);
void light_free(lightstruct* l);
void light_copy(lightstruct* dst, const lightstruct* src);

int32_t light_set_colour(lightstruct* l, float r, float g, float b);
int32_t light_set_power(lightstruct* l, float power);
int32_t light_set_position(lightstruct* l, float x, float y, float z);
int32_t light_set_effective_distance(lightstruct* l, float distance);

// ---- Lights of one layer draw ----
// From the layer's light walk to the end of its drawing the module holds the list of collected
// lights and an octree over their boxes of influence; every query below works on that tree
// and finds nothing without one.

struct graphnode;
struct lightleaf;
struct YEye;
struct YOctree;
struct YOrientation;

// One collected light: its leaf, world position and box of influence (xmin, xmax, ymin, ymax,
// zmin, zmax).
struct lightrecord {
  lightleaf* leaf;
  float world[3];
  float box[6];
};

constexpr int32_t LIGHT_GATHER_MAX = 15;

// Lights gathered for one surface, with positions in whatever frame they were last moved to.
struct lightgather {
  int32_t count;
  struct {
    lightleaf* leaf;
    float x, y, z;
  } entries[LIGHT_GATHER_MAX];
};

// Frees what a previous walk left, empties the list and resets its bounds.
void light_collect_begin();
// Appends a visible LIGHT leaf placed by the walk (whose trigonometry may be refreshed).
void light_collect(YEye* eye, YOrientation* placement, graphnode* node);
void light_build_octree();
// Frees the octree and every record.
void light_free_octree();
// The light walk over a layer's graph: begin, collect every reachable LIGHT leaf, build.
void light_collect_graph(YEye* eye, graphnode* root);

// Point and box queries. Boxes given to queries are minimum corner then maximum corner.
// light_sample_normal and light_sample_gathered add to *count (not reset); light_sample resets
// it. Lights are counted when the point lies strictly within their range.
void light_sample(const float* point, float* r, float* g, float* b, int32_t* count);
void light_sample_normal(const float* point, const float* normal, float* r, float* g, float* b,
                         int32_t* count);
void light_sample_gathered(const float* point, const float* normal, float* r, float* g, float* b,
                           int32_t* count, const lightgather* gather);
// Weighted mean position of the lights in every node whose bounds hold the point; 1 when any
// weight was found.
int32_t light_centroid(float x, float y, float z, float* ox, float* oy, float* oz);
// 1 at the first light (in range / overlapping) stamped at or after `stamp`; *count holds the
// lights met before it, or all of them.
int32_t light_changed_near(const float* point, uint32_t stamp, int32_t* count);
int32_t light_changed_in_box(const float* box, uint32_t stamp, int32_t* count);
// Up to LIGHT_GATHER_MAX lights overlapping the box, in walk order.
void light_gather_box(lightgather* gather, const float* box);
void light_gathered_to_local(lightgather* gather, YOrientation* o);

// Read-only views for tests and benchmarks.
int32_t light_list_count();
const lightrecord* light_list_record(int32_t i);
const YOctree* light_octree();
