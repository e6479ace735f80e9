// The OpenAL driver: device start-up, voices handed to the best-ranked active records each
// frame, and streaming of decoded packets through a short buffer queue per voice.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alut.h>

#include <cmath>
#include <cstring>

#include "yal.h"
#include "ycore.h"
#include "ylog.h"

// Each use reads and clears the pending error, so a check belongs right after the call it covers;
// otherwise a later check reports the wrong line. Both macros yield 1 when there was no error.
#define AL_CHECK() yal_check_al_error("al_audio", __LINE__)
#define ALC_CHECK() yal_check_alc_error("al_audio", __LINE__)

namespace {

constexpr int32_t kVoicesWanted = 14;

struct VoiceSlot {
  ALuint source;
  YActiveSound* owner;
};

ALCcontext* g_context = nullptr;
ALCdevice* g_device = nullptr;
float g_reference_distance = 1.0f;
// Slots are numbered from 1, hence the extra element. Slot 0 stands for no voice, which lets the
// driver test voice.slot as a flag.
VoiceSlot g_slots[kVoicesWanted + 1];
int32_t g_voice_count = 0;
int32_t g_live_buffers = 0;
bool g_al_error_logged = false;
bool g_alc_error_logged = false;

void log_string(const char* label, const char* text) {
  YLOG("audio", YLOG_ALWAYS, "al_audio", "%s: %s", label, ycore_text_or_null(text));
}

// Takes sources one at a time, so fewer than wanted still give a working set: if the sixth
// alGenSources fails, slots 1 to 5 are filled and g_voice_count is 5. The error test at the top
// also clears a leftover error, which would otherwise make the first source look failed.
void init_voiceslots(int32_t wanted) {
  if (alGetError() != AL_NO_ERROR)
    YLOG("audio", YLOG_ALWAYS, "al_audio", "entered init_voiceslots with AL error outstanding. :(");
  g_slots[0] = {0, nullptr};
  g_voice_count = 0;
  while (g_voice_count < wanted) {
    ALuint s = 0;
    alGenSources(1, &s);
    if (!AL_CHECK()) break;
    g_slots[++g_voice_count] = {s, nullptr};
  }
  YLOG("audio", YLOG_ALWAYS, "al_audio", "Allocated %d OpenAL voices.", g_voice_count);
}

ALuint source_of(const YActiveSound* r) { return g_slots[r->voice.slot].source; }

std::string path_of(const YActiveSound* r) {
  const char* options = nullptr;
  return yal_split_name(r->source ? r->source->name : "", &options);
}

int64_t end_frame_of(YActiveSound* r) {
  const YSoundDef* d = yal_sounddef_fetch(r->source);
  return d ? d->end_frame : -1;
}

// Frames of the packet that lie before the definition's end frame (0: none).
int32_t frames_before_end(const YSoundPacket* p, int64_t end_frame) {
  // With first 900, frames 200 and end_frame 1000 the result is 100; with first 1000 it is 0,
  // which callers take as the end of the stream.
  if (end_frame < 0) return p->frames;
  if (p->first >= end_frame) return 0;
  const int64_t left = end_frame - p->first;
  return left < p->frames ? static_cast<int32_t>(left) : p->frames;
}

// Takes back the buffers the source has finished and deletes them, raising free_buffers by one for
// each. When no buffer is left in the queue, the recorded format is cleared too, which lets
// queue_next accept a packet with another channel count or rate.
void unqueue(YActiveSound* r) {
  const ALuint src = source_of(r);
  ALint queued = 0, processed = 0;
  alGetSourcei(src, AL_BUFFERS_QUEUED, &queued);
  AL_CHECK();
  alGetSourcei(src, AL_BUFFERS_PROCESSED, &processed);
  AL_CHECK();
  if (processed > queued)
    YLOG_ONCE("audio", YLOG_ALWAYS, "al_audio",
              "(manual onceonly) Ugh, buggy OpenAL says %d/%d buffers complete! :(", processed,
              queued);
  if (processed > YAL_BUFFERS)
    YLOG_ONCE("audio", YLOG_ALWAYS, "al_audio",
              "(manual onceonly) %d/%d packets finished!  Buggy OpenAL.", processed, YAL_BUFFERS);
  for (ALint i = 0; i < processed; ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(src, 1, &b);
    // A buffer that could not be unqueued still belongs to the source, so the counts stay as they
    // are.
    if (!AL_CHECK()) continue;
    alDeleteBuffers(1, &b);
    AL_CHECK();
    --g_live_buffers;
    ++r->voice.free_buffers;
  }
  if (r->voice.free_buffers >= YAL_BUFFERS) {
    // A stopped source would count every newly queued buffer as played at once; the rewind
    // takes it back to its initial state.
    alSourceStop(src);
    AL_CHECK();
    alSourceRewind(src);
    AL_CHECK();
    r->voice.channels = 0;
    r->voice.rate = 0;
  }
}

// Queues the first `frames` frames of the packet; 1 when OpenAL took them.
int queue_packet(YActiveSound* r, const YSoundPacket* p, int32_t frames) {
  const ALuint src = source_of(r);
  ALuint b = 0;
  alGenBuffers(1, &b);
  if (!AL_CHECK()) return 0;
  ++g_live_buffers;
  const ALenum format = p->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  const int bytes = p->channels * frames * 2;
  alBufferData(b, format, p->samples, static_cast<ALsizei>(bytes), static_cast<ALsizei>(p->rate));
  bool ok = AL_CHECK();
  if (ok) {
    alSourceQueueBuffers(src, 1, &b);
    ok = AL_CHECK();
  }
  if (!ok) {
    alDeleteBuffers(1, &b);
    AL_CHECK();
    --g_live_buffers;
    // With nothing else queued there is no buffer to wait for. Marking the end lets a later refill
    // find the stream drained and drop the record instead of retrying without end.
    if (r->voice.free_buffers >= YAL_BUFFERS) r->voice.end_of_stream = 1;
    return 0;
  }
  --r->voice.free_buffers;
  r->voice.channels = p->channels;
  r->voice.rate = p->rate;
  ALint queued = 0, processed = 0;
  alGetSourcei(src, AL_BUFFERS_QUEUED, &queued);
  AL_CHECK();
  alGetSourcei(src, AL_BUFFERS_PROCESSED, &processed);
  AL_CHECK();
  // Finished buffers must go before the state check: alSourcePlay on a stopped source begins at
  // the head of its queue and would play them again.
  unqueue(r);
  if (r->voice.free_buffers < YAL_BUFFERS) {
    // A paused record may still be filled; yal_voice_resume starts the source later.
    if (!r->paused) {
      ALint state = 0;
      alGetSourcei(src, AL_SOURCE_STATE, &state);
      AL_CHECK();
      if (state != AL_PLAYING) {
        alSourcePlay(src);
        AL_CHECK();
      }
    }
  } else {
    static bool logged = false;
    if (!logged) {
      logged = true;
      YLOG("audio", YLOG_ALWAYS, "al_audio",
           "(manual onceonly) probably-buggy openal: Hmm, queued buffer (%ds %dc %p) finished "
           "almost immediately (%d/%d now free).",
           frames, p->channels, static_cast<const void*>(p->samples), r->voice.free_buffers,
           YAL_BUFFERS);
      YLOG("audio", YLOG_ALWAYS, "al_audio", "just-post-q:{%dq %dp}", queued, processed);
    }
  }
  return 1;
}

// 1 when a packet was queued, 0 when none was, -1 when the record was stopped and freed.
int queue_next(YActiveSound* r) {
  if (r->voice.end_of_stream) {
    unqueue(r);
    if (yal_stream_drained(r->voice.free_buffers, r->owner->pitch)) {
      // This frees r, so neither this method nor its callers may touch the record after the -1.
      yolt_sound_deactivate(r->owner);
      return -1;
    }
    return 0;
  }
  if (!r->streaming_started) return 0;
  unqueue(r);
  if (r->voice.free_buffers < 1) return 0;
  // The definition first: a packet pointer lasts only until the next load.
  const int64_t end_frame = end_frame_of(r);
  const YSoundPacket* p = yal_packet_get(r, yal_packet_name_frame(path_of(r), r->voice.next_frame));
  const int32_t frames = p ? frames_before_end(p, end_frame) : 0;
  if (frames <= 0) {
    r->voice.end_of_stream = 1;
    return 0;
  }
  // A change of format waits until the buffers of the old one have played.
  if (r->voice.channels && (r->voice.channels != p->channels || r->voice.rate != p->rate))
    return 0;
  const int32_t first = p->first;
  if (!queue_packet(r, p, frames)) return 0;
  r->streaming_started = 1;
  r->voice.next_frame = first + frames;
  return 1;
}

// Up to 9 rounds of unqueue and queue; -1 when the record went away.
int refill(YActiveSound* r) {
  for (int i = 0; i < YAL_BUFFERS && r->streaming_started; ++i) {
    unqueue(r);
    if (r->voice.free_buffers < 1) break;
    const int q = queue_next(r);
    if (q < 0) return -1;
    if (q == 0) break;
  }
  return 0;
}

// Copies the sound's whole state to the source. A slot passes from one record to another and the
// voice setters skip records without a voice, so without this step the source would keep values
// from its last owner.
void apply_properties(YActiveSound* r) {
  const YSound* s = r->owner;
  const ALuint src = source_of(r);
  alSourcef(src, AL_ROLLOFF_FACTOR, s->attenuated ? 1.0f : 0.0f);
  AL_CHECK();
  alSourcei(src, AL_SOURCE_RELATIVE, s->relative ? AL_TRUE : AL_FALSE);
  AL_CHECK();
  alSource3f(src, AL_POSITION, s->pos[0], s->pos[1], s->pos[2]);
  AL_CHECK();
  alSource3f(src, AL_DIRECTION, s->dir[0], s->dir[1], s->dir[2]);
  AL_CHECK();
  yal_voice_set_cone(r, s->cone_inner, s->cone_outer, s->cone_outer_gain);
  alSource3f(src, AL_VELOCITY, s->vel[0], s->vel[1], s->vel[2]);
  AL_CHECK();
  alSourcef(src, AL_GAIN, s->gain);
  AL_CHECK();
  alSourcef(src, AL_PITCH, s->pitch);
  AL_CHECK();
  alSourcef(src, AL_REFERENCE_DISTANCE, g_reference_distance);
  AL_CHECK();
}

// 0 when started (or failed without freeing), -1 when the record was stopped and freed.
int voice_start(YActiveSound* r) {
  r->streaming_started = 1;
  double start = 0, end = 0;
  const double t = yal_sounddef_get_range(r, &start, &end) ? start + r->time : r->time;
  const std::string path = path_of(r);
  const std::string name = t > 0 ? yal_packet_name_time(path, t) : yal_packet_name_frame(path, 0);
  const int64_t end_frame = end_frame_of(r);
  const YSoundPacket* p = yal_packet_get(r, name);
  const int32_t frames = p ? frames_before_end(p, end_frame) : 0;
  if (frames <= 0) {
    YLOG("audio", YLOG_VERBOSE, "al_audio", "Initial ADn GET FAILED / STOPPING...");
    r->voice.end_of_stream = 1;
    yolt_sound_deactivate(r->owner);
    return -1;
  }
  r->voice.end_of_stream = 0;
  // Counts from the frame the decoder really landed on, not from the time asked for, so the next
  // packet follows without a gap.
  r->voice.next_frame = p->first + frames;
  // Must come before the first packet, since queue_packet may start the source at once.
  apply_properties(r);
  queue_packet(r, p, frames);
  return refill(r);
}

int voice_service(YActiveSound* r) {
  if (r->streaming_started) return refill(r);
  if (!r->paused) return voice_start(r);
  return 0;
}

// Voice setters do nothing without a voice.
void voice_float(YActiveSound* r, ALenum param, float v) {
  if (!r->voice.slot) return;
  alSourcef(source_of(r), param, v);
  AL_CHECK();
}

void voice_vector(YActiveSound* r, ALenum param, float x, float y, float z) {
  if (!r->voice.slot) return;
  alSource3f(source_of(r), param, x, y, z);
  AL_CHECK();
}

// A start-up step failed after the device opened (step 0: no line of its own): close it, so
// that disabled audio holds no device and no mixing thread.
int init_failed(int step) {
  if (step) YLOG("audio", YLOG_ALWAYS, "al_audio", "Error returned from OpenAL Init%d. :(", step);
  alutExit();
  g_context = nullptr;
  g_device = nullptr;
  return 0;
}

int32_t free_voice() {
  for (int32_t i = 1; i <= g_voice_count; ++i)
    if (!g_slots[i].owner) return i;
  return 0;
}

}  // namespace

const char* yal_al_error_text(int error) {
  switch (error) {
    case AL_INVALID_NAME: return "AL_INVALID_NAME: Invalid Name parameter";
    case AL_INVALID_ENUM: return "AL_ILLEGAL_ENUM: Invalid parameter";
    case AL_INVALID_VALUE: return "AL_INVALID_VALUE: Invalid enum parameter value";
    case AL_INVALID_OPERATION: return "AL_ILLEGAL_COMMAND: Illegal call";
    case AL_OUT_OF_MEMORY: return "AL_OUT_OF_MEMORY: Unable to allocate memory";
    default: return "(Unknown AL error)";
  }
}

const char* yal_alc_error_text(int error) {
  switch (error) {
    case ALC_INVALID_DEVICE: return "ALC_INVALID_DEVICE: Invalid context";
    case ALC_INVALID_CONTEXT: return "ALC_INVALID_CONTEXT: Invalid context";
    case ALC_INVALID_ENUM: return "ALC_INVALID_ENUM: Invalid Name parameter";
    case ALC_INVALID_VALUE: return "ALC_INVALID_VALUE: Invalid enum parameter value";
    default: return "(Unknown ALC error)";
  }
}

// Only the first AL error of the run is logged, while the return value reports each one, so a
// later failure shows in the control flow alone.
int yal_check_al_error(const char* file, int line) {
  const ALenum e = alGetError();
  if (e == AL_NO_ERROR) return 1;
  if (!g_al_error_logged) {
    g_al_error_logged = true;
    YLOG("audio", YLOG_ALWAYS, "al_audio", "(manual onceonly) OpenAL Error at %s:%d: %s", file,
         line, yal_al_error_text(e));
  }
  return 0;
}

int yal_check_alc_error(const char* file, int line) {
  const ALCenum e = alcGetError(g_device);
  if (e == ALC_NO_ERROR) return 1;
  if (!g_alc_error_logged) {
    g_alc_error_logged = true;
    YLOG("audio", YLOG_ALWAYS, "al_audio", "(manual onceonly) OpenAL Error at %s:%d: %s", file,
         line, yal_alc_error_text(e));
  }
  return 0;
}

// 12345678 is the value yal_init puts in major before the query, so it turns up here when the
// query wrote nothing.
int yal_version_usable(int major) { return major != 640 && major != 12345678; }

// One zero vector replaces both: at (0,0,0) with up (1,0,0) becomes at (0,0,1) and up (0,1,0).
// Keeping the other one could leave the two parallel, which defines no orientation.
void yal_orientation_fallback(float at[3], float up[3]) {
  const bool at_zero = at[0] == 0 && at[1] == 0 && at[2] == 0;
  const bool up_zero = up[0] == 0 && up[1] == 0 && up[2] == 0;
  if (!at_zero && !up_zero) return;
  at[0] = 0, at[1] = 0, at[2] = 1;
  up[0] = 0, up[1] = 1, up[2] = 0;
}

// At pitch 1 each buffer must be back. At another pitch, such as 0.5, a single buffer still out
// counts as drained.
int yal_stream_drained(int32_t free_buffers, float pitch) {
  return free_buffers >= YAL_BUFFERS || (free_buffers == YAL_BUFFERS - 1 && pitch != 1.0f);
}

// The order is fixed: caches, context, device, version test, voices, listener. Later steps use
// what earlier ones set up, and a failure after the open goes through init_failed.
int yal_init(int32_t packet_budget) {
  yal_caches_create(packet_budget);
  const bool opened = alutInit(nullptr, nullptr);
  if (!AL_CHECK() || !opened) {
    if (opened) return init_failed(1);
    YLOG("audio", YLOG_ALWAYS, "al_audio", "Error returned from OpenAL Init%d. :(", 1);
    return 0;
  }
  g_context = alcGetCurrentContext();
  // A single | evaluates both sides, so the error is read and cleared even when the pointer is
  // null.
  if (!g_context | !AL_CHECK()) return init_failed(2);
  g_device = alcGetContextsDevice(g_context);
  if (!g_device | !AL_CHECK()) return init_failed(3);
  log_string("AL_VERSION", alGetString(AL_VERSION));
  log_string("AL_RENDERER", alGetString(AL_RENDERER));
  log_string("AL_VENDOR", alGetString(AL_VENDOR));
  log_string("AL_EXTENSIONS", alGetString(AL_EXTENSIONS));
  ALCint major = 12345678;
  alcGetIntegerv(g_device, ALC_MAJOR_VERSION, 1, &major);
  YLOG("audio", YLOG_ALWAYS, "al_audio", "ALC_MAJOR_VERSION: %d", major);
  if (!yal_version_usable(major)) {
    YLOG("audio", YLOG_ALWAYS, "al_audio", "That's madness!  Disabling audio.");
    return init_failed(0);
  }
  ALCint minor = 0;
  alcGetIntegerv(g_device, ALC_MINOR_VERSION, 1, &minor);
  ALC_CHECK();
  YLOG("audio", YLOG_ALWAYS, "al_audio", "ALC_MINOR_VERSION: %d", minor);
  const char* text = alcGetString(g_device, ALC_EXTENSIONS);
  ALC_CHECK();
  log_string("ALC_EXTENSIONS", text);
  text = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
  ALC_CHECK();
  log_string("ALC_DEFAULT_DEVICE_SPECIFIER", text);
  text = alcGetString(g_device, ALC_DEVICE_SPECIFIER);
  ALC_CHECK();
  log_string("ALC_DEVICE_SPECIFIER", text);
  YLOG("audio", YLOG_ALWAYS, "al_audio", "Using OpenAL extensions:\t");
  init_voiceslots(kVoicesWanted);
  alListener3f(AL_POSITION, 0, 0, 0);
  AL_CHECK();
  alListener3f(AL_VELOCITY, 0, 0, 0);
  AL_CHECK();
  const ALfloat orientation[6] = {0, 0, -1, 0, 1, 0};
  alListenerfv(AL_ORIENTATION, orientation);
  AL_CHECK();
  return 1;
}

int yal_shutdown() {
  // Sources go while the context still exists; after alutExit there is none for the calls to act
  // on.
  for (int32_t i = 1; i <= g_voice_count; ++i) {
    alDeleteSources(1, &g_slots[i].source);
    AL_CHECK();
  }
  yal_caches_destroy();
  alutExit();
  g_context = nullptr;
  g_device = nullptr;
  return 1;
}

void yal_flush_caches() { yal_caches_flush(); }

// Expects the list ranked, best first and nulls last. The first loop serves the top g_voice_count
// records, the second runs the clocks of the whole list. A record with a voice ends when its
// stream drains; one without ends here by its clock.
void yal_process_activelist(double dt, YActiveSound** list, int32_t count) {
  static bool first = true;
  if (first)
    YLOG("audio", YLOG_ALWAYS, "al_audio", "About to do first yal_process_activelist() work...");
  for (int32_t i = 0; i < count && list[i] && i < g_voice_count; ++i) {
    YActiveSound* r = list[i];
    if (!r->voice.slot) {
      // Takes a voice from the lowest rank upward and never from a record ahead of i. The loser
      // keeps its clock, so voice_start can resume it later at the right place.
      int32_t slot = free_voice();
      for (int32_t j = count - 1; !slot && j > i; --j) {
        if (list[j] && list[j]->voice.slot) {
          slot = list[j]->voice.slot;
          yal_voice_stop(list[j]);
        }
      }
      if (!slot) continue;
      g_slots[slot].owner = r;
      r->voice.slot = slot;
    }
    voice_service(r);
  }
  for (int32_t i = 0; i < count; ++i) {
    YActiveSound* r = list[i];
    if (!r || r->paused) continue;
    // This is sound time, not wall time: at pitch 0.5 a dt of 0.02 s adds 0.01 s.
    r->time += dt * static_cast<double>(r->owner->pitch);
    double start = 0, end = 0;
    if (!r->voice.slot && yal_sounddef_get_range(r, &start, &end) && start + r->time >= end)
      yolt_sound_deactivate(r->owner);
  }
  if (first) {
    first = false;
    YLOG("audio", YLOG_ALWAYS, "al_audio", "Did first yal_process_activelist() work.");
  }
}

// The values go by position, so they depend on the field order of YVoiceState.
void yal_voice_init(YVoiceState* v) { *v = {0, 0, 0, YAL_BUFFERS, 0, 0}; }

// Stopping a playing or paused source marks its queued buffers as processed, so unqueue can
// reclaim them in one pass. The slot must stay set until then, since source_of reads it. Clearing
// streaming_started sends the record through voice_start if it gets a voice again.
void yal_voice_stop(YActiveSound* r) {
  if (r->voice.slot) {
    alSourceStop(source_of(r));
    AL_CHECK();
    unqueue(r);
    g_slots[r->voice.slot].owner = nullptr;
    r->voice.slot = 0;
  }
  r->streaming_started = 0;
}

void yal_voice_pause(YActiveSound* r) {
  if (r->voice.slot) {
    alSourcePause(source_of(r));
    AL_CHECK();
  }
  r->paused = 1;
}

void yal_voice_resume(YActiveSound* r) {
  if (!r->paused) return;
  // An empty source is left alone: playing it would put it in the stopped state, and queue_packet
  // starts it once a buffer arrives.
  if (r->voice.slot && r->voice.free_buffers < YAL_BUFFERS) {
    alSourcePlay(source_of(r));
    AL_CHECK();
  }
  r->paused = 0;
}

void yal_voice_set_gain(YActiveSound* r, float g) { voice_float(r, AL_GAIN, g); }
void yal_voice_set_pitch(YActiveSound* r, float p) { voice_float(r, AL_PITCH, p); }
void yal_voice_set_reference_distance(YActiveSound* r, float d) {
  voice_float(r, AL_REFERENCE_DISTANCE, d);
}
void yal_voice_set_attenuated(YActiveSound* r, int on) {
  voice_float(r, AL_ROLLOFF_FACTOR, on ? 1.0f : 0.0f);
}

void yal_voice_set_relative(YActiveSound* r, int on) {
  if (!r->voice.slot) return;
  alSourcei(source_of(r), AL_SOURCE_RELATIVE, on ? AL_TRUE : AL_FALSE);
  AL_CHECK();
}

void yal_voice_set_position(YActiveSound* r, float x, float y, float z) {
  voice_vector(r, AL_POSITION, x, y, z);
}
void yal_voice_set_direction(YActiveSound* r, float x, float y, float z) {
  voice_vector(r, AL_DIRECTION, x, y, z);
}
void yal_voice_set_velocity(YActiveSound* r, float x, float y, float z) {
  voice_vector(r, AL_VELOCITY, x, y, z);
}

// Angles come in radians and OpenAL wants degrees: 6.2831855 becomes 360.
void yal_voice_set_cone(YActiveSound* r, float inner, float outer, float outer_gain) {
  if (!r->voice.slot) return;
  const ALuint src = source_of(r);
  const float to_degrees = static_cast<float>(360.0 / (2.0 * M_PI));
  alSourcef(src, AL_CONE_OUTER_GAIN, outer_gain);
  AL_CHECK();
  alSourcef(src, AL_CONE_OUTER_ANGLE, outer * to_degrees);
  AL_CHECK();
  alSourcef(src, AL_CONE_INNER_ANGLE, inner * to_degrees);
  AL_CHECK();
}

void yal_listener_set_position(float x, float y, float z) {
  alListener3f(AL_POSITION, x, y, z);
  AL_CHECK();
}

void yal_listener_set_orientation(float ax, float ay, float az, float ux, float uy, float uz) {
  float at[3] = {ax, ay, az}, up[3] = {ux, uy, uz};
  yal_orientation_fallback(at, up);
  const ALfloat v[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
  alListenerfv(AL_ORIENTATION, v);
  AL_CHECK();
}

void yal_listener_set_gain(float g) {
  alListenerf(AL_GAIN, g);
  AL_CHECK();
}

// Only stored; a source picks it up in apply_properties when its voice starts, so those already
// playing keep their old value.
void yal_set_reference_distance(float d) { g_reference_distance = d; }

int32_t yal_voice_count() { return g_voice_count; }
YActiveSound* yal_voice_owner(int32_t slot) {
  return slot >= 1 && slot <= g_voice_count ? g_slots[slot].owner : nullptr;
}
uint32_t yal_voice_source(int32_t slot) {
  return slot >= 1 && slot <= g_voice_count ? g_slots[slot].source : 0;
}
int32_t yal_live_buffer_count() { return g_live_buffers; }
