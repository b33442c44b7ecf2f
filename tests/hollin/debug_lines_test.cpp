/*
 * Checks the line lists that DrawBody and DrawEnvironment write through a DebugLineWriter. A line
 * is ten floats: start point, end point, then an RGBA colour, so line n begins at float 10 * n.
 * The writer is given its capacity in floats but counts in lines, and the tests compare that count
 * and chosen slices of the buffer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "strands/debug_lines.h"
#include "tests/hollin/test_bodies.h"

namespace hollin::test {
namespace {

u64 DrawBodyInto(BrindleBody* b, std::vector<float>& buffer) {
  DebugLineWriter w(buffer.data(), buffer.size());
  DrawBody(b, w);
  return w.count();
}

TEST(DebugLines, LinksAsYellowLines) {
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {1, 2, 3}}, kOptionLinks, 3);
  AddLink(b.get(), 0, 1);
  AddLink(b.get(), 1, 2);
  AddLink(b.get(), 2, 3);
  InitializeEnd(b.get());
  std::vector<float> buffer(1000);
  ASSERT_EQ(DrawBodyInto(b.get(), buffer), 3u);
  EXPECT_THAT(std::vector<float>(buffer.begin() + 10, buffer.begin() + 20),
              testing::ElementsAre(1, 0, 0, 1, 2, 0, 1, 1, 0, 1));
}

TEST(DebugLines, ALineIsWrittenWheneverItFits) {
  Body b = Chain(6, 1.0f, 0);
  InitializeEnd(b.get());
  // Six nodes make 5 links. Capacity 29 holds two whole lines and 9 spare floats, so the third
  // line is left out rather than cut short; 1000 shows the full 5.
  struct Row {
    u64 capacity, lines;
  } rows[] = {{30, 3}, {29, 2}, {10, 1}, {9, 0}, {0, 0}, {1000, 5}};
  for (const Row& r : rows) {
    std::vector<float> buffer(r.capacity + 1, -1.0f);
    DebugLineWriter w(buffer.data(), r.capacity);
    DrawBody(b.get(), w);
    EXPECT_EQ(w.count(), r.lines) << r.capacity;
    EXPECT_EQ(buffer[r.capacity], -1.0f);  // nothing past the capacity
  }
}

TEST(DebugLines, OrientationAxes) {
  Body b = BodyAt({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, kOptionOrientations);
  InitializeEnd(b.get());
  std::vector<float> buffer(1000);
  ASSERT_EQ(DrawBodyInto(b.get(), buffer), 15u);
  for (int l = 0; l < 15; ++l) {
    const float* r = buffer.data() + 10 * l;
    EXPECT_NEAR(Length(LoadV3(r + 3) - LoadV3(r)), 0.1f, 1e-6f);
  }
  EXPECT_THAT(std::vector<float>(buffer.begin() + 50, buffer.begin() + 60),
              testing::ElementsAre(0, 0, 0, 0, 0.1f, 0, 0, 1, 0, 1));
}

TEST(DebugLines, EnvironmentDrawsBoxesOnly) {
  Env e = NewEnv();
  const float spheres[4] = {0, 0, 0, 1}, capsules[7] = {0, 0, 0, 1, 0, 0, 1};
  const float boxes[20] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 5, 5, 5, 0, 0, 0, 1, 1, 1, 1};
  SetSpheres(e.get(), spheres, 1);
  SetCapsules(e.get(), capsules, 1);
  std::vector<float> buffer(1000);
  DebugLineWriter none(buffer.data(), buffer.size());
  DrawEnvironment(e.get(), none);
  EXPECT_EQ(none.count(), 0u);
  // Two boxes of ten floats each, with 12 edges apiece, give the 24 lines.
  SetObbs(e.get(), boxes, 2);
  DebugLineWriter w(buffer.data(), buffer.size());
  DrawEnvironment(e.get(), w);
  ASSERT_EQ(w.count(), 24u);
  // First line: corner 0 (-1, -2, -3) to corner 1 (1, -2, -3), in (1, 0, 1, 0.2).
  EXPECT_THAT(std::vector<float>(buffer.begin(), buffer.begin() + 10),
              testing::ElementsAre(-1, -2, -3, 1, -2, -3, 1, 0, 1, 0.2f));
}

}  // namespace
}  // namespace hollin::test
