// Image readers over a mounted temporary folder: dispatch, the PNM, SGI and JPEG error codes,
// pixel layouts, size caps and every prefix of every valid fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <physfs.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "imagewriters.h"

namespace {

using ytest::MountedDir;

// Feeds small hand-built or encoded files to the image readers and compares return code, size,
// format and pixels. A test builds the file as a string, put_and_read stores it in the mounted
// folder, and read opens it by that name through image_read and copies the outcome into a Result.
// The failure codes are specific to the stage that refused the file, so the case tables also fix
// the order of the checks in each reader. Some SGI tests and the core texture test mount an
// archive on top of the folder, and unmount it before asserting on the results.
struct Result {
  int32_t rc = 0;
  std::vector<unsigned char> pixels;
  int32_t w = -1, h = -1, format = -1;
};

Result read(const char* path) {
  // Width, height and format start at -1, so a value the reader did not set differs from any real
  // size.
  Result r;
  unsigned char* px = nullptr;
  r.rc = image_read(path, &px, &r.w, &r.h, &r.format);
  // On success the reader hands over a heap buffer that the caller must release with free. The
  // pixels are copied out first, so the tests can compare vectors and forget about ownership. On
  // failure nothing is copied and pixels stays empty.
  if (r.rc == 0) {
    EXPECT_NE(px, nullptr);
    size_t bpp = r.format == IMAGE_RGB ? 3 : r.format == IMAGE_RGBA ? 4 : r.format == IMAGE_LA ? 2 : 1;
    // The cast comes first so that the whole product is computed as size_t and not in 32 bits.
    r.pixels.assign(px, px + static_cast<size_t>(r.w) * r.h * bpp);
    free(px);
  }
  return r;
}

std::vector<unsigned char> bytes(std::initializer_list<int> v) {
  std::vector<unsigned char> out;
  for (int b : v) out.push_back(static_cast<unsigned char>(b));
  return out;
}

// The iterator constructor keeps zero bytes, which a conversion through a C string would cut at.
std::string str(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

class Images : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  Result put_and_read(const std::string& name, const std::string& data) {
    // Writing under a name used before replaces the earlier content, which the prefix test relies
    // on when it stores hundreds of lengths under one name.
    dir_.write(name, data);
    return read(name.c_str());
  }
  MountedDir dir_;
};

// ---- dispatch ----

TEST_F(Images, DispatchByTheFirstExtensionFound) {
  const auto px = ytest::block_image(8, 8, 3);
  const std::string pnm = ytest::pnm_encode(px.data(), 8, 8, true);
  const std::string sgi = sgiwriter::encode(px.data(), 8, 8, 3, false);
  const std::string jpg = ytest::jpeg_encode(px.data(), 8, 8, 3);
  // Two names carry two extensions: a.ppm.jpg holds PNM data and x.rgb.jpg holds SGI data, and
  // both must decode. A dispatch on the last extension would send them to the JPEG reader and
  // fail.
  struct Case {
    const char* name;
    const std::string* data;
  } cases[] = {
      {"a.pgm", &pnm},     {"a.PGM", &pnm}, {"a.pnm", &pnm}, {"a.PNM", &pnm},
      {"a.ppm", &pnm},     {"a.PPM", &pnm}, {"a.ppm.jpg", &pnm},
      {"a.sgi", &sgi},     {"a.SGI", &sgi}, {"a.rgb", &sgi}, {"a.RGB", &sgi},
      {"x.rgb.jpg", &sgi}, {"a.jpg", &jpg}, {"a.JPG", &jpg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = put_and_read(c.name, *c.data);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.w, 8);
    EXPECT_EQ(r.format, IMAGE_RGB);
  }
  // Only the all-lower and all-upper spellings are recognised, so a.Jpg gives -99 although its
  // bytes are a valid JPEG. The data is good on purpose: the refusal can come from the name alone.
  for (const char* name : {"a.Jpg", "a.jpeg", "a.png", ""}) {
    SCOPED_TRACE(name);
    // An empty name cannot be written as a file, so the data goes to "unused" while the read below
    // still asks for "".
    dir_.write(std::string(name).empty() ? "unused" : name, jpg);
    EXPECT_EQ(read(name).rc, -99);
  }
  EXPECT_EQ(read(nullptr).rc, -1);
  unsigned char* px2 = nullptr;
  int32_t w, h, f;
  EXPECT_EQ(image_read_sgi(nullptr, &px2, &w, &h, &f), -1);
  EXPECT_EQ(image_read_pnm(nullptr, &px2, &w, &h, &f), -1);
  EXPECT_EQ(image_read_jpeg(nullptr, &px2, &w, &h, &f), -1);
}

// ---- PNM ----

TEST_F(Images, PnmLayoutsAndCodes) {
  // Twelve bytes are exactly one 2 x 2 RGB image, 2 * 2 * 3.
  const std::string px12 = "abcdefghijkl";
  // Lengths count the '#': c198 is 198 characters plus the newline, 199 bytes, and is skipped as a
  // comment. c199 is one byte longer and ends in -5, the code of a bad size line, so 199 bytes is
  // the longest comment line that is taken in one piece.
  const std::string c198 = "#" + std::string(197, 'c') + "\n";
  const std::string c199 = "#" + std::string(198, 'c') + "\n";
  // The codes follow the reader's progress: -3 for the magic line, -4 when no line follows it, -5
  // for the size line, -6 for the maximum value line, -7 for the size cap and -8 for too few pixel
  // bytes. The two cap cases carry no pixels yet expect -7, so the cap is checked before any pixel
  // is read. 16384 x 16385 grey is 268451840 bytes, one row of 16384 above 2^28.
  struct Case {
    // The case with a NUL passes its length, 3 + 1 + 4 + 4 = 12, because a plain literal would end
    // at the NUL. Its literal is split in two so that the digit after \0 is not taken as part of
    // an octal escape.
    std::string data;
    int32_t rc;
  } cases[] = {
      {"P6\n2 2\n255\n" + px12, 0},
      {"P5\n3 1\n255\nxyz", 0},
      {"P6\n# a\n# b\n2 2\n255\n" + px12, 0},
      {"P6 2 2\n255\n" + px12, -3},
      {"P6\r\n2 2\n255\n" + px12, -3},
      {"P3\n2 2\n255\n" + px12, -3},
      {"P6", -3},
      {"", -3},
      {"P6\n", -4},
      {"P6\n# x\n", -4},
      {"P6\n2\n2\n255\n" + px12, -5},
      {"P6\n0 2\n255\n" + px12, -5},
      {"P6\n2 -1\n255\n" + px12, -5},
      {"P6\nx y\n255\n" + px12, -5},
      {std::string("P6\n\0" "2 2\n255\n", 12) + px12, -5},
      {"P6\n" + c198 + "2 2\n255\n" + px12, 0},
      {"P6\n" + c199 + "2 2\n255\n" + px12, -5},
      {"P6\n2 2\n# c\n255\n" + px12, -6},
      {"P6\n2 2\n65535\n" + px12, -6},
      {"P6\n2 2 255\n" + px12, -6},
      {"P6\n2 2\n255", -6},
      {"P6\n2 2\n255\n" + px12.substr(0, 11), -8},
      {"P6\n2 2\n255\n", -8},
      {"P6\n20000 20000\n255\n", -7},
      {"P5\n16384 16385\n255\n", -7},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << c.data.substr(0, 24));
    // The counter moves on here, after the trace above has used it. P5 data is stored as .ppm too:
    // the layout comes from the magic line, not from the extension.
    const Result r = put_and_read("c" + std::to_string(i++) + ".ppm", c.data);
    EXPECT_EQ(r.rc, c.rc);
  }
  EXPECT_EQ(read("missing.ppm").rc, -2);

  const Result rgb = put_and_read("rgb.ppm", "P6\n2 2\n255\n" + px12);
  EXPECT_EQ(rgb.format, IMAGE_RGB);
  EXPECT_EQ(rgb.w, 2);
  EXPECT_EQ(rgb.h, 2);
  EXPECT_EQ(str(rgb.pixels), px12);  // rows in file order
  // One byte per pixel, so 3 x 1 needs just the three bytes "xyz".
  const Result grey = put_and_read("g.pgm", "P5\n3 1\n255\nxyz");
  EXPECT_EQ(grey.format, IMAGE_L);
  EXPECT_EQ(str(grey.pixels), "xyz");
  // The size line's "\n" in the scan matches no whitespace at all.
  EXPECT_EQ(put_and_read("eol.ppm", "P6\n1 1255\n").rc, -6);
}

// ---- SGI ----

TEST_F(Images, SgiVerbatimChannelsAndRowOrder) {
  // Indexed by channel count minus one.
  const int32_t formats[] = {IMAGE_L, IMAGE_LA, IMAGE_RGB, IMAGE_RGBA};
  for (int ch = 1; ch <= 4; ++ch) {
    SCOPED_TRACE(ch);
    std::vector<unsigned char> px(3 * 2 * ch);
    // Values run from 10 to at most 10 + 23 = 33 without a repeat, so a swapped row, column or
    // channel changes the result. With two channels the bottom row starts at px[6] = 16, and that
    // is the byte expected at offset 512, right behind the header.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(10 + i);
    const std::string file = sgiwriter::encode(px.data(), 3, 2, ch, false);
    // The file's first plane row is the image's bottom row.
    EXPECT_EQ(static_cast<unsigned char>(file[512]), px[3 * ch]);
    const Result r = put_and_read("v" + std::to_string(ch) + ".sgi", file);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.format, formats[ch - 1]);
    EXPECT_EQ(r.w, 3);
    EXPECT_EQ(r.h, 2);
    EXPECT_EQ(r.pixels, px);
  }
}

TEST_F(Images, SgiRunLengthEqualsVerbatim) {
  const auto px = ytest::gradient_image(5, 3, 4, 7);
  std::vector<unsigned char> flat = px;
  // Index (5 + x) * 4 + 1 is channel 1 of the pixels in row 1, so one whole plane row becomes five
  // equal bytes. The other rows keep the gradient, which lets one file hold different kinds of
  // rows.
  for (int x = 0; x < 5; ++x) flat[(5 + x) * 4 + 1] = 99;  // a repeat run in one row
  const std::string rle = sgiwriter::encode(flat.data(), 5, 3, 4, true);
  const std::string verb = sgiwriter::encode(flat.data(), 5, 3, 4, false);
  ASSERT_NE(rle.find(static_cast<char>(5)), std::string::npos);
  const Result a = put_and_read("r.sgi", rle);
  const Result b = put_and_read("v.sgi", verb);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(a.format, IMAGE_RGBA);
  EXPECT_EQ(a.pixels, flat);
  EXPECT_EQ(b.pixels, flat);
}

// A one-channel 3 x 1 RLE image whose single row is given.
std::string rle_file(const std::vector<unsigned char>& row, uint32_t start = 520,
                     size_t cut = std::string::npos, size_t pad = 0) {
  sgiwriter::Header h;
  h.storage = 1;
  h.dimension = 2;
  h.width = 3;
  // One row of one channel needs one entry in each table: the start at 512 and the length at 516.
  // Row data therefore begins at 520, the default start; another start value makes the table point
  // elsewhere while the data stays put.
  h.height = 1;
  h.channels = 1;
  std::string f = sgiwriter::header(h);
  sgiwriter::put_be32(f, 512, start);
  sgiwriter::put_be32(f, 516, static_cast<uint32_t>(row.size()));
  f += str(row);
  // The cut comes before the padding, so a file can end inside its tables: 514 leaves half of the
  // start entry and 512 leaves the bare header.
  f = cut == std::string::npos ? f : f.substr(0, cut);
  // Trailing repeat runs of one: a decoder that reads past a row's zero count never finds
  // another one before the end of the file.
  return f + std::string(pad, '\x01');
}

// A run byte holds a count in its low seven bits. With the high bit set that many literal bytes
// follow, with it clear the next byte is repeated, and zero ends the row. So 0x81 9 0x02 4 gives
// 9, 4, 4. Runs are clipped to the width of 3: 0x05 0x7F writes three pixels, not five. A zero
// before the row is full is -9, and so is a file that ends before the closing zero, even when the
// three pixels are already there.
TEST_F(Images, SgiRunLengthRows) {
  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
    std::vector<unsigned char> pixels;
  } cases[] = {
      {"repeat clipped", rle_file(bytes({0x05, 0x7F, 0x00})), 0, bytes({0x7F, 0x7F, 0x7F})},
      {"literal clipped", rle_file(bytes({0x85, 1, 2, 3, 0x00})), 0, bytes({1, 2, 3})},
      {"literal then repeat", rle_file(bytes({0x81, 9, 0x02, 4, 0x00})), 0, bytes({9, 4, 4})},
      {"early zero", rle_file(bytes({0x02, 4, 0x00})), -9, {}},
      {"ends inside a literal run", rle_file(bytes({0x83, 1, 2})), -9, {}},
      {"ends before the value", rle_file(bytes({0x03})), -9, {}},
      {"no closing zero", rle_file(bytes({0x03, 5})), -9, {}},
      {"table cut short", rle_file({}, 520, 514), -9, {}},
      {"row start past the end", rle_file(bytes({0x03, 5, 0}), 100000), -9, {}},
      {"no data at all", rle_file({}, 520, 512), -9, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = put_and_read("rle" + std::to_string(i++) + ".sgi", c.data);
    EXPECT_EQ(r.rc, c.rc);
    // The pixel lists of failing cases are empty placeholders, so they are compared for successes
    // alone.
    if (c.rc == 0) {
      EXPECT_EQ(r.pixels, c.pixels);
    }
  }
  // The same rows with plenty of bytes after them (decoded from the buffer in one go).
  struct Padded {
    const char* what;
    std::vector<unsigned char> row;
    int32_t rc;
    std::vector<unsigned char> pixels;
  } padded[] = {
      {"repeat clipped", bytes({0x05, 0x7F, 0x00}), 0, bytes({0x7F, 0x7F, 0x7F})},
      {"literal clipped, rest not read", bytes({0x85, 1, 2, 3, 0x00}), 0, bytes({1, 2, 3})},
      {"literal then repeat", bytes({0x81, 9, 0x02, 4, 0x00}), 0, bytes({9, 4, 4})},
      {"runs past the row", bytes({0x81, 9, 0x7F, 4, 0x03, 5, 0x00}), 0, bytes({9, 4, 4})},
      {"early zero", bytes({0x02, 4, 0x00}), -9, {}},
  };
  for (const Padded& c : padded) {
    SCOPED_TRACE(std::string("padded ") + c.what);
    // The 300 extra bytes put the end of the file far behind the row, so the outcome depends on
    // the run bytes and not on running out of data. An early zero must still give -9 here instead
    // of decoding on into the padding.
    const Result r = put_and_read("pad" + std::to_string(i++) + ".sgi",
                                  rle_file(c.row, 520, std::string::npos, 300));
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r.pixels, c.pixels);
    }
  }
}

TEST_F(Images, SgiHeaderChecks) {
  // Starts from a header for 2 x 2 x 3 with its 12 pixel bytes and lets the case spoil chosen
  // fields. The parameter is auto because each lambda in the table has its own type.
  auto make = [](auto patch) {
    sgiwriter::Header h;
    h.width = 2;
    h.height = 2;
    h.channels = 3;
    patch(h);
    return sgiwriter::header(h) + std::string(12, 'x');
  };
  // Cases with two bad fields pin the order of checks: bytes per channel (-5) comes before
  // dimension (-6), and dimension before size (-8). 16384 x 16384 x 2 is 2^29 bytes and over the
  // cap. Storage 7 is read as run-length data, whose tables would need 2 * 3 * 8 = 48 bytes; the
  // 12 present are too few, hence -9.
  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
  } cases[] = {
      {"magic 475", make([](sgiwriter::Header& h) { h.magic = 475; }), -3},
      {"bytes per channel 2", make([](sgiwriter::Header& h) { h.bytes_per_channel = 2; }), -5},
      {"dimension 1", make([](sgiwriter::Header& h) { h.dimension = 1; }), -6},
      {"dimension 4", make([](sgiwriter::Header& h) { h.dimension = 4; }), -6},
      {"channels 0", make([](sgiwriter::Header& h) { h.channels = 0; }), -7},
      {"channels 5", make([](sgiwriter::Header& h) { h.channels = 5; }), -7},
      {"check order", make([](sgiwriter::Header& h) {
         h.bytes_per_channel = 2;
         h.dimension = 1;
       }), -5},
      {"width 0", make([](sgiwriter::Header& h) { h.width = 0; }), -8},
      {"height 0", make([](sgiwriter::Header& h) { h.height = 0; }), -8},
      {"0 x 0 after a bad dimension", make([](sgiwriter::Header& h) {
         h.width = h.height = 0;
         h.dimension = 1;
       }), -6},
      {"20000 x 20000 x 4", make([](sgiwriter::Header& h) {
         h.width = 20000;
         h.height = 20000;
         h.channels = 4;
       }), -8},
      {"16384 x 16384 x 2", make([](sgiwriter::Header& h) {
         h.width = 16384;
         h.height = 16384;
         h.channels = 2;
       }), -8},
      {"empty file", "", -3},
      {"storage 7 is run-length", make([](sgiwriter::Header& h) { h.storage = 7; }), -9},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(put_and_read("h" + std::to_string(i++) + ".sgi", c.data).rc, c.rc);
  }
  EXPECT_EQ(read("missing.sgi").rc, -2);
}

TEST_F(Images, SgiVerbatimMissingBytesReadAs255) {
  // Two channels; the second is missing entirely.
  std::vector<unsigned char> px = bytes({1, 0, 2, 0, 3, 0, 4, 0});
  std::string file = sgiwriter::encode(px.data(), 2, 2, 2, false);
  // Channels are stored as separate planes of 2 * 2 = 4 bytes, so this keeps the whole first plane
  // and none of the second. After interleaving, the second byte of each pixel is 255.
  file.resize(512 + 4);
  const Result r = put_and_read("half.sgi", file);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.format, IMAGE_LA);
  EXPECT_EQ(r.pixels, bytes({1, 255, 2, 255, 3, 255, 4, 255}));

  // Shorter than the header: all 255, from a folder and from an archive.
  sgiwriter::Header h;
  h.width = 4;
  h.height = 4;
  h.channels = 3;
  // The first 100 bytes hold the fields the reader needs but no pixel data, so the read succeeds
  // with 4 * 4 * 3 = 48 filler bytes.
  const std::string tiny = sgiwriter::header(h).substr(0, 100);
  const Result from_dir = put_and_read("tiny.sgi", tiny);
  ASSERT_EQ(from_dir.rc, 0);
  EXPECT_EQ(from_dir.pixels, std::vector<unsigned char>(48, 255));

  dir_.write("short.pak", ytest::zip_stored({{"inpak/tiny.sgi", tiny}, {"inpak/half.sgi", file}}));
  const std::string pak = dir_.path() + "/short.pak";
  ASSERT_NE(PHYSFS_mount(pak.c_str(), nullptr, 1), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  const Result from_pak = read("inpak/tiny.sgi");
  const Result half_pak = read("inpak/half.sgi");
  // Unmounted before the assertions, since a failing ASSERT leaves the test at once and would skip
  // this call.
  PHYSFS_unmount(pak.c_str());
  ASSERT_EQ(from_pak.rc, 0);
  EXPECT_EQ(from_pak.pixels, from_dir.pixels);
  ASSERT_EQ(half_pak.rc, 0);
  EXPECT_EQ(half_pak.pixels, r.pixels);
}

TEST_F(Images, RunLengthRowsOutOfOrderInAnArchive) {
  // Rows stored in reverse order make every row a backward seek.
  const auto px = ytest::gradient_image(40, 30, 3, 5);
  std::string rle = sgiwriter::encode(px.data(), 40, 30, 3, true);
  const size_t rows = 30 * 3;
  std::vector<std::string> enc;
  std::vector<uint32_t> starts;
  for (size_t i = 0; i < rows; ++i) {
    // Reads a big-endian table entry. The bytes go through unsigned char, as a signed char of 128
    // or more would spread its sign into the upper bits.
    auto be32 = [&](size_t off) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(rle.data()) + off;
      return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    // The starts table is at 512 and the lengths table 90 * 4 = 360 bytes later, at 872. Each
    // row's encoded bytes are lifted out unchanged.
    enc.push_back(rle.substr(be32(512 + i * 4), be32(512 + rows * 4 + i * 4)));
  }
  std::string data;
  starts.resize(rows);
  // Appends the rows from last to first and notes where each one lands, with data beginning at 512
  // + 90 * 8 = 1232. The test sits in the condition because an unsigned index cannot go below
  // zero.
  for (size_t i = rows; i-- > 0;) {
    starts[i] = static_cast<uint32_t>(512 + rows * 8 + data.size());
    data += enc[i];
  }
  // Keeps header and tables and drops the old rows. Only the starts need rewriting, because each
  // row keeps its own length.
  rle.resize(512 + rows * 8);
  for (size_t i = 0; i < rows; ++i) sgiwriter::put_be32(rle, 512 + i * 4, starts[i]);
  rle += data;
  dir_.write("rev.pak", ytest::zip_stored({{"rev/r.sgi", rle}}));
  const std::string pak = dir_.path() + "/rev.pak";
  ASSERT_NE(PHYSFS_mount(pak.c_str(), nullptr, 1), 0);
  const Result r = read("rev/r.sgi");
  PHYSFS_unmount(pak.c_str());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.pixels, px);
}

TEST_F(Images, BuiltCoreTextureArchive) {
  const std::string pak = std::string(YOLT_PROGRAM_DIR) + "/resource/tex.pak";
  // A core archive that has not been built fails the test with its path, instead of being skipped.
  ASSERT_EQ(access(pak.c_str(), R_OK), 0) << pak << " is not built";
  ASSERT_NE(PHYSFS_mount(pak.c_str(), nullptr, 1), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  const Result grey = read("textures/core/grey.sgi");
  const Result bad = read("textures/core/bad.sgi");
  const Result noise = read("textures/core/noise.sgi");
  PHYSFS_unmount(pak.c_str());
  ASSERT_EQ(grey.rc, 0);
  EXPECT_EQ(grey.w, 8);
  EXPECT_EQ(grey.h, 8);
  EXPECT_EQ(grey.format, IMAGE_RGB);
  EXPECT_EQ(grey.pixels, std::vector<unsigned char>(8 * 8 * 3, 128));
  ASSERT_EQ(bad.rc, 0);
  EXPECT_EQ(bad.w, 16);
  EXPECT_EQ(bad.h, 16);
  EXPECT_EQ(bad.format, IMAGE_RGB);
  // The four probes fit a checkerboard of 4-pixel cells: (4, 4) lies in cell (1, 1), an even sum,
  // and is magenta; (15, 8) lies in cell (3, 2), an odd sum, and is black.
  auto px = [&](int x, int y) {
    const unsigned char* p = &bad.pixels[static_cast<size_t>(y * 16 + x) * 3];
    return std::vector<unsigned char>(p, p + 3);
  };
  EXPECT_EQ(px(0, 0), bytes({255, 0, 255}));
  EXPECT_EQ(px(4, 0), bytes({0, 0, 0}));
  EXPECT_EQ(px(4, 4), bytes({255, 0, 255}));
  EXPECT_EQ(px(15, 8), bytes({0, 0, 0}));
  ASSERT_EQ(noise.rc, 0);
  EXPECT_EQ(noise.w, 128);
  EXPECT_EQ(noise.h, 128);
  EXPECT_EQ(noise.format, IMAGE_L);
  // Marks each grey level that occurs and then counts the marks, so more than 200 of the 256
  // levels must appear among the 16384 pixels.
  int distinct[256] = {};
  for (unsigned char v : noise.pixels) distinct[v] = 1;
  int n = 0;
  for (int d : distinct) n += d;
  EXPECT_GT(n, 200);
}

// ---- JPEG ----

void expect_close(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
  // Guards the indexing below. A failure here returns from this helper alone; the calling test
  // goes on.
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  // Both bytes are promoted to int, so the difference can be negative before abs. The limit of 4
  // allows for JPEG being lossy.
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  EXPECT_LE(worst, 4);
}

TEST_F(Images, JpegGreyAndColour) {
  const auto grey = ytest::block_image(16, 16, 1);
  const auto rgb = ytest::block_image(16, 16, 3);
  const Result g = put_and_read("g.jpg", ytest::jpeg_encode(grey.data(), 16, 16, 1));
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.format, IMAGE_L);
  EXPECT_EQ(g.w, 16);
  expect_close(g.pixels, grey);
  const Result c = put_and_read("c.jpg", ytest::jpeg_encode(rgb.data(), 16, 16, 3));
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.format, IMAGE_RGB);
  expect_close(c.pixels, rgb);
}

TEST_F(Images, JpegFailuresLeaveTheReaderUsable) {
  const auto rgb = ytest::block_image(16, 16, 3);
  const std::string good = ytest::jpeg_encode(rgb.data(), 16, 16, 3);
  std::string huge = good;
  // Patch the frame header's height and width.
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  sgiwriter::put_be16(huge, sof + 5, 60000);
  sgiwriter::put_be16(huge, sof + 7, 60000);
  std::string garbage = good.substr(0, 2);
  // The mask keeps the bytes below 0x80, so no 0xFF and therefore no further marker can follow the
  // start of image.
  for (int i = 0; i < 300; ++i) garbage += static_cast<char>((i * 37) & 0x7f);
  struct Case {
    const char* what;
    std::string data;
    int32_t rc;
  } cases[] = {
      {"empty", "", -3},
      {"PNM bytes", "P6\n2 2\n255\nabcdefghijkl", -3},
      {"garbage after SOI", garbage, -3},
      {"60000 x 60000", huge, -7},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps the decoder's messages out of the test output. Captures cannot be nested, so this one
    // is closed before the good file is read.
    testing::internal::CaptureStderr();
    EXPECT_EQ(put_and_read("bad" + std::to_string(i++) + ".jpg", c.data).rc, c.rc);
    testing::internal::GetCapturedStderr();
    // The slot and the file were released: the next good file decodes.
    const Result ok = put_and_read("good.jpg", good);
    EXPECT_EQ(ok.rc, 0);
    expect_close(ok.pixels, rgb);
  }

  testing::internal::CaptureStderr();
  // The JPEG reader reports an absent file as -1 where the PNM and SGI readers use -2, and it also
  // prints a message.
  EXPECT_EQ(read("missing.jpg").rc, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open missing.jpg\n");
}

TEST_F(Images, JpegCutInTheEntropyDataStillDecodes) {
  const auto rgb = ytest::gradient_image(64, 64, 3);
  const std::string good = ytest::jpeg_encode(rgb.data(), 64, 64, 3);
  testing::internal::CaptureStderr();
  // Two thirds of the file keeps the headers and part of the scan. The decoder warns and completes
  // the image, so the result is a success of full size.
  const Result r = put_and_read("cut.jpg", good.substr(0, good.size() * 2 / 3));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.w, 64);
  EXPECT_EQ(r.h, 64);
  EXPECT_THAT(err, ::testing::HasSubstr("Premature end of JPEG file"));
}

// ---- every prefix ----

TEST_F(Images, EveryPrefixOfEveryFixture) {
  const auto px = ytest::gradient_image(9, 7, 3, 3);
  const auto grey = ytest::block_image(16, 8, 1);
  struct Fixture {
    const char* name;
    std::string data;
  } fixtures[] = {
      {"p.ppm", ytest::pnm_encode(px.data(), 9, 7, true, {"c"})},
      {"v.sgi", sgiwriter::encode(px.data(), 9, 7, 3, false)},
      {"r.sgi", sgiwriter::encode(px.data(), 9, 7, 3, true)},
      {"g.jpg", ytest::jpeg_encode(grey.data(), 16, 8, 1)},
      {"c.jpg", ytest::jpeg_encode(px.data(), 9, 7, 3)},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    // Header plus an eight-byte table entry for each of the 7 * 3 = 21 rows, 680 bytes. From this
    // length on the tables are whole and a cut can only hit row data, which must be -9.
    const size_t rle_data = 512 + 8 * 7 * 3;
    for (size_t n = 0; n <= f.data.size(); ++n) {
      testing::internal::CaptureStderr();
      const Result r = put_and_read(f.name, f.data.substr(0, n));
      testing::internal::GetCapturedStderr();
      // Common to the formats: no positive code for any length. Strict prefixes of verbatim SGI
      // and JPEG files get no stronger check, because a cut in their pixel data can still decode.
      // A cut PNM must fail, and the first letter of the name selects these rules.
      EXPECT_LE(r.rc, 0) << n;
      if (n == f.data.size()) {
        EXPECT_EQ(r.rc, 0);
      } else if (f.name[0] == 'p') {
        EXPECT_NE(r.rc, 0) << n;
      } else if (f.name[0] == 'r' && n >= rle_data) {
        EXPECT_EQ(r.rc, -9) << n;
      }
    }
  }
}

}  // namespace
