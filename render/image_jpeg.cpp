// JPEG through libjpeg with a source manager over the archive file system. Library errors
// jump back here and fail the read instead of ending the process.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "image.h"
#include "yfile.h"

namespace {

// One JPEG is decoded at a time: the open file and the source buffer are process-wide.
PHYSFS_File* jpeg_file;
JOCTET jpeg_buffer[4096];
bool jpeg_any_bytes;  // this file gave at least one byte
bool jpeg_at_end;     // the end code has been supplied
jpeg_source_mgr jpeg_source;

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// Static, so nothing the jump skips over lives on this function's stack.
jpeg_decompress_struct jpeg_cinfo;
JpegError jpeg_err;

void on_error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void src_init(j_decompress_ptr cinfo) {
  cinfo->src->next_input_byte = jpeg_buffer;
  cinfo->src->bytes_in_buffer = 0;
}

boolean src_fill(j_decompress_ptr cinfo) {
  const PHYSFS_sint64 got = jpeg_file ? PHYSFS_readBytes(jpeg_file, jpeg_buffer, sizeof jpeg_buffer) : -1;
  size_t n;
  if (got <= 0) {
    if (!jpeg_any_bytes) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // End the stream as libjpeg's own file source does.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    jpeg_at_end = true;
    jpeg_buffer[0] = 0xFF;
    jpeg_buffer[1] = JPEG_EOI;
    n = 2;
  } else {
    jpeg_any_bytes = true;
    n = static_cast<size_t>(got);
  }
  cinfo->src->next_input_byte = jpeg_buffer;
  cinfo->src->bytes_in_buffer = n;
  return TRUE;
}

void src_skip(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (static_cast<size_t>(num_bytes) > src->bytes_in_buffer) {
    num_bytes -= static_cast<long>(src->bytes_in_buffer);
    src_fill(cinfo);
    // The file is exhausted: the rest of the skip is dropped and the end code stays.
    if (jpeg_at_end) return;
  }
  src->next_input_byte += num_bytes;
  src->bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

void src_term(j_decompress_ptr) {}

void release_file() {
  if (jpeg_file) fileClose(jpeg_file);
  jpeg_file = nullptr;
}

}  // namespace

int32_t image_read_jpeg(const char* path, unsigned char** pixels, int32_t* width,
                        int32_t* height, int32_t* format) {
  if (!path) return -1;
  jpeg_file = fileOpenRead(path);
  if (!jpeg_file) {
    fprintf(stderr, "can't open %s\n", path);
    return -1;
  }
  jpeg_any_bytes = false;
  jpeg_at_end = false;

  jpeg_decompress_struct& cinfo = jpeg_cinfo;
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&jpeg_err.pub);
  jpeg_err.pub.error_exit = on_error_exit;
  unsigned char* volatile data = nullptr;
  if (setjmp(jpeg_err.jump)) {
    free(data);
    release_file();
    jpeg_destroy_decompress(&cinfo);
    return -3;
  }
  jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  jpeg_source.init_source = src_init;
  jpeg_source.fill_input_buffer = src_fill;
  jpeg_source.skip_input_data = src_skip;
  jpeg_source.resync_to_restart = jpeg_resync_to_restart;
  jpeg_source.term_source = src_term;
  jpeg_source.next_input_byte = jpeg_buffer;
  jpeg_source.bytes_in_buffer = 0;
  cinfo.src = &jpeg_source;

  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_IFAST;
  if (!image_size_ok(cinfo.image_width, cinfo.image_height,
                     static_cast<uint32_t>(cinfo.num_components))) {
    release_file();
    jpeg_destroy_decompress(&cinfo);
    return -7;
  }
  jpeg_start_decompress(&cinfo);
  const uint32_t w = cinfo.output_width;
  const uint32_t h = cinfo.output_height;
  const uint32_t comps = static_cast<uint32_t>(cinfo.output_components);
  if (!image_size_ok(w, h, comps)) {
    release_file();
    jpeg_destroy_decompress(&cinfo);
    return -7;
  }
  const size_t stride = static_cast<size_t>(w) * comps;
  data = static_cast<unsigned char*>(malloc(stride * h));
  if (!data) {
    release_file();
    jpeg_destroy_decompress(&cinfo);
    return -7;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = data + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) == 0) {
      free(data);
      release_file();
      jpeg_destroy_decompress(&cinfo);
      return -3;
    }
  }
  jpeg_finish_decompress(&cinfo);
  release_file();
  jpeg_destroy_decompress(&cinfo);

  *pixels = data;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *format = comps == 1 ? IMAGE_L : comps == 3 ? IMAGE_RGB : IMAGE_OTHER;
  return 0;
}
