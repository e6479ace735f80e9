// Service bindings: the log family (scripts' own log lines, level tests and the level names),
// sounds and the audio listener, fonts and text graphs, compression of texts, DNS lookups,
// HTTP fetches and the network event source.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_set>

#include "bindings.h"
#include "yaudio.h"
#include "ycompression.h"
#include "yhandles.h"
#include "ylog.h"
#include "ynet.h"
#include "yscript_api.h"
#include "ytext.h"
#include "ybindings.h"

namespace {

// A level as the log family takes it: truncated toward zero and kept modulo 2^32 (so -1 is
// every bit); NaN and the infinities give 0.
uint32_t level_bits(lua_State* L, int index) {
  // lua_tonumber gives 0 for a value that is neither a number nor a text holding one, so a wrong
  // argument becomes level 0, which passes() turns away.
  const double v = lua_tonumber(L, index);
  // The common case, exactly: a conversion in range truncates toward zero.
  if (v >= 0 && v < 4294967296.0) return static_cast<uint32_t>(v);
  // Must come before the fmod: fmod of an infinity is NaN, and converting NaN to an integer is
  // undefined.
  if (!std::isfinite(v)) return 0;
  // fmod keeps the sign of its first operand, so a negative level leaves a negative remainder: -1
  // stays -1 here, and -4294967297 becomes -1 too.
  double t = std::fmod(std::trunc(v), 4294967296.0);
  // Lifts the remainder into 0 to 2^32 - 1, where the cast is defined: -1 becomes 4294967295, all
  // 32 bits set. A fraction such as -0.5 was truncated to zero before this and stays 0.
  if (t < 0) t += 4294967296.0;
  return static_cast<uint32_t>(t);
}

// Levels 0 to 7 (VDEBUG, DEBUG, WARNING and their mixtures) are not passed on.
bool passes(uint32_t level) { return level > 7; }

// Returns the table flattened into multiple results, name then bit, name then bit, so a script has
// to collect them in pairs. Several bits appear twice, under a plain name and one with a leading
// Y; the rare warning has the Y form alone.
int yoltlua_ylog_get_logclasses(lua_State* L) {
  if (yapi_count_raw(L) != 0) yapi_error(L, "function expects no parameters\n");
  static const struct {
    const char* name;
    int32_t bit;
  } kClasses[] = {
      {"VDEBUG", YLOG_VDEBUG},        {"DEBUG", YLOG_DEBUG},         {"WARNING", YLOG_WARNING},
      {"ERROR", YLOG_ERROR},          {"VERBOSE", YLOG_VERBOSE},     {"USERWARNING", YLOG_USERWARNING},
      {"USERERROR", YLOG_USERERROR},  {"ALWAYS", YLOG_ALWAYS},       {"YDEBUG", YLOG_DEBUG},
      {"YWARNING", YLOG_WARNING},     {"YERROR", YLOG_ERROR},        {"YVERBOSE", YLOG_VERBOSE},
      {"YALWAYS", YLOG_ALWAYS},       {"YVDEBUG", YLOG_VDEBUG},      {"YRAREWARNING", YLOG_RAREWARNING},
  };
  constexpr int kCount = static_cast<int>(sizeof kClasses / sizeof kClasses[0]);
  // Lua guarantees a C function only 20 free stack slots, and 15 pairs need 30. The room is
  // claimed before the first push, so a failure leaves nothing half pushed.
  if (!lua_checkstack(L, 2 * kCount)) yapi_refuse(L, "ylog_get_logclasses", "out of stack");
  for (const auto& c : kClasses) {
    lua_pushstring(L, c.name);
    // The bit goes out as a signed number. Should one have its top bit set, it would appear
    // negative, and level_bits would map it back to the same 32 bits.
    lua_pushnumber(L, c.bit);
  }
  return 2 * kCount;
}

// Both arguments are checked before the level is looked at, so a call with a bad text raises even
// when its level is masked out. A number is accepted as text, since lua_tostring converts it.
int yoltlua_ylog_ylog(lua_State* L) {
  if (yapi_count_raw(L) != 2) yapi_error(L, "function expects 2 parameters\n");
  const uint32_t level = level_bits(L, 1);
  const char* text = lua_tostring(L, 2);
  if (!text) yapi_refuse(L, "ylog_ylog", "text argument expected");
  // Whole, never as a format: the text may hold any '%'. The mask test is ylog_text's own,
  // made here first so that a masked line costs no call.
  if (passes(level) && (static_cast<int32_t>(level) & ylog_mask_g) != 0)
    ylog_text("ylua", static_cast<int32_t>(level), "(script)", text);
  return 0;
}

// Answers true or returns no value at all, which a script reads as nil: level 8 gives true, levels
// 7 and NaN give nothing. The current log mask is not consulted, so true does not promise that a
// line of this level is written.
int yoltlua_ylog_level_possible(lua_State* L) {
  if (yapi_count_raw(L) != 1) yapi_error(L, "function expects 1 parameter\n");
  if (!passes(level_bits(L, 1))) return 0;
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

// The null pair ends the list, because a luaL_Reg array carries no length. New rows go above it,
// here and in the tables below.
const luaL_Reg yoltlua_log_rows[] = {
    {"ylog_get_logclasses", yoltlua_ylog_get_logclasses},
    {"ylog_ylog", yoltlua_ylog_ylog},
    {"ylog_level_possible", yoltlua_ylog_level_possible},
    {nullptr, nullptr},
};

namespace {

// These are complete messages, newline included, handed to expect_count as they stand. Nothing
// adds the function's name to them here.
const char* const kSvcNoParams = "function expects no parameters\n";
const char* const kSvc1 = "function expects 1 parameter\n";
const char* const kSvc2 = "function expects 2 parameters\n";
const char* const kSvc3 = "function expects 3 parameters\n";
const char* const kSvc4 = "function expects 4 parameters\n";
const char* const kSvc6 = "function expects 6 parameters\n";

// For blocks that must go back through free(); the default deleter of unique_ptr would use delete,
// which is undefined for malloc memory.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using MallocBlock = std::unique_ptr<unsigned char, FreeDeleter>;

// --- sounds ---

// The boxes scripts hold (each a YSound *), for the sweep at the script close.
std::unordered_set<void*>& sound_boxes() {
  // Built at the first call, so the set exists whenever it is asked for, whatever the order in
  // which static objects are initialised.
  static std::unordered_set<void*> boxes;
  return boxes;
}

// A box is registered as a sound and holds a registered sound; a bare sound (whose first
// field is its definition reference) is no box.
bool live_sound_box(const void* p) {
  // The order matters: the right half reads memory through p, so it may run only once the left
  // half has found the address in the registry.
  return yhandle_is(p, YHANDLE_SOUND) && yhandle_is(*static_cast<YSound* const*>(p), YHANDLE_SOUND);
}

// The sound of the box at the index: null raises the given text, anything but a live box
// "yoltlua_<fn>: not a live sound.\n".
YSound** sound_arg(lua_State* L, int index, const char* fn, const char* null_text) {
  // lua_touserdata gives null for anything that is not a userdata, so a missing argument, a number
  // or a text gets the null message and not the "not a live sound" one.
  void* p = lua_touserdata(L, index);
  if (!p) yapi_error(L, null_text);
  // Reached only with a non-null pointer: the argument helpers rely on yapi_error and yapi_refuse
  // not returning to their caller.
  if (!live_sound_box(p)) yapi_refuse(L, fn, "not a live sound");
  return static_cast<YSound**>(p);
}

// Calls that change the active list are refused while the audio frame walks it.
void expect_audio_idle(lua_State* L, const char* fn) {
  if (yolt_audio_busy()) yapi_refuse(L, fn, "audio frame in progress");
}

void free_sound_box(YSound** box) {
  // Unregistered first: a log listener run by the free then sees a dead handle.
  yhandle_unregister(box);
  // Taken out of the set so that the sweep at the close does not meet this address again. Erasing
  // an address that is not there does nothing, which the sweep relies on after emptying the set.
  sound_boxes().erase(box);
  // Takes the address of the box and not the sound itself, so the box must still be allocated here
  // and is released last.
  yolt_sound_free(box);
  free(box);
}

// What a script holds is a malloc'd box with the YSound pointer inside, not the sound. The box
// needs three things to be usable: a sound in it, a place in the set and an entry in the handle
// registry. If one of them fails, everything done so far is undone and the call raises.
int yoltlua_sound_create(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 0, kSvcNoParams);
  // Refused before anything is allocated, so there is nothing to undo on this path.
  if (!yolt_audio_caches_made()) yapi_refuse(L, "sound_create", "audio system not started");
  bool made = false;
  YSound** box = static_cast<YSound**>(malloc(sizeof(YSound*)));
  if (box && (*box = yolt_sound_new()) != nullptr) {
    try {
      sound_boxes().insert(box);
      yhandle_register(box, YHANDLE_SOUND);
      // Registration is confirmed by asking the registry. A box that did not get in would be
      // refused by every later sound call, sound_destroy included, so it counts as a failed
      // creation.
      made = yhandle_is(box, YHANDLE_SOUND);
    } catch (const std::bad_alloc&) {
      // Caught here so that no C++ exception travels through the Lua call. The flag sends control
      // to the common undo below, and the error is raised after the handler has been left.
      made = false;
    }
    if (!made) {
      // The insert itself may be what failed; erasing a missing key is harmless, so one undo path
      // serves both cases.
      sound_boxes().erase(box);
      yolt_sound_free(box);
    }
  }
  if (!made) {
    // Also right when malloc failed, since free accepts null. When only the sound could not be
    // made, the empty box is released here.
    free(box);
    yapi_refuse(L, "sound_create", "out of memory");
  }
  // A light userdata is a bare pointer that Lua's collector never frees. The box lives until
  // sound_destroy or the sweep at the close.
  lua_pushlightuserdata(L, box);
  return 1;
}

int yoltlua_sound_destroy(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kSvc1);
  YSound** box = sound_arg(L, 1, "sound_destroy", "yoltlua_sound_destroy: sound is NULL.\n");
  // Tested before anything is touched, so a refused destroy leaves the sound fully alive and the
  // script can try again later.
  expect_audio_idle(L, "sound_destroy");
  free_sound_box(box);
  return 0;
}

// The source is either a name or another sound's box. The text test comes first, and anything that
// is neither text nor userdata raises.
int yoltlua_sound_set_sourcename(lua_State* L) {
  const char* fn = "sound_set_sourcename";
  expect_count(L, yapi_count_raw(L), 2, kSvc2);
  YSound** box = sound_arg(L, 1, fn, "yoltlua_sound_set_sourcename: sound is NULL.\n");
  // lua_isstring is true for numbers as well, so 5 is taken as the name "5".
  if (lua_isstring(L, 2)) {
    const char* name = lua_tostring(L, 2);
    if (!name || !*name) yapi_error(L, "yoltlua_sound_set_sourcename: NULL/empty string.\n");
    yolt_sound_set_source_name(*box, name);
  } else if (lua_isuserdata(L, 2)) {
    const void* other = lua_touserdata(L, 2);
    // The null test goes first because live_sound_box is meant for real addresses; both failures
    // share one message.
    if (!other || !live_sound_box(other))
      yapi_error(L, "yoltlua_sound_set_sourcename: bad userdata.\n");
    YSound* src = *static_cast<YSound* const*>(other);
    // Naming a sound as its own source is accepted and changes nothing.
    if (src != *box) yolt_sound_set_source_sound(*box, src);
  } else {
    yapi_error(L, "yoltlua_sound_set_sourcename: second argument should be string or *YSound\n");
  }
  return 0;
}

// The one-sound calls: play, pause, stop.
template <void (*Op)(YSound*), bool Guarded>
int sound_call(lua_State* L, const char* fn, const char* null_text) {
  expect_count(L, yapi_count_raw(L), 1, kSvc1);
  YSound** box = sound_arg(L, 1, fn, null_text);
  // Guarded is fixed at compile time by the wrappers below: play and stop are refused during an
  // audio frame, pause is not. The sound is checked first, so a dead handle is reported even while
  // the audio is busy.
  if (Guarded) expect_audio_idle(L, fn);
  Op(*box);
  return 0;
}

int yoltlua_sound_play(lua_State* L) {
  return sound_call<yolt_sound_play, true>(L, "sound_play", "yoltlua_sound_play: sound is NULL.\n");
}
int yoltlua_sound_pause(lua_State* L) {
  return sound_call<yolt_sound_pause, false>(L, "sound_pause",
                                             "yoltlua_sound_pause: sound is NULL.\n");
}
int yoltlua_sound_stop(lua_State* L) {
  return sound_call<yolt_sound_stop, true>(L, "sound_stop", "yoltlua_sound_stop: sound is NULL.\n");
}

int yoltlua_sound_get_state(lua_State* L) {
  // No count test: extra arguments are ignored, and a missing sound is a null one.
  YSound** box =
      sound_arg(L, 1, "sound_get_state", "yoltlua_sound_get_state: sound is NULL.\n");
  static const char* const kStates[] = {"undef", "playing", "paused", "stopped"};
  const int state = yolt_sound_get_state(*box);
  // Guards the array index below: kStates has exactly the entries 0 to 3, so state 1 gives
  // "playing" and 4 raises.
  if (state < 0 || state > 3) yapi_error(L, "REALLY undefined state on YSound\n");
  lua_pushstring(L, kStates[state]);
  return 1;
}

// The two-argument setters: the sound, then one value.
template <typename V, V (*Arg)(lua_State*, int), void (*Op)(YSound*, V)>
int sound_set(lua_State* L, const char* fn, const char* null_text) {
  expect_count(L, yapi_count_raw(L), 2, kSvc2);
  YSound** box = sound_arg(L, 1, fn, null_text);
  // The box has already been proved live when the value is read. V ties the converter's result to
  // the setter's parameter, so a pair that does not match fails to compile.
  Op(*box, Arg(L, 2));
  return 0;
}

// Gives the converter the exact type sound_set asks for with V = int, since a function used as a
// template argument must match its signature.
int flag_arg(lua_State* L, int index) { return yapi_flag(L, index) ? 1 : 0; }

// The function name and the null message are passed separately because they need not agree: here
// the message says sound_set_listener_relative. Scripts see these texts, so changing one changes
// what they receive.
int yoltlua_sound_set_is_listener_relative(lua_State* L) {
  return sound_set<int, flag_arg, yolt_sound_set_listener_relative>(
      L, "sound_set_is_listener_relative", "yoltlua_sound_set_listener_relative: sound is NULL.\n");
}
int yoltlua_sound_set_is_attenuated(lua_State* L) {
  return sound_set<int, flag_arg, yolt_sound_set_attenuated>(
      L, "sound_set_is_attenuated", "yoltlua_sound_set_attenuated: sound is NULL.\n");
}
int yoltlua_sound_set_gain(lua_State* L) {
  return sound_set<float, yapi_float, yolt_sound_set_gain>(
      L, "sound_set_gain", "yoltlua_sound_set_gain: sound is NULL.\n");
}
int yoltlua_sound_set_priority(lua_State* L) {
  return sound_set<int32_t, yapi_priority, yolt_sound_set_priority>(
      L, "sound_set_priority", "yoltlua_sound_set_priority: sound is NULL.\n");
}
int yoltlua_sound_set_down_pitch(lua_State* L) {
  return sound_set<float, yapi_float, yolt_sound_set_down_pitch>(
      L, "sound_set_down_pitch", "yoltlua_sound_down_pitch: sound is NULL.\n");
}

// Written out and not built on sound_set because it needs the busy test between the handle check
// and the seek. A position that is not a number reads as 0 and seeks to 0.
int yoltlua_sound_time_seek(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 2, kSvc2);
  YSound** box =
      sound_arg(L, 1, "sound_time_seek", "yoltlua_sound_time_seek: sound is NULL.\n");
  expect_audio_idle(L, "sound_time_seek");
  yolt_sound_time_seek(*box, lua_tonumber(L, 2));
  return 0;
}

int yoltlua_sound_set_position(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 4, kSvc4);
  YSound** box =
      sound_arg(L, 1, "sound_set_position", "yoltlua_sound_set_position: sound is NULL.\n");
  yolt_sound_set_position(*box, yapi_float(L, 2), yapi_float(L, 3), yapi_float(L, 4));
  return 0;
}

// The listener calls take numbers alone: there is no handle, so there is no liveness test, and
// none of them tests for a running audio frame. The values go to the engine in the order the
// script gave them.
int yoltlua_alistener_set_orientation(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 6, kSvc6);
  yolt_listener_set_orientation(yapi_float(L, 1), yapi_float(L, 2), yapi_float(L, 3),
                                yapi_float(L, 4), yapi_float(L, 5), yapi_float(L, 6));
  return 0;
}

int yoltlua_alistener_set_position(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 3, kSvc3);
  yolt_listener_set_position(yapi_float(L, 1), yapi_float(L, 2), yapi_float(L, 3));
  return 0;
}

int yoltlua_alistener_set_gain(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kSvc1);
  yolt_listener_set_gain(yapi_float(L, 1));
  return 0;
}

int yoltlua_alistener_set_reference_distance(lua_State* L) {
  expect_count(L, yapi_count_raw(L), 1, kSvc1);
  yolt_listener_set_reference_distance(yapi_float(L, 1));
  return 0;
}

// --- fonts ---

// The fonts scripts hold, for the sweep at the script close.
std::unordered_set<void*>& script_fonts() {
  static std::unordered_set<void*> fonts;
  return fonts;
}

// A font handle is the YFont pointer itself, with no box around it as sounds have, so one registry
// test is enough. font_create does no registering, so this test rests on ytext_font_new having
// done it.
YFont* font_arg(lua_State* L, int index, const char* fn, const char* null_text) {
  void* p = lua_touserdata(L, index);
  if (!p) yapi_error(L, null_text);
  if (!yhandle_is(p, YHANDLE_FONT)) yapi_refuse(L, fn, "not a live font");
  return static_cast<YFont*>(p);
}

void free_font(YFont* font) {
  // Unregistered first, as sounds are.
  yhandle_unregister(font);
  // The set must not keep an address whose font is about to be deleted.
  script_fonts().erase(font);
  ytext_font_delete(font);
}

int yoltlua_font_create(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 0, kSvcNoParams);
  YFont* font = ytext_font_new();
  if (font) {
    try {
      script_fonts().insert(font);
    } catch (const std::bad_alloc&) {
      // The font never got into the set, so nothing would find it at the close; it is deleted at
      // once. Setting the pointer to null leads to the same refusal as a failed allocation, raised
      // outside the handler.
      ytext_font_delete(font);
      font = nullptr;
    }
  }
  if (!font) yapi_refuse(L, "font_create", "out of memory");
  lua_pushlightuserdata(L, font);
  return 1;
}

int yoltlua_font_destroy(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, kSvc1);
  // font_arg runs first as the argument, so free_font sees only a live font; a null or stale
  // handle raises before anything is freed.
  free_font(font_arg(L, 1, "font_destroy", "yoltlua_font_destroy: font is NULL.\n"));
  return 0;
}

// Mirrors sound_set_sourcename: a text names the font, a userdata must be another live font to
// copy from, and anything else raises.
int yoltlua_font_set_fontname(lua_State* L) {
  const char* fn = "font_set_fontname";
  expect_count(L, yapi_count_trimmed(L), 2, kSvc2);
  YFont* font = font_arg(L, 1, fn, "yoltlua_font_set_fontname: font is NULL.\n");
  if (lua_isstring(L, 2)) {
    const char* name = lua_tostring(L, 2);
    if (!name || !*name) yapi_error(L, "yoltlua_font_set_fontname: NULL/empty string.\n");
    // Only naming a font needs the text library here; copying from another font is let through
    // without this test.
    if (!ytext_library()) yapi_refuse(L, fn, "text system not started");
    ytext_font_set_name(font, name);
  } else if (lua_isuserdata(L, 2)) {
    const void* other = lua_touserdata(L, 2);
    if (!other || !yhandle_is(other, YHANDLE_FONT))
      yapi_error(L, "yoltlua_font_set_fontname: bad userdata.\n");
    ytext_font_copy(font, static_cast<const YFont*>(other));
  } else {
    yapi_error(L, "yoltlua_font_set_fontname: second argument should be string or *YFont\n");
  }
  return 0;
}

// Both text calls: font, text (its length kept, zero bytes included), optional style.
int string_graph(lua_State* L, const char* fn, bool with_node) {
  // Kept in a variable because the count is needed twice: for the check and to tell whether a
  // style was given.
  const int n = yapi_count_trimmed(L);
  expect_count(L, n, 2, 3, "function expects 2/3 parameters\n");
  YFont* font = font_arg(L, 1, fn, "yoltlua_font_string_graph: font is NULL.\n");
  size_t len = 0;
  // The length is taken along with the pointer, because a Lua text may contain zero bytes and
  // strlen would stop at the first. A number is accepted and converted to text.
  const char* text = lua_isstring(L, 2) ? lua_tolstring(L, 2, &len) : nullptr;
  if (!text) yapi_error(L, "yoltlua_font_string_graph: text is NULL.\n");
  const char* style = nullptr;
  // A third argument that is present must be a text; only leaving it out gives the null style.
  if (n == 3) {
    style = lua_isstring(L, 3) ? lua_tostring(L, 3) : nullptr;
    if (!style) yapi_refuse(L, fn, "text argument expected");
  }
  float size[2] = {0, 0};
  graphnode* node = nullptr;
  // Without a node pointer YStringGraph is asked for the size alone, which is how
  // font_string_measure shares this path with font_string_graph.
  if (!YStringGraph(font, text, len, style, size, with_node ? &node : nullptr))
    yapi_error(L, "yoltlua_font_string_graph: YStringGraph returned general failure (font name "
                  "was probably bad).\n");
  if (with_node) yapi_push_owned_node(L, node);  // the creation reference is the script's
  lua_pushnumber(L, size[0]);
  lua_pushnumber(L, size[1]);
  // Must match the pushes above: the node, if wanted, comes first and the two size numbers follow.
  return with_node ? 3 : 2;
}

int yoltlua_font_string_graph(lua_State* L) { return string_graph(L, "font_string_graph", true); }
int yoltlua_font_string_measure(lua_State* L) {
  return string_graph(L, "font_string_measure", false);
}

// --- compression ---

// The text argument with its length (numbers as their text); anything else raises
// "yoltlua_<fn>: text argument expected.\n".
const char* block_text(lua_State* L, const char* fn, size_t* len) {
  // The count is checked here, so the compression functions do not repeat it. The pointer returned
  // belongs to the Lua text at index 1 and stays valid while that argument is on the stack.
  expect_count(L, yapi_count_trimmed(L), 1, kSvc1);
  const char* s = lua_isstring(L, 1) ? lua_tolstring(L, 1, len) : nullptr;
  if (!s) yapi_refuse(L, fn, "text argument expected");
  return s;
}

// Compresses the text; a block the engine refuses raises "compression failed".
MallocBlock compress_arg(lua_State* L, const char* fn, size_t* text_len, size_t* block_len) {
  const char* s = block_text(L, fn, text_len);
  MallocBlock block(ycompression_compress(s, *text_len, block_len));
  // The block is empty on this path, so raising from here leaves no memory behind.
  if (!block) yapi_refuse(L, fn, "compression failed");
  return block;
}

int yoltlua_compress(lua_State* L) {
  size_t len = 0, out = 0;
  MallocBlock block = compress_arg(L, "compress", &len, &out);
  // lua_pushlstring copies the bytes into a Lua string of its own, so the block can be freed when
  // the function returns.
  lua_pushlstring(L, reinterpret_cast<const char*>(block.get()), out);
  return 1;
}

int yoltlua_compress_try(lua_State* L) {
  size_t len = 0, out = 0;
  MallocBlock block = compress_arg(L, "compress_try", &len, &out);
  // Gives nothing unless the block is really smaller: for a text of 100 bytes a block of 100 is
  // dropped and one of 99 is returned. A script takes no result as the sign to keep the plain
  // text.
  if (out >= len) return 0;
  lua_pushlstring(L, reinterpret_cast<const char*>(block.get()), out);
  return 1;
}

int yoltlua_decompress(lua_State* L) {
  size_t len = 0;
  const char* s = block_text(L, "decompress", &len);
  // Starts negative so that a call which never sets the length is treated as a failure.
  int64_t out = -1;
  MallocBlock text(ycompression_decompress(s, len, &out));
  if (!text || out < 0) return 0;  // a bad block gives nothing
  // An empty text is a valid result: a block that unpacks to 0 bytes gives "", which a script can
  // tell from the nothing of a bad block.
  lua_pushlstring(L, reinterpret_cast<const char*>(text.get()), static_cast<size_t>(out));
  return 1;
}

// --- network ---

// The lookups handed to scripts, for the sweep at the script close.
std::unordered_set<void*>& script_lookups() {
  // Lookups alone are tracked here among the network objects; fetches and the event trigger enter
  // no set, so the sweep below does not touch them.
  static std::unordered_set<void*> lookups;
  return lookups;
}

// The handle at the index: none for a null one (ignored), a refusal for a stale or other one.
void* net_arg(lua_State* L, const char* fn, int32_t kind, const char* what) {
  expect_count(L, yapi_count_trimmed(L), 1, kSvc1);
  void* p = lua_touserdata(L, 1);
  // Null passes through to the caller, which then does nothing. That covers any argument that is
  // not a userdata too, since lua_touserdata gives null for it.
  if (p && !yhandle_is(p, kind)) yapi_refuse(L, fn, what);
  return p;
}

int yoltlua_dns_lookup_new(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, kSvc1);
  // A value that is no text reaches the network layer as a missing name.
  YDnsLookup* lookup = ynet_dns_lookup_new(lua_tostring(L, 1));
  // No lookup means no result and no error, so scripts must test for nil; only a failure to record
  // the lookup raises.
  if (!lookup) return 0;
  try {
    script_lookups().insert(lookup);
  } catch (const std::bad_alloc&) {
    // A lookup that cannot be recorded would be missed by the sweep, so it is given back at once
    // and the call is refused below.
    ynet_dns_lookup_free(lookup);
    lookup = nullptr;
  }
  if (!lookup) yapi_refuse(L, "dns_lookup_new", "out of memory");
  lua_pushlightuserdata(L, lookup);
  return 1;
}

int yoltlua_dns_lookup_free(lua_State* L) {
  void* p = net_arg(L, "dns_lookup_free", YHANDLE_DNS, "not a live DNS lookup");
  if (!p) return 0;
  // Done before the free, so that the set never holds an address that has been given back.
  script_lookups().erase(p);
  ynet_dns_lookup_free(static_cast<YDnsLookup*>(p));
  return 0;
}

int yoltlua_dns_lookup_get(lua_State* L) {
  const YDnsLookup* lookup = static_cast<const YDnsLookup*>(
      net_arg(L, "dns_lookup_get", YHANDLE_DNS, "not a live DNS lookup"));
  if (!lookup) return 0;
  lua_pushstring(L, ynet_dns_status_name(lookup->status));
  if (lookup->status != YN_SUCCESS) return 1;
  for (uint8_t b : lookup->address) lua_pushnumber(L, b);
  // The name plus four bytes. This count rests on the address having exactly four; another length
  // would need another count.
  return 5;
}

int yoltlua_fetch_create(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 1, kSvc1);
  // A value that is no text arrives as a null pointer. If no fetch comes back, the script gets no
  // result and no error.
  void* fetch = ynet_fetch_create(lua_tostring(L, 1));
  if (!fetch) return 0;
  lua_pushlightuserdata(L, fetch);
  return 1;
}

int yoltlua_fetch_free(lua_State* L) {
  if (void* p = net_arg(L, "fetch_free", YHANDLE_FETCH, "not a live fetch")) ynet_fetch_free(p);
  return 0;
}

// Cancelling and freeing are separate calls: this one makes no call to ynet_fetch_free, and a null
// handle is ignored by both.
int yoltlua_fetch_cancel(lua_State* L) {
  if (void* p = net_arg(L, "fetch_cancel", YHANDLE_FETCH, "not a live fetch"))
    ynet_fetch_cancel(p);
  return 0;
}

int yoltlua_get_net_trigger(lua_State* L) {
  expect_count(L, yapi_count_trimmed(L), 0, kSvcNoParams);
  // A bare pointer that the script does not own: no function in these tables frees it.
  lua_pushlightuserdata(L, ynet_events_trigger());
  return 1;
}

}  // namespace

// Frees what scripts created and did not destroy: sounds, then fonts, then lookups. It makes no
// test for a running audio frame, so it has to be called when none is walking the active list. A
// second call finds empty sets and does nothing.
void yservices_release_script_objects() {
  // A snapshot first: each free changes the set.
  const std::unordered_set<void*> boxes = std::move(sound_boxes());
  // A moved-from set is valid but its contents are unspecified, so it is emptied explicitly.
  sound_boxes().clear();
  // Each address is tested again before it is freed, so one that is no longer registered is
  // skipped and not freed twice. The erase inside free_sound_box then works on the emptied set and
  // leaves this loop's iterator alone.
  for (void* b : boxes)
    if (live_sound_box(b)) free_sound_box(static_cast<YSound**>(b));
  const std::unordered_set<void*> fonts = std::move(script_fonts());
  script_fonts().clear();
  for (void* f : fonts)
    if (yhandle_is(f, YHANDLE_FONT)) free_font(static_cast<YFont*>(f));
  // A lookup still running becomes CANCELLED, and the network shutdown frees it.
  const std::unordered_set<void*> lookups = std::move(script_lookups());
  script_lookups().clear();
  // Calls the network layer directly, since the set has already been emptied and there is nothing
  // to erase.
  for (void* p : lookups)
    if (yhandle_is(p, YHANDLE_DNS)) ynet_dns_lookup_free(static_cast<YDnsLookup*>(p));
}

// The names scripts call. Each wrapper passes the same name as its fn text, so a refusal names the
// function the script used; keep the two in step when renaming.
const luaL_Reg yoltlua_sound_rows[] = {
    {"sound_create", yoltlua_sound_create},
    {"sound_destroy", yoltlua_sound_destroy},
    {"sound_set_sourcename", yoltlua_sound_set_sourcename},
    {"sound_play", yoltlua_sound_play},
    {"sound_pause", yoltlua_sound_pause},
    {"sound_stop", yoltlua_sound_stop},
    {"sound_get_state", yoltlua_sound_get_state},
    {"sound_set_is_listener_relative", yoltlua_sound_set_is_listener_relative},
    {"sound_set_is_attenuated", yoltlua_sound_set_is_attenuated},
    {"sound_set_position", yoltlua_sound_set_position},
    {"sound_set_gain", yoltlua_sound_set_gain},
    {"sound_set_priority", yoltlua_sound_set_priority},
    {"sound_set_down_pitch", yoltlua_sound_set_down_pitch},
    {"sound_time_seek", yoltlua_sound_time_seek},
    {"alistener_set_orientation", yoltlua_alistener_set_orientation},
    {"alistener_set_position", yoltlua_alistener_set_position},
    {"alistener_set_gain", yoltlua_alistener_set_gain},
    {"alistener_set_reference_distance", yoltlua_alistener_set_reference_distance},
    {nullptr, nullptr},
};

const luaL_Reg yoltlua_font_rows[] = {
    {"font_create", yoltlua_font_create},
    {"font_destroy", yoltlua_font_destroy},
    {"font_set_fontname", yoltlua_font_set_fontname},
    {"font_string_graph", yoltlua_font_string_graph},
    {"font_string_measure", yoltlua_font_string_measure},
    {nullptr, nullptr},
};

// compress raises on failure, compress_try may also return nothing for a text that does not
// shrink, and decompress returns nothing for a bad block.
const luaL_Reg yoltlua_compression_rows[] = {
    {"compress", yoltlua_compress},
    {"compress_try", yoltlua_compress_try},
    {"decompress", yoltlua_decompress},
    {nullptr, nullptr},
};

const luaL_Reg yoltlua_dns_rows[] = {
    {"dns_lookup_new", yoltlua_dns_lookup_new},
    {"dns_lookup_free", yoltlua_dns_lookup_free},
    {"dns_lookup_get", yoltlua_dns_lookup_get},
    {nullptr, nullptr},
};

// A fetch is released only through fetch_free as far as these bindings go, since the sweep above
// keeps no record of fetches.
const luaL_Reg yoltlua_fetch_rows[] = {
    {"fetch_create", yoltlua_fetch_create},
    {"fetch_free", yoltlua_fetch_free},
    {"fetch_cancel", yoltlua_fetch_cancel},
    {nullptr, nullptr},
};

const luaL_Reg yoltlua_net_source_rows[] = {
    {"get_net_trigger", yoltlua_get_net_trigger},
    {nullptr, nullptr},
};
