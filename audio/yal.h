// Inside the audio system: sound objects, active records, voices on OpenAL, definitions and
// decoded packets in three named caches.
#pragma once
#include <cstdint>
#include <string>

#include "yaudio.h"
#include "yhashcache.h"
#include "ystrmap.h"

struct YActiveSound;

struct YSound {
  YHashCacheEntry* source;  // counted reference into the definition cache
  int32_t priority;
  int32_t loop;
  float gain;   // 0..1
  float pitch;  // 0.01..1
  float pos[3];
  int32_t relative;
  int32_t directional;
  float dir[3];
  float cone_inner, cone_outer, cone_outer_gain;
  int32_t attenuated;
  float vel[3];
  YActiveSound* active;
};

struct YVoiceState {
  int32_t slot;  // 0: no voice
  int32_t next_frame;
  int32_t end_of_stream;
  int32_t free_buffers;  // 9: nothing queued
  int32_t channels;      // format of the queued buffers (0: none queued)
  int32_t rate;
};

struct YActiveSound {
  YHashCacheEntry* source;  // the definition the sound had when it started
  double time;
  int32_t streaming_started;
  int32_t paused;
  YSound* owner;
  YVoiceState voice;
  uint32_t rank_key;  // this frame's ranking key, as ordered bits
};

constexpr int32_t YAL_BUFFERS = 9;
constexpr int32_t YAL_PACKET_FRAMES = 2048;
constexpr int32_t YAL_MAX_PATH = 100;
constexpr double YAL_NO_LENGTH_END = 12345678.0;

// ---- definitions, packets, decoding (al_sounddef.cpp) ----

struct YOggFile;  // an open decoder, or a dead one that answers nothing

struct YSoundDef {
  YHashCacheEntry* file;  // open-file cache entry of the path
  YStrMap packets;        // packet name -> counted packet-cache entry
  int32_t no_length;
  double start, end;
  int64_t end_frame;  // -1: the end is the end of the file
  std::string path;
};

struct YSoundPacket {
  int32_t first;
  int16_t* samples;
  int32_t frames;
  int32_t rate;
  int32_t channels;
};

enum { YAL_CACHE_FILES = 0, YAL_CACHE_PACKETS = 1, YAL_CACHE_DEFS = 2 };

// Makes (or remakes) the three caches; the packet budget is remembered for flushes.
void yal_caches_create(int32_t packet_budget);
// Destroys definitions, packets, then open files.
void yal_caches_destroy();
void yal_caches_flush();
// True between yal_caches_create and yal_caches_destroy.
bool yal_caches_made();
YHashCache* yal_cache(int which);

// The path of a definition or packet name: the text before the first "#" within 101
// characters, at most 100 characters; *options gets the text after that "#" or null.
std::string yal_split_name(const char* name, const char** options);
std::string yal_packet_name_frame(const std::string& path, int32_t frame);
std::string yal_packet_name_time(const std::string& path, double t);

void yal_sound_init_source(YSound* s);
void yal_sound_release_source(YSound* s);
YHashCacheEntry* yal_sound_ref_source(YSound* s);
void yal_sound_set_source_name(YHashCacheEntry** slot, const char* name);
void yal_source_release(YHashCacheEntry* e);

void* yal_cache_fetch(YHashCache* cache, YHashCacheEntry* entry, int* mask);
YSoundDef* yal_sounddef_fetch(YHashCacheEntry* entry);
// 1 with (start, end) when the record's definition has a length, else 0.
int yal_sounddef_get_range(YActiveSound* r, double* start, double* end);
const YSoundPacket* yal_packet_get(YActiveSound* r, const std::string& name);
int32_t yal_packet_size(void* packet);

void* yal_oggfile_open(const char* path);
void yal_oggfile_free(void* file);
void* yal_sounddef_load(const char* name);
void yal_sounddef_free(void* def);
void* yal_packet_load(const char* name);
void yal_packet_free(void* packet);

// Counters for tests and benchmarks.
int32_t yal_decoder_close_count();
int32_t yal_packet_load_count();

// ---- voices on OpenAL (al_audio.cpp) ----

int yal_init(int32_t packet_budget);
int yal_shutdown();
void yal_flush_caches();
void yal_process_activelist(double dt, YActiveSound** list, int32_t count);
void yal_voice_init(YVoiceState* v);
void yal_voice_stop(YActiveSound* r);
void yal_voice_pause(YActiveSound* r);
void yal_voice_resume(YActiveSound* r);
void yal_voice_set_gain(YActiveSound* r, float g);
void yal_voice_set_pitch(YActiveSound* r, float p);
void yal_voice_set_reference_distance(YActiveSound* r, float d);
void yal_voice_set_attenuated(YActiveSound* r, int on);
void yal_voice_set_relative(YActiveSound* r, int on);
void yal_voice_set_position(YActiveSound* r, float x, float y, float z);
void yal_voice_set_direction(YActiveSound* r, float x, float y, float z);
void yal_voice_set_velocity(YActiveSound* r, float x, float y, float z);
void yal_voice_set_cone(YActiveSound* r, float inner, float outer, float outer_gain);
void yal_listener_set_position(float x, float y, float z);
void yal_listener_set_orientation(float ax, float ay, float az, float ux, float uy, float uz);
void yal_listener_set_gain(float g);
void yal_set_reference_distance(float d);

int yal_check_al_error(const char* file, int line);
int yal_check_alc_error(const char* file, int line);
const char* yal_al_error_text(int error);
const char* yal_alc_error_text(int error);
// 0 for the answers that disable audio (640, or no answer at all).
int yal_version_usable(int major);
// Replaces both vectors by at (0, 0, 1), up (0, 1, 0) when either is exactly zero.
void yal_orientation_fallback(float at[3], float up[3]);
// A stream at its end stops when every buffer has played (one may remain unless pitch is 1).
int yal_stream_drained(int32_t free_buffers, float pitch);

int32_t yal_voice_count();
YActiveSound* yal_voice_owner(int32_t slot);
uint32_t yal_voice_source(int32_t slot);
int32_t yal_live_buffer_count();

// ---- sound objects and the active list (audio.cpp) ----

YActiveSound* yolt_sound_activate(YSound* s);
int yolt_sound_deactivate(YSound* s);
float yolt_active_key(const YActiveSound* r);
int yolt_compare_active(const YActiveSound* a, const YActiveSound* b);
// The active list, for inspection.
YActiveSound* const* yolt_active_list(int32_t* count, int32_t* holes, int32_t* capacity);
void yolt_listener_get_position(float out[3]);
