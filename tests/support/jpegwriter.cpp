/*
 * Compresses interleaved pixels into a JPEG byte string in memory through libjpeg, one scanline at
 * a time.
 */
#include "jpegwriter.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace ytest {

std::string jpeg_encode(const unsigned char* pixels, int width, int height, int components,
                        const JpegOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The standard error manager ends the process on a fatal libjpeg error, so there is no failure
  // value to return.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space set beforehand, and fills comp_info, so the sampling factors can be
  // overridden only after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.full_chroma && !options.library_defaults)
    for (int i = 0; i < cinfo.num_components; ++i) {
      cinfo.comp_info[i].h_samp_factor = 1;
      cinfo.comp_info[i].v_samp_factor = 1;
    }
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(width) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(pixels + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The size is final only after jpeg_finish_compress. libjpeg allocated the buffer but leaves
  // freeing it to the caller, hence the copy first and the free below.
  std::string out(reinterpret_cast<const char*>(mem), size);
  jpeg_destroy_compress(&cinfo);
  free(mem);
  return out;
}

}  // namespace ytest
