// The families of `yolt`, in registration order. A binding family adds its rows here, in its
// own place; the names are unique, so the order changes nothing scripts can see.
#include "../bindings/bindings.h"
#include "api_util.h"
#include "yscript.h"

namespace {

const luaL_Reg* const kFamilies[YSF_COUNT] = {
    yoltlua_core_rows,  // YSF_CORE
    yoltlua_hardexit_rows,  // YSF_HARDEXIT
    yoltlua_graph_node_rows,  // YSF_GRAPH_NODES
    yoltlua_graph_leaf_rows,  // YSF_GRAPH_LEAVES
    yoltlua_physics_rows,  // YSF_PHYSICS
    yoltlua_keys_sleep_rows,  // YSF_KEYS_SLEEP
    yoltlua_layer_rows,  // YSF_LAYERS
    yoltlua_eye_rows,  // YSF_EYE
    yoltlua_gl_engine_rows,  // YSF_GL_ENGINE
    yoltlua_sound_rows,  // YSF_SOUND
    yoltlua_log_rows,   // YSF_LOG
    yoltlua_font_rows,  // YSF_FONTS
    yoltlua_compression_rows,  // YSF_COMPRESSION
    yoltlua_dns_rows,  // YSF_DNS
    yoltlua_fetch_rows,  // YSF_FETCH
    yoltlua_net_source_rows,  // YSF_NET_SOURCE
};

}  // namespace

const luaL_Reg* yscript_family_rows(int32_t family) {
  return family >= 0 && family < YSF_COUNT ? kFamilies[family] : nullptr;
}
