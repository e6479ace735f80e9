// The view family of `yolt`: the reserved hardexit, key names and sleeping, the nine layers,
// the eye, the GL driver workaround word and engine information.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "../render/eye.h"
#include "../render/gl_init.h"
#include "bindings.h"
#include "physicsworld.h"
#include "ycore.h"
#include "yeye.h"
#include "yhandles.h"
#include "yinput.h"
#include "ylayer.h"
#include "yorientation.h"
#include "yscript_api.h"

namespace {

// Complete messages as scripts receive them. k1 and kExactly1 state the same rule in different
// words, so swapping one for the other changes a function's error text.
const char* const kNoParams = "function expects no parameters\n";
const char* const k1 = "function expects 1 parameter\n";
const char* const k2 = "function expects 2 parameters\n";
const char* const k4 = "function expects 4 parameters\n";
const char* const kExactly1 = "function expects exactly 1 parameter\n";
const char* const k124 = "function expects 1/2/4 parameters\n";

// The text at the index with its length; none for a value that is not a text.
std::string_view text_arg(lua_State* L, int index) {
  // Stricter than lua_isstring: a number is not taken as text, and so is never converted in place.
  // A wrong type and an empty text both give an empty view, and callers cannot tell them apart.
  if (lua_type(L, index) != LUA_TSTRING) return {};
  size_t len = 0;
  const char* s = lua_tolstring(L, index, &len);
  // The view points into Lua's own string, so it is valid only while the argument stays on the
  // stack. Lua puts a zero byte after the text, which lets gl_declare_bug use data() as a C
  // string.
  return std::string_view(s, len);
}

// --- hardexit, keys, sleep ---

// Reserved: takes anything, does nothing (quitting is request_quit).
int yoltlua_hardexit(lua_State*) { return 0; }

int yoltlua_userdata_to_keystring(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, "function expects 1 or 2 parameters\n");
  const void* p = lua_touserdata(L, 1);
  // Tested before the payload check so that a null pointer, or an argument that is no userdata at
  // all, gets this message.
  if (!p) yapi_refuse(L, "userdata_to_keystring", "pointer was NULL");
  // Only the four bytes of a key code inside a live event payload are read.
  const char* raw = yapi_check_raw(L, 1, "userdata_to_keystring", sizeof(int32_t));
  int32_t code;
  memcpy(&code, raw, sizeof code);  // a script-given pointer may be unaligned
  lua_pushstring(L, input_key_name(code));
  return 1;
}

int yoltlua_sleep(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, k1);
  input_sleep(lua_tonumber(L, 1));  // clamps negative, NaN and huge waits itself
  return 0;
}

// --- layers ---

// The layer number at index 1, truncated; outside 0..8 (NaN and infinities included) raises.
int32_t layer_arg(lua_State* L, const char* fn) {
  // lua_tonumber gives 0 for a value that is no number, so such an argument means layer 0. A
  // fraction is cut: 8.9 is layer 8, while 9 is refused.
  int32_t n = -1;
  if (!yapi_trunc_int(lua_tonumber(L, 1), &n) || n < 0 || n > LAYER_HIGHEST)
    yapi_refuse(L, fn, "layer number outside 0 to 8");
  return n;
}

// A layer of the kind, else "yoltlua_<fn>: not a <what> layer.\n".
int32_t layer_of_kind(lua_State* L, const char* fn, int32_t kind) {
  const int32_t n = layer_arg(L, fn);
  // layer_arg has already limited the number to existing layers, so layer_kind is never asked
  // about one outside the range.
  if (layer_kind(n) != kind) {
    // The message names the kind that was wanted, not the one found: a 2D call on a 3D layer says
    // "not a 2D layer".
    yapi_refuse(L, fn,
                kind == LAYER_3D   ? "not a 3D layer"
                : kind == LAYER_2D ? "not a 2D layer"
                                   : "not a post-processing layer");
  }
  return n;
}

// Both ends are inclusive, so a script can loop from the first result to the second and reach
// every layer.
int yoltlua_layer_get_number_min_and_max(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kNoParams);
  lua_pushnumber(L, 0);
  lua_pushnumber(L, LAYER_HIGHEST);
  return 2;
}

int yoltlua_layer_get_enabled(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, k1);
  lua_pushboolean(L, layer_is_enabled(layer_arg(L, "layer_get_enabled")) != 0);
  return 1;
}

// What a getter reads: the part of a 3D layer or of the other kind that has one, and its two
// texts. The kind is tested first, then the part.
struct LayerPart {
  // The one kind besides LAYER_3D that has the part; layers of the remaining kind raise
  // wrong_kind.
  int32_t other_kind;
  // Both getters return void* so that graphs, worlds and eyes fit one table type. The lambdas
  // below capture nothing, which is what lets them convert to plain function pointers.
  void* (*of_3d)(int32_t);
  void* (*of_other)(int32_t);
  // Both messages are passed to yapi_error whole, so each must carry its own function name and
  // newline.
  const char* wrong_kind;
  const char* missing;
};

const LayerPart kGraphPart = {
    LAYER_2D, [](int32_t n) -> void* { return layer3d_graph(n); },
    [](int32_t n) -> void* { return layer2d_graph(n); },
    "yoltlua_layer_get_graph: called for a layer type that doesn't have a graph.\n",
    "yoltlua_layer_get_graph layer's graph is NULL.\n"};
const LayerPart kWorldPart = {
    LAYER_2D, [](int32_t n) -> void* { return layer3d_world(n); },
    [](int32_t n) -> void* { return layer2d_world(n); },
    "yoltlua_layer_get_world: called for a layer type that doesn't have a physicsworld.\n",
    "yoltlua_layer_get_world: layer's physicsworld is NULL.\n"};
// The eye differs from the graph and the world: its second owner is the post-processing kind, so
// here it is a 2D layer that raises wrong_kind.
const LayerPart kEyePart = {
    LAYER_POSTPROCESS, [](int32_t n) -> void* { return layer3d_eye(n); },
    [](int32_t n) -> void* { return layerpp_eye(n); },
    "yoltlua_layer_get_eye: called for a layer type that doesn't have an eye.\n",
    "yoltlua_layer_get_eye: layer's eye is NULL.\n"};

// layer -> the part (after the count): a layer of another kind or without the part raises.
void* layer_part(lua_State* L, const char* fn, const LayerPart& part) {
  const int32_t n = layer_arg(L, fn);
  const int32_t kind = layer_kind(n);
  // Must precede the getters: each belongs to one kind, and this test keeps it from being called
  // with a layer of another. Asking for the graph of a post-processing layer stops here.
  if (kind != LAYER_3D && kind != part.other_kind) yapi_error(L, part.wrong_kind);
  void* p = kind == LAYER_3D ? part.of_3d(n) : part.of_other(n);
  // The right kind of layer may still have no such part; scripts get an error and never a null
  // pointer.
  if (!p) yapi_error(L, part.missing);
  return p;
}

int push_part(lua_State* L, const char* fn, const LayerPart& part) {
  expect_count(L, yapi_count_raw(L), 1, k1);
  // The pointer is borrowed: a light userdata owns nothing, and no reference is taken here on the
  // script's behalf.
  lua_pushlightuserdata(L, layer_part(L, fn, part));
  return 1;
}

int yoltlua_layer_get_graph(lua_State* L) { return push_part(L, "layer_get_graph", kGraphPart); }
int yoltlua_layer_get_world(lua_State* L) { return push_part(L, "layer_get_world", kWorldPart); }
int yoltlua_layer_get_eye(lua_State* L) { return push_part(L, "layer_get_eye", kEyePart); }

// Uses the same getters as kWorldPart; only the messages differ, so that an error names
// layer_get_sim and not layer_get_world.
const LayerPart kSimPart = {
    LAYER_2D, [](int32_t n) -> void* { return layer3d_world(n); },
    [](int32_t n) -> void* { return layer2d_world(n); },
    "yoltlua_layer_get_sim: called for a layer type that doesn't have a physicsworld.\n",
    "yoltlua_layer_get_sim: layer's physicsworld is NULL.\n"};

// The simulation inside the layer's physics world; a world without one raises the NULL text.
int yoltlua_layer_get_sim(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, k1);
  const physicsworld* w = static_cast<physicsworld*>(layer_part(L, "layer_get_sim", kSimPart));
  // layer_part has proved the world itself is there; this covers a world with no simulation yet
  // gives the script the same message for both cases.
  if (!w->simulation) yapi_error(L, kSimPart.missing);
  lua_pushlightuserdata(L, w->simulation);
  return 1;
}

int yoltlua_layer_set_enabled(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 2, k2);
  // lua_toboolean counts only nil and false as false, so a script passing 0 enables the layer.
  layer_enable(layer_arg(L, "layer_set_enabled"), lua_toboolean(L, 2) ? 1 : 0);
  return 0;
}

// One kind's flags word, read and written through that kind's own accessors, so the bits no
// script function names are kept.
struct FlagWord {
  // The kind the two accessors belong to. set_flag and set_rgbclear check the layer against it
  // before either accessor is called.
  int32_t kind;
  int32_t (*get)(int32_t);
  // Replaces the whole word, so callers must pass every bit they want to keep. Its result is not
  // used here.
  int32_t (*set)(int32_t, int32_t);
};
const FlagWord k3D = {LAYER_3D, layer3d_flags, layer3d_set_flags};
const FlagWord k2D = {LAYER_2D, layer2d_flags, layer2d_set_flags};
const FlagWord kPP = {LAYER_POSTPROCESS, layerpp_flags, layerpp_set_flags};

// Reads, changes one bit and writes back. With the word at 5 and bit 2, on gives 7 and off leaves
// 5. The layer must already be of w's kind.
void switch_bit(const FlagWord& w, int32_t n, int32_t bit, bool on) {
  const int32_t f = w.get(n);
  w.set(n, on ? (f | bit) : (f & ~bit));
}

// layer, flag: raw counts for the 3D and 2D setters, trimmed for the post-processing ones.
int set_flag(lua_State* L, const char* fn, const FlagWord& w, int32_t bit) {
  const int count = w.kind == LAYER_POSTPROCESS ? yapi_count_trimmed(L) : yapi_count_raw(L);
  expect_count(L, count, 2, k2);
  // layer_of_kind raises while the arguments are being worked out, so a wrong layer changes no
  // flags. As in layer_set_enabled, a flag of 0 counts as true.
  switch_bit(w, layer_of_kind(L, fn, w.kind), bit, lua_toboolean(L, 2) != 0);
  return 0;
}

// layer alone: flag on; layer, flag: on or off; layer, r, g, b: the colour, and flag on.
int set_rgbclear(lua_State* L, const char* fn, const FlagWord& w, int32_t bit,
                 int32_t (*set_colour)(int32_t, float, float, float)) {
  const int count = yapi_count_trimmed(L);
  // Written out because the allowed counts are not a range: 3 lies between 2 and 4 but would be a
  // colour with a part missing.
  if (count != 1 && count != 2 && count != 4) yapi_error(L, k124);
  const int32_t n = layer_of_kind(L, fn, w.kind);
  // The colour is stored before the flag goes on. The shorter forms leave the stored colour alone,
  // so clearing can be switched off and on again without giving it anew.
  if (count == 4) {
    set_colour(n, static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)),
               static_cast<float>(lua_tonumber(L, 4)));
  }
  // Only the two-argument form can switch the flag off. With four arguments the second is the red
  // value, and the test on the count keeps it from being read as a flag.
  switch_bit(w, n, bit, count != 2 || lua_toboolean(L, 2));
  return 0;
}

// The wrappers from here on only pair a script name with a flag word and a bit. The bit must come
// from the same kind as the word, since the kinds keep separate words.
int yoltlua_layer_3d_set_use_shadows(lua_State* L) {
  return set_flag(L, "layer_3d_set_use_shadows", k3D, LAYER3D_SHADOWS);
}
int yoltlua_layer_3d_set_use_zclear(lua_State* L) {
  return set_flag(L, "layer_3d_set_use_zclear", k3D, LAYER3D_DEPTH_CLEAR);
}
int yoltlua_layer_3d_set_rgbclear(lua_State* L) {
  return set_rgbclear(L, "layer_3d_set_rgbclear", k3D, LAYER3D_COLOUR_CLEAR,
                      layer3d_set_clear_colour);
}
int yoltlua_layer_2d_set_use_zclear(lua_State* L) {
  return set_flag(L, "layer_2d_set_use_zclear", k2D, LAYER2D_DEPTH_CLEAR);
}
int yoltlua_layer_2d_set_rgbclear(lua_State* L) {
  return set_rgbclear(L, "layer_2d_set_rgbclear", k2D, LAYER2D_COLOUR_CLEAR,
                      layer2d_set_clear_colour);
}

int yoltlua_layer_2d_set_scale(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 5, "function expects 2/5 parameters\n");
  const char* fn = "layer_2d_set_scale";
  const int32_t n = layer_of_kind(L, fn, LAYER_2D);
  // All four edges are read and checked before the setter runs, so one bad number leaves the old
  // scale untouched.
  const float left = yapi_check_float(L, 2, fn);
  const float right = yapi_check_float(L, 3, fn);
  const float top = yapi_check_float(L, 4, fn);
  const float bottom = yapi_check_float(L, 5, fn);
  layer2d_set_scale(n, left, right, top, bottom);
  return 0;
}

// A post-processing value: finite, and at most limit in size (the effects loop on it).
float pp_value(lua_State* L, const char* fn, float limit) {
  const float v = yapi_check_float(L, 2, fn);
  // Works for both signs and lets the limit itself through: with 1e6, a value of -2e6 is refused
  // and 1e6 is accepted. A NaN would slip past this comparison, so the finite check has to come
  // first.
  if (std::fabs(v) > limit) yapi_refuse(L, fn, "value out of range");
  return v;
}

int yoltlua_layer_pp_set_glowsize(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "layer_pp_set_glowsize";
  const int32_t n = layer_of_kind(L, fn, LAYER_POSTPROCESS);
  // The tighter of the two limits in use; exposure allows values up to 1e30.
  layerpp_set_glowsize(n, pp_value(L, fn, 1e6f));
  return 0;
}

int yoltlua_layer_pp_set_exposure(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "layer_pp_set_exposure";
  const int32_t n = layer_of_kind(L, fn, LAYER_POSTPROCESS);
  const float e = pp_value(L, fn, 1e30f);
  // A script gives one exposure, and it is used for all three of the setter's values.
  layerpp_set_exposure(n, e, e, e);
  return 0;
}

int yoltlua_layer_pp_set_use_mousecursor(lua_State* L) {
  return set_flag(L, "layer_pp_set_use_mousecursor", kPP, LAYERPP_CURSOR);
}
int yoltlua_layer_pp_set_use_noise(lua_State* L) {
  return set_flag(L, "layer_pp_set_use_noise", kPP, LAYERPP_NOISE);
}
int yoltlua_layer_pp_set_use_glow(lua_State* L) {
  return set_flag(L, "layer_pp_set_use_glow", kPP, LAYERPP_GLOW);
}
int yoltlua_layer_pp_set_use_exposure(lua_State* L) {
  return set_flag(L, "layer_pp_set_use_exposure", kPP, LAYERPP_EXPOSURE);
}

// --- eye ---

// The eye at index 1 after the count: a null pointer raises null_text, an address that is not
// a live eye "yoltlua_<fn>: not an eye.\n".
YEye* eye_arg(lua_State* L, const char* fn, const char* null_text) {
  // The eye is always the first argument in this family. Anything that is not a userdata reads as
  // null and raises null_text.
  void* p = lua_touserdata(L, 1);
  if (!p) yapi_error(L, null_text);
  if (!yhandle_is(p, YHANDLE_EYE)) yapi_refuse(L, fn, "not an eye");
  return static_cast<YEye*>(p);
}

// Returns the number of values pushed, so callers can hand its result straight back to Lua.
int push3(lua_State* L, float x, float y, float z) {
  lua_pushnumber(L, x);
  lua_pushnumber(L, y);
  lua_pushnumber(L, z);
  return 3;
}

// The four getters: eye -> three numbers.
template <void (*Get)(YEye*, float*, float*, float*)>
int eye_getter(lua_State* L, const char* fn, const char* null_text) {
  expect_count(L, yapi_count_trimmed(L), 1, k1);
  YEye* e = eye_arg(L, fn, null_text);
  // Left unset on purpose of speed or not, these hold nothing until Get runs, so a function used
  // as Get must write all three.
  float x, y, z;
  Get(e, &x, &y, &z);
  return push3(L, x, y, z);
}

// Gives eye_getter a function of exactly the signature its template parameter names, as a template
// argument allows no conversion of parameter types.
void get_pos(YEye* e, float* x, float* y, float* z) { eye_get_pos(e, x, y, z); }

int yoltlua_get_eye_rot(lua_State* L) {
  return eye_getter<eye_get_rot>(L, "get_eye_rot", "yoltlua_get_eye_rot: eye is NULL.\n");
}
int yoltlua_get_eye_pos(lua_State* L) {
  return eye_getter<get_pos>(L, "get_eye_pos", "yoltlua_get_eye_pos: eye is NULL.\n");
}
int yoltlua_get_eye_fwd(lua_State* L) {
  return eye_getter<eye_get_fwd>(L, "get_eye_fwd", "yoltlua_get_eye_fwd: eye is NULL.\n");
}
int yoltlua_get_eye_up(lua_State* L) {
  return eye_getter<eye_get_up>(L, "get_eye_up", "yoltlua_get_eye_up: eye is NULL.\n");
}

int yoltlua_set_eye_fov(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 2, k2);
  const char* fn = "set_eye_fov";
  YEye* e = eye_arg(L, fn, "yoltlua_set_eye_fov: eye is NULL.\n");
  // Only the number's finiteness is tested in this binding; no range is applied to the angle
  // before it is handed on.
  eye_set_fov(e, yapi_check_float(L, 2, fn));
  return 0;
}

// eye, a, b, c: three finite floats handed to the setter.
int eye_setter3(lua_State* L, const char* fn, const char* null_text,
                void (*set)(YEye*, float, float, float)) {
  expect_count(L, yapi_count_trimmed(L), 4, k4);
  YEye* e = eye_arg(L, fn, null_text);
  // The three values are all checked before set is called, so a bad third number does not leave
  // the eye half changed.
  const float a = yapi_check_float(L, 2, fn);
  const float b = yapi_check_float(L, 3, fn);
  const float c = yapi_check_float(L, 4, fn);
  set(e, a, b, c);
  return 0;
}

int yoltlua_set_eye_pos(lua_State* L) {
  return eye_setter3(L, "set_eye_pos", "yoltlua_set_eye_pos: eye is NULL.\n", eye_set_pos);
}
int yoltlua_set_eye_rot(lua_State* L) {  // roll, pitch, head
  return eye_setter3(L, "set_eye_rot", "yoltlua_set_eye_rot: eye is NULL.\n", eye_set_rot);
}

// The lenient counterpart of yapi_check_float: a value that is no number becomes 0, and NaN or an
// infinity is passed on. The two conversions to world space below use it.
float float_arg(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

int yoltlua_eye_pixel_to_world(lua_State* L) {
  const int n = yapi_count_trimmed(L);
  expect_count(L, n, 3, 4, "function expects 3 or 4 parameters\n");
  YEye* e = eye_arg(L, "eye_pixel_to_world", "eye is NULL.\n");
  float x, y, z;
  // The results come first in the parameter list, the inputs after. Without a fourth argument -1
  // is passed, so a script giving -1 itself gets the same result as one leaving it out.
  eye_unproject_pixel(e, &x, &y, &z, float_arg(L, 2), float_arg(L, 3),
                      n == 4 ? float_arg(L, 4) : -1.0f);
  return push3(L, x, y, z);
}

// Takes a point in the eye's own axes to world space in two steps: the offset is turned by the
// eye's orientation, then the eye's position is added.
int yoltlua_eye_xyz_to_world(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 4, k4);
  YEye* e = eye_arg(L, "eye_xyz_to_world", "eye is NULL.\n");
  float x, y, z;
  orientation_to_world(&e->o, &x, &y, &z, float_arg(L, 2), float_arg(L, 3), float_arg(L, 4));
  // Both steps read e->o, which holds the position beside the orientation. For an eye at 10, 0, 0
  // whose axes match the world's, the offset 1, 2, 3 gives 11, 2, 3.
  return push3(L, x + e->o.x, y + e->o.y, z + e->o.z);
}

// --- GL driver flags, engine information ---

int yoltlua_gl_declare_bug(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  // A number or other value that is no text gives an empty name, which the test below drops
  // without an error.
  const std::string_view name = text_arg(L, 1);
  // The engine matches with strcmp: a text with a zero byte inside names nothing.
  if (!name.empty() && name.find('\0') == std::string_view::npos) gl_declare_bug(name.data());
  return 0;
}

struct EngineVar {
  // Compared by length and bytes, so a script text with a zero byte inside does not match a
  // shorter name.
  std::string_view name;
  int index;
  // Chooses which of ycore's two lookups the index belongs to, the text one or the integer one; a
  // wrong value here would ask the wrong one.
  bool text;
};

// The indices are written out and have a gap between 10 and 21, so they do not follow the row's
// place in the array. Rows may be reordered, but an index must stay with its name.
const EngineVar kEngineVars[] = {
    {"YOLT_VAR_S_PLATFORM_NAME", 0, true},
    {"YOLT_VAR_S_PLATFORM_VERSION", 1, true},
    {"YOLT_VAR_S_PLATFORM_LONGVERSION", 2, true},
    {"YOLT_VAR_S_PHYSICS_DRIVER_NAME", 3, true},
    {"YOLT_VAR_S_GRAPHICS_DRIVER_NAME", 4, true},
    {"YOLT_VAR_S_GRAPHICS_RENDERER_NAME", 5, true},
    {"YOLT_VAR_S_SCRIPT_ENGINE_NAME", 6, true},
    {"YOLT_VAR_S_SCRIPT_ENGINE_VERSION", 7, true},
    {"YOLT_VAR_S_LOCALE_LANG", 8, true},
    {"YOLT_VAR_S_LOCALE_COUNTRY", 9, true},
    {"YOLT_VAR_S_LOCALE_VARIANT", 10, true},
    {"YOLT_VAR_I_WINDOW_WIDTH", 21, false},
    {"YOLT_VAR_I_WINDOW_HEIGHT", 22, false},
    {"YOLT_VAR_I_LAYER_MAX", 23, false},
    {"YOLT_VAR_I_LOCALE_CONFIDENCE", 24, false},
};

// Searches the table by name and returns exactly one value: a number, a text or nil. An argument
// that is no text becomes an empty name, matches no row and ends as nil.
int yoltlua_get_engine_var(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kExactly1);
  const std::string_view name = text_arg(L, 1);
  for (const EngineVar& v : kEngineVars) {
    if (v.name != name) continue;
    if (!v.text) {
      lua_pushnumber(L, ycore_info_int(v.index));
    } else if (const char* s = ycore_info_string(v.index)) {
      lua_pushstring(L, s);
    } else {
      // A text the engine does not have is pushed as an explicit nil, so the count of one result
      // below holds in every branch.
      lua_pushnil(L);
    }
    return 1;
  }
  // An unknown name does not raise, and it looks the same to a script as a known text that is
  // unavailable.
  lua_pushnil(L);
  return 1;
}

}  // namespace

const luaL_Reg yoltlua_hardexit_rows[] = {
    {"hardexit", yoltlua_hardexit},
    {nullptr, nullptr},
};

const luaL_Reg yoltlua_keys_sleep_rows[] = {
    {"userdata_to_keystring", yoltlua_userdata_to_keystring},
    {"sleep", yoltlua_sleep},
    {nullptr, nullptr},
};

// Each name here is also the fn text its wrapper passes on, which is what makes a refusal name the
// function that was called.
const luaL_Reg yoltlua_layer_rows[] = {
    {"layer_get_number_min_and_max", yoltlua_layer_get_number_min_and_max},
    {"layer_get_enabled", yoltlua_layer_get_enabled},
    {"layer_get_graph", yoltlua_layer_get_graph},
    {"layer_get_sim", yoltlua_layer_get_sim},
    {"layer_get_world", yoltlua_layer_get_world},
    {"layer_get_eye", yoltlua_layer_get_eye},
    {"layer_set_enabled", yoltlua_layer_set_enabled},
    {"layer_3d_set_use_shadows", yoltlua_layer_3d_set_use_shadows},
    {"layer_3d_set_use_zclear", yoltlua_layer_3d_set_use_zclear},
    {"layer_3d_set_rgbclear", yoltlua_layer_3d_set_rgbclear},
    {"layer_2d_set_use_zclear", yoltlua_layer_2d_set_use_zclear},
    {"layer_2d_set_rgbclear", yoltlua_layer_2d_set_rgbclear},
    {"layer_2d_set_scale", yoltlua_layer_2d_set_scale},
    {"layer_pp_set_glowsize", yoltlua_layer_pp_set_glowsize},
    {"layer_pp_set_exposure", yoltlua_layer_pp_set_exposure},
    {"layer_pp_set_use_mousecursor", yoltlua_layer_pp_set_use_mousecursor},
    {"layer_pp_set_use_noise", yoltlua_layer_pp_set_use_noise},
    {"layer_pp_set_use_glow", yoltlua_layer_pp_set_use_glow},
    {"layer_pp_set_use_exposure", yoltlua_layer_pp_set_use_exposure},
    {nullptr, nullptr},
};

// The setters check that their numbers are finite; the two conversions at the end of the list do
// not.
const luaL_Reg yoltlua_eye_rows[] = {
    {"get_eye_rot", yoltlua_get_eye_rot},
    {"get_eye_pos", yoltlua_get_eye_pos},
    {"get_eye_fwd", yoltlua_get_eye_fwd},
    {"get_eye_up", yoltlua_get_eye_up},
    {"set_eye_fov", yoltlua_set_eye_fov},
    {"set_eye_pos", yoltlua_set_eye_pos},
    {"set_eye_rot", yoltlua_set_eye_rot},
    {"eye_pixel_to_world", yoltlua_eye_pixel_to_world},
    {"eye_xyz_to_world", yoltlua_eye_xyz_to_world},
    {nullptr, nullptr},
};

const luaL_Reg yoltlua_gl_engine_rows[] = {
    {"gl_declare_bug", yoltlua_gl_declare_bug},
    {"get_engine_var", yoltlua_get_engine_var},
    {nullptr, nullptr},
};
