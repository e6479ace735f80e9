// The archive file system: library start-up, the per-user write directory, and the search
// path of resource archives, localisation folders, fix packs and the testing folder, all
// relative to the program's own directory.
#include <physfs.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ycore.h"
#include "ylog.h"
#include "ymain.h"

namespace {

constexpr size_t kMaxFullPath = 999;
constexpr int kFixPacks = 1000;

std::string base_override;
bool has_base_override = false;
std::string write_dir_problem;

const char* last_error() { return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()); }

// $HOME when set and non-empty, else the password database's home; with a trailing "/".
std::string user_dir() {
  std::string dir;
  const char* home = getenv("HOME");
  if (home && *home) {
    dir = home;
  } else if (const passwd* pw = getpwuid(getuid())) {
    if (pw->pw_dir) dir = pw->pw_dir;
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool ends_with_pak(const char* name) {
  const size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".pak") == 0;
}

// The write directory "<user>/.pellicorn/games" (created when missing), then the write
// directory, the base directory and the top-level ".pak" archives of both at the end of the
// search path.
bool set_up_write_dir() {
  write_dir_problem.clear();
  const std::string user = user_dir();
  if (user.empty()) {
    write_dir_problem = "~/.pellicorn/games: no home folder";
    return false;
  }
  const char* sep = PHYSFS_getDirSeparator();
  const std::string write_dir = user + ".pellicorn" + sep + "games";
  if (!PHYSFS_setWriteDir(write_dir.c_str())) {
    if (!PHYSFS_setWriteDir(user.c_str()) || !PHYSFS_mkdir(".pellicorn/games") ||
        !PHYSFS_setWriteDir(write_dir.c_str())) {
      write_dir_problem = write_dir + ": " + ycore_text_or_null(last_error());
      PHYSFS_setWriteDir(nullptr);
      return false;
    }
  }
  PHYSFS_mount(write_dir.c_str(), nullptr, 0);
  if (const char* base = main_base_dir()) PHYSFS_mount(base, nullptr, 1);

  // Sorted and without duplicates: a name present in both folders mounts the write folder's.
  char** names = PHYSFS_enumerateFiles("/");
  for (char** n = names; n && *n; ++n) {
    if (!ends_with_pak(*n)) continue;
    const char* real = PHYSFS_getRealDir(*n);
    if (!real) continue;
    const std::string archive = std::string(real) + sep + *n;
    PHYSFS_mount(archive.c_str(), nullptr, 1);
  }
  PHYSFS_freeList(names);
  return true;
}

}  // namespace

const char* main_write_dir_problem() {
  return write_dir_problem.empty() ? nullptr : write_dir_problem.c_str();
}

const char* main_base_dir() {
  return has_base_override ? base_override.c_str() : PHYSFS_getBaseDir();
}

void main_set_base_dir_override(const char* dir) {
  has_base_override = dir != nullptr;
  base_override = dir ? dir : "";
}

int main_add_search_path(const char* path, int append) {
  const char* base = main_base_dir();
  if (!base || !path) return PHYSFS_mount(path, nullptr, append);

  const char sep = *PHYSFS_getDirSeparator();
  char full[kMaxFullPath + 1];
  size_t n = strlen(base);
  if (n > kMaxFullPath) return 0;
  memcpy(full, base, n);
  // Components of the path one by one: empty ones (a leading "/" or "//") add nothing, ".."
  // takes back the component before it.
  const char* p = path;
  while (*p) {
    const char* end = strchr(p, '/');
    if (!end) end = p + strlen(p);
    const size_t len = static_cast<size_t>(end - p);
    if (len == 2 && p[0] == '.' && p[1] == '.') {
      if (n > 0 && full[n - 1] == sep) --n;
      while (n > 0 && full[n - 1] != sep) --n;
    } else if (len > 0) {
      const bool need_sep = n > 0 && full[n - 1] != sep;
      const size_t grown = n + (need_sep ? 1 : 0) + len + (*end == '/' ? 1 : 0);
      if (grown > kMaxFullPath) return 0;  // skipped, never cut
      if (need_sep) full[n++] = sep;
      memcpy(full + n, p, len);
      n += len;
      if (*end == '/') full[n++] = sep;
    }
    p = *end ? end + 1 : end;
  }
  full[n] = '\0';
  return PHYSFS_mount(full, nullptr, append);
}

int main_init_filesystem(const char* program_path) {
  if (!PHYSFS_init(program_path)) {
    YLOG("app", YLOG_VERBOSE, "init", "Uh-oh, physfs says it couldn't init. :( <%s>",
         ycore_text_or_null(last_error()));
    return 0;
  }
  PHYSFS_Version linked;
  PHYSFS_getLinkedVersion(&linked);
  YLOG("app", YLOG_VERBOSE, "init", "Using PhysicsFS; compiled against version <%d.%d.%d>,",
       PHYSFS_VER_MAJOR, PHYSFS_VER_MINOR, PHYSFS_VER_PATCH);
  YLOG("app", YLOG_VERBOSE, "init", "\trunning against version <%d.%d.%d>", linked.major,
       linked.minor, linked.patch);
  YLOG("app", YLOG_VERBOSE, "init", "abs-file buffer defaults to %d bytes.  argv0 is '%s'.",
       8192, ycore_text_or_null(program_path));
  YLOG("app", YLOG_VERBOSE, "init", "physfs's BaseDir is '%s'.",
       ycore_text_or_null(main_base_dir()));
  YLOG("app", YLOG_VERBOSE, "init", "physfs's UserDir is '%s'.", user_dir().c_str());

  if (!set_up_write_dir()) return 0;
  PHYSFS_permitSymbolicLinks(1);

  // Each entry goes in front of the ones before it: the last added is searched first.
  static const char* const kResources[] = {
      "resource/assets.pak",  "resource/font.pak",     "resource/model.pak",
      "resource/tex.pak",     "resource/audio.pak",    "resource/scripts.pak",
      "resource/l10n.pak",    "resource/l10n/",        "l10n/",
  };
  for (const char* entry : kResources) main_add_search_path(entry, 0);
  char fix[32];
  for (int i = 0; i < kFixPacks; ++i) {
    ycore_snprintf(fix, sizeof fix, "resource/fix%05d.pak", i);
    main_add_search_path(fix, 0);
  }
  main_add_search_path("data-testing/", 0);
  return 1;
}
