/*
 * Gives each test its own temporary folder mounted in PhysicsFS. Files are written with ordinary
 * I/O and read back through open(), which records handles in open_ so that TearDown() can close
 * the remaining ones before it unmounts and deletes the folder.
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

namespace {

// Builder misuse fails the running test instead of ending the program.
const bool reporter_installed = [] {
  lebytes_misuse = [](const std::string& message) { ADD_FAILURE() << message; };
  return true;
}();

}  // namespace

bool VfsDir::started_here_ = false;

void VfsDir::SetUpTestSuite() {
  if (!PHYSFS_isInit()) {
    ASSERT_NE(PHYSFS_init(nullptr), 0)
        << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    // Only the suite that started the library stops it again; one that found it running leaves it
    // alone.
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
  // mkdtemp() replaces the X characters in place, so it needs a writable, terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
  // The last argument 0 puts the folder first in the search path, ahead of anything already
  // mounted.
  ASSERT_NE(PHYSFS_mount(dir_.c_str(), nullptr, 0), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

void VfsDir::TearDown() {
  // PhysicsFS refuses to unmount a folder while files from it are open.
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

// Dropping the handle from open_ keeps TearDown() from closing it twice; a handle not listed there
// is ignored.
void VfsDir::close(PHYSFS_File* f) {
  for (size_t i = 0; i < open_.size(); ++i) {
    if (open_[i] == f) {
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      PHYSFS_close(f);
      return;
    }
  }
}

}  // namespace ytest
