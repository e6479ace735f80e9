// The occlusion test of expensive BOUNDS nodes: the bounding sphere's box is drawn against the
// depth buffer with colour and depth writes off, and the subtree is hidden when no pixel passes.
// It runs over GL_HP_occlusion_test, or over an occlusion query where that is missing.
#pragma once
#include <cstdint>

#include "ygl.h"
#include "ygraphwork.h"

enum : int32_t {
  OCCLUSION_NONE = 0,
  OCCLUSION_HP = 1,   // GL_HP_occlusion_test
  OCCLUSION_ARB = 2,  // GL_ARB_occlusion_query, one query name for the run
};

// The path in use and the query name of the ARB path. Plain values: tests override them.
extern int32_t occlusion_path;
extern GLuint occlusion_query;

// Chooses the path from the probed capabilities and logs it. Runs after the extension probe.
void occlusion_select_path();

// occlusion_test_bounds (ygraphwork.h): 1 when the sphere's box, in the node frame at the
// pose, is completely hidden, else 0. Flushes the opaque queue first, unless the test cannot run.
// The box from c - r to c + r, with the modelview already loaded: 1 hidden, 0 a pixel passed.
int32_t occlusion_test_box(double cx, double cy, double cz, double r);

// Back to no path and no query name (tests).
void occlusion_reset_for_tests();
