// The occlusion test: six batches of two triangles, one result read after each batch, stopping
// at the first batch that shows a pixel.
#include "occlusion.h"

#include <cmath>
#include <cstring>

#include "bvol.h"
#include "gl_draw.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_view.h"
#include "graphnode.h"
#include "yeye.h"
#include "ylog.h"
#include "yorientation.h"

int32_t occlusion_path = OCCLUSION_NONE;
GLuint occlusion_query = 0;

namespace {

constexpr GLenum kHpTest = GL_OCCLUSION_TEST_HP;
constexpr GLenum kHpResult = GL_OCCLUSION_TEST_RESULT_HP;
constexpr GLenum kSamples = GL_SAMPLES_PASSED_ARB;
constexpr GLenum kCounterBits = GL_QUERY_COUNTER_BITS_ARB;
constexpr GLenum kQueryResult = GL_QUERY_RESULT_ARB;

// Corners as sign bits: 4 x, 2 y, 1 z set for +r. Every triangle winds counter-clockwise seen
// from outside; each batch holds one triangle at (+,+,+) and one at (-,-,-). The order decides
// the early exit: +z and -z first and last.
constexpr int P = 7, N = 0;
constexpr int corner(int x, int y, int z) { return (x > 0 ? 4 : 0) | (y > 0 ? 2 : 0) | (z > 0 ? 1 : 0); }
constexpr int kBatches[6][6] = {
    {P, corner(-1, -1, 1), corner(1, -1, 1), N, corner(1, 1, -1), corner(1, -1, -1)},
    {P, corner(1, -1, 1), corner(1, -1, -1), N, corner(1, -1, -1), corner(1, -1, 1)},
    {P, corner(1, -1, -1), corner(1, 1, -1), N, corner(1, -1, 1), corner(-1, -1, 1)},
    {P, corner(1, 1, -1), corner(-1, 1, -1), N, corner(-1, -1, 1), corner(-1, 1, 1)},
    {P, corner(-1, 1, -1), corner(-1, 1, 1), N, corner(-1, 1, 1), corner(-1, 1, -1)},
    {P, corner(-1, 1, 1), corner(-1, -1, 1), N, corner(-1, 1, -1), corner(1, 1, -1)},
};

bool arb_usable() {
  if (!gl_caps.arb_occlusion_query) return false;
  if (!yglGenQueriesARB || !yglBeginQueryARB || !yglEndQueryARB || !yglGetQueryivARB ||
      !yglGetQueryObjectuivARB)
    return false;
  // A counter without bits carries nothing and may read 0, which would hide everything.
  GLint bits = 0;
  yglGetQueryivARB(kSamples, kCounterBits, &bits);
  return bits > 0;
}

}  // namespace

void occlusion_select_path() {
  occlusion_path = OCCLUSION_NONE;
  occlusion_query = 0;
  if (gl_caps.hpotest) {
    occlusion_path = OCCLUSION_HP;
    YLOG("gl", YLOG_ALWAYS, "gl_init", "Occlusion test: GL_HP_occlusion_test.");
    return;
  }
  if (arb_usable()) {
    yglGenQueriesARB(1, &occlusion_query);
    occlusion_path = OCCLUSION_ARB;
    YLOG("gl", YLOG_ALWAYS, "gl_init",
         "Occlusion test: GL_ARB_occlusion_query (GL_HP_occlusion_test missing).");
    return;
  }
  YLOG("gl", YLOG_ALWAYS, "gl_init", "Occlusion test: none; expensive bounds are always walked.");
}

int32_t occlusion_test_bounds(YEye* e, YOrientation* pose, const boundsnode* b) {
  if (occlusion_path == OCCLUSION_NONE || b->vol.type != BVOL_SPHERE) return 0;
  const bvolsphere& s = b->vol.sphere;
  if (!(std::isfinite(s.r) && s.r > 0)) return 0;
  // An eye inside the box (or within the near distance of it) sees only culled back faces.
  float lx, ly, lz;
  orientation_to_local(pose, &lx, &ly, &lz, e->o.x - pose->x, e->o.y - pose->y, e->o.z - pose->z);
  const float reach = s.r + 1.0f;
  if (std::fabs(lx - s.x) <= reach && std::fabs(ly - s.y) <= reach && std::fabs(lz - s.z) <= reach)
    return 0;
  draw_flush(e, 0);
  view_load_modelview(e, pose);
  return occlusion_test_box(s.x, s.y, s.z, s.r);
}

int32_t occlusion_test_box(double cx, double cy, double cz, double r) {
  yDepthTest(1);
  yDepthMask(0);
  yColorMask(0);
  yCullFace(1);
  // Fragments of an alpha-tested colour or texture would fail before the depth test.
  yAlphaTest(0);
  const bool hp = occlusion_path == OCCLUSION_HP;
  const GLuint q = occlusion_query;
  if (hp) yglEnable(kHpTest);
  float v[8][3];
  for (int i = 0; i < 8; ++i) {
    v[i][0] = static_cast<float>(cx + ((i & 4) ? r : -r));
    v[i][1] = static_cast<float>(cy + ((i & 2) ? r : -r));
    v[i][2] = static_cast<float>(cz + ((i & 1) ? r : -r));
  }
  bool visible = false;
  for (const auto& batch : kBatches) {
    if (!hp) yglBeginQueryARB(kSamples, q);
    yglBegin(GL_TRIANGLES);
    for (int c : batch) yglVertex3f(v[c][0], v[c][1], v[c][2]);
    yglEnd();
    // A read that fails leaves the value, which then means visible.
    if (hp) {
      GLboolean result = GL_TRUE;
      yglGetBooleanv(kHpResult, &result);
      visible = result != GL_FALSE;
    } else {
      yglEndQueryARB(kSamples);
      GLuint samples = 1;
      yglGetQueryObjectuivARB(q, kQueryResult, &samples);
      visible = samples != 0;
    }
    if (visible) break;
  }
  if (hp) yglDisable(kHpTest);
  yColorMask(1);
  return visible ? 0 : 1;
}

void occlusion_reset_for_tests() {
  occlusion_path = OCCLUSION_NONE;
  occlusion_query = 0;
}
