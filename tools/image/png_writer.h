#pragma once
// Writes 8-bit grey, RGB or RGBA images as PNG files (libpng), for the demos' pictures.
#include <string>

#include "common/base/types.h"

namespace image {

struct PixelImage {
  int width = 0;
  int height = 0;
  int channels = 1;  // 1 grey, 3 RGB, 4 RGBA
  const u8* pixels = nullptr;  // rows top to bottom, width * channels bytes each, no padding
};

// Writes the image to path, replacing the file. Returns an empty string, or why it failed (a
// file left half-written by a failure is removed).
std::string WritePng(const std::string& path, const PixelImage& image);

}  // namespace image
