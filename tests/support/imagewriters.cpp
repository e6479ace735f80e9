/*
 * Builds image and archive bytes in memory for tests, and mounts a temporary folder in PhysicsFS
 * so that such bytes can be read back through it. The encoders and the picture generators depend
 * on nothing but their arguments: interleaved pixels from a generator can go straight into
 * pnm_encode, and zip_stored wraps finished byte strings as archive members. MountedDir holds the
 * state, two flags that tell its destructor what to undo.
 */
#include "imagewriters.h"

#include <cstdio>
#include <cstdlib>

#include <physfs.h>

namespace ytest {

std::string pnm_encode(const unsigned char* pixels, int width, int height, bool rgb,
                       const std::vector<std::string>& comments) {
  std::string out = rgb ? "P6\n" : "P5\n";
  for (const std::string& c : comments) out += "#" + c + "\n";
  out += std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // Reads width * height * 3 bytes for RGB, or width * height for grey, so the caller's buffer
  // must be at least that long.
  out.append(reinterpret_cast<const char*>(pixels),
             static_cast<size_t>(width) * height * (rgb ? 3 : 1));
  return out;
}

std::vector<unsigned char> gradient_image(int width, int height, int channels, uint32_t seed) {
  std::vector<unsigned char> px(static_cast<size_t>(width) * height * channels);
  // A xorshift state of zero would stay zero for good, so seed 0 is replaced and gives the same
  // picture as seed 1.
  uint32_t s = seed ? seed : 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        unsigned char v;
        // Rows 0 to 15, 48 to 63 and so on are flat, the rest a ramp with one random bit added,
        // wrapping at 256. At x 10, y 20, c 1 the value is 20 + 20 + 0 or 1. The generator also
        // advances in the flat bands, so the noise at a position does not depend on which band
        // came before.
        if ((y / 16) % 3 == 0)
          v = static_cast<unsigned char>((c + 1) * 40);  // flat bands
        else
          v = static_cast<unsigned char>(x * (c + 1) + y + ((s >> 29) & 1));
        px[(static_cast<size_t>(y) * width + x) * channels + c] = v;
      }
  return px;
}

std::vector<unsigned char> block_image(int width, int height, int channels) {
  std::vector<unsigned char> px(static_cast<size_t>(width) * height * channels);
  // The modulus keeps values within 32 to 223. In channel 0, x 0 to 7 of the top blocks gives 32,
  // and x 8 to 15 gives 32 + 61 = 93.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        px[(static_cast<size_t>(y) * width + x) * channels + c] =
            static_cast<unsigned char>(32 + ((x / 8) * 61 + (y / 8) * 37 + c * 71) % 192);
  return px;
}

namespace {

uint32_t crc32_of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // The reflected CRC-32 that ZIP uses. 0 - (crc & 1) is all ones when the low bit is set and
    // zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void le16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xffff);
  le16(s, v >> 16);
}

}  // namespace

std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out, central;
  for (const auto& [name, data] : members) {
    // Taken before the local header is written, because the central directory entry must point at
    // that header's first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32_of(data);
    const uint32_t size = static_cast<uint32_t>(data.size());
    le32(out, 0x04034b50);
    le16(out, 10);          // version needed
    le16(out, 0);           // flags
    le16(out, 0);           // stored
    le16(out, 0);           // time
    le16(out, 0x2821);      // date 2000-01-01
    le32(out, crc);
    le32(out, size);
    le32(out, size);
    le16(out, static_cast<uint32_t>(name.size()));
    le16(out, 0);
    out += name;
    out += data;
    le32(central, 0x02014b50);
    le16(central, 20);
    le16(central, 10);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0x2821);
    le32(central, crc);
    le32(central, size);
    le32(central, size);
    le16(central, static_cast<uint32_t>(name.size()));
    le16(central, 0);  // extra
    le16(central, 0);  // comment
    le16(central, 0);  // disk
    le16(central, 0);  // internal attributes
    le32(central, 0);  // external attributes
    le32(central, offset);
    central += name;
  }
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  // Entries on this disk, then entries in total: equal because the archive is a single disk. Both
  // fields are 16 bits wide, which limits an archive to 65535 members.
  le16(out, static_cast<uint32_t>(members.size()));
  le16(out, static_cast<uint32_t>(members.size()));
  le32(out, static_cast<uint32_t>(central.size()));
  le32(out, central_offset);
  le16(out, 0);
  return out;
}

MountedDir::MountedDir() {
  // A library that is already running leaves started_ false, so the destructor will not stop it
  // under its other users.
  if (!PHYSFS_isInit()) {
    if (!PHYSFS_init(nullptr)) return;
    started_ = true;
  }
  mounted_ = PHYSFS_mount(dir_.path().c_str(), nullptr, 0) != 0;
}

MountedDir::~MountedDir() {
  // Unmounting must come before the library stops. dir_ is destroyed after this body, so its path
  // is still valid here.
  if (mounted_) PHYSFS_unmount(dir_.path().c_str());
  if (started_) PHYSFS_deinit();
}

}  // namespace ytest
