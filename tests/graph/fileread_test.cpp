// Little-endian readers against files made by the test writer: field decoding, every
// truncation point, texts with lying lengths, the tagged-list rule, and the file functions.
#include "yfile.h"

#include <gtest/gtest.h>
#include <physfs.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tagwriter.h"
#include "ytest_support.h"

namespace {

using ytest::LeBytes;

// Test files travel through the mounted folder, so the readers work on real PhysicsFS handles.
// Each call of file_of reuses the name f.bin, which is why the loops close one handle before
// asking for the next.
class FileReadTest : public ytest::VfsDir {
 protected:
  PHYSFS_File* file_of(const LeBytes& bytes) {
    write("f.bin", bytes);
    PHYSFS_File* f = open("f.bin");
    // A fatal ASSERT needs a function returning void, so a failed open is only noted here with the
    // PhysicsFS error text. The loops check the pointer themselves before they read.
    EXPECT_NE(f, nullptr) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return f;
  }
};

// Pins the writer to literal bytes first. The other tests feed its output to the readers, and a
// byte-order mistake shared by both sides would otherwise cancel out.
TEST(TagWriter, GoldenBytes) {
  EXPECT_EQ(LeBytes().f32(1.0f).hex(), "00 00 80 3F");
  EXPECT_EQ(LeBytes().s32(-2).hex(), "FE FF FF FF");
  // 16777216 is 2^24, so only the fourth and most significant byte is set.
  EXPECT_EQ(LeBytes().u32(16777216).hex(), "00 00 00 01");
  EXPECT_EQ(LeBytes().text("ab").hex(), "02 00 00 00 61 62");
  EXPECT_EQ(LeBytes().tag("GRPH").hex(), "47 52 50 48");
  EXPECT_EQ(LeBytes().boolean(true).boolean_raw(7).byte(0x80).hex(), "01 07 80");
  // The length field says 5 while two characters follow: this is how the tests make a text that
  // runs past its file.
  EXPECT_EQ(LeBytes().text_claiming(5, "ab").hex(), "05 00 00 00 61 62");
  EXPECT_EQ(LeBytes().u32(0).put_u32_at(0, 0xA1B2C3D4).hex(), "D4 C3 B2 A1");
  EXPECT_EQ(LeBytes({1, 2, 3}).prefix(2).hex(), "01 02");
  // Two tags of 4 bytes around one 4-byte float give 12; a fixed block carries no length field.
  EXPECT_EQ(ytest::fixed("TRND", LeBytes().f32(0), "TRTE").size(), 12u);
  // An empty closing tag adds no bytes, which yields an unclosed list: 4 tag bytes and one 4-byte
  // word.
  EXPECT_EQ(ytest::tagged("LILF", {LeBytes().word(1)}, "").hex(), "4C 49 4C 46 01 00 00 00");
}

// Pins both the stored value and the return value, since the two follow different rules per
// reader. The integer readers give back the last byte read, so a nonzero result is no sign of
// failure there; the float, word and tag readers return 0 on success.
TEST_F(FileReadTest, FieldDecoding) {
  struct Row {
    const char* what;
    LeBytes bytes;
    std::function<void(PHYSFS_File*)> check;
  };
  const Row rows[] = {
      {"u32 1", {1, 0, 0, 0},
       [](PHYSFS_File* f) {
         uint32_t v;
         EXPECT_EQ(fileReadU32(f, &v), 0);
         EXPECT_EQ(v, 1u);
       }},
      {"s32 1", {1, 0, 0, 0},
       [](PHYSFS_File* f) {
         int32_t v;
         EXPECT_EQ(fileReadS32(f, &v), 0);
         EXPECT_EQ(v, 1);
       }},
      {"u32 2^24", {0, 0, 0, 1},
       [](PHYSFS_File* f) {
         uint32_t v;
         // The value arrives whole although the result is nonzero, so a caller must not treat
         // nonzero as an error for this reader.
         EXPECT_NE(fileReadU32(f, &v), 0);
         EXPECT_EQ(v, 16777216u);
       }},
      {"s32 2^24", {0, 0, 0, 1},
       [](PHYSFS_File* f) {
         int32_t v;
         // The result is the fourth byte of 00 00 00 01, hence 1. The first two rows return 0
         // because their fourth byte is 0.
         EXPECT_EQ(fileReadS32(f, &v), 1);
         EXPECT_EQ(v, 16777216);
       }},
      {"s32 -1", {0xFF, 0xFF, 0xFF, 0xFF},
       [](PHYSFS_File* f) {
         int32_t v;
         // The last byte 0xFF comes back as 255, not -1, so a stored -1 stays distinct from the -1
         // that a truncated field returns.
         EXPECT_EQ(fileReadS32(f, &v), 255);
         EXPECT_EQ(v, -1);
       }},
      {"s32 min", {0, 0, 0, 0x80},
       [](PHYSFS_File* f) {
         int32_t v;
         EXPECT_EQ(fileReadS32(f, &v), 128);
         EXPECT_EQ(v, INT32_MIN);
       }},
      {"float 1", {0, 0, 0x80, 0x3F},
       [](PHYSFS_File* f) {
         float v;
         EXPECT_EQ(fileReadFloat(f, &v), 0);
         EXPECT_EQ(v, 1.0f);
       }},
      {"float as double", LeBytes().f32(-2.5f),
       [](PHYSFS_File* f) {
         double v;
         // -2.5 has an exact float form, so widening to double loses nothing and an exact
         // comparison is right.
         EXPECT_EQ(fileReadFloatAsDouble(f, &v), 0);
         EXPECT_EQ(v, -2.5);
       }},
      {"raw word", {0x78, 0x56, 0x34, 0x12},
       [](PHYSFS_File* f) {
         uint32_t v;
         // The top byte is 0x12, yet the result is 0: unlike the integer readers, this one does
         // not hand back the last byte.
         EXPECT_EQ(fileReadWord(f, &v), 0);
         EXPECT_EQ(v, 0x12345678u);
       }},
      {"byte 0x80", {0x80},
       [](PHYSFS_File* f) {
         uint8_t v;
         // The result is the byte taken as signed, 128 - 256 = -128, while the destination
         // receives the unsigned 128.
         EXPECT_EQ(fileReadByte(f, &v), -128);
         EXPECT_EQ(v, 128);
       }},
      {"bool 2, 0", {2, 0},
       [](PHYSFS_File* f) {
         int32_t v;
         // The raw byte 2 is returned but the stored value is normalised to 1, so callers can
         // compare the destination with 1.
         EXPECT_EQ(fileReadBool(f, &v), 2);
         EXPECT_EQ(v, 1);
         EXPECT_EQ(fileReadBool(f, &v), 0);
         EXPECT_EQ(v, 0);
       }},
      {"byte from nothing", {},
       [](PHYSFS_File* f) {
         uint8_t v = 0;
         // The destination is overwritten even when there is nothing to read: the starting 0
         // becomes 255.
         EXPECT_EQ(fileReadByte(f, &v), -1);
         EXPECT_EQ(v, 255);
       }},
      {"tag", LeBytes().tag("GRPH"),
       [](PHYSFS_File* f) {
         char t[4];
         EXPECT_EQ(fileReadTag(f, t), 0);
         // The four characters carry no terminating zero, so they are compared by length and not
         // as a string.
         EXPECT_EQ(memcmp(t, "GRPH", 4), 0);
       }},
      {"expected tag", LeBytes().tag("GRPH").tag("GRPX"),
       [](PHYSFS_File* f) {
         EXPECT_EQ(fileExpectTag(f, "GRPH"), 0);
         // GRPX differs only in its last letter, so all four bytes must be compared. The
         // mismatched tag is consumed, and a mismatch gives the same -1 as the end of the file
         // below.
         EXPECT_EQ(fileExpectTag(f, "GRPH"), -1);
         EXPECT_EQ(fileExpectTag(f, "GRPH"), -1);  // nothing left
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PHYSFS_File* f = file_of(row.bytes);
    ASSERT_NE(f, nullptr);
    row.check(f);
    close(f);
  }
}

// Every prefix shorter than a field fails, stores the adopted value, leaves the position at
// the bytes present and reads nothing beyond them.
TEST_F(FileReadTest, TruncationSweep) {
  // Distinct nonzero bytes make a leaked partial value visible: with n = 3 a reader that kept what
  // it had would store 0x332211 instead of 0.
  const LeBytes full{0x11, 0x22, 0x33, 0x44};
  for (size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const LeBytes bytes = full.prefix(n);
    // Each reader gets a fresh file because reading moves the position. The position check
    // afterwards shows that all n bytes present were consumed despite the failure.
    auto with_file = [&](const std::function<void(PHYSFS_File*)>& fn) {
      PHYSFS_File* f = file_of(bytes);
      ASSERT_NE(f, nullptr);
      fn(f);
      EXPECT_EQ(PHYSFS_tell(f), static_cast<PHYSFS_sint64>(n));
      close(f);
    };
    with_file([](PHYSFS_File* f) {
      char t[4] = {'x', 'x', 'x', 'x'};
      EXPECT_EQ(fileReadTag(f, t), -1);
    });
    with_file([](PHYSFS_File* f) {
      // Starting from 7 proves that the reader writes the 0 itself; a destination left alone would
      // fail the check. The blocks below do the same.
      uint32_t v = 7;
      EXPECT_NE(fileReadU32(f, &v), 0);
      EXPECT_EQ(v, 0u);
    });
    with_file([](PHYSFS_File* f) {
      int32_t v = 7;
      EXPECT_EQ(fileReadS32(f, &v), -1);
      EXPECT_EQ(v, 0);
    });
    with_file([](PHYSFS_File* f) {
      float v = 7;
      EXPECT_EQ(fileReadFloat(f, &v), -1);
      EXPECT_EQ(v, 0.0f);
    });
    with_file([](PHYSFS_File* f) {
      double v = 7;
      EXPECT_EQ(fileReadFloatAsDouble(f, &v), -1);
      EXPECT_EQ(v, 0.0);
    });
    with_file([](PHYSFS_File* f) {
      // A non-null marker that is never dereferenced. It shows that a failed read stores null, so
      // a caller may free the result without checking.
      char* s = reinterpret_cast<char*>(1);
      EXPECT_EQ(fileReadString(f, &s), -1);
      EXPECT_EQ(s, nullptr);
    });
    // A bool is a single byte, so only the empty prefix cuts it short; with one byte or more the
    // read would succeed.
    if (n == 0) {
      with_file([](PHYSFS_File* f) {
        int32_t v = 7;
        EXPECT_EQ(fileReadBool(f, &v), -1);
        EXPECT_EQ(v, 0);
      });
    }
  }
}

TEST_F(FileReadTest, Texts) {
  struct Row {
    const char* what;
    LeBytes bytes;
    int32_t result;
    const char* text;  // none: the destination stays none
  };
  // The empty text is followed by a spare byte, so reading too far would move the position. The
  // length 0xFFFFFFFF becomes 0 if one is added to it in 32 bits, and it must still be refused.
  const Row rows[] = {
      {"empty", LeBytes().u32(0).raw({0x61}), 0, ""},
      {"abc", LeBytes().text("abc"), 0, "abc"},
      {"longer than the file", LeBytes().text_claiming(5, "ab"), -1, nullptr},
      {"huge length", LeBytes().text_claiming(0xFFFFFFFFu, "ab"), -1, nullptr},
      {"short length", {2, 0}, -1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PHYSFS_File* f = file_of(row.bytes);
    ASSERT_NE(f, nullptr);
    char* s = nullptr;
    EXPECT_EQ(fileReadString(f, &s), row.result);
    if (row.text) {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, row.text);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    // The position must stay at 4, just behind the length field. The row is found by its name,
    // compared as a std::string because what is a plain pointer.
    if (std::string(row.what) == "empty") {
      EXPECT_EQ(PHYSFS_tell(f), 4);  // no further read
    }
    // The caller owns the text and releases it with free; the failing rows pass null, which free
    // accepts.
    free(s);
    close(f);
  }
  PHYSFS_File* f = file_of(LeBytes().text("x"));
  // A missing destination is refused before anything is read, so the position stays at 0.
  EXPECT_EQ(fileReadString(f, nullptr), -1);
  EXPECT_EQ(PHYSFS_tell(f), 0);
}

struct Light {
  // No row writes -1, so finding it afterwards means that the member was never stored.
  float power = -1;  // the default
};

// The member callback for fileReadTaggedList. Returning 1 claims the tag after its payload has
// been read; returning 0 reads nothing, so the list goes on with the next four bytes. ctx is the
// Light passed in by the test.
int32_t light_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  if (memcmp(tag, "LIPW", 4) != 0) return 0;
  fileReadFloat(f, &static_cast<Light*>(ctx)->power);
  return 1;
}

// The list is walked in steps of four bytes until the closing tag: known tags go to the callback,
// unknown words are skipped. Meeting the end of the file before the closing tag gives -1, but
// members read up to then keep their values.
TEST_F(FileReadTest, TaggedListRule) {
  using ytest::tagged;
  auto pw = [](float v) { return LeBytes().tag("LIPW").f32(v); };
  struct Row {
    const char* what;
    LeBytes bytes;
    int32_t result;
    float power;
  };
  // The stray byte shifts every later step: the reader sees 00 L I P, then W 00 00 00, then 40 L I
  // T, and a lone E. Neither LIPW nor LITE is ever matched, so the result is -1 and power keeps
  // its default.
  const Row rows[] = {
      {"member", tagged("LILF", {pw(2.0f)}, "LITE"), 0, 2.0f},
      {"junk only", tagged("LILF", {LeBytes().word(1).word(2).word(3)}, "LITE"), 0, -1},
      {"last wins", tagged("LILF", {pw(1.0f), LeBytes().word(9), pw(3.0f)}, "LITE"), 0, 3.0f},
      {"member ends the file", tagged("LILF", {pw(2.0f)}, ""), -1, 2.0f},
      {"stray byte", tagged("LILF", {LeBytes().byte(0), pw(2.0f)}, "LITE"), -1, -1},
      {"closing tag last", tagged("LILF", {}, "LITE"), 0, -1},
      {"junk ends the file", tagged("LILF", {LeBytes().word(5)}, ""), -1, -1},
      {"half a word", tagged("LILF", {LeBytes().raw({'L', 'I'})}, ""), -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PHYSFS_File* f = file_of(row.bytes);
    ASSERT_NE(f, nullptr);
    // The list reader starts behind the opening tag, so that tag has to be consumed first.
    ASSERT_EQ(fileExpectTag(f, "LILF"), 0);
    Light light;
    EXPECT_EQ(fileReadTaggedList(f, "LITE", light_member, &light), row.result);
    EXPECT_EQ(light.power, row.power);
    close(f);
  }
}

TEST_F(FileReadTest, BytesLeftAndMissingFiles) {
  PHYSFS_File* f = file_of(LeBytes().u32(1).u32(2));
  EXPECT_EQ(fileBytesLeft(f), 8);
  uint32_t v;
  fileReadU32(f, &v);
  // The count follows the position: 8 bytes in total less the 4 just read.
  EXPECT_EQ(fileBytesLeft(f), 4);
  EXPECT_EQ(fileOpenRead("no/such/file"), nullptr);
  EXPECT_EQ(fileOpenRead(nullptr), nullptr);
}

TEST_F(FileReadTest, ByteAndLineFunctions) {
  // PhysicsFS opens files for writing only below a write directory, so one must be set before
  // fileOpenWrite.
  ASSERT_NE(PHYSFS_setWriteDir(dir().c_str()), 0);
  PHYSFS_File* w = fileOpenWrite("lines.txt");
  ASSERT_NE(w, nullptr);
  // Far longer than the 64-byte buffer used for reading below, to force a cut line.
  const std::string long_line(300, 'L');
  EXPECT_EQ(fileWriteLine(w, "first"), 0);
  EXPECT_EQ(fileWriteLine(w, long_line.c_str()), 0);
  EXPECT_EQ(fileWriteLine(w, ""), 0);
  EXPECT_EQ(filePutByte(w, 'e'), 0);
  EXPECT_EQ(filePutByte(w, 'n'), 0);
  EXPECT_EQ(filePutByte(w, 'd'), 0);
  fileClose(w);
  // Appending must keep the existing content: the mark lands behind "end" and makes the last line
  // "end!".
  PHYSFS_File* a = fileOpenAppend("lines.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(filePutByte(a, '!'), 0);
  fileClose(a);

  PHYSFS_File* r = fileOpenRead("lines.txt");
  ASSERT_NE(r, nullptr);
  char buf[64];
  EXPECT_EQ(fileReadLine(r, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "first");
  // 64 bytes hold 63 characters and the terminator. The other 237 are dropped, so the next read
  // meets the empty line and not the rest of this one.
  EXPECT_EQ(fileReadLine(r, buf, sizeof buf), 63);  // cut, the rest consumed
  EXPECT_EQ(std::string(buf), long_line.substr(0, 63));
  // An empty line returns 0 and the end of the file -1, so a reading loop has to test for a
  // negative result.
  EXPECT_EQ(fileReadLine(r, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(fileReadLine(r, buf, sizeof buf), 4);  // a last line without "\n"
  EXPECT_STREQ(buf, "end!");
  EXPECT_EQ(fileReadLine(r, buf, sizeof buf), -1);
  EXPECT_EQ(fileGetByte(r), -1);
  fileClose(r);

  r = fileOpenRead("lines.txt");
  EXPECT_EQ(fileGetByte(r), 'f');
  fileClose(r);
  // The write directory is global to PhysicsFS and would outlast this test. It cannot be changed
  // while files are open for writing in it, so the handles are closed first.
  PHYSFS_setWriteDir(nullptr);
}

}  // namespace
