// Core start-up, engine information, locale and platform; the process-wide engine state.
#pragma once
#include <cstddef>
#include <cstdint>

struct YTrigger;

struct YLocale {
  char* language;
  char* country;
  char* variant;
};

int ycore_init(int argc, char** argv);
int ycore_shutdown();
const char* ycore_info_string(int index);
int ycore_info_int(int index);
int ycore_snprintf(char* buf, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int ycore_locale_detect(YLocale* out);
void ycore_locale_split(const char* text, char** language, char** country, char** variant);
void ycore_locale_fixup(YLocale* loc);
// Frees the three texts of a record made by ycore_locale_detect and sets them to none.
void ycore_locale_free(YLocale* loc);
void ycore_platform_names(const char** name, const char** version, const char** long_version);

// The application event source ("FrSt", "FrEn", "Quit", "ylog", "GLst", "LaSt", "LaEn");
// created by ycore_init, never destroyed.
YTrigger* ycore_app_trigger();

// An engine text that may be none, as it is printed in log lines ("(null)").
inline const char* ycore_text_or_null(const char* s) { return s ? s : "(null)"; }

// Written by the video start-up.
extern int32_t ywindow_width;
extern int32_t ywindow_height;
void ycore_set_graphics_names(const char* driver, const char* renderer);

// Shared engine state: frame number (1 at the end of start-up, +1 at each frame start) and
// the pointer position in window pixels, y from the bottom.
extern uint32_t yframe_number;
// Set once start-up has finished (beside the frame number's first value), never cleared.
extern int32_t yengine_started;
extern float ypointer_x;
extern float ypointer_y;
