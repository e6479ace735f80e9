// Texture descriptors, references to them and the named texture cache. A reference holds
// either a cache entry (a texture name such as "textures/core/grey.sgi#a0!d!m!u", loaded on
// first use and reloaded after eviction) or a descriptor made directly (glyph pages).
#pragma once
#include <cstdint>

struct YHashCache;
struct YHashCacheEntry;
struct YTexture;

// Updates the pixels (yUploadTexture) and sets generator_frame to the current frame number.
typedef void (*YTextureGenerator)(YTexture* tex);

struct YTexture {
  int32_t mip_mode;  // 0 none, 2 a full chain
  int32_t loaded;    // 1 when the GL texture holds an image read from a file
  int32_t refcount;  // for descriptors held directly
  uint32_t gl_name;  // 0 none
  int32_t width;     // -1 until a GL texture exists
  int32_t height;
  int32_t procedural;
  uint32_t generator_frame;  // frame number of the generator's last run
  double generator_time;     // free for the generator
  YTextureGenerator generator;
  unsigned char* generator_pixels;  // owned, freed with the descriptor
};

struct YTextureRef {
  YHashCacheEntry* entry;
  YTexture* direct;
};

// What the texture cache holds for a loaded entry.
struct YTextureCacheObject {
  int32_t estimated_bytes;
  YTexture tex;
};

// The core textures.
extern const char* const TEXTURE_GREY_NAME;   // "textures/core/grey.sgi#a0!d!m!u"
extern const char* const TEXTURE_BAD_NAME;    // "textures/core/bad.sgi#a0!d!m!u"
extern const char* const TEXTURE_NOISE_NAME;  // "textures/core/noise.sgi#a0!m!u"

// Starts the cache with the budget and takes the two core entries; nothing loads. Returns 1.
int texture_init(int32_t budget);
// Releases the core entries, destroys the cache (GL textures deleted), frees the registrations.
int texture_shutdown();
// The Delete/Insert clear: shutdown, then the cache again with the remembered budget.
void texture_flush_cache();

void texref_init(YTextureRef* ref);     // the grey entry; never releases what ref held
void texref_release(YTextureRef* ref);  // leaves both fields none
void texref_copy(YTextureRef* dst, const YTextureRef* src);  // dst is not released first
void texref_set_name(YTextureRef* ref, const char* name);
void texref_set_texture(YTextureRef* ref, YTexture* tex);
// The entry's full name (flags included); none for a direct descriptor.
const char* texref_name(const YTextureRef* ref);
// Loads when needed; bad's name when not loaded, 0 when bad is missing too or nothing is held.
uint32_t texref_gl_name(const YTextureRef* ref);
// Binds on the unit (running a due generator first); falls back to bad, and with bad
// missing leaves the unit's binding alone.
void texref_bind(const YTextureRef* ref, int32_t unit);

void texture_desc_init(YTexture* tex);
// A heap descriptor in the initial state (reference count 1), freed by texture_unref.
YTexture* texture_new();
YTexture* texture_addref(YTexture* tex);
int32_t texture_unref(YTexture* tex);
// Frees what the descriptor owns (generator pixels, its GL texture) but not the descriptor.
void texture_desc_clear(YTexture* tex);

YHashCache* texture_cache();
YHashCacheEntry* texture_grey_entry();
YHashCacheEntry* texture_bad_entry();
// The fetch of the texture cache; *mask YHC_LOADED loads a missing object. Never keep the
// result across another texture fetch: a load may evict it.
YTextureCacheObject* texcache_fetch(YHashCache* cache, YHashCacheEntry* entry, int* mask);
void* texcache_load(const char* name);
int32_t texcache_entry_cost(void* obj);
void texcache_entry_free(void* obj);

// Estimated bytes of a texture: w*h*4 for files and for procedural textures with alpha,
// w*h*3 for those without, times 1.3334f with mipmaps.
int32_t texture_estimated_bytes(int32_t width, int32_t height, int procedural, int alpha,
                                int mipmaps);

// Registers a generator for the procedural name "*name" (name without the "*"). Sides
// outside 1..16384 are refused (0). The flush empties the registry.
int texture_register_procedural(const char* name, YTextureGenerator generator, int alpha,
                                int32_t width, int32_t height);
