/*
 * Answers light queries by testing each collected record in turn, with no spatial pruning. Records
 * come either from the light list or from a full walk of the octree, and the same vector then
 * feeds the lighting and change queries. Order matters to the change queries: they stop at the
 * first changed record, so their counts depend on how the vector was collected.
 */
#include "light_reference.h"

#include <cmath>

#include "graphnode.h"

namespace lightref {

namespace {

void walk_into(const YOctree* n, std::vector<void*>* out) {
  out->insert(out->end(), n->items.begin(), n->items.end());
  for (const auto& c : n->children)
    if (c) walk_into(c.get(), out);
}

// The squared distance is written even when the record is out of range. A point exactly at the
// range is outside.
bool in_range(const lightrecord* r, const float* p, float* d2_out = nullptr) {
  const float dx = r->world[0] - p[0], dy = r->world[1] - p[1], dz = r->world[2] - p[2];
  const float d2 = dx * dx + dy * dy + dz * dz;
  if (d2_out) *d2_out = d2;
  return d2 < r->leaf->light->range2;
}

// The record's box is stored as minimum and maximum per axis, while q holds the minimum corner and
// then the maximum corner, hence the differing indices. Strict comparisons mean that boxes which
// only touch do not meet.
bool meets(const lightrecord* r, const float* q) {
  return r->box[0] < q[3] && q[0] < r->box[1] && r->box[2] < q[4] && q[1] < r->box[3] &&
         r->box[4] < q[5] && q[2] < r->box[5];
}

}  // namespace

std::vector<void*> walk_order(const YOctree* root) {
  std::vector<void*> out;
  if (root) walk_into(root, &out);
  return out;
}

std::vector<const lightrecord*> list_records() {
  std::vector<const lightrecord*> out;
  for (int32_t i = 0; i < light_list_count(); ++i) out.push_back(light_list_record(i));
  return out;
}

std::vector<const lightrecord*> walk_records() {
  std::vector<const lightrecord*> out;
  for (void* p : walk_order(light_octree())) out.push_back(static_cast<const lightrecord*>(p));
  return out;
}

// Here rgb is cleared but count is only added to, so the caller must initialise it.
void sample(const std::vector<const lightrecord*>& recs, const float* p, const float* n,
            float rgb[3], int32_t* count) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  for (const lightrecord* r : recs) {
    float d2;
    if (!in_range(r, p, &d2)) continue;
    ++*count;
    const lightstruct* l = r->leaf->light;
    float v = l->power / (d2 + 1.0f);
    if (n) {
      const float c = (r->world[0] - p[0]) * n[0] + (r->world[1] - p[1]) * n[1] +
                      (r->world[2] - p[2]) * n[2];
      // For a unit normal, c * |c| / d2 is the squared cosine with its sign kept. A light straight
      // ahead gives (1 + 0.4) * 0.714 = 1, the same as without a normal; one straight behind gives
      // a negative value, which the threshold below drops.
      v = (c * std::fabs(c) / d2 + 0.4f) * l->power * 0.71428573f / (d2 + 1.0f);
    }
    if (v > 0.0001f)
      for (int k = 0; k < 3; ++k) rgb[k] += v * l->colour[k];
  }
}

int32_t changed_near(const std::vector<const lightrecord*>& recs, const float* p, uint32_t stamp,
                     int32_t* count) {
  *count = 0;
  for (const lightrecord* r : recs) {
    if (!in_range(r, p)) continue;
    // The changed record itself is not counted: if the third one in range has changed, count is 2.
    if (r->leaf->light->stamp >= stamp) return 1;
    ++*count;
  }
  return 0;
}

int32_t changed_in_box(const std::vector<const lightrecord*>& recs, const float* box,
                       uint32_t stamp, int32_t* count) {
  *count = 0;
  for (const lightrecord* r : overlapping(recs, box)) {
    if (r->leaf->light->stamp >= stamp) return 1;
    ++*count;
  }
  return 0;
}

std::vector<const lightrecord*> overlapping(const std::vector<const lightrecord*>& recs,
                                            const float* box) {
  std::vector<const lightrecord*> out;
  for (const lightrecord* r : recs)
    if (meets(r, box)) out.push_back(r);
  return out;
}

}  // namespace lightref
