/*
 * Draws by stamping squares of pixels into a byte buffer: Circle breaks into Line calls, Line into
 * Dot calls, and Dot is the only place that writes pixels. Clipping therefore happens there alone,
 * and shapes may run past the edges.
 */
#pragma once
// An RGB raster, white to start, with the few drawing operations the demos' pictures need.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "common/base/types.h"

namespace image {

class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), rgb_(size_t(width) * height * 3, 255) {}
  int width() const { return width_; }
  int height() const { return height_; }
  const u8* data() const { return rgb_.data(); }

  // A square of (2 x radius + 1) pixels on a side around the point.
  void Dot(float x, float y, const unsigned char* c, int radius = 0) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const long cx = std::lround(x), cy = std::lround(y);
    for (long iy = cy - radius; iy <= cy + radius; ++iy)
      for (long ix = cx - radius; ix <= cx + radius; ++ix) {
        if (ix < 0 || iy < 0 || ix >= width_ || iy >= height_) continue;
        unsigned char* px = &rgb_[(size_t(iy) * width_ + size_t(ix)) * 3];
        px[0] = c[0], px[1] = c[1], px[2] = c[2];
      }
  }
  void Line(float x0, float y0, float x1, float y1, const unsigned char* c, int radius = 0) {
    const float span = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    if (!std::isfinite(span)) return;
    // One step per pixel of the longer axis leaves no gaps: (0, 0) to (10, 4) takes 10 steps and
    // 11 dots. The cap bounds the work for far-off endpoints, and the minimum of 1 avoids dividing
    // by zero.
    const int steps = std::max(1, int(std::ceil(std::min(span, 65536.0f))));
    for (int i = 0; i <= steps; ++i) {
      const float t = float(i) / float(steps);
      Dot(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, c, radius);
    }
  }
  void Circle(float cx, float cy, float r, const unsigned char* c) {
    const int steps = std::max(16, int(std::min(r, 4096.0f) * 8));
    for (int i = 0; i < steps; ++i) {
      const float a0 = 6.2831853f * float(i) / float(steps), a1 = 6.2831853f * float(i + 1) / float(steps);
      Line(cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1), cy + r * std::sin(a1), c);
    }
  }

 private:
  int width_, height_;
  // Three bytes per pixel, row after row without padding: in a canvas 10 wide, pixel (2, 1) starts
  // at byte 36.
  std::vector<u8> rgb_;
};

}  // namespace image
