// The font file layer: faces read through the archive file system from the built font.pak and
// from plain folders, the stream's read contract, failures that leave nothing open, and
// FreeType allocation failures.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "texttest.h"

namespace {

using texttest::SANS;
using texttest::TextTest;

const char* const kFonts[] = {"DejaVuSans.ttf",      "DejaVuSans-Bold.ttf",
                              "DejaVuSansMono.ttf",  "DejaVuSansMono-Bold.ttf",
                              "DejaVuSerif.ttf",     "DejaVuSerif-Bold.ttf"};

// A bitmap font with one 8 by 8 glyph, a hollow square for A. FreeType opens it but reports it as
// not scalable, so it is the one row of FailedOpensLeaveNothingOpen whose face opens.
const char kTinyBdf[] =
    "STARTFONT 2.1\nFONT -tiny-\nSIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\n"
    "STARTPROPERTIES 2\nFONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\n"
    "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n"
    "FF\n81\n81\n81\n81\n81\n81\nFF\nENDCHAR\nENDFONT\n";

std::string random_bytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

class FontFiles : public TextTest {
 protected:
  // Puts the folder that fixture_unmounts took out back at the end of the search path; a test that
  // goes on using fixture files calls it after a successful unmount.
  void remount() { ASSERT_TRUE(PHYSFS_mount(fixture_.path().c_str(), nullptr, 1)); }
  std::string sans() { return texttest::vfs_bytes(SANS); }
};

TEST_F(FontFiles, EveryArchiveMemberIsAStoredScalableFace) {
  for (const char* name : kFonts) {
    const std::string path = std::string("fonts/") + name;
    FT_Face face;
    FT_Stream stream;
    ASSERT_EQ(ftsystem_open_face(ytext_library(), path.c_str(), &face, &stream), 0) << name;
    EXPECT_TRUE(FT_IS_SCALABLE(face)) << name;
    EXPECT_EQ(FT_HAS_KERNING(face) ? 1 : 0, strstr(name, "Mono") ? 0 : 1) << name;
    FT_Done_Face(face);
    // FT_Done_Face closes a stream supplied by the caller but does not free its record, so that is
    // freed here, and only after the face that reads through it is gone.
    free(stream);
  }
  // Every local header of the archive says "stored".
  const std::string pak = ytest::read_file(texttest::font_pak());
  int headers = 0;
  for (size_t at = pak.find("PK\x03\x04"); at != std::string::npos;
       at = pak.find("PK\x03\x04", at + 4)) {
    const auto* p = reinterpret_cast<const unsigned char*>(pak.data() + at);
    // The header fields are little-endian: method at offset 8, stored size at 18, name length at
    // 26, extra length at 28, and the name itself from 30.
    const uint16_t method = static_cast<uint16_t>(p[8] | (p[9] << 8));
    const uint32_t size = p[18] | (p[19] << 8) | (p[20] << 16) | (uint32_t(p[21]) << 24);
    const uint16_t name_len = static_cast<uint16_t>(p[26] | (p[27] << 8));
    const uint16_t extra = static_cast<uint16_t>(p[28] | (p[29] << 8));
    EXPECT_EQ(method, 0) << std::string(pak.data() + at + 30, name_len);
    ++headers;
    // Jumps over the member's data so that signature bytes inside a font are not taken for a
    // header. The 4 subtracted here cancels the 4 the loop adds: a member at 0 with a 20-byte
    // name, no extra field and 1000 bytes of data resumes the search at 1050.
    at += 30 + name_len + extra + size - 4;
  }
  EXPECT_EQ(headers, 7);  // six fonts and the licence
  EXPECT_NE(PHYSFS_exists("fonts/LICENSE-DejaVu.txt"), 0);
}

TEST_F(FontFiles, ArchiveAndFolderGiveTheSameFace) {
  fixture_.write("dir/DejaVuSans.ttf", sans());
  YFontFace* a = face(std::string(SANS) + "#p24");
  YFontFace* b = face("dir/DejaVuSans.ttf#p24");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->face->num_glyphs, b->face->num_glyphs);
  EXPECT_EQ(a->face->units_per_EM, b->face->units_per_EM);
  EXPECT_EQ(a->line_height, b->line_height);
  FT_Face fa = a->face, fb = b->face;
  std::string bitmaps[2];
  for (int i = 0; i < 2; ++i) {
    FT_Face f = i ? fb : fa;
    ASSERT_EQ(FT_Load_Glyph(f, FT_Get_Char_Index(f, 'g'), FT_LOAD_DEFAULT), 0);
    ASSERT_EQ(FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL), 0);
    const FT_Bitmap& bm = f->glyph->bitmap;
    bitmaps[i].assign(reinterpret_cast<const char*>(bm.buffer), bm.rows * bm.pitch);
  }
  EXPECT_FALSE(bitmaps[0].empty());
  EXPECT_EQ(bitmaps[0], bitmaps[1]);
}

TEST_F(FontFiles, FailedOpensLeaveNothingOpen) {
  const std::string good = sans();
  struct Row {
    const char* what;
    std::string bytes;  // none: the file is not written
    bool write;
    // 0 for each file that is written, even the empty and random ones, and 1 for the missing one:
    // whether the bytes are a font shows only when a face is opened.
    int stream_open;   // ftsystem_stream_open's result
    bool face_opens;   // FT_Open_Face succeeds
  } rows[] = {
      {"missing", "", false, 1, false},
      {"random", random_bytes(5000), true, 0, false},
      {"empty", "", true, 0, false},
      {"cut 1000", good.substr(0, 1000), true, 0, false},
      {"cut 300000", good.substr(0, 300000), true, 0, false},
      {"bdf", kTinyBdf, true, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = std::string("bad/") + r.what;
    if (r.write) fixture_.write(path, r.bytes);
    FT_StreamRec rec;
    // Zeroed so that the descriptor check below also holds for the missing file, where no close
    // runs.
    memset(&rec, 0, sizeof rec);
    EXPECT_EQ(ftsystem_stream_open(&rec, path.c_str()), r.stream_open);
    if (r.stream_open == 0) ftsystem_stream_close(&rec);
    EXPECT_EQ(rec.descriptor.pointer, nullptr);

    FT_Face face;
    FT_Stream stream;
    const FT_Error err = ftsystem_open_face(ytext_library(), path.c_str(), &face, &stream);
    EXPECT_EQ(err == 0, r.face_opens) << err;
    if (err == 0) {
      EXPECT_FALSE(FT_IS_SCALABLE(face));
      EXPECT_FALSE(fixture_unmounts()) << "the open face holds its file";
      FT_Done_Face(face);
      free(stream);
    } else {
      EXPECT_EQ(face, nullptr);
      EXPECT_EQ(stream, nullptr);
    }
    // Nothing the engine loads from it stays open either.
    EXPECT_EQ(ytext_face_load(path.c_str()), nullptr);
    // PhysFS refuses to unmount a folder while a file in it is open, so success here shows that
    // the handles are closed, also for bdf, which FreeType opens but ytext_face_load turns down.
    EXPECT_TRUE(fixture_unmounts());
    remount();
  }
  EXPECT_EQ(ftsystem_stream_open(nullptr, SANS), FT_Err_Invalid_Stream_Handle);

  // The oracle works: an open face keeps the folder mounted until it is freed.
  fixture_.write("good.ttf", good);
  void* f = ytext_face_load("good.ttf#p12");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(fixture_unmounts());
  ytext_face_free(f);
  EXPECT_TRUE(fixture_unmounts());
  remount();
}

TEST_F(FontFiles, ReadsFollowFreeTypesContract) {
  const std::string good = sans();
  fixture_.write("plain.ttf", good);
  const unsigned long len = static_cast<unsigned long>(good.size());
  // A count of 0 makes the call a seek, and the result is then an error flag; otherwise it is the
  // number of bytes read. So 0 means success in the second row but nothing read in the fourth, and
  // the last row gets the 10 bytes left of the 16 wanted.
  struct Row {
    unsigned long offset, count, result;
  } rows[] = {
      {0, 0, 0}, {len, 0, 0}, {len + 10, 0, 1}, {len + 10, 16, 0}, {len - 10, 16, 10},
  };
  for (const char* path : {SANS, "plain.ttf"}) {
    SCOPED_TRACE(path);
    FT_StreamRec rec;
    memset(&rec, 0, sizeof rec);
    ASSERT_EQ(ftsystem_stream_open(&rec, path), 0);
    EXPECT_EQ(rec.size, len);
    EXPECT_EQ(rec.pos, 0u);
    EXPECT_EQ(rec.base, nullptr);
    EXPECT_STREQ(static_cast<const char*>(rec.pathname.pointer), path);
    for (const Row& r : rows) {
      unsigned char buf[16];
      memset(buf, 0xAB, sizeof buf);
      EXPECT_EQ(ftsystem_stream_io(&rec, r.offset, buf, r.count), r.result)
          << r.offset << "," << r.count;
      if (r.result == 10) {
        EXPECT_EQ(0, memcmp(buf, good.data() + len - 10, 10));
      }
    }
    // After a failed seek nothing comes from the old position.
    unsigned char buf[16];
    // This read ends at offset 104; the read past the end must then give 0 bytes, not four from
    // 104.
    ASSERT_EQ(ftsystem_stream_io(&rec, 100, buf, 4), 4u);
    EXPECT_EQ(ftsystem_stream_io(&rec, len + 50, buf, 4), 0u);
    ftsystem_stream_close(&rec);
    EXPECT_EQ(rec.size, 0u);
    EXPECT_EQ(rec.descriptor.pointer, nullptr);
  }
}

TEST_F(FontFiles, EveryFailedAllocationFailsTheLoadCleanly) {
  fixture_.write("mem.ttf", sans());
  int failures = 0;
  // Fails the first allocation, then the second and so on until a load gets through. If the first
  // success comes at n = 41, failures is 40; with no success the loop ends with 399, which the
  // upper bound below rejects.
  for (int n = 1; n < 400; ++n) {
    ftsystem_fail_allocation(n);
    void* f = ytext_face_load("mem.ttf#p24");
    // Disarmed before anything else runs, so that a countdown the load did not use up cannot hit a
    // later allocation.
    ftsystem_fail_allocation(0);
    if (f) {
      ytext_face_free(f);
      break;
    }
    ++failures;
    ASSERT_TRUE(fixture_unmounts()) << "allocation " << n;
    remount();
  }
  EXPECT_GT(failures, 5);
  EXPECT_LT(failures, 399) << "the load never succeeded";

  // The first allocation of the start-up is FreeType's library record.
  ASSERT_TRUE(ytext_shutdown());
  ftsystem_fail_allocation(1);
  EXPECT_EQ(ytext_init(), 0);
  ftsystem_fail_allocation(0);
  ASSERT_EQ(ytext_init(), 1);
}

}  // namespace
