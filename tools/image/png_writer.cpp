#include "tools/image/png_writer.h"

#include <png.h>

#include <cstdio>

namespace image {

namespace {

// libpng reports errors through a longjmp out of png_write_*; the message is kept for the caller.
void OnError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Everything libpng touches across its longjmp lives here, outside the function that calls
// setjmp, so no local object of that function is left in an unspecified state.
struct Writer {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;
};

bool Write(Writer& w, const PixelImage& image) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_init_io(w.png, w.file);
  const int type = image.channels == 1 ? PNG_COLOR_TYPE_GRAY
                   : image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(w.png, w.info, png_uint_32(image.width), png_uint_32(image.height), 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  const size_t stride = size_t(image.width) * size_t(image.channels);
  for (int y = 0; y < image.height; ++y) png_write_row(w.png, image.pixels + size_t(y) * stride);
  png_write_end(w.png, w.info);
  return true;
}

}  // namespace

std::string WritePng(const std::string& path, const PixelImage& image) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels) return "empty image";
  if (image.channels != 1 && image.channels != 3 && image.channels != 4) return "channels must be 1, 3 or 4";
  Writer w;
  w.file = std::fopen(path.c_str(), "wb");
  if (!w.file) return "cannot open " + path + " for writing";
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.error, OnError, OnWarning);
  if (w.png) w.info = png_create_info_struct(w.png);
  const bool written = w.png && w.info && Write(w, image);
  if (w.png) png_destroy_write_struct(&w.png, w.info ? &w.info : nullptr);
  const bool closed = std::fclose(w.file) == 0;
  if (written && closed) return {};
  std::remove(path.c_str());
  if (!w.png || !w.info) return "libpng could not start";
  return w.error.empty() ? "cannot write " + path : w.error;
}

}  // namespace image
