// Sound objects, the ranking and the voices on OpenAL Soft's null driver: start-up, voice
// assignment, play/pause/stop/seek, end marks, streaming to the end, bad files, churn.
#include <gtest/gtest.h>

#include <AL/al.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio_testing.h"
#include "yhandles.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Pure parts: no device.
TEST(AudioPure, ErrorTextsVersionCheckOrientationFallbackAndDrain) {
  const std::pair<int, const char*> al[] = {
      {AL_INVALID_NAME, "AL_INVALID_NAME: Invalid Name parameter"},
      {AL_INVALID_ENUM, "AL_ILLEGAL_ENUM: Invalid parameter"},
      {AL_INVALID_VALUE, "AL_INVALID_VALUE: Invalid enum parameter value"},
      {AL_INVALID_OPERATION, "AL_ILLEGAL_COMMAND: Illegal call"},
      {AL_OUT_OF_MEMORY, "AL_OUT_OF_MEMORY: Unable to allocate memory"},
      {0x1234, "(Unknown AL error)"}};
  for (const auto& [e, text] : al) EXPECT_STREQ(yal_al_error_text(e), text);
  const std::pair<int, const char*> alc[] = {
      {0xA001, "ALC_INVALID_DEVICE: Invalid context"},
      {0xA002, "ALC_INVALID_CONTEXT: Invalid context"},
      {0xA003, "ALC_INVALID_ENUM: Invalid Name parameter"},
      {0xA004, "ALC_INVALID_VALUE: Invalid enum parameter value"},
      {0x1234, "(Unknown ALC error)"}};
  for (const auto& [e, text] : alc) EXPECT_STREQ(yal_alc_error_text(e), text);

  EXPECT_FALSE(yal_version_usable(640));
  EXPECT_FALSE(yal_version_usable(12345678));
  EXPECT_TRUE(yal_version_usable(1));

  struct Orient {
    float at[3], up[3];
    bool replaced;
  };
  // The pair is replaced as a whole: in the second row a usable at of (1, 0, 0) still becomes (0,
  // 0, 1) because its up is zero. The last row is the control, where both vectors are non-zero and
  // must come back unchanged.
  const Orient rows[] = {{{0, 0, 0}, {0, 1, 0}, true},
                         {{1, 0, 0}, {0, 0, 0}, true},
                         {{0, 0, 0}, {0, 0, 0}, true},
                         {{1, 0, 0}, {0, 0, 1}, false}};
  for (const Orient& o : rows) {
    float at[3] = {o.at[0], o.at[1], o.at[2]}, up[3] = {o.up[0], o.up[1], o.up[2]};
    yal_orientation_fallback(at, up);
    const float want_at[3] = {0, 0, 1}, want_up[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(at[i], o.replaced ? want_at[i] : o.at[i]);
      EXPECT_EQ(up[i], o.replaced ? want_up[i] : o.up[i]);
    }
  }

  // The limit depends on pitch: at 1.0 a first argument of 8 is not yet drained and 9 is, while at
  // 0.5 the 8 is already enough. That difference of one is the last buffer which slower playback
  // gives up, timed with short.ogg further down.
  EXPECT_TRUE(yal_stream_drained(9, 1.0f));
  EXPECT_TRUE(yal_stream_drained(8, 0.5f));
  EXPECT_FALSE(yal_stream_drained(8, 1.0f));
  EXPECT_FALSE(yal_stream_drained(7, 0.5f));
}

// Runs every test against a freshly started audio system and owns the sounds that the tests
// create. Sounds are freed while the system is still up, and only then is it shut down.
class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body, but gtest still calls TearDown, so the clean-up
    // also runs after a partial start.
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(yolt_init_audio(3145728), 1);
  }
  void TearDown() override {
    // Entries may already be null, because some tests free their sounds themselves. The reference
    // matters: yolt_sound_free clears the pointer it is given, so the vector keeps no stale
    // address.
    for (YSound*& s : sounds_) yolt_sound_free(&s);
    yolt_shutdown_audio();
  }
  // The fixture keeps ownership of the returned sound. A test that frees one itself must also null
  // its entry in sounds_, or TearDown would free it a second time.
  YSound* sound(const std::string& name) {
    YSound* s = yolt_sound_new();
    yolt_sound_set_source_name(s, name.c_str());
    sounds_.push_back(s);
    return s;
  }
  void frame(double dt = 1.0 / 60) { yolt_process_audio(dt); }
  // Active-list bookkeeping holds: holes + live records = count; voice owners are live.
  void expect_list_consistent() {
    int32_t count, holes, capacity;
    YActiveSound* const* list = yolt_active_list(&count, &holes, &capacity);
    int32_t live = 0;
    for (int32_t i = 0; i < count; ++i) live += list[i] != nullptr;
    EXPECT_EQ(holes + live, count);
    EXPECT_LE(count, capacity);
    // Voice slots count from 1, since a slot of 0 in a record means that it has no voice.
    for (int32_t v = 1; v <= yal_voice_count(); ++v) {
      YActiveSound* o = yal_voice_owner(v);
      if (!o) continue;
      // Checks the links both ways: the voice names a record, the record names the same voice, and
      // the record's sound names that record. Reading o->owner also means that no voice may
      // outlast its sound.
      EXPECT_EQ(o->voice.slot, v);
      EXPECT_EQ(o->owner->active, o);
    }
  }
  // Counts holes as well as live records, which is what lets a test see a hole being reused rather
  // than the list growing.
  int32_t list_count() {
    int32_t count, holes, capacity;
    yolt_active_list(&count, &holes, &capacity);
    return count;
  }

  ytest::SoundDir dir_;
  std::vector<YSound*> sounds_;
};

TEST_F(VoiceTest, RankingFollowsItsRulesInOrder) {
  yolt_listener_set_position(0, 0, 0);
  // The defaults describe a plain audible sound at distance 1 with priority 0. The cases below
  // change only the fields they need, so a default Side serves as the neutral opponent.
  struct Side {
    bool null = false, paused = false;
    float gain = 1;
    int32_t priority = 0;
    float x = 1;
    bool attenuated = true, started = false;
    double time = 0;
  };
  struct Row {
    const char* what;
    Side a, b;
    int first;  // -1: a, 1: b, 0: equal
  };
  Side paused;
  paused.paused = true;
  // Loses on both distance and priority, yet must still come before the paused side, which shows
  // that pausing is looked at first.
  Side far_low;
  far_low.x = 500, far_low.priority = -5;
  // Its priority of 9 would win if priority were compared before silence, so the row fails if
  // those two rules change places.
  Side silent9;
  silent9.gain = 0, silent9.priority = 9;
  Side quiet;
  quiet.gain = 0.1f;
  Side p2far;
  p2far.priority = 2, p2far.x = 50;
  Side p1near;
  p1near.priority = 1;
  Side at10;
  at10.x = 10;
  Side half;
  half.gain = 0.5f;
  // The two sides differ in position but tie on the key: without attenuation the distance does not
  // count, which equals standing at distance 0. Only time is left, and the smaller one, 1 against
  // 2, goes first.
  Side flat_later;
  flat_later.attenuated = false, flat_later.time = 2;
  Side here_sooner;
  here_sooner.x = 0, here_sooner.time = 1;
  // Silent sounds share one key whatever their position, so the one at distance 90 wins with time
  // 1 over the one at distance 1 with time 3.
  Side silent_late;
  silent_late.gain = 0, silent_late.time = 3, silent_late.x = 1;
  Side silent_early;
  silent_early.gain = 0, silent_early.time = 1, silent_early.x = 90;
  Side started;
  started.started = true;
  Side nan_pos;
  nan_pos.x = kNaN;
  Side null_side;
  null_side.null = true;
  const Row rows[] = {
      {"null", null_side, Side{}, 1},
      {"paused", paused, far_low, 1},
      {"gain 0", silent9, quiet, 1},
      {"priority", p2far, p1near, -1},
      {"distance", at10, Side{}, 1},
      {"gain", Side{}, half, -1},
      {"keys tie, time", flat_later, here_sooner, 1},
      {"silent keys tie, time", silent_late, silent_early, 1},
      {"streaming started", started, Side{}, -1},
      {"NaN position", nan_pos, Side{}, 1},
      {"two nulls", null_side, null_side, 0},
      {"two NaN", nan_pos, nan_pos, 0},
  };
  // Writes the fields directly instead of calling the setters, so the values reach the comparison
  // unclamped. The record refers to the caller's sound, so both have to live until the comparison
  // is done.
  auto make = [](const Side& s, YSound* snd, YActiveSound* r) -> YActiveSound* {
    if (s.null) return nullptr;
    snd->gain = s.gain;
    snd->priority = s.priority;
    snd->pos[0] = s.x;
    snd->attenuated = s.attenuated;
    r->owner = snd;
    r->paused = s.paused;
    r->streaming_started = s.started;
    r->time = s.time;
    return r;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    YSound sa{}, sb{};
    YActiveSound ra{}, rb{};
    YActiveSound* a = make(row.a, &sa, &ra);
    YActiveSound* b = make(row.b, &sb, &rb);
    const int c = yolt_compare_active(a, b);
    // Only the sign counts, so the comparison may return any positive or negative number.
    EXPECT_EQ((c > 0) - (c < 0), row.first);
    // Swapping the arguments must flip the sign, and equal pairs must stay at 0. A sort relies on
    // this, also for null and NaN entries.
    const int back = yolt_compare_active(b, a);
    EXPECT_EQ((back > 0) - (back < 0), -row.first);
  }
  // A listener-relative key ignores where the listener stands.
  YSound s{};
  s.gain = 0.5f, s.attenuated = 1, s.relative = 1;
  s.pos[0] = 3, s.pos[1] = 4;
  YActiveSound r{};
  r.owner = &s;
  yolt_listener_set_position(100, -40, 7);
  // The squared length of (3, 4, 0) is 25, and the expected value fits (25 + 0.01) / 0.5 = 50.02.
  // Measured from the listener at (100, -40, 7) the squared distance would be 11394, so a
  // forgotten relative flag shows clearly.
  EXPECT_FLOAT_EQ(yolt_active_key(&r), 50.02f);
  s.gain = 0;
  EXPECT_EQ(yolt_active_key(&r), 99999992.0f);
}

TEST_F(VoiceTest, EachFrameLeavesTheListInRankOrderWithHolesLast) {
  // The fixed seed repeats the same sequence of sounds and stops on each run.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    YSound* s = sound(i % 3 ? "ten8k.ogg" : "tone440.ogg");
    // The float literal turns the unsigned remainder into a float before the subtraction, giving
    // -50 to 49 rather than a wrapped unsigned value.
    yolt_sound_set_position(s, rng() % 100 - 50.0f, 0, rng() % 100 - 50.0f);
    yolt_sound_set_priority(s, static_cast<int32_t>(rng() % 3));
    // Gains are 0, 0.25, 0.5, 0.75 or 1, so about one sound in five is silent and the tie on time
    // gets used too.
    yolt_sound_set_gain(s, (rng() % 5) * 0.25f);
    yolt_sound_play(s);
    // Pausing has to follow playing, because a pause on a sound that has not been started leaves
    // it stopped.
    if (rng() % 7 == 0) yolt_sound_pause(s);
  }
  for (int f = 0; f < 40; ++f) {
    // The listener goes 40, -39, 38, -37 and so on, ending at 2 and -1, so the order changes a lot
    // at first and only slightly near the end.
    yolt_listener_set_position(f % 2 ? -40.0f + f : 40.0f - f, 0, 0);  // big jumps, small steps
    if (f % 5 == 0) yolt_sound_stop(sounds_[rng() % sounds_.size()]);
    frame(0.01);
    int32_t count, holes, capacity;
    YActiveSound* const* list = yolt_active_list(&count, &holes, &capacity);
    for (int32_t i = 0; i + 1 < count; ++i)
      ASSERT_LE(yolt_compare_active(list[i], list[i + 1]), 0) << "frame " << f << " at " << i;
    for (int32_t i = count - holes; i < count; ++i) EXPECT_EQ(list[i], nullptr);
  }
}

TEST_F(VoiceTest, SettersClampAndAreTheirHandleKind) {
  YSound* s = sound("tone440.ogg");
  EXPECT_TRUE(yhandle_is(s, YHANDLE_SOUND));
  EXPECT_STREQ(yhandle_kind_name(YHANDLE_SOUND), "sound");
  // Gain is held to 0 to 1 and pitch to 0.01 to 1, infinities going to the nearer limit. NaN has
  // no nearer limit and takes the lower one in both.
  const std::pair<float, float> gains[] = {{2.5f, 1}, {-1, 0}, {kNaN, 0}, {0.25f, 0.25f},
                                           {kInf, 1}, {-kInf, 0}};
  for (const auto& [in, out] : gains) {
    yolt_sound_set_gain(s, in);
    EXPECT_EQ(s->gain, out) << in;
  }
  const std::pair<float, float> pitches[] = {{0, 0.01f}, {3, 1}, {kNaN, 0.01f}, {0.5f, 0.5f},
                                             {-kInf, 0.01f}, {kInf, 1}};
  for (const auto& [in, out] : pitches) {
    yolt_sound_set_down_pitch(s, in);
    EXPECT_EQ(s->pitch, out) << in;
  }
  // Creation values.
  YSound* fresh = sound("");
  // This is a full circle in radians; the voice start test reads it back from OpenAL as 360
  // degrees.
  EXPECT_EQ(fresh->cone_inner, 6.2831855f);
  EXPECT_EQ(fresh->attenuated, 1);
  EXPECT_EQ(yolt_sound_get_state(fresh), 3);
  // Made without the helper because it is freed right here and must not end up in sounds_.
  YSound* gone = yolt_sound_new();
  yolt_sound_free(&gone);
  EXPECT_EQ(gone, nullptr);
}

TEST_F(VoiceTest, StartUpLogsItsLinesInOrder) {
  // SetUp has already started the audio system, so it is stopped and started again to catch the
  // lines. The capture begins after the shutdown and therefore holds only start-up output.
  yolt_shutdown_audio();
  ytest::LogCapture log;
  ASSERT_EQ(yolt_init_audio(3145728), 1);
  std::vector<std::string> got;
  for (const auto& l : log.lines()) got.push_back(l.message);
  const std::vector<std::string> prefixes = {
      "About to initialize audio driver...", "AL_VERSION: 1.1 ALSOFT 1.19.1",
      "AL_RENDERER: OpenAL Soft", "AL_VENDOR: OpenAL Community", "AL_EXTENSIONS: ",
      "ALC_MAJOR_VERSION: 1", "ALC_MINOR_VERSION: 1", "ALC_EXTENSIONS: ",
      "ALC_DEFAULT_DEVICE_SPECIFIER: OpenAL Soft", "ALC_DEVICE_SPECIFIER: OpenAL Soft",
      "Using OpenAL extensions:\t", "Allocated 14 OpenAL voices.",
      "Audio driver initialization returned (okay)"};
  // Must be fatal, since the loop below indexes both vectors by the same position.
  ASSERT_EQ(got.size(), prefixes.size());
  // Searching backwards from position 0 can match only at the very beginning, so this is a
  // starts-with test; the rest of each line may vary.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(prefixes[i], 0), 0u) << got[i];
  for (const auto& l : log.lines()) {
    EXPECT_EQ(l.module, "audio");
    EXPECT_EQ(l.level, YLOG_ALWAYS);
  }
}

TEST_F(VoiceTest, FirstFrameLinesComeOnceInOrder) {
  ytest::LogCapture log;
  // SetUp processes no frame, so this is the first one after start-up and the second call must add
  // no line.
  frame();
  frame();
  std::vector<std::string> got;
  for (const auto& l : log.lines()) got.push_back(l.message);
  EXPECT_EQ(got, std::vector<std::string>({"About to do first yolt_process_audio() work...",
                                           "About to do first yal_process_activelist() work...",
                                           "Did first yal_process_activelist() work.",
                                           "Did first yolt_process_audio() work."}));
}

TEST_F(VoiceTest, TheNearestAndLoudestGetTheVoices) {
  std::vector<YSound*> row;
  // Created farthest first, so the order of creation is the reverse of the wanted rank and cannot
  // give the right answer by accident.
  for (int d = 20; d >= 1; --d) {
    YSound* s = sound("tone440.ogg");
    yolt_sound_set_position(s, static_cast<float>(d), 0, 0);
    yolt_sound_play(s);
    row.push_back(s);
  }
  YSound* loud_but_silent = sound("tone440.ogg");
  yolt_sound_set_gain(loud_but_silent, 0);
  yolt_sound_set_priority(loud_but_silent, 100);
  yolt_sound_play(loud_but_silent);
  frame();
  for (YSound* s : row) {
    const bool voiced = s->active && s->active->voice.slot != 0;
    // With 14 voices for 21 sounds, distances 1 to 14 get one and 15 to 20 do not. The silent
    // sound ranks behind all of them despite its priority of 100.
    EXPECT_EQ(voiced, s->pos[0] <= 14.0f) << s->pos[0];
  }
  EXPECT_EQ(loud_but_silent->active->voice.slot, 0);
  // Of two at one spot the louder goes first.
  YSound* a = sound("tone440.ogg");
  YSound* b = sound("tone440.ogg");
  yolt_sound_set_gain(a, 0.3f);
  yolt_sound_set_gain(b, 0.9f);
  yolt_sound_play(a);
  yolt_sound_play(b);
  EXPECT_GT(yolt_compare_active(a->active, b->active), 0);
  expect_list_consistent();
}

TEST_F(VoiceTest, PlayPauseSeekStopStatesAndTheListReusesHoles) {
  YSound* s = sound("ten8k.ogg");
  // The states seen in these tests are 1 for playing, 2 for paused and 3 for stopped. A sound that
  // was never played reads as stopped.
  EXPECT_EQ(yolt_sound_get_state(s), 3);
  yolt_sound_pause(s);
  EXPECT_EQ(yolt_sound_get_state(s), 3);
  yolt_sound_play(s);
  EXPECT_EQ(yolt_sound_get_state(s), 1);
  YActiveSound* r = s->active;
  frame(0.1);
  yolt_sound_play(s);  // not restarted
  EXPECT_EQ(s->active, r);
  frame(0.1);
  EXPECT_DOUBLE_EQ(r->time, 0.2);
  yolt_sound_pause(s);
  EXPECT_EQ(yolt_sound_get_state(s), 2);
  frame(0.1);
  EXPECT_DOUBLE_EQ(r->time, 0.2);
  yolt_sound_play(s);
  EXPECT_EQ(yolt_sound_get_state(s), 1);
  EXPECT_EQ(s->active, r);
  yolt_sound_time_seek(s, 0);
  EXPECT_EQ(yolt_sound_get_state(s), 1);
  // Reads the record again through the sound instead of using r, so the test does not depend on
  // whether a seek keeps the same record.
  EXPECT_EQ(s->active->time, 0);
  expect_list_consistent();
  yolt_sound_stop(s);
  EXPECT_EQ(yolt_sound_get_state(s), 3);
  // Stopping leaves a hole and the count stays at 1. Playing another sound then fills that hole,
  // so the count is still 1 afterwards.
  EXPECT_EQ(list_count(), 1);
  YSound* other = sound("tone440.ogg");
  yolt_sound_play(other);
  EXPECT_EQ(list_count(), 1);
  expect_list_consistent();
  // The definition a record started with stays until it stops.
  YHashCacheEntry* started = other->active->source;
  yolt_sound_set_source_sound(other, s);
  EXPECT_EQ(other->active->source, started);
  EXPECT_EQ(other->source, s->source);
  yolt_sound_set_source_sound(other, other);
  // The two references are those of s and other, which now share one entry. Assigning a sound's
  // source to itself must not change the number.
  EXPECT_EQ(other->source->refcount, 2);
}

TEST_F(VoiceTest, AVoicelessSoundKeepsTimeAndResumesFromIt) {
  std::vector<YSound*> row;
  // Fifteen sounds compete for 14 voices, and the last one made has the lowest priority, so it is
  // the one left without.
  for (int p = 15; p >= 1; --p) {
    YSound* s = sound("ten8k.ogg");
    yolt_sound_set_priority(s, p);
    yolt_sound_play(s);
    row.push_back(s);
  }
  // A step of 0.125 is exact in binary, so 20 of them add up to exactly 2.5 without rounding.
  for (int i = 0; i < 20; ++i) frame(0.125);
  YSound* last = row.back();
  ASSERT_NE(last->active, nullptr);
  EXPECT_EQ(last->active->voice.slot, 0);
  EXPECT_DOUBLE_EQ(last->active->time, 2.5);
  yolt_sound_stop(row.front());
  frame(0.125);
  EXPECT_NE(last->active->voice.slot, 0);
  // The packet key carries the start time. It is 2.5 and not 2.625, so the voice starts from the
  // time reached before this frame's step is added.
  YHashCacheEntry* e = static_cast<YHashCacheEntry*>(
      strmap_get(&yal_cache(YAL_CACHE_PACKETS)->index, "ten8k.ogg#t2.500000"));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->loaded, nullptr);
  // 2.5 seconds at 8000 frames per second is frame 20000, so decoding resumed there instead of at
  // the beginning.
  EXPECT_EQ(static_cast<YSoundPacket*>(e->loaded->data)->first, 20000);
  expect_list_consistent();
}

TEST_F(VoiceTest, EndMarksStopVoicelessSoundsAndBadRangesStopAtTheirFirstVoice) {
  for (int i = 0; i < 14; ++i) {
    YSound* s = sound("ten8k.ogg");
    yolt_sound_set_priority(s, 1);
    yolt_sound_play(s);
  }
  YSound* marked = sound("ten8k.ogg#s2e3");
  yolt_sound_play(marked);
  // The marks 2 and 3 leave one second to play. Seven steps reach 0.875 and the sound is still
  // running; the eighth reaches 1.0 and ends it, though it never held a voice.
  for (int i = 0; i < 7; ++i) frame(0.125);
  EXPECT_EQ(yolt_sound_get_state(marked), 1);
  frame(0.125);
  EXPECT_EQ(yolt_sound_get_state(marked), 3);

  // Frees a voice for the next sound: its start mark is only found to be unusable when a voice
  // tries to fetch the first data.
  yolt_sound_stop(sounds_[0]);
  ytest::LogCapture log;
  YSound* beyond = sound("ten8k.ogg#s12");
  yolt_sound_set_priority(beyond, 5);
  yolt_sound_play(beyond);
  frame(0.125);
  EXPECT_EQ(yolt_sound_get_state(beyond), 3);
  EXPECT_EQ(log.count("Initial ADn GET FAILED / STOPPING..."), 1);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().level, YLOG_VERBOSE);
  expect_list_consistent();
}

TEST_F(VoiceTest, PitchOneDrainsEveryBufferWhileSlowerPitchStopsWithOneLeft) {
  for (float pitch : {1.0f, 0.5f}) {
    YSound* s = sound("short.ogg");
    yolt_sound_set_down_pitch(s, pitch);
    yolt_sound_play(s);
    // The lower limit for pitch 0.5 comes to 0.414 s: the cut buffer lasts 2047 / 22050 = 0.093 s
    // at that speed, and 0.05 s is left for timing jitter.
    const double ran = ytest::pump_audio(10, [&] { return yolt_sound_get_state(s) == 3; });
    EXPECT_EQ(yolt_sound_get_state(s), 3);
    // The null driver plays in real time: 12287 frames take 0.279 s at pitch 1, 0.557 s at
    // 0.5 of which the last buffer (2047 frames) is cut.
    EXPECT_GE(ran, pitch == 1.0f ? 0.26 : 0.557 - 0.093 - 0.05) << pitch;
    EXPECT_EQ(yal_live_buffer_count(), 0);
  }
}

TEST_F(VoiceTest, AChainedFilePlaysBothLinksAndEnds) {
  YSound* s = sound("chainA.ogg");
  yolt_sound_play(s);
  int32_t furthest = 0;
  ytest::pump_audio(10, [&] {
    // The record disappears when the sound stops, so the furthest position has to be collected
    // while it still exists.
    if (s->active) furthest = std::max(furthest, s->active->voice.next_frame);
    return yolt_sound_get_state(s) == 3;
  });
  EXPECT_EQ(yolt_sound_get_state(s), 3);
  EXPECT_GT(furthest, 22050);
  EXPECT_EQ(yal_live_buffer_count(), 0);
}

TEST_F(VoiceTest, AVoiceStartAppliesTheStoredPropertiesAndTheListenerItsOwn) {
  // Gets its voice before the reference distance changes, to serve as the comparison at the end of
  // the test.
  YSound* early = sound("ten8k.ogg");
  yolt_sound_play(early);
  frame();
  yolt_listener_set_reference_distance(3.5f);
  yolt_listener_set_gain(0.25f);
  YSound* s = sound("ten8k.ogg");
  yolt_sound_set_gain(s, 0.75f);
  yolt_sound_set_down_pitch(s, 0.5f);
  yolt_sound_set_attenuated(s, 0);
  yolt_sound_set_listener_relative(s, 1);
  yolt_sound_set_position(s, 1, 2, 3);
  yolt_sound_play(s);
  frame();
  ASSERT_NE(s->active->voice.slot, 0);
  const ALuint src = yal_voice_source(s->active->voice.slot);
  struct Param {
    ALenum param;
    float want;
  };
  const Param params[] = {{AL_GAIN, 0.75f},          {AL_PITCH, 0.5f},
                          {AL_ROLLOFF_FACTOR, 0.0f}, {AL_REFERENCE_DISTANCE, 3.5f},
                          {AL_CONE_INNER_ANGLE, 360}, {AL_CONE_OUTER_ANGLE, 360},
                          {AL_CONE_OUTER_GAIN, 1}};
  for (const Param& p : params) {
    // Starts from a value that no row expects, so a query that writes nothing fails the check.
    ALfloat v = -1;
    alGetSourcef(src, p.param, &v);
    EXPECT_FLOAT_EQ(v, p.want) << std::hex << p.param;
  }
  ALint relative = 0;
  alGetSourcei(src, AL_SOURCE_RELATIVE, &relative);
  EXPECT_EQ(relative, AL_TRUE);
  ALfloat pos[3] = {0, 0, 0};
  alGetSource3f(src, AL_POSITION, &pos[0], &pos[1], &pos[2]);
  EXPECT_EQ(pos[2], 3.0f);
  // A voice started before keeps its reference distance.
  ALfloat d = 0;
  alGetSourcef(yal_voice_source(early->active->voice.slot), AL_REFERENCE_DISTANCE, &d);
  EXPECT_EQ(d, 1.0f);
  ALfloat g = 0;
  alGetListenerf(AL_GAIN, &g);
  EXPECT_EQ(g, 0.25f);
  // Setters reach a voice at once.
  yolt_sound_set_gain(s, 0.5f);
  // No frame is processed between the setter and this query, so the setter itself must have
  // updated the source.
  alGetSourcef(src, AL_GAIN, &g);
  EXPECT_EQ(g, 0.5f);
  yolt_listener_set_orientation(1, 0, 0, 0, 0, 0);
  ALfloat o[6] = {};
  alGetListenerfv(AL_ORIENTATION, o);
  EXPECT_EQ(std::vector<float>(o, o + 6), std::vector<float>({0, 0, 1, 0, 1, 0}));
}

TEST_F(VoiceTest, ANaNPositionLogsOneOpenALError) {
  YSound* s = sound("tone440.ogg");
  yolt_sound_play(s);
  frame();
  // The error arises only when the position is handed to an OpenAL source, so the sound must hold
  // a voice first.
  ASSERT_NE(s->active->voice.slot, 0);
  ytest::LogCapture log;
  yolt_sound_set_position(s, kNaN, 0, 0);
  yolt_sound_set_position(s, kNaN, 0, 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message.rfind("(manual onceonly) OpenAL Error at al_audio:", 0), 0u);
  EXPECT_NE(log.lines()[0].message.find(": AL_INVALID_VALUE: Invalid enum parameter value"),
            std::string::npos);
}

TEST_F(VoiceTest, BadFilesAndSeeksEndStoppedWithNothingLeftOpen) {
  ytest::TempDir bad;
  const std::string step = ytest::audio_bytes("step.ogg");
  std::string corrupt = step;
  // Overwrites 200 bytes in the middle and leaves the start of the file intact, so the damage is
  // met during playback rather than on opening.
  for (size_t i = 0; i < 200; ++i) corrupt[corrupt.size() / 2 + i] = static_cast<char>(i * 37);
  std::string rnd(4000, '\0');
  for (size_t i = 0; i < rnd.size(); ++i) rnd[i] = static_cast<char>((i * 131 + 5) & 0xff);
  bad.write("random.ogg", rnd);
  bad.write("empty.ogg", "");
  // Writing a file below it makes dir.ogg a directory, which exists but cannot be read as a sound.
  bad.write("dir.ogg/x", "x");
  bad.write("half.ogg", step.substr(0, step.size() / 2));
  bad.write("corrupt.ogg", corrupt);
  bad.write("six.ogg", ytest::audio_bytes("six.ogg"));
  bad.write("ten.ogg", ytest::audio_bytes("ten8k.ogg"));
  ASSERT_NE(PHYSFS_mount(bad.path().c_str(), "bad", 1), 0);
  for (const char* n : {"bad/random.ogg", "bad/empty.ogg", "bad/dir.ogg", "bad/half.ogg",
                        "bad/corrupt.ogg", "bad/six.ogg", "bad/missing.ogg", "bad/ten.ogg#e-1",
                        ""})
    yolt_sound_play(sound(n));
  // Seeks past the end end the sound, with a voice or without; odd times start over.
  for (double t : {100.0, HUGE_VAL, 1e12}) yolt_sound_time_seek(sound("bad/ten.ogg"), t);
  // Twenty low-priority sounds exceed the 14 voices, so some of them have to end without ever
  // getting one.
  for (int i = 0; i < 20; ++i) {
    YSound* s = sound("bad/ten.ogg");
    yolt_sound_set_priority(s, -1);
    yolt_sound_time_seek(s, 100);
  }
  for (double t : {std::nan(""), -HUGE_VAL, -3.0}) {
    YSound* s = sound("bad/ten.ogg");
    yolt_sound_time_seek(s, t);
    // Seeking a sound that was never played starts it, which is why a record exists here to read.
    EXPECT_EQ(s->active->time, 0) << t;
    yolt_sound_stop(s);
  }
  auto all_stopped = [&] {
    for (YSound* s : sounds_)
      if (yolt_sound_get_state(s) != 3) return false;
    return true;
  };
  ytest::pump_audio(15, all_stopped);
  for (YSound* s : sounds_) EXPECT_EQ(yolt_sound_get_state(s), 3) << s->source->name;
  // The order matters: sounds go first, then the caches they refer to. PhysFS refuses to unmount
  // an archive with files still open, so the unmount below succeeds only if every file was closed.
  for (YSound*& s : sounds_) yolt_sound_free(&s);
  EXPECT_EQ(yal_live_buffer_count(), 0);
  yolt_flush_audio_caches();
  EXPECT_NE(PHYSFS_unmount(bad.path().c_str()), 0);
  expect_list_consistent();
}

TEST_F(VoiceTest, ChurnKeepsTheListAndVoicesConsistent) {
  std::mt19937 rng(1234);
  std::vector<YSound*> pool;
  const char* names[] = {"tone440.ogg", "ten8k.ogg#s2e3", "stereo.ogg", "short.ogg",
                         "chainB.ogg",  "missing.ogg",   "step.ogg#s1"};
  for (int i = 0; i < 200; ++i) pool.push_back(sound(names[i % 7]));
  for (int f = 0; f < 2000; ++f) {
    for (int k = 0; k < 4; ++k) {
      // The reference lets a free clear the pool slot itself; a later visit to that empty slot
      // creates a new sound, with no source name until one is set.
      YSound*& s = pool[rng() % pool.size()];
      if (!s) {
        s = yolt_sound_new();
        sounds_.push_back(s);
        continue;
      }
      switch (rng() % 9) {
        case 0: case 1: case 2: yolt_sound_play(s); break;
        case 3: yolt_sound_pause(s); break;
        case 4: yolt_sound_stop(s); break;
        case 5: yolt_sound_time_seek(s, (rng() % 400) * 0.01); break;
        case 6: yolt_sound_set_source_name(s, names[rng() % 7]); break;
        case 7: yolt_sound_set_position(s, rng() % 50 - 25.0f, 0, rng() % 50 - 25.0f); break;
        default:
          // The pool and sounds_ hold the same pointer. The copy must be cleared before the free,
          // because afterwards s is null and could no longer be matched.
          for (YSound*& mine : sounds_)
            if (mine == s) mine = nullptr;
          yolt_sound_free(&s);
      }
    }
    // Swings priorities between the two ends of int from frame to frame, so sounds keep gaining
    // and losing voices.
    if (YSound* p = pool[rng() % pool.size()]) yolt_sound_set_priority(p, f % 2 ? INT_MAX : INT_MIN);
    if (f % 97 == 0) yolt_flush_audio_caches();
    frame();
    if (f % 100 == 0) expect_list_consistent();
  }
  expect_list_consistent();
}

TEST_F(VoiceTest, FlushesEveryFrameKeepThePlaybackGoing) {
  YSound* s = sound("tone440.ogg");
  yolt_sound_play(s);
  int32_t next = 0;
  bool reloaded = false;
  const double ran = ytest::pump_audio(10, [&] {
    if (!s->active) return true;
    EXPECT_GE(s->active->voice.next_frame, next);
    next = s->active->voice.next_frame;
    // A flush at the end of the previous step drops the loaded data, so finding it loaded here
    // means that the refill brought it back.
    reloaded = reloaded || s->active->source->loaded;  // by the last frame's refill
    yolt_flush_audio_caches();
    return false;
  });
  // The last position seen before the record went away is the full 44100 frames, so the flushes
  // made the stream skip nothing at its end.
  EXPECT_EQ(next, 44100);
  EXPECT_TRUE(reloaded);
  EXPECT_GE(ran, 0.95);  // the whole second played
  EXPECT_EQ(yal_live_buffer_count(), 0);
}

TEST_F(VoiceTest, OddFrameTimesAndSettersNeverRunTimeBackwards) {
  YSound* s = sound("ten8k.ogg");
  yolt_sound_play(s);
  frame(0.5);
  const double t = s->active->time;
  // A negative or NaN step must leave the time exactly as it was, not merely close to it.
  for (double dt : {-1.0, -4.29e6, std::nan(""), -HUGE_VAL}) {
    frame(dt);
    EXPECT_EQ(s->active->time, t) << dt;
  }
  for (float v : {kNaN, kInf, -kInf}) {
    yolt_sound_set_position(s, v, v, v);
    yolt_sound_set_gain(s, v);
    yolt_sound_set_down_pitch(s, v);
    yolt_listener_set_position(v, v, v);
    yolt_listener_set_orientation(v, v, v, v, v, v);
    yolt_listener_set_gain(v);
    yolt_listener_set_reference_distance(v);
    frame();
  }
  // Puts the listener back to finite values, so the ranking below depends on priority alone.
  yolt_listener_set_orientation(0, 0, 0, 0, 0, 0);
  yolt_listener_set_position(0, 0, 0);
  YSound* lo = sound("tone440.ogg");
  YSound* hi = sound("tone440.ogg");
  // The difference between these two does not fit in 32 bits, so ranking by subtraction could give
  // the wrong sign.
  yolt_sound_set_priority(lo, INT32_MIN);
  yolt_sound_set_priority(hi, INT32_MAX);
  yolt_sound_play(lo);
  yolt_sound_play(hi);
  EXPECT_LT(yolt_compare_active(hi->active, lo->active), 0);
  frame(HUGE_VAL);
  frame(1e300);
  expect_list_consistent();
}

TEST_F(VoiceTest, ShutdownWithSoundsPlayingThenFreeingThemLogsAtMostOneError) {
  for (int i = 0; i < 5; ++i) yolt_sound_play(sound("tone440.ogg"));
  frame();
  ytest::LogCapture log;
  // The sounds still have records and voices at this point, so freeing them afterwards must cope
  // with an audio system that is already gone.
  yolt_shutdown_audio();
  for (YSound*& s : sounds_) yolt_sound_free(&s);
  EXPECT_LE(log.count("OpenAL Error"), 1);
  // Processing a frame after shutdown must do no harm either, and TearDown then calls the shutdown
  // a second time.
  frame();
}

}  // namespace
