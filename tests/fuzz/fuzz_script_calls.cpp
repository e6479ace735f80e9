// Calls the script functions of the shipped `yolt` table from arbitrary bytes: which function
// (by its index in the sorted table, so families added later are fuzzed without a change
// here), how many arguments and which values: nil, numbers with NaN and the infinities,
// texts, a table, functions, booleans, the null handle, a live and a released listener, a
// dtud(), the event sources, graph nodes and records, event pairs kept past their delivery
// and whatever earlier calls returned. Engine events with pairs, bare payloads, log lines and
// opaque payloads are fired at listeners whose function runs further steps of the input, so
// calls also run nested inside deliveries. Every call must end as a result or as a script
// error with a text; the sanitizers catch the rest.
//
// One engine state (core, archives over an empty folder, the log with its broadcast sink,
// the fake GL table); the interpreter is started afresh for every input so runs repeat.
// Only the delay behind sleeping is replaced (by one that returns at once), so no input can
// stall the run; no function is left out.
#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ybindings.h"
#include "fakegl.h"
#include "graphnode.h"
#include "payload_sample.h"
#include "fuzz_vfs.h"
#include "ycore.h"
#include "yhandles.h"
#include "yinput.h"
#include "ylayer.h"
#include "ylog.h"
#include "ylog_sinks.h"
#include "ypayload.h"
#include "yscript.h"
#include "ytrigger.h"
#include "physicsworld.h"

namespace fuzz_script {

using payload_sample::Everything;
using payload_sample::kEverythingFields;
using payload_sample::Sub;

// The input being run, read a byte at a time (0 once it is used up).
const uint8_t* in = nullptr;
size_t in_left = 0;
int steps_left = 0;
int depth = 0;

bool more() { return in_left > 0 && steps_left > 0; }
uint8_t next() {
  if (!in_left) return 0;
  --in_left;
  return *in++;
}

std::vector<std::string> functions;  // the names of `yolt`, sorted
std::set<YTrigger*> made_sources;     // sources the input made, destroyed after it
int pool_fixed = 0;                   // pool entries set up for every input
constexpr int kRing = 16;             // then this many entries for results and kept events
int ring_at = 0;

void store(lua_State* L, int index) {
  void* p = lua_type(L, index) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, index) : nullptr;
  if (p && yhandle_is(p, YHANDLE_TRIGGER) && p != ycore_app_trigger() && p != input_trigger())
    made_sources.insert(static_cast<YTrigger*>(p));
  lua_getglobal(L, "pool");
  lua_pushvalue(L, index < 0 ? index - 1 : index);
  lua_rawseti(L, -2, pool_fixed + 1 + ring_at);
  lua_pop(L, 1);
  ring_at = (ring_at + 1) % kRing;
}

// A pick with the high bit set takes a recent result (0x80: the latest), else any entry.
void push_pool(lua_State* L, uint8_t pick) {
  lua_getglobal(L, "pool");
  const int at = pick & 0x80 ? pool_fixed + 1 + (ring_at + 2 * kRing - 1 - (pick & (kRing - 1))) % kRing
                             : 1 + pick % (pool_fixed + kRing);
  lua_rawgeti(L, -1, at);
  lua_remove(L, -2);
}

// One call of a `yolt` function with picked arguments.
void call_one(lua_State* L) {
  const std::string& name = functions[next() % functions.size()];
  const int argc = next() % 6;
  const int top = lua_gettop(L);
  lua_getglobal(L, "yolt");
  lua_getfield(L, -1, name.c_str());
  lua_remove(L, -2);
  for (int i = 0; i < argc; ++i) push_pool(L, next());
  const int status = lua_pcall(L, argc, LUA_MULTRET, 0);
  if (status != 0 && (status != LUA_ERRRUN || lua_type(L, -1) != LUA_TSTRING)) {
    fprintf(stderr, "yolt.%s ended with status %d and a %s\n", name.c_str(), status,
            luaL_typename(L, -1));
    abort();
  }
  if (status == 0)
    for (int i = top + 1; i <= lua_gettop(L) && i <= top + 3; ++i) store(L, i);
  lua_settop(L, top);
}

// An engine event on the application source or the input's own source.
void fire_one(lua_State* L) {
  const uint8_t kind = next();
  YTrigger* t = ycore_app_trigger();
  if (kind & 0x80) {
    lua_getglobal(L, "src");
    t = static_cast<YTrigger*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
  }
  switch (kind % 6) {
    case 0: {  // a pair with a field of every type
      float farr[3] = {1.0f, -2.0f, 3.0f};
      double darr[2] = {0.5, -1e300};
      int32_t iarr[2] = {7, -7};
      uint8_t barr[2] = {1, 255};
      Sub subs[3] = {{1.0f, 2}, {3.0f, 4}, {5.0f, 6}};
      int marker = 0;
      const int32_t count = next() % 4;
      Everything e{"text", 0.5f, 2.5, -3, 1, 200, farr, darr, iarr, barr, &marker, {7.0f, 8},
                   subs, count, nullptr, 0};
      YPayload pair{&e, kEverythingFields};
      trigger_fire(t, "Pair", &pair);
      break;
    }
    case 1: {
      const int32_t key = next();
      trigger_fire_bare(t, "KeyD", key);
      break;
    }
    case 2: {
      const float times[2] = {16666.0f, 16000.0f};
      trigger_fire_bare(t, "FrEn", times);
      break;
    }
    case 3:
      ylog_text("fuzz", YLOG_ERROR, "(fuzz)", "a line for the ylog listeners");
      break;
    case 4: {
      int opaque = 5;
      trigger_fire(t, "Opaq", &opaque);
      break;
    }
    default:
      lua_gc(L, LUA_GCCOLLECT, 0);  // finalisers of dropped listeners and dtud objects
      break;
  }
}

// Runs steps of the input until it ends, the step budget is spent or a step says return.
void run_steps(lua_State* L) {
  if (depth >= 4) return;
  ++depth;
  while (more()) {
    --steps_left;
    const uint8_t op = next() % 8;
    if (op < 5) {
      call_one(L);
    } else if (op < 7) {
      fire_one(L);
    } else if (depth > 1) {
      break;  // back out of this listener
    }
  }
  --depth;
}

// fuzz_steps(ev, data), the function of every listener: keeps the event pair and its data
// pointer, then runs steps.
int fuzz_steps(lua_State* L) {
  for (int i = 1; i <= lua_gettop(L) && i <= 2; ++i) store(L, i);
  run_steps(L);
  return 0;
}

const char* const kPrelude = R"lua(
local Y = yolt
stepper = function(ev) fuzz_steps(ev, Y.payload_get_field("data", ev)) end
local live = Y.new_listener(stepper)
local dead = Y.new_listener(stepper)
Y.listener_gc(dead)
src = Y.new_trigger()
for _, s in ipairs({Y.get_app_trigger(), src}) do
  for _, n in ipairs({"Pair", "KeyD", "FrEn", "ylog", "Opaq", "Test"}) do Y.trigger_listen(s, n, live) end
end
pool = {}
local values = {
  false, 0, 1, 2, 3, 4, 16, 100, -1, 3.7, 0/0, 1/0, -1/0, 1e300, 2^31, 2^32 + 8, -2^31 - 1,
  "", "Test", "Pair", "KeyD", "FrEn", "ylog", "name", "data", "text", "f", "d", "i", "b", "byte",
  "farr", "darr", "iarr", "barr", "sub", "subs", "num_subs", "none", "odd", "x", "y", "ptr",
  "message", "module_name", "message_class",
  string.rep("\226\130\172", 2000), "a\0b", {}, stepper, print, true,
  Y.get_null(), live, dead, Y.dtud(), Y.get_app_trigger(), Y.get_input_trigger(), src,
}
-- Graph handles: nodes of several kinds (one released), records, a generator key object.
local released = Y.make_nopnode()
Y.graph_unref(released)
local gen, key_object = Y.make_generatorleaf()
for _, v in ipairs({
  Y.make_nopnode(), Y.make_resourcenode(), Y.make_translatenode(1, 2, 3), Y.make_rotatenode(),
  Y.make_lightleaf(Y.new_light()), gen, key_object, released, Y.new_boundsphere(1),
  Y.new_pickshape_sphere(1), Y.new_light(),
}) do values[#values + 1] = v end
pool[1] = nil
for i, v in ipairs(values) do pool[i + 1] = v end
return #values + 1
)lua";

// A physics world whose space holds one large static sphere, so probes reach their function
// (the pool's stepper runs further steps inside the collision pass).
physicsworld* fuzz_world() {
  static physicsworld* w = [] {
    if (!physics_init()) abort();
    physicsworld* made = physicsworld_new(nullptr);
    if (!made) abort();
    odephys_space_add_geom(made->space, odephys_geom_new_sphere(50, nullptr, nullptr));
    return made;
  }();
  return w;
}

// The world, its simulation, a geom box and a probe set join the fixed pool; boxes and sets
// are freed after each input.
void add_physics_handles(lua_State* L) {
  physicsworld* w = fuzz_world();
  lua_getglobal(L, "pool");
  lua_pushlightuserdata(L, w);
  lua_rawseti(L, -2, ++pool_fixed);
  lua_pushlightuserdata(L, w->simulation);
  lua_rawseti(L, -2, ++pool_fixed);
  if (luaL_dostring(L, "return yolt.geom_create_sphere(1, 0, 2, 0), "
                       "yolt.probegeoms_create(yolt.geom_create_ray(0, 0, 0, 0, 60, 0))") != 0)
    abort();
  lua_rawseti(L, -3, pool_fixed + 2);
  lua_rawseti(L, -2, pool_fixed + 1);
  pool_fixed += 2;
  lua_pop(L, 1);
}

void start_input(lua_State* L) {
  lua_register(L, "fuzz_steps", fuzz_steps);
  if (luaL_loadstring(L, kPrelude) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    fprintf(stderr, "fuzz prelude: %s\n", lua_tostring(L, -1));
    abort();
  }
  pool_fixed = static_cast<int>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  add_physics_handles(L);
  lua_getglobal(L, "src");
  made_sources.insert(static_cast<YTrigger*>(lua_touserdata(L, -1)));
  lua_pop(L, 1);
  functions.clear();
  lua_getglobal(L, "yolt");
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1))
      functions.push_back(lua_tostring(L, -2));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  std::sort(functions.begin(), functions.end());
  if (functions.empty()) abort();
  ring_at = 0;
}

void no_delay(uint32_t) {}

}  // namespace fuzz_script

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_script;
  static fuzz_vfs::Vfs vfs("yolt-fuzz-script-");
  static bool once = [] {
    if (!vfs.ok() || !ycore_init(0, nullptr)) abort();
    ylog_init(nullptr);
    ylog_set_mask(~0);
    ylog_set_fatal_mask(0);
    main_log_set_stderr(fopen("/dev/null", "w"));
    main_log_set_trigger(ycore_app_trigger());
    ylog_add_sink(main_log_broadcast_sink);
    fakegl::install_core();
    layers_init();
    input_set_delay_fn(no_delay);
    return true;
  }();
  (void)once;
  if (!yscript_init("script")) abort();
  lua_State* L = yscript_state();
  start_input(L);
  in = data;
  in_left = size;
  steps_left = 256;
  depth = 0;
  const int top = lua_gettop(L);
  run_steps(L);
  if (lua_gettop(L) != top) abort();
  yscript_shutdown();
  graph_bindings_release();
  yservices_release_script_objects();  // what the run made and never released, as the host does
  graphnodeDestroyPending();
  for (YTrigger* t : made_sources) trigger_destroy(t);
  made_sources.clear();
  fakegl::clear_calls();
  physics_bindings_release();
  return 0;
}
