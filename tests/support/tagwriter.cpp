/*
 * Builds little-endian test data and offers it to readers through PhysicsFS. LeBytes appends
 * fields to a byte vector, and fixed and tagged join such buffers between opening and closing
 * tags. VfsDir gives each test its own mounted folder: write puts bytes there, open hands out
 * tracked handles, and TearDown closes what is left before removing the folder.
 */
#include "tagwriter.h"

#include <physfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ytest {

LeBytes& LeBytes::tag(std::string_view four) {
  if (four.size() != 4) {
    // Marks the test as failed without stopping it. Nothing is appended and the call chain carries
    // on.
    ADD_FAILURE() << "a tag has 4 characters, got \"" << std::string(four) << "\"";
    return *this;
  }
  return raw(four);
}

LeBytes& LeBytes::u32(uint32_t v) {
  // Shifting gives the same order on any host: 258 is written as 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

LeBytes& LeBytes::s32(int32_t v) { return u32(static_cast<uint32_t>(v)); }

LeBytes& LeBytes::f32(float v) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof v, "IEEE single");
  // Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is written as
  // 00 00 80 3F.
  memcpy(&bits, &v, sizeof bits);
  return u32(bits);
}

LeBytes& LeBytes::byte(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

LeBytes& LeBytes::boolean(bool v) { return byte(v ? 1 : 0); }
LeBytes& LeBytes::boolean_raw(uint8_t v) { return byte(v); }

LeBytes& LeBytes::text(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  return raw(s);
}

LeBytes& LeBytes::text_claiming(uint32_t length, std::string_view bytes) {
  // The length is deliberately not compared with the bytes: a claim of 10 with "abc" writes 0A 00
  // 00 00 61 62 63.
  u32(length);
  return raw(bytes);
}

LeBytes& LeBytes::word(uint32_t junk) { return u32(junk); }

LeBytes& LeBytes::raw(std::initializer_list<uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

LeBytes& LeBytes::raw(std::string_view bytes) {
  for (char c : bytes) bytes_.push_back(static_cast<uint8_t>(c));
  return *this;
}

LeBytes& LeBytes::append(const LeBytes& other) {
  bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
  return *this;
}

LeBytes LeBytes::prefix(size_t n) const {
  LeBytes p;
  // An n past the end is clamped, so it yields a copy of the whole buffer.
  p.bytes_.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(n, size())));
  return p;
}

LeBytes& LeBytes::put_u32_at(size_t offset, uint32_t v) {
  // All four bytes must already exist: in an 8-byte buffer the last valid offset is 4. Otherwise
  // the test fails and the buffer stays unchanged.
  if (offset + 4 > bytes_.size()) {
    ADD_FAILURE() << "put_u32_at(" << offset << ") past the end (" << bytes_.size() << ")";
    return *this;
  }
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}

std::string LeBytes::hex() const {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes_.size(); ++i) {
    snprintf(b, sizeof b, "%02X", bytes_[i]);
    if (i) out += ' ';
    out += b;
  }
  return out;
}

LeBytes fixed(std::string_view open, const LeBytes& body, std::string_view close) {
  LeBytes b;
  b.tag(open).append(body).tag(close);
  return b;
}

LeBytes tagged(std::string_view open, std::initializer_list<LeBytes> members,
               std::string_view close) {
  LeBytes b;
  b.tag(open);
  for (const LeBytes& m : members) b.append(m);
  // Calling tag with an empty string would fail the test, so leaving out the closing tag needs
  // this check.
  if (!close.empty()) b.tag(close);
  return b;
}

// Static because suite set-up and tear-down run without a fixture object. It records whether this
// class started PhysicsFS and so has to stop it.
bool VfsDir::started_here_ = false;

void VfsDir::SetUpTestSuite() {
  if (!PHYSFS_isInit()) {
    ASSERT_NE(PHYSFS_init(nullptr), 0)
        << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    started_here_ = true;
  }
}

void VfsDir::TearDownTestSuite() {
  if (started_here_) {
    PHYSFS_deinit();
    started_here_ = false;
  }
}

void VfsDir::SetUp() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/yolt-vfs-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  // dir_ is set only once the folder exists, and TearDown relies on that to skip the clean-up.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
  ASSERT_NE(PHYSFS_mount(dir_.c_str(), nullptr, 0), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

void VfsDir::TearDown() {
  // PhysicsFS refuses to unmount a folder that still has open files, so the handles go first.
  for (PHYSFS_File* f : open_) PHYSFS_close(f);
  open_.clear();
  if (!dir_.empty()) {
    PHYSFS_unmount(dir_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void VfsDir::write(const std::string& name, const LeBytes& bytes) { write(name, bytes.str()); }

void VfsDir::write(const std::string& name, const std::string& bytes) {
  const std::filesystem::path p = std::filesystem::path(dir_) / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "writing " << p;
}

PHYSFS_File* VfsDir::open(const std::string& name) {
  PHYSFS_File* f = PHYSFS_openRead(name.c_str());
  if (f) {
    PHYSFS_setBuffer(f, 8192);
    open_.push_back(f);
  }
  return f;
}

void VfsDir::close(PHYSFS_File* f) {
  // Closes only handles still in open_, and drops them from the list so that TearDown does not
  // close them a second time.
  for (size_t i = 0; i < open_.size(); ++i) {
    if (open_[i] == f) {
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      PHYSFS_close(f);
      return;
    }
  }
}

}  // namespace ytest
