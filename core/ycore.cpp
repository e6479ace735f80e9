// Core start-up: the user's locale, the application event source, the command line, the
// platform names and the engine information answered by index.
#include "ycore.h"

#include <lua5.1/lua.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ylog.h"
#include "ytrigger.h"

// Fixed when the build is configured; never null, the start-up banner prints them.
#ifndef YOLT_BUILD_USER
#define YOLT_BUILD_USER "unknown"
#endif
#ifndef YOLT_BUILD_HOST
#define YOLT_BUILD_HOST "unknown"
#endif
#ifndef YOLT_WEB_ADDRESS
#define YOLT_WEB_ADDRESS ""
#endif

int32_t ywindow_width = 0;
int32_t ywindow_height = 0;
uint32_t yframe_number = 0;
int32_t yengine_started = 0;
float ypointer_x = 0.0f;
float ypointer_y = 0.0f;

namespace {

YTrigger* app_trigger = nullptr;
int core_argc = 0;
char** core_argv = nullptr;
const char* platform_name = nullptr;
const char* platform_version = nullptr;
const char* platform_long_version = nullptr;
// Each member is either null or a heap string owned here, to be released through
// ycore_locale_free.
YLocale locale = {nullptr, nullptr, nullptr};
int locale_confidence = 0;
char* graphics_driver = nullptr;
char* graphics_renderer = nullptr;

constexpr const char* kDefaultLocale = "en_US.ISO_8859-1";

// An empty run gives null, not an empty string, so callers can tell a missing part by its pointer.
// Otherwise the caller owns the copy.
char* copy_run(const char* start, const char* end, int (*convert)(int)) {
  if (end == start) return nullptr;
  const size_t n = static_cast<size_t>(end - start);
  char* out = static_cast<char*>(malloc(n + 1));
  for (size_t i = 0; i < n; ++i) {
    // The ctype converters are defined only for EOF and unsigned char values, so a plain char
    // above 127 must not reach them as a negative number.
    const int c = static_cast<unsigned char>(start[i]);
    out[i] = static_cast<char>(convert ? convert(c) : c);
  }
  out[n] = '\0';
  return out;
}

const char* skip_alnum(const char* p) {
  while (*p && isalnum(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The old string is freed before the new one is copied, so text must not point into the string
// held by the slot. Null text just clears it.
void replace_text(char** slot, const char* text) {
  free(*slot);
  *slot = text ? strdup(text) : nullptr;
}

}  // namespace

// Splits the first entry of a locale list: "EN_us.UTF-8:de" gives "en", "US" and "UTF-8". The
// three outputs are overwritten without being freed, so they must not own strings on entry.
void ycore_locale_split(const char* text, char** language, char** country, char** variant) {
  const char* p = text;
  const char* end = skip_alnum(p);
  *language = copy_run(p, end, tolower);
  p = end;
  // A colon ends the entry and is not stepped over, so "de:fr" gives the language "de" and leaves
  // country and variant null.
  if (*p && *p != ':') ++p;  // usually "_"
  end = skip_alnum(p);
  *country = copy_run(p, end, toupper);
  p = end;
  if (*p && *p != ':') ++p;  // usually "."
  // Only a colon stops the variant, which keeps its punctuation, as in "UTF-8@euro".
  end = p;
  while (*end && *end != ':') ++end;
  *variant = copy_run(p, end, nullptr);
}

// The comparisons rely on the case set by ycore_locale_split: lower for the language, upper for
// the country.
void ycore_locale_fixup(YLocale* loc) {
  if (!loc->language || !loc->country) return;
  if (!strcmp(loc->language, "en") && !strcmp(loc->country, "UK"))
    replace_text(&loc->country, "GB");
  else if (!strcmp(loc->language, "ja") && !strcmp(loc->country, "JA"))
    replace_text(&loc->country, "JP");
}

void ycore_locale_free(YLocale* loc) {
  free(loc->language);
  free(loc->country);
  free(loc->variant);
  loc->language = loc->country = loc->variant = nullptr;
}

// The first variable that yields a language wins. Returns 2 when the environment supplied it and 1
// for the built-in default.
int ycore_locale_detect(YLocale* out) {
  static const char* const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
  int confidence = 0;
  for (const char* name : kVariables) {
    const char* value = getenv(name);
    if (!value) continue;
    ycore_locale_split(value, &out->language, &out->country, &out->variant);
    if (out->language) {
      confidence = 2;
      break;
    }
    // A value like "_US" has a country but no language; its strings must go before the next split
    // overwrites the pointers.
    ycore_locale_free(out);
  }
  if (!confidence) {
    ycore_locale_split(kDefaultLocale, &out->language, &out->country, &out->variant);
    confidence = 1;
  }
  ycore_locale_fixup(out);
  return confidence;
}

void ycore_platform_names(const char** name, const char** version, const char** long_version) {
  *name = "linux";
  *version = "Linux";
  *long_version = "Linux";
}

int ycore_init(int argc, char** argv) {
  ycore_locale_free(&locale);
  locale_confidence = ycore_locale_detect(&locale);
  // A repeated init renews the locale but keeps this object, so pointers already handed out by
  // ycore_app_trigger stay current.
  if (!app_trigger) app_trigger = trigger_create();
  core_argc = argc;
  core_argv = argv;
  ycore_platform_names(&platform_name, &platform_version, &platform_long_version);
  YLOG("yolt", YLOG_VERBOSE, "ycore", "Yolt core functionality initialized.");
  return 1;
}

int ycore_shutdown() {
  YLOG("yolt", YLOG_VERBOSE, "ycore", "Yolt core functionality shut down.");
  return 1;
}

YTrigger* ycore_app_trigger() { return app_trigger; }

void ycore_set_graphics_names(const char* driver, const char* renderer) {
  replace_text(&graphics_driver, driver);
  replace_text(&graphics_renderer, renderer);
}

// The strings stay owned by the core. Locale answers last until the next ycore_init, graphics
// names until the next ycore_set_graphics_names, and either may be null.
const char* ycore_info_string(int index) {
  switch (index) {
    case 0: return platform_name;
    case 1: return platform_version;
    case 2: return platform_long_version;
    case 3: return "##PHYSICS_BACKEND##";
    case 4: return graphics_driver;
    case 5: return graphics_renderer;
    case 6: return "lua5";
    case 7: return LUA_RELEASE;
    case 8: return locale.language;
    case 9: return locale.country;
    case 10: return locale.variant;
    case 11: return "yolt";
    case 12: return "Yolt Engine";
    case 13: return "1";
    case 14: return "0";
    case 15: return "3914";
    case 16: return "Fri Mar 11 17:06:43 GMT 2005";
    case 17: return YOLT_BUILD_USER;
    case 18: return YOLT_BUILD_HOST;
    case 19: return "Pellicorn";
    case 20: return YOLT_WEB_ADDRESS;
    default: return nullptr;
  }
}

int ycore_info_int(int index) {
  switch (index) {
    case 21: return static_cast<int16_t>(ywindow_width);
    case 22: return static_cast<int16_t>(ywindow_height);
    case 23: return 8;
    case 24: return static_cast<int16_t>(locale_confidence);
    default: return -1;
  }
}

int ycore_snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  // With no room at all, size - 1 would wrap round, so nothing may be written to buf.
  if (size == 0) return r;
  if (r == -1 || static_cast<size_t>(r) == size) {
    buf[size - 1] = '\0';
    return static_cast<int>(size - 1);
  }
  return r;
}
