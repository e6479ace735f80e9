// Texture names, the texture cache and texture creation, on the recording fake GL table with
// the texture recorders on top; image files come from a mounted temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fakegl.h"
#include "gl_init.h"
#include "gl_state.h"
#include "gl_tex_tools.h"
#include "imagewriters.h"
#include "texgl.h"
#include "ycache.h"
#include "ycore.h"
#include "yhashcache.h"
#include "ytexture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Bytes count up from the seed and wrap at 256, so images with different seeds hold different
// pixels. The file is written uncompressed.
std::string sgi_rgb(int w, int h, unsigned char seed = 1) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(seed + i);
  return sgiwriter::encode(px.data(), w, h, 3, false);
}

// Calls whose text starts with one of the prefixes.
std::vector<std::string> calls_with(std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  // Calls are the outer loop, so the result keeps the order in which they were made rather than
  // grouping them by prefix.
  for (const std::string& c : fakegl::calls())
    for (const char* p : prefixes)
      if (c.rfind(p, 0) == 0) out.push_back(c);
  return out;
}

// A prefix also matches longer text: "glTexParameter" counts both the integer and the float form.
// Include the closing bracket when a number matters, or name 1 would also match name 10.
int count_calls(const char* prefix) {
  return static_cast<int>(calls_with({prefix}).size());
}

// The real-target level definitions.
std::vector<texgl::Image> levels() {
  // The recorder stores proxy definitions in the same list. They are dropped here so that counts
  // and indexes line up with the mip levels.
  std::vector<texgl::Image> out;
  for (const auto& i : texgl::state().images)
    if (i.target == GL_TEXTURE_2D) out.push_back(i);
  return out;
}

// The text must equal what the recorder writes, character for character, because the tests compare
// whole strings.
std::string param(const char* pname, const char* value) {
  return std::string("glTexParameteri(GL_TEXTURE_2D, ") + pname + ", " + value + ")";
}
// Anisotropy goes through the float call, so it never matches the prefix "glTexParameteri". A
// whole value is recorded without decimals, as "2".
std::string aniso(const char* value) {
  return std::string("glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, ") + value + ")";
}

// Starts from a blank GLCaps, so nothing set by an earlier case leaks in. The unit count follows
// multitexture: 4 with it, 1 without.
void set_caps(bool sgis, bool aniso_cap, bool multitexture = true) {
  gl_caps = GLCaps();
  gl_caps.multitexture = multitexture;
  gl_caps.texenvadd = 1;
  gl_caps.sgismipmap = sgis;
  gl_caps.aniso = aniso_cap;
  gl_texture_units = multitexture ? 4 : 1;
}

// Gives a test the recording GL table and known globals, but no texture cache.
class FakeGL : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    texgl::install();
    // GL names start again at 1 on a new table. A binding remembered from the previous test could
    // make a reused number look already bound and hide the call.
    gl_state_reset();
    set_caps(true, true);
    gl_driver_bugs = 0;
    yframe_number = 1;
  }
  void TearDown() override {
    gl_driver_bugs = 0;
    gl_caps = GLCaps();
  }
  ytest::MountedDir dir_;
};

// Adds a running texture cache with a budget large enough that nothing is evicted unless a test
// restarts it with less.
class Textures : public FakeGL {
 protected:
  void SetUp() override {
    FakeGL::SetUp();
    texture_init(8000000);
  }
  void TearDown() override {
    texture_shutdown();
    FakeGL::TearDown();
  }
  // Shutdown comes first, so the old cache releases its textures on the old table. Afterwards the
  // names count from 1 again and the usage holds only what the next case loads.
  void restart(int32_t budget = 8000000) {
    texture_shutdown();
    texgl::install();
    gl_state_reset();
    texture_init(budget);
  }
  int32_t usage() { return cache_usage(&texture_cache()->loaded); }
  void write_bad() { dir_.write("textures/core/bad.sgi", sgi_rgb(16, 16, 200)); }
  // The GL name bad gets when it loads first on a fresh table.
  GLuint bad_name() {
    // The reference is filled in by hand instead of through texref_init, so there is no matching
    // release.
    YTextureRef bad = {texture_bad_entry(), nullptr};
    return texref_gl_name(&bad);
  }
};

// ---- names and flags -> creation ----

TEST_F(Textures, NamesAndFlagsGiveTheGLParametersAndTheCost) {
  dir_.write("t.sgi", sgi_rgb(8, 8));
  dir_.write("textures/core/grey.sgi", sgi_rgb(8, 8, 128));
  const std::string lin_mip = param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR_MIPMAP_NEAREST");
  const std::string sgis = param("GL_GENERATE_MIPMAP_SGIS", "0x0001");
  const std::string mag_lin = param("GL_TEXTURE_MAG_FILTER", "GL_LINEAR");
  const std::string rep_s = param("GL_TEXTURE_WRAP_S", "GL_REPEAT");
  const std::string rep_t = param("GL_TEXTURE_WRAP_T", "GL_REPEAT");
  // An 8 x 8 file counts 4 bytes a pixel, 256 in all. With mipmaps that is 256 x 1.3334 = 341
  // after truncation, plus 52 for the entry: 393. Without them it is 256 + 52 = 308. The level
  // count is 4 (8, 4, 2, 1) or 1.
  struct Case {
    const char* name;
    std::vector<std::string> params;
    size_t levels;
    int32_t cost;
  } cases[] = {
      {"t.sgi", {lin_mip, sgis, mag_lin, rep_s, rep_t, aniso("2")}, 4, 393},
      {"t.sgi#!m", {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag_lin, rep_s, rep_t, aniso("2")}, 1, 308},
      {"t.sgi#c",
       {lin_mip, sgis, mag_lin, param("GL_TEXTURE_WRAP_S", "GL_CLAMP"),
        param("GL_TEXTURE_WRAP_T", "GL_CLAMP"), aniso("2")}, 4, 393},
      {"t.sgi#!d!u",
       {param("GL_TEXTURE_MIN_FILTER", "GL_NEAREST_MIPMAP_NEAREST"), sgis,
        param("GL_TEXTURE_MAG_FILTER", "GL_NEAREST"), rep_s, rep_t, aniso("2")}, 4, 393},
      {"t.sgi#a0", {lin_mip, sgis, mag_lin, rep_s, rep_t}, 4, 393},
      {"t.sgi#a1", {lin_mip, sgis, mag_lin, rep_s, rep_t, aniso("2")}, 4, 393},
      {"t.sgi#a5", {lin_mip, sgis, mag_lin, rep_s, rep_t, aniso("3")}, 4, 393},
      {"t.sgi#a9", {lin_mip, sgis, mag_lin, rep_s, rep_t, aniso("4")}, 4, 393},
      {"t.sgi#a=-3", {lin_mip, sgis, mag_lin, rep_s, rep_t, aniso("2")}, 4, 393},
      // Flag garbage: what was understood holds, the rest keeps its default.
      {"t.sgi#zz9!q", {lin_mip, sgis, mag_lin, rep_s, rep_t, aniso("2")}, 4, 393},
      {"t.sgi#c zz", {lin_mip, sgis, mag_lin, param("GL_TEXTURE_WRAP_S", "GL_CLAMP"),
                      param("GL_TEXTURE_WRAP_T", "GL_CLAMP"), aniso("2")}, 4, 393},
      {"textures/core/grey.sgi#a0!d!m!u",
       {param("GL_TEXTURE_MIN_FILTER", "GL_NEAREST"), param("GL_TEXTURE_MAG_FILTER", "GL_NEAREST"),
        rep_s, rep_t}, 1, 308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new table, because the last check expects GL name 1, and an empty cache,
    // because the cost is compared as a total.
    restart();
    YTextureRef ref;
    texref_init(&ref);
    texref_set_name(&ref, c.name);
    // Cleared after the name is set, so the calls checked below all come from the bind, which is
    // where loading happens.
    fakegl::clear_calls();
    texref_bind(&ref, 0);
    // The comparison covers order and completeness: an extra, missing or moved parameter call
    // fails the case.
    EXPECT_THAT(calls_with({"glTexParameter"}), ElementsAreArray(c.params));
    EXPECT_EQ(levels().size(), c.levels);
    EXPECT_EQ(usage(), c.cost);
    EXPECT_STREQ(texref_name(&ref), c.name);  // the entry keeps its flags
    // Creation already binds the new texture to unit 0. The bind that asked for it then finds it
    // there and must not issue the call twice.
    EXPECT_EQ(count_calls("glBindTexture(GL_TEXTURE_2D, 1)"), 1);
    texref_release(&ref);
  }
}

TEST_F(Textures, LongPathsAreCutOnlyBeforeFlags) {
  // 81 + 1 + 14 + 4 = 100 characters. The long path below starts with exactly these 100, so a cut
  // at that length names another existing file. The slash keeps each path component within the
  // usual 255-character limit.
  const std::string p100 = std::string(81, 'a') + "/" + std::string(14, 'f') + ".sgi";
  ASSERT_EQ(p100.size(), 100u);
  std::string p300 = p100 + std::string(150, 'x') + "/";
  // The path is 251 characters long at this point, so 45 more and the extension bring it to 300.
  p300 += std::string(300 - p300.size() - 4, 'y') + ".sgi";
  ASSERT_EQ(p300.size(), 300u);
  dir_.write(p100, sgi_rgb(4, 2));
  dir_.write(p300, sgi_rgb(2, 8));
  ytest::LogCapture log;
  // The two files differ in size, so both the log line and the cost tell which one was read. With
  // flags the path is cut to the 4 x 2 file, costing 32 + 52 = 84. Without flags the whole path
  // reaches the 2 x 8 file, costing 85 + 52 = 137.
  struct Case {
    std::string name;
    std::string read;
    int32_t cost;
  } cases[] = {
      {p300 + "#!m", "read " + p100 + " (4x2)", 4 * 2 * 4 + 52},
      {p300, "read " + p300 + " (2x8)", static_cast<int32_t>(2 * 8 * 4 * 1.3334f) + 52},
  };
  for (const Case& c : cases) {
    restart();
    log.clear();
    YTextureRef ref;
    texref_init(&ref);
    texref_set_name(&ref, c.name.c_str());
    // Asking for the GL name loads the texture just as a bind would, without binding it for the
    // caller.
    EXPECT_NE(texref_gl_name(&ref), 0u);
    EXPECT_EQ(usage(), c.cost);
    EXPECT_EQ(log.count(c.read), 1);
    bool found = false;
    // The count above has shown that there is one such line, so the flag reflects that line's
    // module and level.
    for (const auto& l : log.lines())
      if (l.message == c.read) found = l.module == "gl" && l.level == YLOG_VERBOSE;
    EXPECT_TRUE(found);
    texref_release(&ref);
  }
}

// The cache charges the estimate plus 52 bytes an entry, so the first checks add 52 to get the
// totals seen elsewhere. 256 x 256 x 4 = 262144, times 1.3334 is 349542 truncated, and 349594 with
// the 52.
TEST(TextureCost, EstimatesAreTruncatedProducts) {
  EXPECT_EQ(texture_estimated_bytes(8, 8, 0, 0, 1) + 52, 393);
  EXPECT_EQ(texture_estimated_bytes(8, 8, 0, 0, 0) + 52, 308);
  EXPECT_EQ(texture_estimated_bytes(256, 256, 0, 0, 1) + 52, 349594);
  EXPECT_EQ(texture_estimated_bytes(256, 256, 0, 0, 0) + 52, 262196);
  // Fixes the factor as a float. 1.3334f is slightly above 1.3334 and gives exactly 5592685,
  // whereas a double 1.3334 would give 5592684.95 and truncate to 5592684.
  EXPECT_EQ(texture_estimated_bytes(1024, 1024, 0, 0, 1), 5592685);  // exactly 4194304 x 1.3334f
  EXPECT_EQ(texture_estimated_bytes(8, 8, 0, 1, 1), 341);  // files always 4 bytes a pixel
  // With the third argument set the pixel size follows the fourth: 3 bytes without it, 4 with it.
  // Here 768 x 1.3334 truncates to 1024.
  EXPECT_EQ(texture_estimated_bytes(16, 16, 1, 0, 1), static_cast<int32_t>(16 * 16 * 3 * 1.3334f));
  EXPECT_EQ(texture_estimated_bytes(16, 16, 1, 1, 0), 16 * 16 * 4);
  // The largest side gives 2^30 bytes before mipmaps and about 1.43 billion with them, which still
  // fits a signed 32-bit count.
  EXPECT_LT(texture_estimated_bytes(16384, 16384, 0, 0, 1), INT32_MAX);
}

// ---- fallbacks ----

TEST_F(Textures, MissingTexturesDrawBadOrKeepTheBinding) {
  // File missing, bad missing: unit 0 keeps what it had.
  yBindTexture(0, 77);
  YTextureRef ref;
  texref_init(&ref);
  texref_set_name(&ref, "missing.sgi");
  fakegl::clear_calls();
  texref_bind(&ref, 0);
  EXPECT_EQ(count_calls("glBindTexture"), 0);
  // The engine's own record must agree with the missing GL call: the unit still holds 77.
  EXPECT_EQ(gl_state_cache()->bound[0], 77u);
  EXPECT_EQ(texref_gl_name(&ref), 0u);
  // Bad's own reference with bad missing.
  YTextureRef bad = {texture_bad_entry(), nullptr};
  // The fallback has nothing further to fall back to, so its own failed load ends quietly with no
  // bind and name 0.
  texref_bind(&bad, 0);
  EXPECT_EQ(count_calls("glBindTexture"), 0);
  EXPECT_EQ(texref_gl_name(&bad), 0u);

  // Bad appears: the missing file and an unregistered procedural name draw it.
  write_bad();
  texref_bind(&ref, 0);
  const GLuint bad_gl = texref_gl_name(&bad);
  ASSERT_NE(bad_gl, 0u);
  EXPECT_EQ(gl_state_cache()->bound[0], bad_gl);
  EXPECT_EQ(texref_gl_name(&ref), bad_gl);
  YTextureRef proc;
  texref_init(&proc);
  // The leading star marks a procedural name. Nothing is registered under it, so it takes the same
  // fallback as a missing file.
  texref_set_name(&proc, "*nothere");
  // Moves unit 0 off the fallback first. Otherwise the check below would pass even if the bind did
  // nothing.
  yBindTexture(0, 5);
  texref_bind(&proc, 0);
  EXPECT_EQ(gl_state_cache()->bound[0], bad_gl);
  EXPECT_EQ(texref_gl_name(&proc), bad_gl);

  // Every bind tries the file again.
  dir_.write("missing.sgi", sgi_rgb(2, 2));
  // The reference was drawing the fallback until now. That must not have been stored as its own
  // texture, or the new file would never be read.
  texref_bind(&ref, 1);
  EXPECT_NE(gl_state_cache()->bound[1], bad_gl);
  EXPECT_NE(gl_state_cache()->bound[1], 0u);
  texref_release(&ref);
  texref_release(&proc);
}

TEST_F(Textures, ReleasedReferencesBindNothing) {
  // The fallback image exists here, so a released reference that wrongly fell back to it would
  // leave GL calls in the record.
  write_bad();
  YTextureRef ref;
  texref_init(&ref);
  texref_release(&ref);
  EXPECT_EQ(ref.entry, nullptr);
  EXPECT_EQ(ref.direct, nullptr);
  fakegl::clear_calls();
  texref_bind(&ref, 0);
  EXPECT_EQ(texref_gl_name(&ref), 0u);
  EXPECT_EQ(texref_name(&ref), nullptr);
  EXPECT_TRUE(fakegl::calls().empty());
}

// ---- lifecycle ----

TEST_F(Textures, SharedEntriesLoadOnce) {
  dir_.write("a.sgi", sgi_rgb(8, 8));
  YTextureRef r1, r2;
  texref_init(&r1);
  texref_init(&r2);
  texref_set_name(&r1, "a.sgi");
  texref_set_name(&r2, "a.sgi");
  // Equal names share one entry, and the texture hangs on the entry, so the second bind finds it
  // loaded.
  EXPECT_EQ(r1.entry, r2.entry);
  texref_bind(&r1, 0);
  texref_bind(&r2, 1);
  EXPECT_EQ(count_calls("glGenTextures"), 1);
  const GLuint name = texref_gl_name(&r1);
  texref_release(&r1);
  // r2 still holds the entry, so releasing r1 must leave the texture alone.
  EXPECT_EQ(count_calls("glDeleteTextures"), 0);
  EXPECT_EQ(texref_gl_name(&r2), name);

  // The only holder sets the same name: the entry goes, its texture is deleted, and the
  // file is read again.
  fakegl::clear_calls();
  // The old entry is let go before the name is looked up again. As r2 is the last holder, the
  // count reaches zero and the texture is deleted, even though the name is the same.
  texref_set_name(&r2, "a.sgi");
  EXPECT_THAT(calls_with({"glDeleteTextures"}),
              ElementsAre("glDeleteTextures(1, {" + std::to_string(name) + "})"));
  texref_bind(&r2, 0);
  EXPECT_EQ(count_calls("glGenTextures"), 1);
  texref_release(&r2);
}

TEST_F(Textures, SmallBudgetEvictsAndReloads) {
  // Each file costs 393, so 1000 bytes hold two (786) but not three (1179). Loading the third must
  // push one out.
  restart(1000);
  for (const char* n : {"a.sgi", "b.sgi", "c.sgi"}) dir_.write(n, sgi_rgb(8, 8));
  YTextureRef refs[3];
  const char* names[3] = {"a.sgi", "b.sgi", "c.sgi"};
  for (int i = 0; i < 3; ++i) {
    texref_init(&refs[i]);
    texref_set_name(&refs[i], names[i]);
    texref_bind(&refs[i], 0);
  }
  EXPECT_EQ(count_calls("glGenTextures"), 3);
  EXPECT_EQ(usage(), 786);
  // The texture being bound must survive its own load, or the caller would draw with a deleted
  // name.
  EXPECT_NE(refs[2].entry->loaded, nullptr);
  const bool a_gone = refs[0].entry->loaded == nullptr;
  const bool b_gone = refs[1].entry->loaded == nullptr;
  // Exactly one of the two older textures is gone. Which one is left open, so the test does not
  // depend on the order of eviction.
  EXPECT_NE(a_gone, b_gone);
  EXPECT_EQ(count_calls("glDeleteTextures"), 1);
  texref_bind(&refs[a_gone ? 0 : 1], 0);
  // The calls were not cleared, so this is the three first loads plus one reload.
  EXPECT_EQ(count_calls("glGenTextures"), 4);
  for (auto& r : refs) texref_release(&r);
}

TEST_F(Textures, FlushLeavesOrphansThatReloadAndNeverUnbindNewerEntries) {
  dir_.write("a.sgi", sgi_rgb(8, 8));
  YTextureRef r, s, t;
  texref_init(&r);
  texref_set_name(&r, "a.sgi");
  texref_bind(&r, 0);
  EXPECT_EQ(count_calls("glGenTextures"), 1);
  // r still holds this entry, so its memory cannot be reused, and the later comparison with a new
  // entry is meaningful.
  YHashCacheEntry* orphan = r.entry;

  texture_flush_cache();
  EXPECT_EQ(count_calls("glDeleteTextures"), 1);  // the loaded texture went with the cache
  texref_bind(&r, 0);                               // through the orphaned entry
  EXPECT_EQ(count_calls("glGenTextures"), 2);

  texref_init(&s);
  texref_set_name(&s, "a.sgi");
  // The flush emptied the name table, so a new lookup makes a second entry for the same name. Each
  // of the two then loads its own texture, which makes three creations in all.
  EXPECT_NE(s.entry, orphan);
  texref_bind(&s, 0);
  EXPECT_EQ(count_calls("glGenTextures"), 3);

  // The orphan carries the same name as the entry now in the table. Removing by name alone would
  // take out the newer entry, and t would then load the file again.
  texref_release(&r);
  texref_init(&t);
  texref_set_name(&t, "a.sgi");
  EXPECT_EQ(t.entry, s.entry);
  texref_bind(&t, 0);
  EXPECT_EQ(count_calls("glGenTextures"), 3);
  texref_release(&s);
  texref_release(&t);
  // The grey entry was taken anew and references made since share it.
  YTextureRef g;
  texref_init(&g);
  // A freshly initialised reference points at the grey entry, so after a flush that entry has to
  // be valid again before anyone calls texref_init.
  EXPECT_EQ(g.entry, texture_grey_entry());
  EXPECT_STREQ(texref_name(&g), "textures/core/grey.sgi#a0!d!m!u");
  texref_release(&g);
}

TEST_F(Textures, ShutdownDeletesEveryCachedTexture) {
  for (const char* n : {"a.sgi", "b.sgi"}) dir_.write(n, sgi_rgb(4, 4));
  YTextureRef a, b;
  texref_init(&a);
  texref_init(&b);
  texref_set_name(&a, "a.sgi");
  texref_set_name(&b, "b.sgi");
  texref_bind(&a, 0);
  texref_bind(&b, 1);
  texture_shutdown();
  // Only a and b were loaded. The grey and fallback textures had no file and no GL name, so they
  // add no deletes.
  EXPECT_EQ(count_calls("glDeleteTextures"), 2);
  // Deleting a texture also clears it from the remembered bindings of both units.
  EXPECT_EQ(gl_state_cache()->bound[0], 0u);
  EXPECT_EQ(gl_state_cache()->bound[1], 0u);
  // References may outlive the cache. Releasing them after the shutdown must still work, with
  // their textures already gone.
  texref_release(&a);
  texref_release(&b);
  // TearDown shuts the cache down again, so it has to be running when the test ends.
  texture_init(8000000);
}

// ---- direct descriptors ----

TEST_F(Textures, DirectDescriptorsDeleteTheirTextureAtTheLastRelease) {
  // A texture owned by its holders through a reference count, with no name and no cache entry.
  YTexture* tex = texture_new();
  *tex = yCreateTexture(1, 1, 1, 1, 0, 0, 16, 16);
  ASSERT_NE(tex->gl_name, 0u);
  EXPECT_EQ(tex->loaded, 0);
  // The assignment replaced the whole descriptor, count included, so yCreateTexture must itself
  // return a count of 1 for the creator.
  EXPECT_EQ(tex->refcount, 1);
  const GLuint name = tex->gl_name;
  YTextureRef ref;
  texref_init(&ref);
  texref_set_texture(&ref, tex);
  // The count goes from 1 to 2 at the first set and stays at 2 here. The creator's unref below
  // then leaves 1, held by ref.
  texref_set_texture(&ref, tex);  // the same descriptor again keeps it
  EXPECT_EQ(texture_unref(tex), 1);
  EXPECT_EQ(texref_gl_name(&ref), name);
  EXPECT_EQ(texref_name(&ref), nullptr);
  yActiveTexture(1);
  texref_bind(&ref, 1);
  EXPECT_EQ(gl_state_cache()->bound[1], name);
  YTextureRef copy;
  // A copy takes its own reference, so the count is 2 again. Releasing ref leaves 1 and deletes
  // nothing; releasing the copy brings it to 0.
  texref_copy(&copy, &ref);
  texref_release(&ref);
  EXPECT_EQ(count_calls("glDeleteTextures"), 0);
  fakegl::clear_calls();
  texref_release(&copy);
  EXPECT_THAT(calls_with({"glDeleteTextures"}),
              ElementsAre("glDeleteTextures(1, {" + std::to_string(name) + "})"));
  // Creation had bound the texture on unit 0 and the test bound it on unit 1, so both records have
  // to be cleared with it.
  EXPECT_EQ(gl_state_cache()->bound[0], 0u);
  EXPECT_EQ(gl_state_cache()->bound[1], 0u);
}

// ---- procedural textures ----

int generator_runs;
// Storing the current frame number marks the texture as generated for this frame, so that further
// binds in the same frame can skip the work.
void count_generator(YTexture* tex) {
  ++generator_runs;
  tex->generator_frame = yframe_number;
}

TEST_F(Textures, ProceduralGeneratorsRunOncePerFrame) {
  // The counter is a global, so it is reset in case the test is repeated in one process.
  generator_runs = 0;
  EXPECT_EQ(texture_register_procedural("gen", count_generator, 0, 16, 16), 1);
  // A side above 16384 or equal to zero is refused with 0, and nothing is registered.
  EXPECT_EQ(texture_register_procedural("big", count_generator, 0, 16385, 16), 0);
  EXPECT_EQ(texture_register_procedural("zero", count_generator, 0, 16, 0), 0);
  YTextureRef ref;
  texref_init(&ref);
  texref_set_name(&ref, "*gen");
  yframe_number = 2;
  // Three binds in frame 2 give one run. The next run has to wait for the frame number to change.
  for (int i = 0; i < 3; ++i) texref_bind(&ref, 0);
  EXPECT_EQ(generator_runs, 1);
  yframe_number = 3;
  texref_bind(&ref, 0);
  EXPECT_EQ(generator_runs, 2);
  // A procedural texture without alpha counts 3 bytes a pixel, unlike a file: 768 x 1.3334
  // truncates to 1024, and 52 more makes 1076.
  EXPECT_EQ(usage(), static_cast<int32_t>(16 * 16 * 3 * 1.3334f) + 52);
  const GLuint gl = gl_state_cache()->bound[0];
  EXPECT_NE(gl, 0u);
  // Procedural textures are bound but not "loaded": their GL name query gives bad's.
  write_bad();
  EXPECT_EQ(texref_gl_name(&ref), bad_name());

  // After a flush the name draws bad until it is registered again.
  texture_flush_cache();
  // Clears unit 0, so that finding the fallback there proves the bind put it there.
  yBindTexture(0, 0);
  texref_bind(&ref, 0);
  // The flush dropped the registration, so the generator must not be reached through the old
  // reference.
  EXPECT_EQ(generator_runs, 2);
  EXPECT_EQ(gl_state_cache()->bound[0], bad_name());
  EXPECT_EQ(texture_register_procedural("gen", count_generator, 1, 8, 8), 1);
  texref_bind(&ref, 0);
  // The frame number is still 3, in which the old texture had already run. The new registration
  // starts without that mark, so its generator runs at once.
  EXPECT_EQ(generator_runs, 3);
  texref_release(&ref);
}

// ---- creation and upload ----

using Creation = FakeGL;

TEST_F(Creation, LevelsAndParameters) {
  const std::string lin_mip = param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR_MIPMAP_NEAREST");
  const std::string sgis = param("GL_GENERATE_MIPMAP_SGIS", "0x0001");
  const std::string mag = param("GL_TEXTURE_MAG_FILTER", "GL_LINEAR");
  const std::string ws = param("GL_TEXTURE_WRAP_S", "GL_REPEAT");
  const std::string wt = param("GL_TEXTURE_WRAP_T", "GL_REPEAT");
  // In the rows below, mip 2 keeps mipmaps with or without SGIS generation. Mip 3 keeps them only
  // where SGIS exists and is not marked slow, and otherwise falls to mode 0 with a single level.
  // Anisotropy choices 1 to 4 give 2, 3, 4 and 2, while 0 and 5 set nothing. A slow or missing
  // anisotropy capability drops the call.
  struct Case {
    const char* what;
    bool sgis, aniso;
    uint32_t bugs;
    int32_t mip, linear_min, choice;
    std::vector<std::string> params;
    size_t levels;
    int32_t mip_mode;
  } cases[] = {
      {"sgis, aniso", true, true, 0, 2, 1, 1, {lin_mip, sgis, mag, ws, wt, aniso("2")}, 9, 2},
      {"no sgis", false, true, 0, 2, 1, 1, {lin_mip, mag, ws, wt, aniso("2")}, 9, 2},
      {"slow sgis, mip 2", true, true, GL_DRIVER_SLOW_SGISMIPMAP, 2, 1, 1,
       {lin_mip, sgis, mag, ws, wt, aniso("2")}, 9, 2},
      {"slow sgis, mip 3, nearest", true, true, GL_DRIVER_SLOW_SGISMIPMAP, 3, 0, 0,
       {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt}, 1, 0},
      {"no sgis, mip 3", false, true, 0, 3, 0, 0,
       {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt}, 1, 0},
      {"sgis, mip 3", true, true, 0, 3, 1, 0, {lin_mip, sgis, mag, ws, wt}, 9, 2},
      {"choice 2", true, true, 0, 0, 1, 2, {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt, aniso("3")}, 1, 0},
      {"choice 3", true, true, 0, 0, 1, 3, {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt, aniso("4")}, 1, 0},
      {"choice 4", true, true, 0, 0, 1, 4, {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt, aniso("2")}, 1, 0},
      {"choice 5", true, true, 0, 0, 1, 5, {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt}, 1, 0},
      {"choice 3, slow aniso", true, true, GL_DRIVER_SLOW_ANISO, 0, 1, 3,
       {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt}, 1, 0},
      {"choice 3, no aniso", true, false, 0, 0, 1, 3,
       {param("GL_TEXTURE_MIN_FILTER", "GL_LINEAR"), mag, ws, wt}, 1, 0},
  };
  // Each side halves and stops at 1: the height gets there at level 6 and the width at level 8.
  const GLsizei sizes[9][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4},
                               {8, 2},    {4, 1},    {2, 1},   {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table restarts the names, which is why each case can expect GL name 1. The
    // capabilities are set after it and before the creation that reads them.
    texgl::install();
    gl_state_reset();
    set_caps(c.sgis, c.aniso);
    gl_driver_bugs = c.bugs;
    const YTexture t = yCreateTexture(1, c.linear_min, 1, 0, c.mip, c.choice, 256, 64);
    EXPECT_EQ(t.mip_mode, c.mip_mode);
    // Creation only reserves storage. The levels are defined with null pixels, and the descriptor
    // is not marked as loaded.
    EXPECT_EQ(t.loaded, 0);
    EXPECT_EQ(t.gl_name, 1u);
    EXPECT_EQ(t.width, 256);
    EXPECT_EQ(t.height, 64);
    EXPECT_THAT(calls_with({"glTexParameter"}), ElementsAreArray(c.params));
    const auto lv = levels();
    ASSERT_EQ(lv.size(), c.levels);
    for (size_t i = 0; i < lv.size(); ++i) {
      EXPECT_EQ(lv[i].level, static_cast<GLint>(i));
      EXPECT_EQ(lv[i].width, sizes[i][0]);
      EXPECT_EQ(lv[i].height, sizes[i][1]);
      EXPECT_EQ(lv[i].internal_format, GL_RGB8);
      EXPECT_EQ(lv[i].format, static_cast<GLenum>(GL_RGB));
      EXPECT_TRUE(lv[i].null_pixels);
    }
  }
  // Level counts by the larger side.
  for (auto [w, n] : {std::pair<int, size_t>{255, 8}, {1, 1}, {256, 9}}) {
    // The count is one more than the number of halvings of the larger side: 255 takes 7 halvings
    // to reach 1, so 8 levels, while 256 takes 8, so 9.
    texgl::install();
    gl_state_reset();
    yCreateTexture(1, 1, 1, 1, 2, 0, w, 1);
    EXPECT_EQ(levels().size(), n) << w;
    EXPECT_EQ(levels()[0].internal_format, GL_RGBA8);
    EXPECT_EQ(levels()[0].format, static_cast<GLenum>(GL_RGBA));
  }
}

TEST_F(Creation, NullPixelCrashGetsZeroedScratchPixels) {
  gl_driver_bugs = GL_DRIVER_NULL_PIXEL_CRASH;
  yCreateTexture(1, 1, 1, 0, 2, 0, 3, 5);
  // 3 x 5 halves to 1 x 2 and then 1 x 1, rounding down and never going below 1.
  ASSERT_EQ(levels().size(), 3u);
  // Goes over all recorded definitions, proxies included, because a null pointer must not reach
  // this driver through either target.
  for (const auto& img : texgl::state().images) {
    EXPECT_FALSE(img.null_pixels);
    EXPECT_TRUE(img.zero_pixels);
  }
}

TEST_F(Creation, ProxyFallbackChain) {
  // Refuse GL_RGB8 and GL_RGB: the proxy tries RGB8, RGB, RGBA, then the real level is RGBA.
  texgl::state().refused_formats = {GL_RGB8, GL_RGB};
  // The source data stays GL_RGB throughout. Only the internal format changes from one attempt to
  // the next.
  EXPECT_EQ(yTexImage2DChecked(GL_TEXTURE_2D, 0, GL_RGB8, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr), 1);
  std::vector<std::pair<GLenum, GLint>> seen;
  for (const auto& i : texgl::state().images) seen.push_back({i.target, i.internal_format});
  EXPECT_THAT(seen, ElementsAre(std::pair<GLenum, GLint>{GL_PROXY_TEXTURE_2D, GL_RGB8},
                                std::pair<GLenum, GLint>{GL_PROXY_TEXTURE_2D, GL_RGB},
                                std::pair<GLenum, GLint>{GL_PROXY_TEXTURE_2D, GL_RGBA},
                                std::pair<GLenum, GLint>{GL_TEXTURE_2D, GL_RGBA}));

  // Each format falls back to a more general one that can still hold the data, so luminance may
  // end as RGB or RGBA. GL_RGB5 has no substitute and is tried once.
  struct Chain {
    GLint start;
    std::vector<GLint> tried;
  } chains[] = {
      {GL_LUMINANCE8, {GL_LUMINANCE8, GL_LUMINANCE, GL_RGB, GL_RGBA}},
      {GL_RGB8, {GL_RGB8, GL_RGB, GL_RGBA}},
      {GL_RGBA8, {GL_RGBA8, GL_RGBA}},
      {GL_RGB5, {GL_RGB5}},
  };
  for (const Chain& c : chains) {
    SCOPED_TRACE(c.start);
    texgl::install();
    // Refuses each format in the chains, so the full list of attempts is recorded instead of
    // stopping at the first success.
    texgl::state().refused_formats = {GL_LUMINANCE8, GL_LUMINANCE, GL_RGB8, GL_RGB, GL_RGBA8,
                                      GL_RGBA, GL_RGB5};
    EXPECT_EQ(yTexImage2DChecked(GL_TEXTURE_2D, 0, c.start, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr), 0);
    std::vector<GLint> tried;
    for (const auto& i : texgl::state().images) {
      // With each proxy refused, the real level must never be defined.
      EXPECT_EQ(i.target, static_cast<GLenum>(GL_PROXY_TEXTURE_2D));
      tried.push_back(i.internal_format);
    }
    EXPECT_EQ(tried, c.tried);
  }

  // A broken proxy: each attempt is a real definition followed by its read-back.
  texgl::install();
  gl_driver_bugs = GL_DRIVER_BROKEN_PROXY_TEXTURE;
  // Only the sized format is refused, so the first attempt fails and the second, with GL_RGB,
  // succeeds and ends the sequence.
  texgl::state().refused_formats = {GL_RGB8};
  EXPECT_EQ(yTexImage2DChecked(GL_TEXTURE_2D, 0, GL_RGB8, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr), 1);
  EXPECT_THAT(fakegl::calls(true),
              ElementsAre("glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, NULL)",
                          "glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, ptr)",
                          "glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, ptr)",
                          "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, NULL)",
                          "glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, ptr)",
                          "glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, ptr)"));
}

TEST_F(Creation, ADriverThatRefusesEverythingStillCompletes) {
  // A maximum size of 0 makes every definition fail, proxies included.
  texgl::state().max_size = 0;
  const YTexture t = yCreateTexture(0, 1, 1, 1, 2, 1, 8, 8);
  // The caller still gets a usable name and a complete set of parameters, but no storage.
  EXPECT_NE(t.gl_name, 0u);
  EXPECT_TRUE(levels().empty());
  // Minifying filter, mipmap generation, magnifying filter and two wrap modes. Anisotropy is a
  // float call and is not matched by this prefix.
  EXPECT_EQ(count_calls("glTexParameteri"), 5);
}

TEST_F(Creation, TexturesAreMadeAndFilledOnUnitZero) {
  // Starts on another unit, because the texture calls act on whichever unit is active.
  yActiveTexture(1);
  fakegl::clear_calls();
  YTexture t = yCreateTexture(1, 1, 1, 0, 0, 0, 4, 4);
  auto calls = calls_with({"glActiveTextureARB", "glBindTexture", "glTexParameter", "glTexImage2D"});
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "glActiveTextureARB(GL_TEXTURE0_ARB)");
  EXPECT_EQ(calls[1], "glBindTexture(GL_TEXTURE_2D, 1)");

  // Already bound on unit 0 while unit 1 is active: the unit switch still comes first.
  yActiveTexture(1);
  fakegl::clear_calls();
  std::vector<unsigned char> px(4 * 4 * 3, 9);
  yUploadTexture(&t, 0, 0, 0, 0, 0, 4, 4, px.data());
  // The bind is left out because unit 0 already holds the texture. The unit switch cannot be:
  // without it the upload would go to whatever unit 1 has bound.
  EXPECT_THAT(calls_with({"glActiveTextureARB", "glBindTexture", "glTexSubImage2D"}),
              ElementsAre("glActiveTextureARB(GL_TEXTURE0_ARB)",
                          "glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGB, GL_UNSIGNED_BYTE, ptr)"));
}

TEST_F(Creation, UploadGuards) {
  YTexture flat = yCreateTexture(1, 1, 1, 0, 0, 0, 4, 4);
  fakegl::clear_calls();
  std::vector<unsigned char> px(16 * 16 * 4, 1);
  // The texture was created with level 0 only, so an upload to level 1 is dropped before any GL
  // call.
  yUploadTexture(&flat, 0, 0, 1, 0, 0, 2, 2, px.data());
  EXPECT_TRUE(fakegl::calls(true).empty());

  // A region of a mipmapped texture without SGIS builds no lower levels.
  set_caps(false, true);
  YTexture mip = yCreateTexture(1, 1, 1, 1, 2, 0, 16, 16);
  fakegl::clear_calls();
  // Half of the texture is not enough to compute the smaller levels from, so only the region
  // itself is sent.
  yUploadTexture(&mip, 0, 1, 0, 0, 0, 8, 16, px.data());
  EXPECT_EQ(count_calls("glTexSubImage2D"), 1);
  yUploadTexture(&mip, 0, 1, 0, 0, 0, 16, 16, px.data());
  // The full upload sends 16, 8, 4, 2 and 1, five calls on top of the earlier one.
  EXPECT_EQ(count_calls("glTexSubImage2D"), 1 + 5);

  // Capturing starts only here, so the log holds nothing but the message from the next call.
  ytest::LogCapture log;
  yTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].module, "gl");
  EXPECT_EQ(log.lines()[0].level, YLOG_ERROR);
  EXPECT_EQ(log.lines()[0].message, "unhandled format type 32993 in yTexSubImage2D");
  // The unsupported format is logged and dropped: the count is still the 6 from before.
  EXPECT_EQ(count_calls("glTexSubImage2D"), 6);

  // After a delete the same number is bound again on both units.
  yBindTexture(0, 42);
  yBindTexture(1, 42);
  // Deleting has to clear the number from both units. GL may hand it out again, and a stale record
  // would then suppress the bind of the new texture.
  yDeleteTexture(42);
  fakegl::clear_calls();
  yBindTexture(0, 42);
  yBindTexture(1, 42);
  EXPECT_EQ(count_calls("glBindTexture(GL_TEXTURE_2D, 42)"), 2);
}

TEST_F(Creation, RowsAreRepackedToFourBytes) {
  // GL reads rows at four-byte steps by default, so the stride is the row length rounded up to a
  // multiple of 4: 9 becomes 12, 3 and 2 become 4, and 16 stays.
  struct Case {
    int w, h;
    int luminance, alpha;
    size_t stride;
  } cases[] = {
      {3, 3, 0, 0, 12}, {3, 1, 1, 0, 4}, {1, 3, 1, 1, 4}, {4, 2, 0, 1, 16}, {1, 1, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    texgl::install();
    gl_state_reset();
    YTexture t = yCreateTexture(1, 1, 1, c.alpha, 0, 0, c.w, c.h);
    const int bpp = (c.luminance ? 1 : 3) + (c.alpha ? 1 : 0);
    std::vector<unsigned char> px(static_cast<size_t>(c.w) * c.h * bpp);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7 + 1);
    yUploadTexture(&t, c.luminance, c.alpha, 0, 0, 0, c.w, c.h, px.data());
    const texgl::SubImage* s = texgl::last_sub(t.gl_name, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->row_stride, c.stride);
    // The recorder keeps the pixels without padding, so they must equal the tightly packed source
    // even where the stride is larger.
    EXPECT_EQ(s->bytes, px);
  }
}

TEST_F(Creation, SoftwareMipChain) {
  // Without SGIS generation the upload itself has to send the lower levels.
  set_caps(false, false);
  // 5 x 3 RGBA: level 1 is 2 x 1 of 2 x 2 averages (column 4 and row 2 left out).
  YTexture t = yCreateTexture(1, 1, 1, 1, 2, 0, 5, 3);
  std::vector<unsigned char> px(5 * 3 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 37) % 251);
  yUploadTexture(&t, 0, 1, 0, 0, 0, 5, 3, px.data());
  const texgl::SubImage* l1 = texgl::last_sub(t.gl_name, 1);
  const texgl::SubImage* l2 = texgl::last_sub(t.gl_name, 2);
  ASSERT_NE(l1, nullptr);
  ASSERT_NE(l2, nullptr);
  // 5 x 3, 2 x 1 and 1 x 1 are the whole chain.
  EXPECT_EQ(texgl::last_sub(t.gl_name, 3), nullptr);
  EXPECT_EQ(l1->width, 2);
  EXPECT_EQ(l1->height, 1);
  auto at = [&](int x, int y, int c) { return static_cast<int>(px[(y * 5 + x) * 4 + c]); };
  std::vector<unsigned char> want1;
  // For the first channel of the left pixel the four samples are 0, 148, 238 and 135. They sum to
  // 521, and (521 + 2) >> 2 is 130. The right pixel gives 113.
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 4; ++c)
      want1.push_back(static_cast<unsigned char>(
          (at(2 * x, 0, c) + at(2 * x + 1, 0, c) + at(2 * x, 1, c) + at(2 * x + 1, 1, c) + 2) >> 2));
  EXPECT_EQ(l1->bytes, want1);
  std::vector<unsigned char> want2;
  // Level 2 is computed from level 1, not from the full image. The first channel is (130 + 113 +
  // 1) >> 1 = 122.
  for (int c = 0; c < 4; ++c) want2.push_back(static_cast<unsigned char>((want1[c] + want1[4 + c] + 1) >> 1));
  EXPECT_EQ(l2->bytes, want2);

  // 256 x 64 RGB: every level uploaded once, the odd widths repacked.
  texgl::install();
  gl_state_reset();
  YTexture big = yCreateTexture(1, 1, 1, 0, 2, 0, 256, 64);
  // A constant image stays constant under averaging: (200 + 2) >> 2 and (100 + 1) >> 1 are both
  // 50. Every level can therefore be compared with a plain fill.
  std::vector<unsigned char> px2(256 * 64 * 3, 50);
  yUploadTexture(&big, 0, 0, 0, 0, 0, 256, 64, px2.data());
  std::vector<std::pair<GLsizei, GLsizei>> sizes;
  for (const auto& s : texgl::state().subs) {
    sizes.push_back({s.width, s.height});
    EXPECT_EQ(s.bytes, std::vector<unsigned char>(static_cast<size_t>(s.width) * s.height * 3, 50));
  }
  // The list fixes the order, largest level first, and shows that no level is sent twice.
  EXPECT_EQ(sizes, (std::vector<std::pair<GLsizei, GLsizei>>{
                       {256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}));
}

TEST(ReduceImage, AveragesPerChannel) {
  // Four samples use (sum + 2) >> 2: 1, 2, 2, 2 give 9 >> 2 = 2, and a sum of 1 gives 3 >> 2 = 0.
  // When one side is already 1, pairs use (a + b + 1) >> 1, so 10 and 21 give 16. A leftover last
  // row or column is ignored, and channels are never mixed.
  struct Case {
    const char* what;
    std::vector<unsigned char> src;
    int sw, sh, dw, dh, bpp;
    std::vector<unsigned char> want;
  } cases[] = {
      {"rounding", {1, 2, 2, 2}, 2, 2, 1, 1, 1, {2}},
      {"rounding down", {0, 0, 0, 1}, 2, 2, 1, 1, 1, {0}},
      {"odd column ignored", {10, 20, 255, 30, 40, 255}, 3, 2, 1, 1, 1, {25}},
      {"odd row ignored", {10, 20, 30, 40, 255, 255}, 2, 3, 1, 1, 1, {25}},
      {"width 1: vertical", {10, 21, 100, 200}, 1, 4, 1, 2, 1, {16, 150}},
      {"height 1: horizontal", {10, 21, 100, 200, 7}, 5, 1, 2, 1, 1, {16, 150}},
      {"two bytes a pixel", {0, 100, 4, 100, 8, 100, 12, 101}, 2, 2, 1, 1, 2, {6, 100}},
      {"three bytes, height 1", {1, 2, 3, 2, 4, 7}, 2, 1, 1, 1, 3, {2, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The filler makes a byte that was never written visible, since no expected value is 0xEE.
    std::vector<unsigned char> dst(c.want.size(), 0xEE);
    // The destination size comes before the source size here, the reverse of the order in the
    // table.
    yReduceImage(c.src.data(), dst.data(), c.dw, c.dh, c.sw, c.sh, c.bpp);
    EXPECT_EQ(dst, c.want);
  }
}

}  // namespace
