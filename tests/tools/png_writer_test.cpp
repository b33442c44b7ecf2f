// The demo host's PNG writer: what it writes reads back with libpng pixel for pixel, in each
// channel layout; bad images and unwritable paths fail with a reason and leave no file.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <vector>

#include "tests/support/library_under_test.h"
#include "tools/image/png_writer.h"

namespace {

struct ReadBack {
  int width = 0, height = 0, channels = 0;
  std::vector<u8> pixels;
};

ReadBack Read(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ReadBack out;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
  const int channels = PNG_IMAGE_SAMPLE_CHANNELS(img.format);
  out.width = int(img.width);
  out.height = int(img.height);
  out.channels = channels;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) out = {};
  return out;
}

TEST(PngWriter, PixelsReadBackInEveryLayout) {
  testsupport::TempDir dir;
  for (int channels : {1, 3, 4}) {
    SCOPED_TRACE(channels);
    const int w = 5, h = 3;  // an odd width: rows are not padded
    std::vector<u8> pixels(size_t(w) * h * channels);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = u8(i * 37 + 11);
    const std::string path = dir.File("image.png");
    ASSERT_EQ(image::WritePng(path, {w, h, channels, pixels.data()}), "");
    const ReadBack back = Read(path);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.pixels, pixels);
  }
}

TEST(PngWriter, RefusedImagesAndPathsLeaveNoFile) {
  testsupport::TempDir dir;
  const u8 pixel[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::string path;
    image::PixelImage image;
  };
  const Case cases[] = {
      {"no pixels", dir.File("a.png"), {1, 1, 3, nullptr}},
      {"zero width", dir.File("b.png"), {0, 1, 3, pixel}},
      {"two channels", dir.File("c.png"), {1, 1, 2, pixel}},
      {"missing directory", dir.File("missing/d.png"), {1, 1, 4, pixel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(image::WritePng(c.path, c.image), "");
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
}

}  // namespace
