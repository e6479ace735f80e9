// The GL source and destination factors of blend modes 1..16 (row 0 unused), written out for
// the baselines that issue glBlendFunc themselves.
#pragma once
#include "ygl.h"

namespace yolt_bench {

inline constexpr GLenum kBlendFactors[17][2] = {
    {GL_ONE, GL_ZERO},
    {GL_ONE, GL_ZERO},
    {GL_SRC_COLOR, GL_ONE},
    {GL_ONE, GL_ONE},
    {GL_ONE_MINUS_DST_COLOR, GL_ONE},
    {GL_DST_COLOR, GL_ONE},
    {GL_DST_COLOR, GL_ZERO},
    {GL_DST_COLOR, GL_SRC_COLOR},
    {GL_ONE_MINUS_DST_COLOR, GL_ZERO},
    {GL_DST_COLOR, GL_SRC_ALPHA},
    {GL_SRC_ALPHA, GL_ONE},
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {GL_DST_COLOR, GL_ONE},
    {GL_ZERO, GL_SRC_ALPHA},
    {GL_SRC_COLOR, GL_ONE},
    {GL_DST_COLOR, GL_ONE},
    {GL_ONE_MINUS_DST_COLOR, GL_ZERO},
};

}  // namespace yolt_bench
