// The baselines' one bulk read: a whole file of the archive file system into memory.
#pragma once
#include <physfs.h>

#include <vector>

namespace yolt_bench {

inline std::vector<unsigned char> bulk_read(const char* name) {
  PHYSFS_File* f = PHYSFS_openRead(name);
  std::vector<unsigned char> buf(static_cast<size_t>(PHYSFS_fileLength(f)));
  PHYSFS_readBytes(f, buf.data(), buf.size());
  PHYSFS_close(f);
  return buf;
}

}  // namespace yolt_bench
