// The sound and compression families of `yolt` in-process, on OpenAL Soft's null driver:
// number and flag rules read back from the sound records, handle refusals that change
// nothing, the name setter's dispatch, states, the not-started and audio-frame guards, the
// sweep at the script close, and compression round trips and damaged blocks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../audio/yal.h"
#include "../audio/audio_testing.h"
#include "../script/script_fixture.h"
#include "yaudio.h"
#include "ycore.h"
#include "yhandles.h"
#include "ylog_sinks.h"
#include "ybindings.h"

namespace {

// SetUp prepares sound files but starts neither scripts nor audio, because the order of those two
// is itself under test. A test picks start_all(), start() alone, or start() followed by
// start_audio().
class ServicesTest : public yscript_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    for (const char* n : {"tone440.ogg", "step.ogg"}) sounds_.write(n, ytest::audio_bytes(n));
    mount(sounds_.path());
  }
  // Scripts close while audio is still running, so the sounds they left are freed before the
  // system those sounds belong to goes down. The compression tests leave audio_ false and so skip
  // the audio shutdown.
  void TearDown() override {
    close_scripts();
    if (audio_) yolt_shutdown_audio();
    ScriptTest::TearDown();
  }
  // The flag is set before the call and does not depend on its outcome, so TearDown also shuts
  // down after a start that left audio disabled.
  void start_audio() {
    audio_ = true;
    yolt_init_audio(3145728);
  }
  // Audio comes first because sound_create raises an error until it has been started.
  void start_all() {
    start_audio();
    start();
  }
  // The script state goes first, then the objects it left behind are released. The sweep test
  // calls this by hand and TearDown calls it again, so both steps must bear being run twice.
  void close_scripts() {
    yscript_shutdown();
    yservices_release_script_objects();
  }

  // The engine sound held by the box in the global.
  YSound* sound(const char* global) {
    // A script sound is a userdata whose memory holds one YSound pointer, hence the double
    // pointer. A global that is not a userdata gives nullptr. Use this on sound boxes alone, since
    // a light userdata would have its target read as if it were a box.
    lua_getglobal(L, global);
    YSound** box = static_cast<YSound**>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return box ? *box : nullptr;
  }

  ytest::TempDir sounds_;
  // Set by start_audio() and read by TearDown.
  bool audio_ = false;
};

// --- number and flag rules ---

TEST_F(ServicesTest, PriorityRoundsHalvesToEvenAndClamps) {
  start_all();
  eval("s = yolt.sound_create()");
  // Ties go to the even neighbour, so 2.5 stores 2 and 3.5 stores 4, while 2.5000001 is past the
  // tie and stores 3. 2147483647.5 would round to one more than INT32_MAX and is held at that
  // limit. NaN and nil store 0, and numeric text is converted.
  const struct {
    const char* arg;
    int32_t stored;
  } cases[] = {
      {"2.5", 2},  {"3.5", 4},         {"-2.5", -2},         {"0.5", 0},
      {"-0.5", 0}, {"1.4999999", 1},   {"2147483647.5", INT32_MAX}, {"1e300", INT32_MAX},
      {"-math.huge", INT32_MIN},       {"0/0", 0},           {"'7'", 7},
      {"nil", 0},  {"-3.5", -4},       {"2.5000001", 3},
  };
  for (const auto& c : cases) {
    // No row expects 99, so a setter that returned without storing anything would fail the check
    // below.
    sound("s")->priority = 99;
    EXPECT_EQ(raised(std::string("yolt.sound_set_priority(s, ") + c.arg + ")"), "no error");
    EXPECT_EQ(sound("s")->priority, c.stored) << c.arg;
  }
}

TEST_F(ServicesTest, FlagsTakeBooleansAndNumbers) {
  start_all();
  eval("s = yolt.sound_create()");
  // A number is on or off by its converted value, not by Lua truth: 0 and 0.5 store 0, -2 stores
  // 1. The layer setters in the view tests differ, as there 0 switches a flag on.
  const struct {
    const char* arg;
    int32_t on;
  } cases[] = {{"true", 1}, {"false", 0}, {"1", 1},   {"0", 0},  {"0.5", 0},
               {"nil", 0},  {"'1'", 1},   {"{}", 0},  {"0/0", 0}, {"-2", 1}};
  for (const auto& c : cases) {
    for (const char* fn : {"sound_set_is_attenuated", "sound_set_is_listener_relative"}) {
      // 7 is neither of the expected values, so the check proves both that the setter wrote and
      // that it stored exactly 0 or 1, even for an argument such as -2.
      sound("s")->attenuated = sound("s")->relative = 7;
      EXPECT_EQ(raised(std::string("yolt.") + fn + "(s, " + c.arg + ")"), "no error");
      const int32_t got = std::string(fn) == "sound_set_is_attenuated" ? sound("s")->attenuated
                                                                       : sound("s")->relative;
      EXPECT_EQ(got, c.on) << fn << "(" << c.arg << ")";
    }
  }
}

TEST_F(ServicesTest, FloatsConvertAndClampToTheFloatRange) {
  start_all();
  eval("s = yolt.sound_create()");
  // One call covers three conversions: a finite number too large for a float stops at FLT_MAX,
  // numeric text is parsed, and nil becomes 0.
  eval("yolt.sound_set_position(s, 1e300, '-2.5', nil)");
  EXPECT_EQ(sound("s")->pos[0], FLT_MAX);
  EXPECT_EQ(sound("s")->pos[1], -2.5f);
  EXPECT_EQ(sound("s")->pos[2], 0.0f);
  // Infinity is passed on as infinity and not cut to FLT_MAX; just the finite -1e300 is clamped. A
  // table counts as 0, like nil.
  eval("yolt.sound_set_position(s, -1e300, math.huge, {})");
  EXPECT_EQ(sound("s")->pos[0], -FLT_MAX);
  EXPECT_TRUE(std::isinf(sound("s")->pos[1]));
  EXPECT_EQ(sound("s")->pos[2], 0.0f);
  // The engine's own clamps take over: gain 0..1, pitch 0.01..1.
  eval("yolt.sound_set_gain(s, 1e300) yolt.sound_set_down_pitch(s, 0.25)");
  EXPECT_EQ(sound("s")->gain, 1.0f);
  EXPECT_EQ(sound("s")->pitch, 0.25f);
}

// --- handles ---

struct SoundCall {
  const char* call;  // with H for the handle
  const char* fn;    // the name in the registry text
  const char* null_text;
};

// The null texts are written out because some do not use the registered name:
// sound_set_down_pitch, for example, reports itself as yoltlua_sound_down_pitch. Add a row for a
// new sound call and both the refusal test and the disabled-audio test pick it up.
const SoundCall kSoundCalls[] = {
    {"yolt.sound_destroy(H)", "sound_destroy", "yoltlua_sound_destroy: sound is NULL.\n"},
    {"yolt.sound_set_sourcename(H, 'a.ogg')", "sound_set_sourcename",
     "yoltlua_sound_set_sourcename: sound is NULL.\n"},
    {"yolt.sound_play(H)", "sound_play", "yoltlua_sound_play: sound is NULL.\n"},
    {"yolt.sound_pause(H)", "sound_pause", "yoltlua_sound_pause: sound is NULL.\n"},
    {"yolt.sound_stop(H)", "sound_stop", "yoltlua_sound_stop: sound is NULL.\n"},
    {"yolt.sound_get_state(H)", "sound_get_state", "yoltlua_sound_get_state: sound is NULL.\n"},
    {"yolt.sound_set_is_listener_relative(H, true)", "sound_set_is_listener_relative",
     "yoltlua_sound_set_listener_relative: sound is NULL.\n"},
    {"yolt.sound_set_is_attenuated(H, true)", "sound_set_is_attenuated",
     "yoltlua_sound_set_attenuated: sound is NULL.\n"},
    {"yolt.sound_set_position(H, 1, 2, 3)", "sound_set_position",
     "yoltlua_sound_set_position: sound is NULL.\n"},
    {"yolt.sound_set_gain(H, 0.5)", "sound_set_gain", "yoltlua_sound_set_gain: sound is NULL.\n"},
    {"yolt.sound_set_priority(H, 3)", "sound_set_priority",
     "yoltlua_sound_set_priority: sound is NULL.\n"},
    {"yolt.sound_set_down_pitch(H, 0.5)", "sound_set_down_pitch",
     "yoltlua_sound_down_pitch: sound is NULL.\n"},
    {"yolt.sound_time_seek(H, 1)", "sound_time_seek", "yoltlua_sound_time_seek: sound is NULL.\n"},
};

// Puts a Lua expression in place of the first capital H, so "yolt.sound_play(H)" with "dead"
// becomes "yolt.sound_play(dead)". A call without an H would make replace throw, and an H earlier
// in the text would be replaced instead of the handle.
std::string with_handle(const char* call, const std::string& h) {
  std::string s = call;
  s.replace(s.find('H'), 1, h);
  return s;
}

// Refusals come in two kinds. A null pointer or a value that is no userdata gets the call's NULL
// text; a real userdata that is not a live sound box gets the "not a live sound" text.
TEST_F(ServicesTest, EverySoundCallRefusesNullStaleAndOtherHandles) {
  start_all();
  // dead is a box whose sound is gone, fnt is a live box of another type, and s is the bystander
  // whose record must come through untouched. s has a source so that a wrongly accepted play would
  // have something to act on.
  eval("dead = yolt.sound_create() yolt.sound_destroy(dead) s = yolt.sound_create() "
       "yolt.sound_set_sourcename(s, 'tone440.ogg') fnt = yolt.font_create()");
  set_handle("trig", ycore_app_trigger());
  set_handle("bare", sound("s"));  // the engine's own record, not a script box
  // Taken after the set-up objects exist, so the comparison at the end sees just what the refused
  // calls added or removed.
  const int32_t live = yhandle_live_count(YHANDLE_NONE);
  // A full copy of the record, compared byte by byte later. No audio frame runs in between, so a
  // difference can come only from the calls in the loop.
  const YSound before = *sound("s");
  for (const SoundCall& c : kSoundCalls) {
    // Unlike the NULL text, this one follows the registered name in each row.
    const std::string stale = std::string("yoltlua_") + c.fn + ": not a live sound.\n";
    const struct {
      std::string handle, text;
    } rows[] = {{"yolt.get_null()", c.null_text},
                {"nil", c.null_text},
                {"5", c.null_text},
                {"'s'", c.null_text},
                {"{}", c.null_text},
                {"dead", stale},
                {"trig", stale},
                {"bare", stale},
                {"fnt", stale},
                {"yolt.new_listener(print)", stale}};
    for (const auto& r : rows)
      EXPECT_EQ(raised(with_handle(c.call, r.handle)), r.text) << with_handle(c.call, r.handle);
  }
  // A missing argument is treated like nil.
  EXPECT_EQ(raised("yolt.sound_get_state()"), "yoltlua_sound_get_state: sound is NULL.\n");
  // The last row creates a new listener for each call. They must be collected first, or the live
  // count would still include them.
  eval("collectgarbage()");
  EXPECT_EQ(yhandle_live_count(YHANDLE_NONE), live);
  EXPECT_EQ(memcmp(&before, sound("s"), sizeof before), 0);
  // Surplus arguments are ignored. The leading #1 is the number of results, and "stopped" shows
  // that none of the refused play calls reached s.
  EXPECT_EQ(results("yolt.sound_get_state(s, 'extra', 3)"), "#1,stopped");
}

TEST_F(ServicesTest, SourceNameDispatch) {
  start_all();
  eval("a = yolt.sound_create() b = yolt.sound_create() dead = yolt.sound_create() "
       "yolt.sound_destroy(dead) yolt.sound_set_sourcename(b, 'tone440.ogg')");
  set_handle("trig", ycore_app_trigger());
  // The type of the second argument picks the message: text must not be empty, a userdata must be
  // a live sound, and anything else except a number gets the type message.
  const std::string empty = "yoltlua_sound_set_sourcename: NULL/empty string.\n";
  const std::string bad = "yoltlua_sound_set_sourcename: bad userdata.\n";
  const std::string type =
      "yoltlua_sound_set_sourcename: second argument should be string or *YSound\n";
  // The text '\0x' counts as empty because it is read as a C string, which ends at its first zero
  // byte. newproxy() gives a userdata that the sound code did not create.
  const struct {
    const char* arg;
    std::string text;
  } rows[] = {{"''", empty},           {"'\\0x'", empty},       {"yolt.get_null()", bad},
              {"dead", bad},           {"trig", bad},           {"newproxy()", bad},
              {"{}", type},            {"nil", type},           {"true", type}};
  // Refused calls must leave this very pointer in place, not merely an equal name.
  const YHashCacheEntry* a_source = sound("a")->source;
  for (const auto& r : rows) {
    EXPECT_EQ(raised(std::string("yolt.sound_set_sourcename(a, ") + r.arg + ")"), r.text)
        << r.arg;
    EXPECT_EQ(sound("a")->source, a_source) << r.arg;
  }
  // A number names its text; another sound shares its definition entry; itself changes nothing.
  EXPECT_EQ(raised("yolt.sound_set_sourcename(a, 5)"), "no error");
  // The number 5 became the name "5". sounds_ holds no such file, so giving a name does not
  // require the file to exist.
  EXPECT_NE(sound("a")->source, a_source);
  EXPECT_EQ(raised("yolt.sound_set_sourcename(a, b)"), "no error");
  // Copying from a sound makes both records point to the same cache entry, so pointers are
  // compared rather than names.
  EXPECT_EQ(sound("a")->source, sound("b")->source);
  const YHashCacheEntry* shared = sound("b")->source;
  EXPECT_EQ(raised("yolt.sound_set_sourcename(b, b)"), "no error");
  EXPECT_EQ(sound("b")->source, shared);
  // The shared definition plays for both.
  EXPECT_EQ(raised("yolt.sound_play(a) yolt.sound_play(b)"), "no error");
  EXPECT_EQ(results("yolt.sound_get_state(a), yolt.sound_get_state(b)"), "#2,playing,playing");
}

TEST_F(ServicesTest, StatesFollowPlayPauseStopAndSeek) {
  start_all();
  // The seven states read in order: new, played, paused, played again, stopped, paused while
  // stopped, and sought. Pausing a stopped sound leaves it stopped, while seeking starts one that
  // is stopped.
  EXPECT_EQ(eval("s = yolt.sound_create() yolt.sound_set_sourcename(s, 'tone440.ogg') "
                 "local t = {yolt.sound_get_state(s)} "
                 "yolt.sound_play(s) t[#t + 1] = yolt.sound_get_state(s) "
                 "yolt.sound_pause(s) t[#t + 1] = yolt.sound_get_state(s) "
                 "yolt.sound_play(s) t[#t + 1] = yolt.sound_get_state(s) "
                 "yolt.sound_stop(s) t[#t + 1] = yolt.sound_get_state(s) "
                 "yolt.sound_pause(s) t[#t + 1] = yolt.sound_get_state(s) "
                 "yolt.sound_time_seek(s, 0.5) t[#t + 1] = yolt.sound_get_state(s) "
                 "return table.concat(t, ' ')"),
            "stopped playing paused playing stopped stopped playing");
  // Play does not restart a playing sound; a seek does.
  sound("s")->active->time = 0.75;
  // The 0.75 was written straight into the active record, so a restart would show up as a time
  // back at 0.
  eval("yolt.sound_play(s)");
  // Exact comparison works because no audio frame has run since the write to move the time on.
  EXPECT_EQ(sound("s")->active->time, 0.75);
  eval("yolt.sound_time_seek(s, 0)");
  EXPECT_EQ(sound("s")->active->time, 0.0);
  // A missing file is no error here: the sound plays until its first voice stops it.
  eval("m = yolt.sound_create() yolt.sound_set_sourcename(m, 'none.ogg') yolt.sound_play(m)");
  EXPECT_EQ(eval("return yolt.sound_get_state(m)"), "playing");
  // Frames are pumped until the state changes or the limit is reached. The check is repeated
  // afterwards because a pump that ran out of time must still fail the test.
  ytest::pump_audio(5, [&] { return eval("return yolt.sound_get_state(m)") == "stopped"; });
  EXPECT_EQ(eval("return yolt.sound_get_state(m)"), "stopped");
}

TEST_F(ServicesTest, DisabledAudioLetsBoxesAndNamesWorkAndIgnoresTheRest) {
  // OpenAL Soft reads this variable when it picks its backend, so it must be set before audio
  // starts. No backend has the name given, which leaves no device to open.
  setenv("ALSOFT_DRIVERS", "bogus", 1);
  start_all();
  // An assertion that ends the test, because with working audio the checks below would describe
  // the wrong case.
  ASSERT_EQ(yolt_audio_enabled(), 0);
  EXPECT_EQ(raised("s = yolt.sound_create() o = yolt.sound_create() "
                   "yolt.sound_set_sourcename(s, 'tone440.ogg') yolt.sound_set_sourcename(o, s)"),
            "no error");
  const YSound before = *sound("s");
  for (const SoundCall& c : kSoundCalls) {
    // These two work without audio, as shown above, and would change the record being compared;
    // destroying s would also leave the remaining rows without a live handle.
    if (std::string(c.fn) == "sound_destroy" || std::string(c.fn) == "sound_set_sourcename")
      continue;
    EXPECT_EQ(raised(with_handle(c.call, "s")), "no error") << c.call;
  }
  EXPECT_EQ(raised("yolt.alistener_set_position(1, 2, 3) yolt.alistener_set_gain(0.5) "
                   "yolt.alistener_set_orientation(0, 0, 1, 0, 1, 0) "
                   "yolt.alistener_set_reference_distance(2)"),
            "no error");
  EXPECT_EQ(memcmp(&before, sound("s"), sizeof before), 0);
  // With audio disabled the state is "undef", although the same new sound would report "stopped"
  // with audio running.
  EXPECT_EQ(eval("return yolt.sound_get_state(s)"), "undef");
  EXPECT_EQ(raised("yolt.sound_destroy(s) yolt.sound_destroy(o)"), "no error");
}

TEST_F(ServicesTest, SoundsBeforeAudioStartUpAreRefused) {
  start();  // scripts first, as ylua_init and glbugs run before audio
  EXPECT_EQ(raised("yolt.sound_create()"), "yoltlua_sound_create: audio system not started.\n");
  // The refusal must come before a box is made, or a half-built object would be left in the count.
  EXPECT_EQ(yhandle_live_count(YHANDLE_SOUND), 0);
  // The script state is kept across the late audio start, and creation then succeeds without
  // starting scripts again.
  start_audio();
  EXPECT_EQ(raised("s = yolt.sound_create()"), "no error");
}

// A "ylog" listener starting, stopping or freeing sounds while the audio frame walks the active
// list is refused; the lines logged outside the walk allow it.
TEST_F(ServicesTest, ListChangesInsideTheAudioFrameAreRefused) {
  start_all();
  // Log lines now go through the sink to the application trigger as "ylog" events, which lets a
  // script run at the exact points where the audio frame logs.
  main_log_set_trigger(ycore_app_trigger());
  ylog_add_sink(main_log_broadcast_sink);
  // For each log line the listener tries the four calls that change the list and records "line
  // function ok" or the error. A successful destroy is followed by a new sound, so that later
  // lines again have a live handle. Gain and pause stand outside pcall because they are allowed
  // during the walk too.
  EXPECT_EQ(raised("s = yolt.sound_create() yolt.sound_set_sourcename(s, 'tone440.ogg') "
       "yolt.sound_play(s) seen = {} "
       "listener = yolt.new_listener(function(ev) "
       "  local m = tostring(yolt.payload_get_field('message', yolt.payload_get_field('data', ev))) "
       "  for _, f in ipairs({'sound_play', 'sound_stop', 'sound_time_seek', 'sound_destroy'}) do "
       "    local ok, e "
       "    if f == 'sound_time_seek' then ok, e = pcall(yolt[f], s, 0) "
       "    else ok, e = pcall(yolt[f], s) end "
       "    if f == 'sound_destroy' and ok then s = yolt.sound_create() end "
       "    seen[#seen + 1] = m .. ' ' .. f .. ' ' .. (ok and 'ok' or e) "
       "  end "
       "  yolt.sound_set_gain(s, 0.5) yolt.sound_pause(s) "
       "end) "
       "yolt.trigger_listen(yolt.get_app_trigger(), 'ylog', listener)"), "no error");
  yolt_process_audio(0.01);
  // The trigger is taken back before seen is read, so the reading is not mixed with further log
  // events.
  main_log_set_trigger(nullptr);
  std::vector<std::string> seen;
  // Entries are fetched one at a time until the index passes the end. An entry cannot be mistaken
  // for that "nil", as it contains a log line and a function name.
  for (int i = 1;; ++i) {
    const std::string s = eval("return seen[" + std::to_string(i) + "]");
    if (s == "nil") break;
    seen.push_back(s);
  }
  const auto refused = [](const char* line, const char* fn) {
    return std::string(line) + " " + fn + " yoltlua_" + fn + ": audio frame in progress.\n";
  };
  const auto allowed = [](const char* line, const char* fn) {
    return std::string(line) + " " + fn + " ok";
  };
  const char* const outer[] = {"About to do first yolt_process_audio() work...",
                               "Did first yolt_process_audio() work."};
  const char* const inner[] = {"About to do first yal_process_activelist() work...",
                               "Did first yal_process_activelist() work."};
  // Sixteen entries in time order: four allowed before the walk, eight refused at the two lines
  // around it, and four allowed after it.
  std::vector<std::string> want;
  const char* const fns[] = {"sound_play", "sound_stop", "sound_time_seek", "sound_destroy"};
  for (const char* fn : fns) want.push_back(allowed(outer[0], fn));
  for (const char* line : inner)
    for (const char* fn : fns) want.push_back(refused(line, fn));
  for (const char* fn : fns) want.push_back(allowed(outer[1], fn));
  std::string all;
  for (const ytest::LogLine& l : log_.lines()) all += l.module + ":" + l.message + "\n";
  EXPECT_EQ(seen, want) << all;
}

TEST_F(ServicesTest, SoundsLeftByScriptsAreFreedAtTheClose) {
  start_all();
  // The sweep meets three different cases: two playing sounds that share one definition, and one
  // that was never given a source.
  eval("a = yolt.sound_create() b = yolt.sound_create() c = yolt.sound_create() "
       "yolt.sound_set_sourcename(a, 'tone440.ogg') yolt.sound_set_sourcename(b, a) "
       "yolt.sound_play(a) yolt.sound_play(b)");
  // Three boxes plus three engine records make six; the shared definition is not counted as a
  // sound.
  EXPECT_EQ(yhandle_live_count(YHANDLE_SOUND), 6);  // boxes and their records
  close_scripts();
  EXPECT_EQ(yhandle_live_count(YHANDLE_SOUND), 0);
}

// --- compression ---

TEST_F(ServicesTest, CompressionRoundTripsAndShorterOnlyBlocks) {
  start();
  // The chunk returns the name of the first check that fails. The inputs include bytes of zero,
  // 65536 seeded random bytes and 65536 bytes of repeated words; the number 12345 comes back as
  // text. An empty text packs to nine zero bytes and unpacks to one empty result. compress_try
  // returns no result at all when the block would not be shorter, as with '', 'a' and the random
  // bytes.
  EXPECT_EQ(eval("local rnd = {} math.randomseed(7) "
                 "for i = 1, 65536 do rnd[i] = string.char(math.random(0, 255)) end "
                 "local texts = {'', 'a', 'ab', string.rep('x\\0y', 34), table.concat(rnd), "
                 "  string.rep('text-like words ', 4096), 12345} "
                 "for i, t in ipairs(texts) do "
                 "  local b = yolt.compress(t) "
                 "  if yolt.decompress(b) ~= tostring(t) then return 'round trip ' .. i end "
                 "end "
                 "if #yolt.compress('') ~= 9 or yolt.compress('') ~= string.rep('\\0', 9) then "
                 "  return 'empty block' end "
                 "if select('#', yolt.decompress(yolt.compress(''))) ~= 1 then return 'empty' end "
                 "if select('#', yolt.compress_try('')) ~= 0 then return 'try empty' end "
                 "if select('#', yolt.compress_try('a')) ~= 0 then return 'try 1' end "
                 "if select('#', yolt.compress_try(table.concat(rnd))) ~= 0 then return 'rnd' end "
                 "local t = string.rep('a', 10000) local b = yolt.compress_try(t) "
                 "if not b or #b >= #t or yolt.decompress(b) ~= t then return 'try a' end "
                 "return 'ok'"),
            "ok");
}

TEST_F(ServicesTest, DamagedBlocksGiveNothing) {
  start();
  // A block starts with nine bytes: a scheme byte, the unpacked size and the payload size, both
  // four bytes with the lowest first. The scheme sits in the top two bits, so 64 is scheme 1 and
  // 128 is scheme 2. The second row announces 100 payload bytes but carries 5; the third is stored
  // unpacked, yet claims sizes 6 and 5.
  const struct {
    const char* name;
    const char* block;  // Lua expression
    // Input shorter than the header is turned down without a log line. The cut LZF row rewrites
    // its payload size to match the missing last byte, so the header is consistent and the fault
    // shows only while unpacking.
    int error_lines;    // "ycompression" ERROR lines
  } rows[] = {
      {"8 bytes", "string.rep('\\0', 8)", 0},
      {"payload past the end", "'\\64\\5\\0\\0\\0\\100\\0\\0\\0abcde'", 1},
      {"stored sizes differ", "'\\0\\6\\0\\0\\0\\5\\0\\0\\0abcde'", 1},
      {"scheme 2", "'\\128\\1\\0\\0\\0\\1\\0\\0\\0a'", 3},
      {"LZF cut short", "(function() local b = yolt.compress(string.rep('ab', 500)) "
                        "return b:sub(1, 9 - 4) .. string.char(#b - 10, 0, 0, 0) .. "
                        "b:sub(10, -2) end)()",
       1},
      {"huge claim", "'\\64\\240\\255\\255\\255\\1\\0\\0\\0a'", 1},
  };
  for (const auto& r : rows) {
    // Cleared for each row, so the count belongs to that block alone.
    log_.clear();
    // Failure gives no result, not a nil, which keeps it apart from a block that unpacks to empty
    // text.
    EXPECT_EQ(results(std::string("yolt.decompress(") + r.block + ")"), "#0") << r.name;
    int n = 0;
    std::string all;
    for (const ytest::LogLine& l : log_.lines()) {
      n += l.module == "ycompression";
      all += l.module + ":" + l.origin + ":" + l.message + "\n";
    }
    EXPECT_EQ(n, r.error_lines) << r.name << "\n" << all;
  }
}

TEST_F(ServicesTest, CompressionArgumentRules) {
  start();
  for (const char* fn : {"compress", "compress_try", "decompress"}) {
    const std::string f = std::string("yolt.") + fn;
    EXPECT_EQ(raised(f + "({})"), std::string("yoltlua_") + fn + ": text argument expected.\n");
    EXPECT_EQ(raised(f + "(true)"), std::string("yoltlua_") + fn + ": text argument expected.\n");
    // The nil in "nil, 'a'" still counts because a value follows it, so the call has two
    // arguments.
    for (const char* args : {"", "'a', 'b'", "nil, 'a'"})
      EXPECT_EQ(raised(f + "(" + args + ")"), "function expects 1 parameter\n") << fn << args;
  }
  // A trailing nil is dropped before counting, which makes this a valid call with one argument.
  EXPECT_EQ(raised("assert(yolt.decompress(yolt.compress('abc', nil)) == 'abc')"), "no error");
}

}  // namespace
