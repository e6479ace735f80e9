// The log: level mask, sinks in registration order, fatal handler.
#include "ylog.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "ypayload.h"

// Filters messages by level and passes each one as a record to the registered sinks. ylog_printf
// and ylog_vprintf format into local buffers while ylog_text forwards ready text; both routes end
// in deliver, which runs the sinks in order and then tests the fatal mask. The sink array and its
// count change together, and the masks and handler survive ylog_shutdown.
int32_t ylog_mask_g = ~0;
int ylog_sink_count_g = 0;

namespace {
// Starts at 0, so no level is fatal until ylog_set_fatal_mask is called.
int32_t fatal_mask = 0;
YLogSink* sinks = nullptr;
YLogFatalHandler fatal_handler = ylog_fatal_abort;

void deliver(const YLogRecord& rec) {
  // Sinks may log (the broadcast sink's listeners); re-read the array every step.
  for (int i = 0; i < ylog_sink_count_g; ++i) sinks[i](&rec);
  // Tested after the sinks have run, so a fatal message is logged before the handler ends the
  // process. Levels removed by ylog_mask_g do not get this far and cannot be fatal.
  if (rec.message_class & fatal_mask) fatal_handler(&rec);
}

void append_sink(YLogSink sink) {
  if (!sink) return;
  void* grown = realloc(sinks, sizeof(YLogSink) * static_cast<size_t>(ylog_sink_count_g + 1));
  // A failed realloc leaves the old array intact, so the sinks already registered keep working.
  if (!grown) return;
  sinks = static_cast<YLogSink*>(grown);
  sinks[ylog_sink_count_g++] = sink;
}
}  // namespace

const YPayloadField ylog_record_fields[] = {
    {"module_name", YPT_TEXT, offsetof(YLogRecord, module_name), nullptr, 0, YPC_NONE, 0},
    {"origin_name", YPT_TEXT, offsetof(YLogRecord, origin_name), nullptr, 0, YPC_NONE, 0},
    {"message", YPT_TEXT, offsetof(YLogRecord, message), nullptr, 0, YPC_NONE, 0},
    {"message_class", YPT_INT, offsetof(YLogRecord, message_class), nullptr, 0, YPC_NONE, 0},
    {"message_class_name", YPT_TEXT, offsetof(YLogRecord, message_class_name), nullptr, 0,
     YPC_NONE, 0},
    YPAYLOAD_END,
};

const char* ylog_level_name(int32_t level) {
  switch (level) {
    case YLOG_VDEBUG: return "VDEBUG";
    case YLOG_DEBUG: return "DEBUG";
    case YLOG_WARNING: return "WARNING";
    case YLOG_ERROR: return "ERROR";
    case YLOG_UNREACHABLE: return "UNREACHABLE";
    case YLOG_VERBOSE: return "VERBOSE";
    case YLOG_RAREWARNING: return "RAREWARNING";
    case YLOG_USERWARNING: return "USERWARNING";
    case YLOG_USERERROR: return "USERERROR";
    case YLOG_ALWAYS: return "ALWAYS";
    default: return "UNKNOWN";
  }
}

int ylog_vprintf(const char* cls, int32_t level, const char* file, int line, const char* fmt,
                 va_list ap) {
  if (ylog_sink_count_g == 0 || (level & ylog_mask_g) == 0) return 0;
  char origin[39];
  char message[499];
  // Origin keeps at most 38 characters and message 498. Longer text is cut, and a long file name
  // loses the line number first.
  snprintf(origin, sizeof origin, "%s:%d", file ? file : "", line);
  origin[sizeof origin - 1] = '\0';
  if (fmt) {
    vsnprintf(message, sizeof message, fmt, ap);
    message[sizeof message - 1] = '\0';
  } else {
    message[0] = '\0';
  }
  // The record points into this function's buffers, so a sink that keeps the text must copy it.
  YLogRecord rec{cls, origin, level, ylog_level_name(level), message};
  deliver(rec);
  return 0;
}

int ylog_printf(const char* cls, int32_t level, const char* file, int line, const char* fmt, ...) {
  // The same test as in ylog_vprintf, made early so that a filtered message costs no argument
  // handling.
  if (ylog_sink_count_g == 0 || (level & ylog_mask_g) == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  int r = ylog_vprintf(cls, level, file, line, fmt, ap);
  va_end(ap);
  return r;
}

void ylog_text(const char* cls, int32_t level, const char* origin, const char* message) {
  if ((level & ylog_mask_g) == 0) return;
  YLogRecord rec{cls, origin, level, ylog_level_name(level), message};
  deliver(rec);
}

// Adds to the list without clearing it, so passing the same sink twice delivers each message to it
// twice.
void ylog_init(YLogSink sink) { append_sink(sink); }
void ylog_add_sink(YLogSink sink) { append_sink(sink); }

void ylog_shutdown() {
  free(sinks);
  // The null pointer and zero count let a later append_sink start afresh, as realloc on null
  // allocates.
  sinks = nullptr;
  ylog_sink_count_g = 0;
}

void ylog_set_mask(int32_t mask) { ylog_mask_g = mask; }
int32_t ylog_get_mask() { return ylog_mask_g; }
void ylog_set_fatal_mask(int32_t mask) { fatal_mask = mask; }
int32_t ylog_get_fatal_mask() { return fatal_mask; }
void ylog_set_fatal_handler(YLogFatalHandler handler) {
  // Null restores the default, so deliver can call the handler without a test.
  fatal_handler = handler ? handler : ylog_fatal_abort;
}

void ylog_fatal_abort(const YLogRecord* rec) {
  fprintf(stderr, "**FATAL** :%s: %s\n", rec->origin_name ? rec->origin_name : "",
          rec->message ? rec->message : "");
  abort();
}
