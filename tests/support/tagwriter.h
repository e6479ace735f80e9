// The tagged block writer (lebytes.h) for tests, and a fixture that mounts a fresh folder in
// the archive file system.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lebytes.h"

struct PHYSFS_File;

namespace ytest {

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
