// The GL entry-point table.
#include "ygl.h"

// Expands with three arguments, the third unused here, since the type comes from the typedef in
// ygl.h.
#define YGL_DEFINE_CORE(ret, name, params) YGLPROC_##name ygl##name = nullptr;
YGL_CORE_FUNCS(YGL_DEFINE_CORE)
#undef YGL_DEFINE_CORE

#define YGL_DEFINE_EXT(type, name) type ygl##name = nullptr;
YGL_EXT_FUNCS(YGL_DEFINE_EXT)
#undef YGL_DEFINE_EXT

#define YGL_CORE_NAME(ret, name, params) "gl" #name,
const char* const ygl_core_names[YGL_CORE_COUNT] = {YGL_CORE_FUNCS(YGL_CORE_NAME)};
#undef YGL_CORE_NAME

// Variadic because core rows pass three arguments and extension rows two; two rows give 0 +1 +1,
// which is 2.
#define YGL_COUNT_ONE(...) +1
// A count set too high would otherwise compile and leave null names at the end of ygl_core_names.
static_assert(0 YGL_CORE_FUNCS(YGL_COUNT_ONE) == YGL_CORE_COUNT, "core entry point count");
static_assert(0 YGL_EXT_FUNCS(YGL_COUNT_ONE) == YGL_EXT_COUNT, "extension entry point count");
#undef YGL_COUNT_ONE
