// Texture names, references and the named texture cache.
#include "ytexture.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_state.h"
#include "gl_tex_tools.h"
#include "ycore.h"
#include "yflags.h"
#include "yhashcache.h"
#include "ystrmap.h"

// Resolves texture names to GL textures through a budgeted cache and lets callers hold counted
// references to them. A reference carries a cache entry, a direct descriptor, or neither, and the
// direct one wins when drawing. Names starting with '*' come from registered generators and others
// from files; a failed load falls back to the "bad" texture. texture_init sets up the registry,
// the cache and the two core entries that the reference functions rely on.
const char* const TEXTURE_GREY_NAME = "textures/core/grey.sgi#a0!d!m!u";
const char* const TEXTURE_BAD_NAME = "textures/core/bad.sgi#a0!d!m!u";
const char* const TEXTURE_NOISE_NAME = "textures/core/noise.sgi#a0!m!u";

namespace {

YHashCache g_cache;
// Remembered so that texture_flush_cache can start the new cache with the same budget.
int32_t g_budget;
// The module holds one reference to each core entry from take_core_entries to
// release_core_entries. Grey is what a fresh reference points at.
YHashCacheEntry* g_grey;
YHashCacheEntry* g_bad;
YStrMap g_registry;
// False until the registry is first initialised, so free_registrations doesn't walk a map that was
// never set up.
bool g_registry_live;

// Allocated with calloc and owned by g_registry, which frees it with free.
struct Registration {
  YTextureGenerator generator;
  int32_t alpha;
  int32_t spare;
  int32_t width;
  int32_t height;
};

// Fields are int32_t because the flag parser writes through the byte offsets in kTextureFlags.
struct TextureFlags {
  int32_t clamp;
  int32_t downsample;
  int32_t upsample;
  int32_t mipmap;
  int32_t aniso_type;
};

const YFlagDef kTextureFlags[] = {
    {'c', YFLAG_BOOL, static_cast<int32_t>(offsetof(TextureFlags, clamp)), "clamp"},
    {'d', YFLAG_BOOL, static_cast<int32_t>(offsetof(TextureFlags, downsample)), "downsample"},
    {'u', YFLAG_BOOL, static_cast<int32_t>(offsetof(TextureFlags, upsample)), "upsample"},
    {'m', YFLAG_BOOL, static_cast<int32_t>(offsetof(TextureFlags, mipmap)), "mipmap"},
    {'a', YFLAG_INT, static_cast<int32_t>(offsetof(TextureFlags, aniso_type)), "aniso_type"},
    {0, YFLAG_END, 0, nullptr},
};

// Applies only to names with a '#': the path before it is cut to 100 characters, while a plain
// name is kept whole.
constexpr size_t kMaxFlaggedPath = 100;

// Maps the 'a' flag to a choice: negative gives 4, 0 gives 0, 1-3 give 1, 4-7 give 2, and 8 or
// more give 3.
int32_t aniso_choice(int32_t aniso_type) {
  if (aniso_type < 0) return 4;
  if (aniso_type == 0) return 0;
  if (aniso_type <= 3) return 1;
  if (aniso_type <= 7) return 2;
  return 3;
}

// Doubles as the initialiser: the registry is empty and live afterwards, whether or not it was
// before.
void free_registrations() {
  if (g_registry_live) strmap_free_values(&g_registry, free);
  strmap_init(&g_registry);
  g_registry_live = true;
}

void take_core_entries() {
  g_grey = hashcache_get(&g_cache, TEXTURE_GREY_NAME);
  g_bad = hashcache_get(&g_cache, TEXTURE_BAD_NAME);
}

void release_core_entries() {
  if (g_grey) hashcache_release(&g_cache, g_grey);
  if (g_bad) hashcache_release(&g_cache, g_bad);
  g_grey = g_bad = nullptr;
}

void start_cache(int32_t budget) {
  hashcache_init(&g_cache, budget, 1, texcache_entry_cost, nullptr, texcache_entry_free, nullptr,
                 texcache_load);
  take_core_entries();
}

// The core entries go first, because releasing them needs the cache still standing.
void stop_cache() {
  release_core_entries();
  hashcache_destroy(&g_cache);
  free_registrations();
}

YTextureCacheObject* fetch(YHashCacheEntry* e) {
  // A hit is read in place, as the cache's own fetch does; a miss loads.
  if (e->loaded) return static_cast<YTextureCacheObject*>(e->loaded->data);
  int mask = YHC_LOADED;
  return texcache_fetch(&g_cache, e, &mask);
}

}  // namespace

// Only a procedural texture without alpha counts 3 bytes a pixel. A 256 x 256 file texture is
// 262144 bytes, or 349542 with mipmaps.
int32_t texture_estimated_bytes(int32_t width, int32_t height, int procedural, int alpha,
                                int mipmaps) {
  const int32_t per_pixel = procedural && !alpha ? 3 : 4;
  int32_t bytes = width * height * per_pixel;
  // In double, as the product of the float factor was formed in extended precision.
  if (mipmaps) bytes = static_cast<int32_t>(static_cast<double>(bytes) * static_cast<double>(1.3334f));
  return bytes;
}

// The cache's load callback: returns an object that texcache_entry_free later frees, or null on
// failure. "*glow#c" is looked up in the registry as "glow", with the text after '#' parsed as
// flags.
void* texcache_load(const char* name) {
  YTextureCacheObject* obj = static_cast<YTextureCacheObject*>(calloc(1, sizeof(YTextureCacheObject)));
  if (!obj) return nullptr;
  // Without flags: no clamp, downsample, upsample and mipmaps on, and an aniso_type of -1, which
  // aniso_choice maps to 4.
  TextureFlags flags = {0, 1, 1, 1, -1};
  const bool procedural = name[0] == '*';
  const char* body = procedural ? name + 1 : name;
  const char* hash = strchr(body, '#');
  std::string path;
  if (hash) {
    flagparse_parse(hash + 1, kTextureFlags, &flags);  // what was understood holds
    const size_t len = static_cast<size_t>(hash - body);
    path.assign(body, len < kMaxFlaggedPath ? len : kMaxFlaggedPath);
  } else {
    path = body;
  }
  const int32_t choice = aniso_choice(flags.aniso_type);
  const int32_t mip = flags.mipmap ? 2 : 0;

  if (procedural) {
    const Registration* reg = static_cast<const Registration*>(strmap_get(&g_registry, path.c_str()));
    if (!reg) {
      free(obj);
      return nullptr;
    }
    obj->tex = yCreateTexture(!flags.clamp, flags.downsample, flags.upsample, reg->alpha, mip,
                              choice, reg->width, reg->height);
    // Set after the assignment above, which replaces the whole descriptor.
    obj->tex.procedural = 1;
    obj->tex.generator = reg->generator;
    obj->tex.generator_frame = 0;
    obj->estimated_bytes =
        texture_estimated_bytes(reg->width, reg->height, 1, reg->alpha, flags.mipmap);
    return obj;
  }

  const char* paths[1] = {path.c_str()};
  obj->tex = yLoadTextureFiles(paths, !flags.clamp, flags.downsample, flags.upsample, mip, choice);
  if (!obj->tex.loaded) {
    texture_desc_clear(&obj->tex);
    free(obj);
    return nullptr;
  }
  obj->estimated_bytes =
      texture_estimated_bytes(obj->tex.width, obj->tex.height, 0, 0, flags.mipmap);
  return obj;
}

// The fixed 52 is added to the pixel estimate: 64 x 64 from a file without mipmaps costs 16384 +
// 52 = 16436.
int32_t texcache_entry_cost(void* obj) {
  return static_cast<YTextureCacheObject*>(obj)->estimated_bytes + 52;
}

void texcache_entry_free(void* obj) {
  YTextureCacheObject* o = static_cast<YTextureCacheObject*>(obj);
  texture_desc_clear(&o->tex);
  free(o);
}

YTextureCacheObject* texcache_fetch(YHashCache* cache, YHashCacheEntry* entry, int* mask) {
  return static_cast<YTextureCacheObject*>(hashcache_fetch(cache, entry, mask));
}

int texture_init(int32_t budget) {
  g_budget = budget;
  free_registrations();
  start_cache(budget);
  return 1;
}

int texture_shutdown() {
  stop_cache();
  return 1;
}

// Procedural registrations go as well, since stop_cache frees them, so '*' names must be
// registered again before they can load.
void texture_flush_cache() {
  stop_cache();
  start_cache(g_budget);
}

YHashCache* texture_cache() { return &g_cache; }
YHashCacheEntry* texture_grey_entry() { return g_grey; }
YHashCacheEntry* texture_bad_entry() { return g_bad; }

// name is given without the leading '*', which texcache_load strips before its lookup. Register
// after texture_init, as that empties the registry.
int texture_register_procedural(const char* name, YTextureGenerator generator, int alpha,
                                int32_t width, int32_t height) {
  if (!name || width < 1 || width > 16384 || height < 1 || height > 16384) return 0;
  if (!g_registry_live) free_registrations();
  Registration* reg = static_cast<Registration*>(calloc(1, sizeof(Registration)));
  if (!reg) return 0;
  reg->generator = generator;
  reg->alpha = alpha;
  reg->width = width;
  reg->height = height;
  void* old = strmap_set(&g_registry, reg, name);
  // Frees the registration this name had before. If the map hands back the new record itself, the
  // read-back below decides what happens to it.
  if (old != reg) free(old);
  if (strmap_get(&g_registry, name) != reg) {
    free(reg);
    return 0;
  }
  return 1;
}

// ---- descriptors ----

void texture_desc_init(YTexture* tex) {
  memset(tex, 0, sizeof *tex);
  tex->width = -1;
  tex->height = -1;
  tex->refcount = 1;
}

// The caller owns the first reference and gives it up with texture_unref.
YTexture* texture_new() {
  YTexture* tex = static_cast<YTexture*>(malloc(sizeof(YTexture)));
  if (tex) texture_desc_init(tex);
  return tex;
}

YTexture* texture_addref(YTexture* tex) {
  ++tex->refcount;
  return tex;
}

// Releases what the descriptor owns but not the descriptor itself. Pointers and name are zeroed,
// so a second call has nothing left to free.
void texture_desc_clear(YTexture* tex) {
  if (tex->procedural) {
    free(tex->generator_pixels);
    tex->generator_pixels = nullptr;
    tex->generator = nullptr;
  }
  // Every GL texture goes, whoever made it (glyph pages are never "loaded").
  if (tex->gl_name != 0) {
    yDeleteTexture(tex->gl_name);
    tex->gl_name = 0;
  }
}

// Frees the descriptor too, so it suits one with its own heap allocation, as from texture_new, not
// one embedded in a cache object.
int32_t texture_unref(YTexture* tex) {
  if (--tex->refcount > 0) return tex->refcount;
  texture_desc_clear(tex);
  free(tex);
  return 0;
}

// ---- references ----

void texref_init(YTextureRef* ref) {
  // Any previous contents are overwritten without a release. Before texture_init there is no grey
  // entry and the reference starts empty.
  ref->entry = g_grey;
  ref->direct = nullptr;
  if (g_grey) hashcache_addref(&g_cache, g_grey);
}

void texref_release(YTextureRef* ref) {
  if (ref->entry) hashcache_release(&g_cache, ref->entry);
  if (ref->direct) texture_unref(ref->direct);
  ref->entry = nullptr;
  ref->direct = nullptr;
}

// Doesn't release what dst held; the caller does that first.
void texref_copy(YTextureRef* dst, const YTextureRef* src) {
  if (src->entry) hashcache_addref(&g_cache, src->entry);
  if (src->direct) texture_addref(src->direct);
  dst->entry = src->entry;
  dst->direct = src->direct;
}

void texref_set_name(YTextureRef* ref, const char* name) {
  texref_release(ref);
  ref->entry = hashcache_get(&g_cache, name);
}

void texref_set_texture(YTextureRef* ref, YTexture* tex) {
  // The new reference first, so setting the descriptor a reference already holds keeps it.
  if (tex) texture_addref(tex);
  texref_release(ref);
  ref->direct = tex;
}

const char* texref_name(const YTextureRef* ref) {
  return ref->entry ? hashcache_entry_name(&g_cache, ref->entry) : nullptr;
}

uint32_t texref_gl_name(const YTextureRef* ref) {
  if (ref->direct) return ref->direct->gl_name;
  if (!ref->entry) return 0;
  const YTextureCacheObject* obj = fetch(ref->entry);
  if (obj && obj->tex.loaded) return obj->tex.gl_name;
  // Stops the recursion below when the bad texture itself can't be loaded.
  if (ref->entry == g_bad || !g_bad) return 0;
  const YTextureRef bad = {g_bad, nullptr};
  return texref_gl_name(&bad);
}

namespace {

// Everything but a loaded, non-procedural hit: generators, loads and the bad fallback.
__attribute__((noinline)) void bind_slow(const YTextureRef* ref, int32_t unit) {
  if (!ref->entry) return;
  YTextureCacheObject* obj = fetch(ref->entry);
  if (obj && obj->tex.procedural && obj->tex.generator &&
      obj->tex.generator_frame != yframe_number) {
    obj->tex.generator(&obj->tex);
    // The generator may have bound other textures: fetch again rather than trust obj.
    obj = fetch(ref->entry);
  }
  if (obj && (obj->tex.procedural || obj->tex.loaded)) {
    yBindTexture(unit, obj->tex.gl_name);
    return;
  }
  // With no fallback left nothing is bound, and the unit keeps its previous texture.
  if (ref->entry == g_bad || !g_bad) return;
  const YTextureRef bad = {g_bad, nullptr};
  texref_bind(&bad, unit);
}

}  // namespace

// The common case, a loaded file texture, is bound here without a cache fetch; anything else that
// has an entry is left to bind_slow.
void texref_bind(const YTextureRef* ref, int32_t unit) {
  if (ref->direct) {
    yBindTexture(unit, ref->direct->gl_name);
    return;
  }
  const YHashCacheEntry* e = ref->entry;
  if (e && e->loaded) {
    const YTexture& tex = static_cast<const YTextureCacheObject*>(e->loaded->data)->tex;
    if (!tex.procedural && tex.loaded) {
      yBindTexture(unit, tex.gl_name);
      return;
    }
  }
  bind_slow(ref, unit);
}
