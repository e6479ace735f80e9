// The compact flag syntax (single-character keys with optional values) and the engine's
// command-line flags.
#pragma once
#include <cstdint>

enum YFlagType : int32_t {
  YFLAG_END = 0,
  YFLAG_BOOL = 1,
  YFLAG_INT = 2,
  YFLAG_FLOAT = 3,
  YFLAG_DOUBLE = 4,
  YFLAG_TEXT = 5,
};

struct YFlagDef {
  int32_t key;
  int32_t type;  // a table ends at the first row of type 0
  int32_t offset;
  const char* long_name;
};

// 1 when every part of the text was understood; a null text gives 1.
int flagparse_parse(const char* text, const YFlagDef* table, void* record);

struct YEngineFlags {
  char* gl_library;
  int32_t windowed;
  int32_t verbose;
  int32_t width;
  int32_t height;
  int32_t safemode;
  int32_t quiet;
  int32_t do_logging;
  int32_t append_log;
  char* bootscriptname;
};

extern YEngineFlags yengine_flags;
extern const YFlagDef yengine_flag_table[];

// Frees any texts and sets the defaults.
void ycore_flags_reset();
int ycore_flags_parse(const char* word);
