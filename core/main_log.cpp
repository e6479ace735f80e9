// The host's log sinks.
#include <physfs.h>

#include <cstdio>

#include "yflags.h"
#include "ylog_sinks.h"
#include "ypayload.h"
#include "ytrigger.h"

namespace {
// Delivers log records to a PhysicsFS file, a stdio stream and the application trigger. The host
// registers the sinks and sets their targets through the setters; with a null target the file and
// broadcast sinks do nothing, while the stream falls back to stderr. A sink returns -1 only when a
// file write fails.
PHYSFS_File* log_file = nullptr;
FILE* err_out = nullptr;
YTrigger* app_trigger = nullptr;
bool broadcasting = false;

FILE* err_stream() { return err_out ? err_out : stderr; }

int write_text(const char* text, PHYSFS_File* f) {
  // Null text writes nothing. The first failed byte stops the output, so a line can be left
  // incomplete.
  for (const char* p = text; p && *p; ++p)
    if (PHYSFS_writeBytes(f, p, 1) != 1) return -1;
  return 0;
}
}  // namespace

int main_write_line(const char* text, PHYSFS_File* f) {
  if (write_text(text, f) < 0) return -1;
  return PHYSFS_writeBytes(f, "\n", 1) == 1 ? 0 : -1;
}

int main_log_file_sink(const YLogRecord* rec) {
  PHYSFS_File* f = log_file;
  if (!f) return 0;
  if (write_text(rec->message_class_name, f) < 0 || write_text(":", f) < 0 ||
      write_text(rec->module_name, f) < 0 || write_text(":", f) < 0 ||
      write_text(rec->origin_name, f) < 0 || write_text(":", f) < 0)
    return -1;
  return main_write_line(rec->message ? rec->message : "", f);
}

int main_log_stderr_sink(const YLogRecord* rec) {
  // Quiet silences this sink only; the file and the broadcast go on.
  if (yengine_flags.quiet) return 0;
  auto s = [](const char* t) { return t ? t : ""; };
  fprintf(err_stream(), "%s:%s:%s:%s\n", s(rec->message_class_name), s(rec->module_name),
          s(rec->origin_name), s(rec->message));
  return 0;
}

int main_log_broadcast_sink(const YLogRecord* rec) {
  // A "ylog" listener that logs would otherwise fire the trigger again without end, so a nested
  // record goes to the stream instead.
  if (broadcasting) {
    fprintf(err_stream(), "Recursive broadcast dropped------------: %s\n",
            rec->message ? rec->message : "");
    return 0;
  }
  if (!app_trigger) return 0;
  // A script error unwinds through here as an exception; the guard clears the flag anyway.
  struct Guard {
    Guard() { broadcasting = true; }
    ~Guard() { broadcasting = false; }
  } guard;
  YPayload payload{const_cast<YLogRecord*>(rec), ylog_record_fields};
  trigger_fire(app_trigger, "ylog", &payload);
  return 0;
}

void main_log_set_file(PHYSFS_File* f) { log_file = f; }
PHYSFS_File* main_log_get_file() { return log_file; }
void main_log_set_stderr(FILE* f) { err_out = f; }
void main_log_set_trigger(YTrigger* t) { app_trigger = t; }
