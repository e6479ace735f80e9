// Test-side writer of tagged little-endian blocks: a byte buffer with field appenders and the
// two block shapes. Nothing in the engine writes these files, so fixtures are built here at
// run time. The writer shares no code with the engine's readers: a wrong byte order or float
// decode on either side cannot cancel out. No test framework here, so build-time tools can
// use it too.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ytest {

// Called with a message when a builder is misused (a tag that is not 4 characters, a write
// past the end); prints it and aborts unless a test framework installs its own reporter.
extern void (*lebytes_misuse)(const std::string& message);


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

}  // namespace ytest
