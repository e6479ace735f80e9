// The compact flag syntax and the engine's command-line flags.
#include "yflags.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// Parses compact flag text such as "W800 H600 -w" into a record described by a table.
// flagparse_parse looks each key up, reads the value its row's type calls for and writes it at the
// row's offset; ycore_flags_parse applies this to yengine_flags. Settings accumulate from one call
// to the next until ycore_flags_reset restores the defaults, which repeat the values given here
// and must be kept in step with them.
YEngineFlags yengine_flags = {nullptr, 1, 0, 640, 480, 0, 0, 1, 0, nullptr};

// Keys are case-sensitive: 'w' is windowed and 'W' is width. The extern is needed because a const
// array at namespace scope is otherwise private to its source file. The last row stops the search
// by its type, not its key.
extern const YFlagDef yengine_flag_table[] = {
    {'g', YFLAG_TEXT, offsetof(YEngineFlags, gl_library), "gl_library"},
    {'w', YFLAG_BOOL, offsetof(YEngineFlags, windowed), "windowed"},
    {'v', YFLAG_BOOL, offsetof(YEngineFlags, verbose), "verbose"},
    {'W', YFLAG_INT, offsetof(YEngineFlags, width), "width"},
    {'H', YFLAG_INT, offsetof(YEngineFlags, height), "height"},
    {'S', YFLAG_BOOL, offsetof(YEngineFlags, safemode), "safemode"},
    {'q', YFLAG_BOOL, offsetof(YEngineFlags, quiet), "quiet"},
    {'l', YFLAG_BOOL, offsetof(YEngineFlags, do_logging), "do_logging"},
    {'a', YFLAG_BOOL, offsetof(YEngineFlags, append_log), "append_log"},
    {'s', YFLAG_TEXT, offsetof(YEngineFlags, bootscriptname), "bootscriptname"},
    {0, YFLAG_END, 0, nullptr},
};

namespace {

// Explicit comparisons: isdigit/isspace on a negative char are undefined.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool is_separator(char c) { return is_blank(c) || c == '+' || c == '/'; }

// Compares the character both ways because plain char may be signed: byte 0xE9 matches a row whose
// key is 233 or -23.
const YFlagDef* find_key(const YFlagDef* table, char c) {
  const int32_t as_unsigned = static_cast<unsigned char>(c);
  const int32_t as_signed = static_cast<signed char>(c);
  if (!table) return nullptr;
  for (const YFlagDef* d = table; d->type != YFLAG_END; ++d)
    if (d->key == as_unsigned || d->key == as_signed) return d;
  return nullptr;
}

// An optional "-" and at least one digit; otherwise false and *pp is left alone.
bool read_int(const char** pp, int32_t* out) {
  const char* p = *pp;
  const bool minus = *p == '-';
  if (minus) ++p;
  if (!is_digit(*p)) return false;
  uint32_t v = 0;  // wraps modulo 2^32, never signed overflow
  while (is_digit(*p)) v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  // Negation is done unsigned as well: "-5" becomes 4294967291, which converts to -5.
  if (minus) v = 0u - v;
  *out = static_cast<int32_t>(v);
  *pp = p;
  return true;
}

// An optional "-", at least one digit, then optionally "." and any digits; no exponent.
bool read_real(const char** pp, double* out) {
  const char* p = *pp;
  const bool minus = *p == '-';
  if (minus) ++p;
  if (!is_digit(*p)) return false;
  // For "2.75" this loop gives 2, then the fraction loop adds 7/10 and 5/100. In "1e5" reading
  // stops after the 1 and leaves "e5" to the caller.
  double v = 0.0;
  while (is_digit(*p)) v = v * 10.0 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    double scale = 1.0;
    while (is_digit(*p)) {
      scale *= 10.0;
      v += (*p++ - '0') / scale;
    }
  }
  *out = minus ? -v : v;
  *pp = p;
  return true;
}

// Converting a double beyond float's range is undefined, so such values become infinity
// explicitly.
float to_float(double v) {
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

// Reads a text value at *pp and stores it (or none, when empty) into *field.
void read_text(const char** pp, char** field) {
  const char* p = *pp;
  while (is_blank(*p)) ++p;
  const char* start = p;
  const char* end;
  // Quotes let a value contain blanks. Without them the value runs to the next blank, so '+' and
  // '/' belong to it and "s=/data/boot.lua" is read whole. A missing closing quote takes the rest
  // of the text.
  if (*p == '"' || *p == '\'') {
    const char quote = *p;
    start = ++p;
    while (*p && *p != quote) ++p;
    end = p;
    if (*p) ++p;  // the closing quote, only when there is one
  } else {
    while (*p && !is_blank(*p)) ++p;
    end = p;
  }
  // The old value is freed here, so the field must hold null or a malloc'ed string, never a
  // literal.
  free(*field);
  *field = nullptr;
  const size_t len = static_cast<size_t>(end - start);
  if (len > 0) {
    char* copy = static_cast<char*>(malloc(len + 1));
    if (copy) {
      memcpy(copy, start, len);
      copy[len] = '\0';
      *field = copy;
    }
  }
  *pp = p;
}

}  // namespace

// Returns 1 when the whole text was understood and 0 otherwise. An error does not undo fields
// already written, and apart from a trailing '!' or '-' parsing carries on after it.
int flagparse_parse(const char* text, const YFlagDef* table, void* record) {
  if (!text) return 1;
  int result = 1;
  unsigned char* base = static_cast<unsigned char*>(record);
  const char* p = text;
  while (*p) {
    if (is_separator(*p)) {
      ++p;
      continue;
    }
    bool negated = false;
    if (*p == '!' || *p == '-') {
      negated = true;
      ++p;
      if (!*p) return 0;
    }
    // The key is consumed even when unknown, so the loop always moves forward.
    const YFlagDef* def = find_key(table, *p++);
    if (!def) {
      result = 0;
      continue;
    }
    // A negated value flag is reported as an error, but its value is still read so that the digits
    // are not taken for keys.
    if (negated && def->type != YFLAG_BOOL) result = 0;
    // The '=' is optional and so are separators between flags: "W=800H=600" and "W800H600" give
    // the same result.
    if (*p == '=') ++p;
    void* field = base + def->offset;
    switch (def->type) {
      case YFLAG_BOOL: {
        const int32_t v = negated ? 0 : 1;
        memcpy(field, &v, sizeof v);
        break;
      }
      case YFLAG_INT: {
        int32_t v;
        if (read_int(&p, &v))
          memcpy(field, &v, sizeof v);
        else
          result = 0;
        break;
      }
      case YFLAG_FLOAT:
      case YFLAG_DOUBLE: {
        double v;
        if (!read_real(&p, &v)) {
          result = 0;
        } else if (def->type == YFLAG_FLOAT) {
          const float f = to_float(v);
          memcpy(field, &f, sizeof f);
        } else {
          memcpy(field, &v, sizeof v);
        }
        break;
      }
      case YFLAG_TEXT: {
        char* old;
        // The record is reached as raw bytes at an offset, so memcpy moves the pointer out and
        // back without assuming the field's alignment or type.
        memcpy(&old, field, sizeof old);
        read_text(&p, &old);
        memcpy(field, &old, sizeof old);
        break;
      }
      default:
        // A row of a type this parser does not know: the key is not understood.
        result = 0;
        break;
    }
  }
  return result;
}

void ycore_flags_reset() {
  free(yengine_flags.gl_library);
  free(yengine_flags.bootscriptname);
  yengine_flags.gl_library = nullptr;
  yengine_flags.windowed = 1;
  yengine_flags.verbose = 0;
  yengine_flags.width = 640;
  yengine_flags.height = 480;
  yengine_flags.safemode = 0;
  yengine_flags.quiet = 0;
  yengine_flags.do_logging = 1;
  yengine_flags.append_log = 0;
  yengine_flags.bootscriptname = nullptr;
}

int ycore_flags_parse(const char* word) {
  return flagparse_parse(word, yengine_flag_table, &yengine_flags);
}
