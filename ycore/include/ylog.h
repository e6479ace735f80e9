// The engine's one log call, its levels, records, sinks and call-site counters.
#pragma once
#include <cstdint>
#include <cstdarg>

struct YPayloadField;

enum {
  YLOG_VDEBUG = 1,
  YLOG_DEBUG = 2,
  YLOG_WARNING = 4,
  YLOG_ERROR = 8,
  YLOG_UNREACHABLE = 16,
  YLOG_VERBOSE = 32,
  YLOG_RAREWARNING = 64,
  YLOG_USERWARNING = 128,
  YLOG_USERERROR = 256,
  YLOG_ALWAYS = 512,
};

// The host's mask: WARNING|ERROR|UNREACHABLE|RAREWARNING|USERWARNING|USERERROR|ALWAYS.
constexpr int32_t YLOG_DEFAULT_MASK = 988;

// Handed to every sink; built on the stack of the log call, valid only during it.
struct YLogRecord {
  const char* module_name;
  const char* origin_name;
  int32_t message_class;
  const char* message_class_name;
  const char* message;
};

typedef int (*YLogSink)(const YLogRecord* rec);
typedef void (*YLogFatalHandler)(const YLogRecord* rec);

int ylog_printf(const char* cls, int32_t level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
int ylog_vprintf(const char* cls, int32_t level, const char* file, int line, const char* fmt,
                 va_list ap) __attribute__((format(printf, 5, 0)));
// Logs a ready message, passed whole (no cut, no counter).
void ylog_text(const char* cls, int32_t level, const char* origin, const char* message);

void ylog_init(YLogSink sink);
void ylog_add_sink(YLogSink sink);
void ylog_shutdown();
void ylog_set_mask(int32_t mask);
int32_t ylog_get_mask();
void ylog_set_fatal_mask(int32_t mask);
int32_t ylog_get_fatal_mask();
void ylog_set_fatal_handler(YLogFatalHandler handler);
void ylog_fatal_abort(const YLogRecord* rec);
const char* ylog_level_name(int32_t level);

// The "ylog" event's field table over a YLogRecord.
extern const YPayloadField ylog_record_fields[];

// Read inline by the site macros so a masked-off call costs one branch.
extern int32_t ylog_mask_g;
extern int ylog_sink_count_g;
inline bool ylog_would_print(int32_t level) {
  return ylog_sink_count_g != 0 && (level & ylog_mask_g) != 0;
}

// One step of a call site's counter. Returns the file text to log with, or null when the
// site is silent. Below ALWAYS a site logs 50 times, the 50th tagged "(final)@"; an ALWAYS
// site logs every time and its counter wraps, tagging calls 50, 306, 562, ...
inline const char* ylog_site_step(unsigned char* counter, int32_t level, const char* file,
                                  const char* final_file) {
  if (level < YLOG_ALWAYS) {
    if (*counter > 49) return nullptr;
    ++*counter;
  } else {
    ++*counter;  // wraps 255 -> 0
  }
  return *counter == 50 ? final_file : file;
}

// A counted log site. `file` must be a string literal (the module's name, e.g. "main").
#define YLOG(cls, level, file, ...)                                                        \
  do {                                                                                     \
    static unsigned char ylog_site_counter_;                                               \
    const int32_t ylog_level_ = (level);                                                   \
    const char* ylog_file_ =                                                               \
        ylog_site_step(&ylog_site_counter_, ylog_level_, file, "(final)@" file);           \
    if (ylog_file_ && ylog_would_print(ylog_level_))                                       \
      ylog_printf(cls, ylog_level_, ylog_file_, __LINE__, __VA_ARGS__);                    \
  } while (0)

// An uncounted site (internal-consistency messages); the inline test keeps masked-off calls cheap.
#define YLOG_UNCOUNTED(cls, level, file, ...)                                              \
  do {                                                                                     \
    const int32_t ylog_level_ = (level);                                                   \
    if (ylog_would_print(ylog_level_)) ylog_printf(cls, ylog_level_, file, __LINE__, __VA_ARGS__); \
  } while (0)

// A counted site that runs at most once per process ("(manual onceonly)" messages).
#define YLOG_ONCE(cls, level, file, ...)                                                   \
  do {                                                                                     \
    static bool ylog_once_done_;                                                           \
    if (!ylog_once_done_) {                                                                \
      ylog_once_done_ = true;                                                              \
      YLOG(cls, level, file, __VA_ARGS__);                                                 \
    }                                                                                      \
  } while (0)
