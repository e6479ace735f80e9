// Sound objects, the listener and the active list, ranked every frame for the voices.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yal.h"
#include "yhandles.h"
#include "ylog.h"

namespace {

bool g_enabled = false;
bool g_busy = false;  // from the ranking to the end of the voice work
// The list may hold nulls, counted in g_holes. Deactivating leaves a hole instead of moving
// entries, since it can happen while the driver walks this same list.
YActiveSound** g_list = nullptr;
int32_t g_count = 0;
int32_t g_capacity = 0;
int32_t g_holes = 0;
float g_listener[3] = {0, 0, 0};

constexpr float kSilentKey = 99999992.0f;
constexpr double kMaxSeekSeconds = 1e9;

float clamp_gain(float g) {
  if (!(g > 0)) return 0;  // NaN too
  return g > 1 ? 1 : g;
}

// The range is 0.01 to 1, so pitch only goes down; NaN fails the first test and gives 0.01.
float clamp_pitch(float p) {
  if (!(p >= 0.01f)) return 0.01f;
  return p > 1 ? 1 : p;
}

bool list_append(YActiveSound* r) {
  if (g_count == g_capacity) {
    // The result goes to a separate pointer because a failed realloc leaves the old block valid,
    // and g_list must keep it.
    void* grown = realloc(g_list, sizeof(YActiveSound*) * static_cast<size_t>(g_capacity + 4));
    if (!grown) return false;
    g_list = static_cast<YActiveSound**>(grown);
    g_capacity += 4;
  }
  g_list[g_count++] = r;
  return true;
}

// Numbers as unsigned words in the same order, every NaN after every number and equal to
// each other.
uint64_t ordered_bits(double v) {
  if (std::isnan(v)) return UINT64_MAX;
  v += 0.0;  // -0 == +0
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
}

uint32_t ordered_bits(float v) {
  if (std::isnan(v)) return UINT32_MAX;
  v += 0.0f;
  uint32_t b;
  memcpy(&b, &v, sizeof b);
  // Negative values are inverted and the others get the top bit. So 1.0f, 0x3F800000, becomes
  // 0xBF800000, and -1.0f becomes 0x407FFFFF, which sorts below it.
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

// The ranking's leading rules packed in one word, smaller first: null, paused, silent (3 bits),
// priority (32 bits, the highest first), then the key's top 29 bits. Equal words go on to the
// whole key, the time and streaming-started.
uint64_t rank_word(const YActiveSound* r, uint32_t key) {
  if (!r) return UINT64_MAX;
  const YSound* s = r->owner;
  // Widening to 64 bits lets the whole int32_t range fit: INT32_MAX gives 0, priority 0 gives
  // 2147483647 and INT32_MIN gives 4294967295. A record never sets bit 63, so it stays below the
  // word of a null.
  const uint64_t prio = static_cast<uint64_t>(static_cast<int64_t>(INT32_MAX) - s->priority);
  return static_cast<uint64_t>(r->paused ? 1 : 0) << 62 |
         static_cast<uint64_t>(s->gain > 0 ? 0 : 1) << 61 | prio << 29 | key >> 3;
}

int rank_compare(uint64_t wa, uint32_t ka, const YActiveSound* a, uint64_t wb, uint32_t kb,
                 const YActiveSound* b) {
  if (wa != wb) return wa < wb ? -1 : 1;
  if (!a || !b) return 0;  // equal words: both null
  // The word dropped the key's lowest 3 bits, so keys that are nearly equal are told apart here.
  if (ka != kb) return ka < kb ? -1 : 1;
  const uint64_t ta = ordered_bits(a->time), tb = ordered_bits(b->time);
  if (ta != tb) return ta < tb ? -1 : 1;
  if (a->streaming_started != b->streaming_started) return a->streaming_started ? -1 : 1;
  return 0;
}

struct Rank {
  uint64_t word;
  YActiveSound* record;
};

bool rank_less(const Rank& a, const Rank& b) {
  if (a.word != b.word) return a.word < b.word;
  return a.record &&
         rank_compare(a.word, a.record->rank_key, a.record, b.word, b.record->rank_key, b.record) < 0;
}

// The list comes in last frame's order, which usually needs few moves: an insertion sort
// while the moves stay within a small multiple of the count, else a full sort.
void sort_ranks(std::vector<Rank>& v) {
  const size_t n = v.size();
  // For 20 records this allows 8 * 20 + 64 = 224 moves.
  size_t budget = 8 * n + 64;
  for (size_t i = 1; i < n; ++i) {
    const Rank x = v[i];
    size_t j = i;
    while (j > 0 && rank_less(x, v[j - 1])) {
      v[j] = v[j - 1];
      --j;
      if (--budget == 0) {
        // Fills the gap first; otherwise x would be lost and its neighbour would enter the full
        // sort twice.
        v[j] = x;
        std::sort(v.begin(), v.end(), rank_less);
        return;
      }
    }
    v[j] = x;
  }
}

void resume_if_paused(YActiveSound* r) {
  if (r->paused) yal_voice_resume(r);
}

}  // namespace

int yolt_init_audio(int32_t packet_budget) {
  YLOG("audio", YLOG_ALWAYS, "audio", "About to initialize audio driver...");
  const int ok = yal_init(packet_budget);
  YLOG("audio", YLOG_ALWAYS, "audio", "Audio driver initialization returned (%s)",
       ok ? "okay" : "FAIL");
  g_enabled = ok != 0;
  return ok;
}

int yolt_shutdown_audio() {
  if (g_enabled) yal_shutdown();
  return 1;
}

void yolt_flush_audio_caches() {
  if (g_enabled) yal_flush_caches();
}

int yolt_audio_enabled() { return g_enabled ? 1 : 0; }

int yolt_audio_busy() { return g_busy ? 1 : 0; }

int yolt_audio_caches_made() { return yal_caches_made() ? 1 : 0; }

// Lower is better. The key is squared distance over gain: 10 units away at gain 0.5 gives (100 +
// 0.01) / 0.5 = 200.02. Without attenuation a sound ranks as if it were at the listener, and a
// relative position is already an offset from the listener.
float yolt_active_key(const YActiveSound* r) {
  const YSound* s = r->owner;
  if (!(s->gain > 0)) return kSilentKey;
  if (!s->attenuated) return 0.01f / s->gain;
  float d2;
  if (s->relative) {
    d2 = s->pos[0] * s->pos[0] + s->pos[1] * s->pos[1] + s->pos[2] * s->pos[2];
  } else {
    const float dx = s->pos[0] - g_listener[0], dy = s->pos[1] - g_listener[1],
                dz = s->pos[2] - g_listener[2];
    d2 = dx * dx + dy * dy + dz * dz;
  }
  return (d2 + 0.01f) / s->gain;
}

int yolt_compare_active(const YActiveSound* a, const YActiveSound* b) {
  const uint32_t ka = a ? ordered_bits(yolt_active_key(a)) : 0;
  const uint32_t kb = b ? ordered_bits(yolt_active_key(b)) : 0;
  return rank_compare(rank_word(a, ka), ka, a, rank_word(b, kb), kb, b);
}

// Keys are stored in rank_key before the sort, since rank_less reads them on ties. Nulls sort
// last, which lets the driver stop at the first one. The list is written back before the driver
// gets it, and g_count does not shrink when a sound ends on the way.
void yolt_process_audio(double dt) {
  if (!g_enabled) return;
  static bool first = true;
  if (first) YLOG("audio", YLOG_ALWAYS, "audio", "About to do first yolt_process_audio() work...");
  if (!std::isfinite(dt) || dt < 0) dt = 0;  // a tick wrap must not run time backwards
  // Each record's key once per frame; the sort compares packed words and reaches the records
  // only on ties.
  static std::vector<Rank> ranks;
  ranks.clear();
  g_busy = true;
  for (int32_t i = 0; i < g_count; ++i) {
    YActiveSound* r = g_list[i];
    if (r) r->rank_key = ordered_bits(yolt_active_key(r));
    ranks.push_back({rank_word(r, r ? r->rank_key : 0), r});
  }
  sort_ranks(ranks);
  for (int32_t i = 0; i < g_count; ++i) g_list[i] = ranks[static_cast<size_t>(i)].record;
  yal_process_activelist(dt, g_list, g_count);
  g_busy = false;
  if (first) {
    first = false;
    YLOG("audio", YLOG_ALWAYS, "audio", "Did first yolt_process_audio() work.");
  }
}

// Returns the existing record if there is one, so playing a sound that already plays does not
// restart it. The record takes its own reference to the source, so a source set on the sound later
// is used only from the next activation. No voice is given here; that waits for
// yolt_process_audio.
YActiveSound* yolt_sound_activate(YSound* s) {
  if (!g_enabled) return nullptr;
  if (s->active) return s->active;
  YActiveSound* r = static_cast<YActiveSound*>(calloc(1, sizeof(YActiveSound)));
  if (!r) return nullptr;
  r->owner = s;
  yal_voice_init(&r->voice);
  bool placed = false;
  // Sorting moves holes to the end, so the search runs backwards.
  for (int32_t i = g_count - 1; g_holes > 0 && i >= 0; --i) {
    if (!g_list[i]) {
      g_list[i] = r;
      --g_holes;
      placed = true;
      break;
    }
  }
  if (!placed && !list_append(r)) {
    free(r);
    return nullptr;
  }
  r->source = yal_sound_ref_source(s);
  s->active = r;
  return r;
}

// The driver calls this too, for a sound that has ended. The voice must stop before the record is
// freed, because its slot still points at it. The result is 0 when the sound was not active and 1
// otherwise, also with audio disabled.
int yolt_sound_deactivate(YSound* s) {
  if (!g_enabled) return 1;
  YActiveSound* r = s->active;
  if (!r) return 0;
  yal_voice_stop(r);
  yal_source_release(r->source);
  for (int32_t i = 0; i < g_count; ++i) {
    if (g_list[i] == r) {
      g_list[i] = nullptr;
      ++g_holes;
      break;
    }
  }
  free(r);
  s->active = nullptr;
  return 1;
}

YSound* yolt_sound_new() {
  YSound* s = static_cast<YSound*>(calloc(1, sizeof(YSound)));
  if (!s) return nullptr;
  s->gain = 1;
  s->pitch = 1;
  s->cone_inner = s->cone_outer = 6.2831855f;
  s->cone_outer_gain = 1;
  s->attenuated = 1;
  yal_sound_init_source(s);
  yhandle_register(s, YHANDLE_SOUND);
  return s;
}

void yolt_sound_free(YSound** sound) {
  YSound* s = *sound;
  if (!s) return;
  // The record points back at s through owner, so it has to go first.
  if (g_enabled) yolt_sound_deactivate(s);
  yal_sound_release_source(s);
  yhandle_unregister(s);
  free(s);
  *sound = nullptr;
}

void yolt_sound_set_source_name(YSound* s, const char* name) {
  yal_sound_set_source_name(&s->source, name);
}

void yolt_sound_set_source_sound(YSound* s, YSound* other) {
  // The new reference is taken before the old one is dropped, so s and other may be the same
  // sound.
  YHashCacheEntry* e = yal_sound_ref_source(other);
  yal_sound_release_source(s);
  s->source = e;
}

void yolt_sound_play(YSound* s) {
  if (!g_enabled) return;
  if (YActiveSound* r = yolt_sound_activate(s)) resume_if_paused(r);
}

void yolt_sound_pause(YSound* s) {
  if (!g_enabled || !s->active) return;
  yal_voice_pause(s->active);
}

void yolt_sound_stop(YSound* s) {
  if (g_enabled) yolt_sound_deactivate(s);
}

// Replaces the active record with a new one and sets its clock, to which voice_start later adds
// the definition's start. The sound plays afterwards even if it was paused or stopped.
void yolt_sound_time_seek(YSound* s, double seconds) {
  if (!g_enabled) return;
  // NaN and negative times start over; huge ones lie past the end of any file.
  if (!(seconds >= 0)) seconds = 0;
  if (seconds > kMaxSeekSeconds) seconds = kMaxSeekSeconds;
  yolt_sound_deactivate(s);
  YActiveSound* r = yolt_sound_activate(s);
  if (!r) return;
  resume_if_paused(r);
  r->time = seconds;
}

void yolt_sound_set_priority(YSound* s, int32_t priority) {
  if (g_enabled) s->priority = priority;
}

// The sound's own copy feeds the ranking and apply_properties, which covers a record that has no
// voice yet; the call to the driver updates one that has.
void yolt_sound_set_gain(YSound* s, float gain) {
  if (!g_enabled) return;
  s->gain = clamp_gain(gain);
  if (s->active) yal_voice_set_gain(s->active, s->gain);
}

void yolt_sound_set_down_pitch(YSound* s, float pitch) {
  if (!g_enabled) return;
  s->pitch = clamp_pitch(pitch);
  if (s->active) yal_voice_set_pitch(s->active, s->pitch);
}

void yolt_sound_set_attenuated(YSound* s, int on) {
  if (!g_enabled) return;
  s->attenuated = on ? 1 : 0;
  if (s->active) yal_voice_set_attenuated(s->active, s->attenuated);
}

void yolt_sound_set_listener_relative(YSound* s, int on) {
  if (!g_enabled) return;
  s->relative = on ? 1 : 0;
  if (s->active) yal_voice_set_relative(s->active, s->relative);
}

void yolt_sound_set_position(YSound* s, float x, float y, float z) {
  if (!g_enabled) return;
  s->pos[0] = x, s->pos[1] = y, s->pos[2] = z;
  if (s->active) yal_voice_set_position(s->active, x, y, z);
}

// 0 is disabled, 1 playing, 2 paused and 3 not active; 1 also covers a record still waiting for a
// voice.
int yolt_sound_get_state(const YSound* s) {
  if (!g_enabled) return 0;
  if (!s->active) return 3;
  return s->active->paused ? 2 : 1;
}

void yolt_listener_set_position(float x, float y, float z) {
  if (!g_enabled) return;
  // yolt_active_key measures from this copy, so it must change together with the driver's
  // listener.
  g_listener[0] = x, g_listener[1] = y, g_listener[2] = z;
  yal_listener_set_position(x, y, z);
}

void yolt_listener_set_orientation(float ax, float ay, float az, float ux, float uy, float uz) {
  if (g_enabled) yal_listener_set_orientation(ax, ay, az, ux, uy, uz);
}

void yolt_listener_set_gain(float gain) {
  if (g_enabled) yal_listener_set_gain(gain);
}

void yolt_listener_set_reference_distance(float distance) {
  if (g_enabled) yal_set_reference_distance(distance);
}

// list_append may move the array when it grows, so the pointer must not be kept across an
// activation.
YActiveSound* const* yolt_active_list(int32_t* count, int32_t* holes, int32_t* capacity) {
  *count = g_count;
  *holes = g_holes;
  *capacity = g_capacity;
  return g_list;
}

void yolt_listener_get_position(float out[3]) {
  out[0] = g_listener[0], out[1] = g_listener[1], out[2] = g_listener[2];
}
