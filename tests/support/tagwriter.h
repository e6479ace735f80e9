// Test-only writer of tagged little-endian blocks, and a fixture that mounts a fresh folder in
// the archive file system. Nothing in the engine writes these files, so fixtures are built
// here at run time. The writer shares no code with the engine's readers: a wrong byte order
// or float decode on either side cannot cancel out.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct PHYSFS_File;

namespace ytest {

// A growable byte buffer; every appender returns *this.
class LeBytes {
 public:
  LeBytes() = default;
  LeBytes(std::initializer_list<uint8_t> bytes) : bytes_(bytes) {}

  LeBytes& tag(std::string_view four);  // exactly 4 characters, else the test fails
  LeBytes& u32(uint32_t v);
  LeBytes& s32(int32_t v);
  LeBytes& f32(float v);                // IEEE bits, least significant byte first
  LeBytes& byte(uint8_t v);
  LeBytes& boolean(bool v);
  LeBytes& boolean_raw(uint8_t v);
  LeBytes& text(std::string_view s);    // u32 length, then the bytes
  LeBytes& text_claiming(uint32_t length, std::string_view bytes);  // hostile or short texts
  LeBytes& word(uint32_t junk);         // a junk word
  LeBytes& raw(std::initializer_list<uint8_t> bytes);
  LeBytes& raw(std::string_view bytes);
  LeBytes& append(const LeBytes& other);

  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }
  LeBytes prefix(size_t n) const;                // the first n bytes
  LeBytes& put_u32_at(size_t offset, uint32_t v);  // overwrite, e.g. to corrupt a count
  std::string hex() const;                       // "01 00 00 00"

 private:
  std::vector<uint8_t> bytes_;
};

// Shape builders; they know no member meanings.
// open, body, close.
LeBytes fixed(std::string_view open, const LeBytes& body, std::string_view close);
// open, the members in order (junk words are members too), close; an empty close leaves the
// closing tag out.
LeBytes tagged(std::string_view open, std::initializer_list<LeBytes> members,
               std::string_view close);

// A fresh folder mounted at the root of the archive file system for each test. PhysicsFS is
// started for the suite when nobody else has started it.
class VfsDir : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file below the folder with ordinary file I/O.
  void write(const std::string& name, const LeBytes& bytes);
  void write(const std::string& name, const std::string& bytes);
  // PHYSFS_openRead with the 8192-byte buffer, closed at TearDown unless closed before.
  PHYSFS_File* open(const std::string& name);
  void close(PHYSFS_File* f);
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<PHYSFS_File*> open_;
  static bool started_here_;
};

}  // namespace ytest
