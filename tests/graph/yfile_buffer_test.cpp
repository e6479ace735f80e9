// The read-ahead buffer of handles from fileOpenRead: fields across refills, the position and
// end-of-file rules, seeks, short reads, folders, plain handles, switching between files,
// the tagged-list rule on buffered handles, and the count bound.
#include <gtest/gtest.h>
#include <physfs.h>

#include <cstring>
#include <string>

#include "tagwriter.h"
#include "yfile.h"

namespace {

using ytest::LeBytes;

class YfileBuffer : public ytest::VfsDir {
 protected:
  static constexpr uint32_t kValues = 20000;
  // 20000 u32 values 0, 1, 2, … and then "END!": 80004 bytes, past one read-ahead.
  PHYSFS_File* counting_file() {
    LeBytes b;
    for (uint32_t i = 0; i < kValues; ++i) b.u32(i);
    b.tag("END!");
    write("count.bin", b);
    PHYSFS_File* f = fileOpenRead("count.bin");
    EXPECT_NE(f, nullptr);
    return f;
  }
};

TEST_F(YfileBuffer, FieldsAcrossRefillsAndThePositionRules) {
  PHYSFS_File* f = counting_file();
  ASSERT_NE(f, nullptr);
  uint32_t v = 0;
  ASSERT_EQ(fileReadU32(f, &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(fileTell(f), 4);
  EXPECT_EQ(PHYSFS_tell(f), static_cast<PHYSFS_sint64>(YFILE_READAHEAD_SIZE));  // read ahead
  EXPECT_EQ(fileBytesLeft(f), 80000);
  // Fields two bytes off the word grid, so one straddles the end of the read-ahead.
  ASSERT_EQ(fileSeek(f, 0), 0);
  unsigned char two[2];
  ASSERT_EQ(fileRead(f, two, 2), 2);
  EXPECT_EQ(fileTell(f), 2);
  for (uint32_t at = 2; at + 4 <= YFILE_READAHEAD_SIZE + 64; at += 4) {
    const uint32_t lo = (at - 2) / 4, hi = lo + 1;  // the value's high half, the next's low
    int32_t s = 0;
    ASSERT_GE(fileReadS32(f, &s), 0);
    ASSERT_EQ(static_cast<uint32_t>(s), (lo >> 16) | (hi << 16)) << at;
  }
  // Every value in order, then the tag, then the end of the file.
  ASSERT_EQ(fileSeek(f, 0), 0);
  for (uint32_t i = 0; i < kValues; ++i) {
    ASSERT_EQ(fileReadU32(f, &v), 0);
    ASSERT_EQ(v, i);
    ASSERT_EQ(fileEof(f), 0);
  }
  EXPECT_EQ(fileExpectTag(f, "END!"), 0);
  EXPECT_NE(fileEof(f), 0);
  EXPECT_EQ(fileTell(f), 80004);
  EXPECT_EQ(fileReadU32(f, &v), -1);
  fileClose(f);
}

TEST_F(YfileBuffer, ShortReadsFoldersAndPlainHandles) {
  write("short.bin", LeBytes().raw({1, 2, 3, 4, 5, 6}));
  PHYSFS_File* f = fileOpenRead("short.bin");
  ASSERT_NE(f, nullptr);
  uint32_t v;
  ASSERT_EQ(fileReadWord(f, &v), 0);
  unsigned char buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(fileRead(f, buf, 4), 2);  // exactly the bytes that were there
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(fileTell(f), 6);
  EXPECT_NE(fileEof(f), 0);
  fileClose(f);
  // A folder opens on a directory mount but never reads; its end never comes.
  write("sub/x.bin", LeBytes().u32(1));
  for (const char* folder : {"", "sub"}) {
    SCOPED_TRACE(folder);
    PHYSFS_File* d = fileOpenRead(folder);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(fileRead(d, buf, 4), -1);
    EXPECT_EQ(fileReadTag(d, reinterpret_cast<char*>(buf)), -1);
    EXPECT_EQ(fileEof(d), 0);
    fileClose(d);
  }
  // A handle PhysicsFS opened itself reads straight through.
  PHYSFS_File* plain = open("short.bin");
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(fileReadWord(plain, &v), 0);
  EXPECT_EQ(PHYSFS_tell(plain), 4);
  EXPECT_EQ(fileTell(plain), 4);
}

// Reads alternating between two files, and a handle moved directly in between, stay right.
TEST_F(YfileBuffer, SwitchingFilesAndDirectSeeks) {
  PHYSFS_File* a = counting_file();
  write("other.bin", LeBytes().u32(100).u32(200).u32(300));
  PHYSFS_File* b = fileOpenRead("other.bin");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  uint32_t v;
  fileReadU32(a, &v);
  fileReadU32(b, &v);
  EXPECT_EQ(v, 100u);
  fileReadU32(a, &v);
  EXPECT_EQ(v, 1u);
  // Moving a's handle behind the buffer's back is noticed when the reads switch back to it.
  ASSERT_NE(PHYSFS_seek(a, 40), 0);
  fileReadU32(b, &v);
  EXPECT_EQ(v, 200u);
  fileReadU32(a, &v);
  EXPECT_EQ(v, 10u);
  fileClose(a);
  // A buffered handle closed by PhysicsFS directly: the next file opened (often at the same
  // address) reads its own bytes, not the old buffer's.
  PHYSFS_close(b);
  write("third.bin", LeBytes().u32(7));
  PHYSFS_File* c = fileOpenRead("third.bin");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(fileReadU32(c, &v), 0);
  EXPECT_EQ(v, 7u);
  EXPECT_NE(fileEof(c), 0);
  fileClose(c);
}

struct Power {
  float power = -1;
};

int32_t power_member(PHYSFS_File* f, const char tag[4], void* ctx) {
  if (memcmp(tag, "LIPW", 4) != 0) return 0;
  fileReadFloat(f, &static_cast<Power*>(ctx)->power);
  return 1;
}

// The tagged-list rule holds on buffered handles, also for a list longer than the buffer.
TEST_F(YfileBuffer, TaggedListsOnBufferedHandles) {
  using ytest::tagged;
  auto pw = [](float v) { return LeBytes().tag("LIPW").f32(v); };
  LeBytes junk;
  for (int i = 0; i < 5000; ++i) junk.word(static_cast<uint32_t>(i));
  struct Row {
    const char* what;
    LeBytes bytes;
    int32_t result;
    float power;
  };
  const Row rows[] = {
      {"member", tagged("LILF", {pw(2.0f)}, "LITE"), 0, 2.0f},
      {"member ends the file", tagged("LILF", {pw(2.0f)}, ""), -1, 2.0f},
      {"half a word", tagged("LILF", {LeBytes().raw({'L', 'I'})}, ""), -1, -1},
      {"past one buffer", tagged("LILF", {junk, pw(3.0f)}, "LITE"), 0, 3.0f},
      {"past one buffer, unclosed", tagged("LILF", {junk, pw(3.0f)}, ""), -1, 3.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write("list.bin", row.bytes);
    PHYSFS_File* f = fileOpenRead("list.bin");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fileExpectTag(f, "LILF"), 0);
    Power p;
    EXPECT_EQ(fileReadTaggedList(f, "LITE", power_member, &p), row.result);
    EXPECT_EQ(p.power, row.power);
    fileClose(f);
  }
}

TEST_F(YfileBuffer, CountFits) {
  write("ten.bin", std::string(10, 'x'));
  PHYSFS_File* f = fileOpenRead("ten.bin");
  ASSERT_NE(f, nullptr);
  struct Row {
    int64_t count, record, tail;
    bool fits;
  };
  const Row rows[] = {
      {0, 8, 4, true},         {1, 6, 4, true},  {1, 7, 4, false},
      {-1, 8, 4, false},       {2, 5, 0, true},  {0x7FFFFFFF, 76, 4, false},
      {INT64_MAX / 2, 8, 4, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(count_fits(f, r.count, r.record, r.tail), r.fits) << r.count << " x " << r.record;
  uint8_t b;
  fileReadByte(f, &b);
  EXPECT_FALSE(count_fits(f, 1, 6, 4));  // nine bytes left
  fileClose(f);
}

}  // namespace
