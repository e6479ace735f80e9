// References for the light octree's queries: a full traversal listing the tree's items in walk
// order (a node's own items, then children 0 to 7), and brute-force versions of the light
// queries over the collected records, with the same formulas.
#pragma once
#include <cstdint>
#include <vector>

#include "light.h"
#include "octree.h"

namespace lightref {

std::vector<void*> walk_order(const YOctree* root);
// The collected records in list order, or in the octree's walk order.
std::vector<const lightrecord*> list_records();
std::vector<const lightrecord*> walk_records();

// rgb and the in-range count over the records (normal may be none).
void sample(const std::vector<const lightrecord*>& recs, const float* p, const float* n,
            float rgb[3], int32_t* count);
// light_changed_near / light_changed_in_box over the records in the given order.
int32_t changed_near(const std::vector<const lightrecord*>& recs, const float* p, uint32_t stamp,
                     int32_t* count);
int32_t changed_in_box(const std::vector<const lightrecord*>& recs, const float* box,
                       uint32_t stamp, int32_t* count);
// The records overlapping a box (minimum then maximum corner), in the given order.
std::vector<const lightrecord*> overlapping(const std::vector<const lightrecord*>& recs,
                                            const float* box);

}  // namespace lightref
