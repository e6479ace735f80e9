// Raw PNM: "P5" or "P6" and a newline, comment lines, "W H", "255" and a newline, the pixels.
#include <cstdio>
#include <cstdlib>

#include "image.h"
#include "image_file.h"

namespace {

// One header line into buf (newline kept, terminated): up to a newline, a zero byte, the end
// of the data or 199 characters. Returns the characters stored; *ended is set when the data
// ended before the line's first character.
int read_line(ImageFile* f, char* buf, bool* ended) {
  int n = 0;
  *ended = false;
  while (n < 199) {
    const int c = imagefile_byte(f);
    if (c < 0 && n == 0) *ended = true;
    if (c <= 0) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

int32_t read_pnm(ImageFile* f, unsigned char** pixels, int32_t* width, int32_t* height,
                 int32_t* format) {
  unsigned char magic[3];
  if (imagefile_read(f, magic, 3) != 3 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6') ||
      magic[2] != '\n')
    return -3;
  const bool rgb = magic[1] == '6';

  char line[200];
  bool ended = false;
  do {
    read_line(f, line, &ended);
    if (ended) return -4;
  } while (line[0] == '#');

  int w = 0, h = 0;
  if (sscanf(line, "%d %d\n", &w, &h) != 2 || w <= 0 || h <= 0) return -5;

  static const char kMax[4] = {'2', '5', '5', '\n'};
  for (char expected : kMax)
    if (imagefile_byte(f) != static_cast<unsigned char>(expected)) return -6;

  const uint32_t channels = rgb ? 3 : 1;
  if (!image_size_ok(static_cast<uint32_t>(w), static_cast<uint32_t>(h), channels)) return -7;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * channels;
  unsigned char* data = static_cast<unsigned char*>(malloc(bytes));
  if (!data) return -7;
  if (imagefile_read(f, data, bytes) != bytes) {
    free(data);
    return -8;
  }
  *pixels = data;
  *width = w;
  *height = h;
  *format = rgb ? IMAGE_RGB : IMAGE_L;
  return 0;
}

}  // namespace

int32_t image_read_pnm(const char* path, unsigned char** pixels, int32_t* width,
                       int32_t* height, int32_t* format) {
  return imagefile_read_with(path, read_pnm, pixels, width, height, format);
}
