// The audio system as the host and the script bindings see it: start-up, shutdown, the
// per-frame work, the cache clear, sound objects and the listener.
#pragma once
#include <cstdint>

struct YSound;

// Returns 1 when audio came up; on 0 every operation below does nothing except sound
// creation, freeing and the two source setters.
int yolt_init_audio(int32_t packet_budget);
int yolt_shutdown_audio();
void yolt_flush_audio_caches();
// Ranks the playing sounds, hands out the voices and advances time by dt seconds.
void yolt_process_audio(double dt);
int yolt_audio_enabled();
// 1 while yolt_process_audio ranks and serves the active list: sounds must not be started,
// stopped, sought or freed then (a log listener may run inside it).
int yolt_audio_busy();
// 1 once the sound caches exist (sound objects may be made and named), also with audio off.
int yolt_audio_caches_made();

YSound* yolt_sound_new();
// Stops the sound, frees it and nulls the caller's pointer.
void yolt_sound_free(YSound** sound);
// A definition name: a path, optionally followed by "#s<start>e<end>" in seconds.
void yolt_sound_set_source_name(YSound* sound, const char* name);
void yolt_sound_set_source_sound(YSound* sound, YSound* other);
void yolt_sound_play(YSound* sound);
void yolt_sound_pause(YSound* sound);
void yolt_sound_stop(YSound* sound);
void yolt_sound_time_seek(YSound* sound, double seconds);
void yolt_sound_set_priority(YSound* sound, int32_t priority);
void yolt_sound_set_gain(YSound* sound, float gain);
void yolt_sound_set_down_pitch(YSound* sound, float pitch);
void yolt_sound_set_attenuated(YSound* sound, int on);
void yolt_sound_set_listener_relative(YSound* sound, int on);
void yolt_sound_set_position(YSound* sound, float x, float y, float z);
// 0 audio disabled, 1 playing, 2 paused, 3 stopped.
int yolt_sound_get_state(const YSound* sound);

void yolt_listener_set_position(float x, float y, float z);
void yolt_listener_set_orientation(float ax, float ay, float az, float ux, float uy, float uz);
void yolt_listener_set_gain(float gain);
void yolt_listener_set_reference_distance(float distance);
