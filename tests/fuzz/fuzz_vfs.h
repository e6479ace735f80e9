// A fresh folder under $TMPDIR (or /tmp) mounted at the root of the archive file system, so a
// fuzz target can write its input to a file there and read it back through the engine. The
// folder and the files put() wrote are removed at exit.
#pragma once
#include <physfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_vfs {

class Vfs {
 public:
  // prefix names the folder: <tmp>/<prefix>XXXXXX.
  explicit Vfs(const char* prefix) {
    if (!PHYSFS_isInit()) {
      if (!PHYSFS_init(nullptr)) return;
      started_ = true;
    }
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(&templ[0])) return;
    dir_ = templ;
    ok_ = PHYSFS_mount(dir_.c_str(), nullptr, 0) != 0;
  }
  ~Vfs() {
    if (!dir_.empty()) {
      PHYSFS_unmount(dir_.c_str());
      for (const std::string& n : names_) remove((dir_ + "/" + n).c_str());
      rmdir(dir_.c_str());
    }
    if (started_) PHYSFS_deinit();
  }
  Vfs(const Vfs&) = delete;
  Vfs& operator=(const Vfs&) = delete;

  bool ok() const { return ok_; }

  // Writes the bytes to the file name in the folder; false where it cannot be written whole.
  bool put(const char* name, const uint8_t* data, size_t size) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    FILE* out = fopen((dir_ + "/" + name).c_str(), "wb");
    if (!out) return false;
    const bool whole = !size || fwrite(data, 1, size, out) == size;
    fclose(out);
    return whole;
  }

 private:
  std::string dir_;
  std::vector<std::string> names_;
  bool started_ = false;
  bool ok_ = false;
};

}  // namespace fuzz_vfs
