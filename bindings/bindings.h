// The binding families of `yolt` outside the core: the rows each family file exports to its
// slots of the family table (script/families.cpp). Every array ends with {nullptr, nullptr}.
#pragma once
#include <lua.hpp>

#include <cstdint>

#include "ybindings.h"

// bindings/view.cpp: hardexit; key names and sleep; layers; eye; GL driver flags and engine
// information.
extern const luaL_Reg yoltlua_hardexit_rows[];
extern const luaL_Reg yoltlua_keys_sleep_rows[];
extern const luaL_Reg yoltlua_layer_rows[];
extern const luaL_Reg yoltlua_eye_rows[];
extern const luaL_Reg yoltlua_gl_engine_rows[];

// bindings/services.cpp: the log family.
extern const luaL_Reg yoltlua_log_rows[];

// bindings/services.cpp, further: sounds and the audio listener; fonts; compression; DNS
// lookups; fetches; the network event source.
extern const luaL_Reg yoltlua_sound_rows[];
extern const luaL_Reg yoltlua_font_rows[];
extern const luaL_Reg yoltlua_compression_rows[];
extern const luaL_Reg yoltlua_dns_rows[];
extern const luaL_Reg yoltlua_fetch_rows[];
extern const luaL_Reg yoltlua_net_source_rows[];

// bindings/graph.cpp: graph nodes; bindings/graph_leaves.cpp: leaf records and setters.
extern const luaL_Reg yoltlua_graph_node_rows[];
extern const luaL_Reg yoltlua_graph_leaf_rows[];
struct graphnode;
// The callback of every GENERATOR leaf made by make_generatorleaf (data is the key's block).
graphnode* yoltlua_invoke_generator(void* key, int32_t mode, void* extra);
// bindings/physics.cpp: the physics family and the callback of its probes.
extern const luaL_Reg yoltlua_physics_rows[];
struct probecontact;
int yoltlua_probe_contact(probecontact* contact, void* user);
