// The archive file system set-up: the exact search path, which copy of a file wins, the
// per-user write folder, and the joining of search-path entries with the base folder.
#include <gtest/gtest.h>
#include <physfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ymain.h"
#include "ytest_support.h"

namespace {

// Repeated separators collapsed and a trailing one dropped, so mounted strings compare.
std::string tidy(std::string s) {
  std::string out;
  // Each separator is compared with the last character kept, so a run of any length shrinks to
  // one: "a//b/" leaves this loop as "a/b/".
  for (char c : s)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  // At most one trailing separator is left by now, so a single pop is enough. The size check keeps
  // a lone "/" from becoming empty.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Entries keep the order in which PhysFS searches them, which is what the tests compare. The
// strings are copied out before the list that holds them is freed.
std::vector<std::string> search_path() {
  std::vector<std::string> v;
  char** list = PHYSFS_getSearchPath();
  for (char** p = list; p && *p; ++p) v.push_back(tidy(*p));
  PHYSFS_freeList(list);
  return v;
}

// PhysFS opens the copy in the first search-path entry that has the name, so the text returned
// tells which source won. "<missing>" stands for a file that cannot be opened.
std::string read_through_physfs(const char* name) {
  PHYSFS_File* f = PHYSFS_openRead(name);
  if (!f) return "<missing>";
  std::string s(static_cast<size_t>(PHYSFS_fileLength(f)), '\0');
  PHYSFS_readBytes(f, &s[0], s.size());
  PHYSFS_close(f);
  return s;
}

// A ZIP archive of the given files (relative to `dir`), written as `pak`.
void make_pak(const std::string& dir, const std::string& pak, const std::string& files) {
  ytest::make_dirs(dir);
  // The archive's own folder has to exist before cmake writes into it. For a pak inside games()
  // this also creates the write folder ahead of set-up.
  ytest::make_dirs(pak.substr(0, pak.rfind('/')));
  // The command changes into `dir` first so that the stored names are relative to it, which means
  // `pak` must be an absolute path. `files` goes in unquoted, so several names can be given,
  // separated by spaces.
  const std::string cmd =
      "cd '" + dir + "' && cmake -E tar cf '" + pak + "' --format=zip " + files + " >/dev/null";
  // A failed assertion here leaves only this helper: the calling test is marked as failed but
  // carries on.
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// A program folder and a home folder in a temp folder; HOME points at the home folder and the
// base-folder override at the program folder for the life of the fixture.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. The flag tells an
    // unset HOME from an empty one, so that TearDown can restore either state.
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    // prog_ ends with "/" and home_ does not: names are appended straight to prog_, while home_
    // needs a separator first.
    prog_ = tmp_.path() + "/prog/";
    home_ = tmp_.path() + "/home";
    ytest::make_dirs(prog_);
    ytest::make_dirs(home_);
    setenv("HOME", home_.c_str(), 1);
    main_set_base_dir_override(prog_.c_str());
  }
  void TearDown() override {
    // Set-up fails while PhysFS is still initialised, so a leftover state would break the next
    // test. The check covers tests that have already shut it down themselves.
    if (PHYSFS_isInit()) PHYSFS_deinit();
    main_set_base_dir_override(nullptr);
    if (had_home_)
      setenv("HOME", old_home_.c_str(), 1);
    else
      unsetenv("HOME");
  }
  std::string games() const { return home_ + "/.pellicorn/games"; }
  // Returns 1 on success and 0 on failure. The tests expect the base folder to come from the
  // override set in SetUp, not from the location of the running executable named here.
  int init() { return main_init_filesystem("/proc/self/exe"); }

  ytest::TempDir tmp_;
  std::string prog_, home_, old_home_;
  bool had_home_ = false;
};

TEST_F(FsTest, ExactSearchPath) {
  tmp_.write("prog/data-testing/t.txt", "t");
  tmp_.write("src/a.txt", "a");
  make_pak(tmp_.file("src"), prog_ + "resource/fix00003.pak", "a.txt");
  make_pak(tmp_.file("src"), prog_ + "resource/fix00010.pak", "a.txt");
  make_pak(tmp_.file("src"), prog_ + "resource/assets.pak", "a.txt");
  // An archive one level below resource. The expected list has no entry for it, so the comparison
  // of whole lists also proves that it is left out.
  make_pak(tmp_.file("src"), prog_ + "resource/sub/x.pak", "a.txt");
  make_pak(tmp_.file("src"), prog_ + "base.pak", "a.txt");
  // The upper-case extension must still count as an archive.
  make_pak(tmp_.file("src"), games() + "/Extra.PAK", "a.txt");

  ASSERT_EQ(init(), 1);
  const std::string p = tidy(prog_);
  const std::vector<std::string> want = {
      p + "/data-testing",
      p + "/resource/fix00010.pak",
      p + "/resource/fix00003.pak",
      p + "/resource/assets.pak",
      games(),
      p,
      games() + "/Extra.PAK",
      p + "/base.pak",
  };
  EXPECT_EQ(search_path(), want);
  EXPECT_EQ(tidy(PHYSFS_getWriteDir()), games());
}

// Every optional source is absent and the home folder is empty, so what remains is the write
// folder, which set-up creates, followed by the program folder.
TEST_F(FsTest, NothingPresentStillStarts) {
  ASSERT_EQ(init(), 1);
  const std::vector<std::string> want = {games(), tidy(prog_)};
  EXPECT_EQ(search_path(), want);
}

TEST_F(FsTest, WhichCopyWins) {
  // Every source holds its own a.txt; removing them one at a time shows the next in line.
  tmp_.write("prog/data-testing/a.txt", "testing");
  // These source folders lie outside the program and home folders, so their loose copies are not
  // found; only the archives made from them are.
  tmp_.write("p10/a.txt", "fix10");
  tmp_.write("p3/a.txt", "fix3");
  tmp_.write("assets/a.txt", "assets");
  make_pak(tmp_.file("p10"), prog_ + "resource/fix00010.pak", "a.txt");
  make_pak(tmp_.file("p3"), prog_ + "resource/fix00003.pak", "a.txt");
  make_pak(tmp_.file("assets"), prog_ + "resource/assets.pak", "a.txt");
  tmp_.write("home/.pellicorn/games/a.txt", "write");
  tmp_.write("prog/a.txt", "base");

  // Each row reads first and deletes afterwards: the first expects "testing" and removes that
  // copy, which lets the second find "fix10". The last row has nothing left to delete.
  const struct {
    const char* want;
    std::string remove;
  } rows[] = {
      {"testing", prog_ + "data-testing/a.txt"},
      {"fix10", prog_ + "resource/fix00010.pak"},
      {"fix3", prog_ + "resource/fix00003.pak"},
      {"assets", prog_ + "resource/assets.pak"},
      {"write", games() + "/a.txt"},
      {"base", prog_ + "a.txt"},
      {"<missing>", ""},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(read_through_physfs("a.txt"), r.want);
    // Shut down before the deletion, so that no archive is removed while mounted and the next
    // round can run set-up afresh.
    PHYSFS_deinit();
    if (!r.remove.empty()) {
      ASSERT_EQ(unlink(r.remove.c_str()), 0) << r.remove;
    }
  }
}

TEST_F(FsTest, ArchivesOfBothFoldersComeAfterBothFolders) {
  tmp_.write("src/a.txt", "pak");
  make_pak(tmp_.file("src"), prog_ + "z.PaK", "a.txt");
  tmp_.write("prog/a.txt", "base");
  ASSERT_EQ(init(), 1);
  EXPECT_EQ(read_through_physfs("a.txt"), "base");
  // The mixed-case extension is recognised, and the mounted entry keeps the spelling found on
  // disk.
  EXPECT_EQ(search_path().back(), tidy(prog_) + "/z.PaK");
}

TEST_F(FsTest, SameArchiveNameInBothFoldersMountsTheWriteFoldersCopy) {
  tmp_.write("w/a.txt", "write");
  tmp_.write("b/a.txt", "base");
  make_pak(tmp_.file("w"), games() + "/same.pak", "a.txt");
  make_pak(tmp_.file("b"), prog_ + "same.pak", "a.txt");
  ASSERT_EQ(init(), 1);
  // One entry for two archives of the same name: the program folder's copy is not mounted at all,
  // rather than mounted later. Both plain folders come first but hold no a.txt, so the read below
  // reaches the archive.
  const std::vector<std::string> want = {games(), tidy(prog_), games() + "/same.pak"};
  EXPECT_EQ(search_path(), want);
  EXPECT_EQ(read_through_physfs("a.txt"), "write");
}

TEST_F(FsTest, WriteFolderIsCreatedAndHoldsTheLog) {
  ASSERT_EQ(init(), 1);
  struct stat st;
  ASSERT_EQ(stat(games().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // PhysFS refuses to open a file for writing unless a write folder is set. The result is then
  // read straight from disk, after the close, to prove where it landed.
  PHYSFS_File* f = PHYSFS_openWrite("log.txt");
  ASSERT_NE(f, nullptr);
  PHYSFS_writeBytes(f, "x", 1);
  PHYSFS_close(f);
  EXPECT_EQ(ytest::read_file(games() + "/log.txt"), "x");
  // Nothing lands beside the program.
  EXPECT_NE(access((prog_ + "log.txt").c_str(), F_OK), 0);
}

TEST_F(FsTest, ExistingWriteFolderIsUsed) {
  tmp_.write("home/.pellicorn/games/old.txt", "old");
  ASSERT_EQ(init(), 1);
  // Reading goes through the search path, so this also shows that the write folder is mounted for
  // reading.
  EXPECT_EQ(read_through_physfs("old.txt"), "old");
}

TEST_F(FsTest, HomeWithoutTrailingSlashOrWithOne) {
  // SetUp already covers the form without a slash. The write folder is tidied before the
  // comparison, so a doubled separator in it would not fail this test.
  setenv("HOME", (home_ + "/").c_str(), 1);
  ASSERT_EQ(init(), 1);
  EXPECT_EQ(tidy(PHYSFS_getWriteDir()), games());
}

TEST_F(FsTest, AFileWhereAFolderIsExpectedFails) {
  for (const char* file : {"home/.pellicorn", "home/.pellicorn/games"}) {
    // A new folder for each case, because the plain file .pellicorn of the first would stand in
    // the way of the folder the second needs.
    ytest::TempDir other;
    setenv("HOME", other.file("home").c_str(), 1);
    other.write(file, "not a folder");
    EXPECT_EQ(init(), 0) << file;
    EXPECT_EQ(PHYSFS_getWriteDir(), nullptr) << file;
    PHYSFS_deinit();
  }
}

TEST_F(FsTest, SymbolicLinksAreFollowed) {
  // The target lies outside the mounted folders. PhysFS ignores symbolic links by default, so the
  // read works only if set-up has permitted them.
  tmp_.write("outside.txt", "linked");
  ytest::make_dirs(prog_ + "data-testing");
  ASSERT_EQ(symlink((tmp_.path() + "/outside.txt").c_str(),
                    (prog_ + "data-testing/link.txt").c_str()),
            0);
  ASSERT_EQ(init(), 1);
  EXPECT_EQ(read_through_physfs("link.txt"), "linked");
}

TEST_F(FsTest, JoinedPathsTable) {
  ASSERT_EQ(init(), 1);  // before the folders exist, so set-up mounts none of them
  for (const char* d : {"resource/l10n", "b", "x", "a"}) ytest::make_dirs(prog_ + d);
  const std::string p = prog_;  // ends with "/"
  // Doubled separators collapse, ".." steps are resolved, a leading "/" still means below the
  // base, and a trailing "/" stays only if given. The last row climbs out of the program folder
  // and comes back in through its name.
  const struct {
    const char* path;
    std::string want;
  } rows[] = {
      {"resource//l10n/", p + "resource/l10n/"},
      {"a/../b/", p + "b/"},
      {"/x", p + "x"},
      {"a", p + "a"},
      {"x/../../prog/a/", p + "a/"},
  };
  for (const auto& r : rows) {
    ASSERT_NE(main_add_search_path(r.path, 1), 0) << r.path;
    char** list = PHYSFS_getSearchPath();
    std::string last;
    // The new entry is expected at the end. It is compared without tidy(), because the separators
    // themselves are being tested.
    for (char** s = list; *s; ++s) last = *s;
    PHYSFS_freeList(list);
    EXPECT_EQ(last, r.want) << r.path;
    PHYSFS_unmount(last.c_str());
  }
}

// A relative path of folders that, joined to the base, is exactly `total` characters long.
std::string path_of_length(const std::string& base, size_t total) {
  std::string rel;
  while (base.size() + rel.size() < total) {
    const size_t left = total - base.size() - rel.size();
    // Components have at most 200 letters, to stay within file-name limits. With a base of 50 and
    // a total of 999, four parts of 201 characters leave 145, filled by 144 letters and "/".
    const size_t n = left > 201 ? 200 : left - 1;
    rel += std::string(n ? n : 1, 'd') + "/";
  }
  return rel;
}

TEST_F(FsTest, OverLongEntriesAreSkippedNotCut) {
  const std::string ok = path_of_length(prog_, 999);
  const std::string too_long = path_of_length(prog_, 1000);
  ASSERT_EQ((prog_ + ok).size(), 999u);
  ASSERT_EQ((prog_ + too_long).size(), 1000u);
  // Both folders really exist, so only the length can explain the different results: 999
  // characters are accepted, 1000 are refused and leave the search path as it was.
  ytest::make_dirs(prog_ + ok);
  ytest::make_dirs(prog_ + too_long);
  ASSERT_EQ(init(), 1);
  const size_t before = search_path().size();
  EXPECT_EQ(main_add_search_path(too_long.c_str(), 1), 0);
  EXPECT_EQ(search_path().size(), before);
  EXPECT_NE(main_add_search_path(ok.c_str(), 1), 0);
  EXPECT_EQ(search_path().size(), before + 1);
}

TEST_F(FsTest, OverLongBaseFolderSkipsItsEntries) {
  // The base alone has 1005 characters, so anything joined to it is over the limit. Set-up must
  // still succeed and simply leave out data-testing, although that folder exists.
  const std::string long_base = prog_ + path_of_length(prog_, 1005);
  ytest::make_dirs(long_base + "data-testing");
  main_set_base_dir_override(long_base.c_str());
  ASSERT_EQ(init(), 1);
  for (const std::string& s : search_path())
    EXPECT_EQ(s.find("data-testing"), std::string::npos) << s;
}

TEST_F(FsTest, SecondInitWithoutDeinitFails) {
  ASSERT_EQ(init(), 1);
  EXPECT_EQ(init(), 0);
}

}  // namespace
