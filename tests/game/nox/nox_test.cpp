// The visibility stand-in: its planes against the clip volume, its grid culling against a test
// of every box, its deltas across frames, injected visibility and the call record.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "platform/nox/bv_grid.h"
#include "platform/nox/frustum.h"
#include "platform/nox/nox.h"
#include "platform/nox/visibility.h"
#include "tools/assetkit/game/view_projection.h"

namespace {

using assetkit::game::Matrix;
using nox::Box;

// A cube given by its centre and half its edge; h = 0 shrinks it to a single point. The zeros fill
// the field that follows each corner.
Box MakeBox(f32 x, f32 y, f32 z, f32 h) { return {{x - h, y - h, z - h}, 0, {x + h, y + h, z + h}, 0}; }

// Draws from the caller's generator, so a test's fixed seed settles the whole run of cameras, and
// an added draw shifts all the later ones. Height stays within 40 of the ground while x and z span
// 200 each way.
Matrix RandomCamera(std::mt19937& rng) {
  std::uniform_real_distribution<f32> pos(-200, 200), fov(30, 100);
  const f32 eye[3] = {pos(rng), pos(rng) * 0.2f, pos(rng)};
  const f32 target[3] = {pos(rng), 0, pos(rng)};
  return assetkit::game::ViewProjection(eye, target, fov(rng), 16.0f / 9, 0.5f, 300);
}

TEST(NoxFrustum, PlanesAgreeWithTheClipVolume) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<f32> pos(-300, 300);
  int inside = 0;
  for (int c = 0; c < 20; ++c) {
    const Matrix m = RandomCamera(rng);
    const nox::Frustum f = nox::FrustumFromViewProjection(m.data());
    for (int i = 0; i < 2000; ++i) {
      const f32 x = pos(rng), y = pos(rng) * 0.3f, z = pos(rng);
      // Points within rounding of a plane could go either way; leave them out.
      bool nearPlane = false;
      for (const auto& p : f.planes) {
        const f32 d = p[0] * x + p[1] * y + p[2] * z + p[3];
        // Rounding error grows with the size of the terms, not with their sum, so the margin is
        // relative. Terms of 100 and -99.995 give d = 0.005 and scale = 199.995; the margin is
        // about 0.02, so the point is skipped.
        const f32 scale = std::abs(p[0] * x) + std::abs(p[1] * y) + std::abs(p[2] * z) + std::abs(p[3]);
        if (std::abs(d) < 1e-4f * scale) nearPlane = true;
      }
      if (nearPlane) continue;
      // Works from the matrix itself and not from the extracted planes, so a mistake in the
      // extraction cannot hide on both sides of the comparison.
      const bool expected = assetkit::game::InsideClip(m, x, y, z);
      inside += expected;
      // With half size 0 the box test has to give exactly the point's answer; a larger box could
      // rightly pass with its centre outside.
      ASSERT_EQ(nox::Visible(f, MakeBox(x, y, z, 0)), expected) << x << " " << y << " " << z;
    }
  }
  EXPECT_GT(inside, 100);  // the cameras saw something
}

// A box is in view when some point of it is: every box holding a point well inside the clip
// volume must pass, and a box reported outside must have all eight corners behind one plane.
TEST(NoxFrustum, BoxesWithAPointInViewAreNeverCulled) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<f32> pos(-250, 250), half(0.5f, 60), unit(0, 1);
  int inView = 0, culled = 0;
  for (int c = 0; c < 30; ++c) {
    const Matrix m = RandomCamera(rng);
    const nox::Frustum f = nox::FrustumFromViewProjection(m.data());
    for (int i = 0; i < 400; ++i) {
      const f32 cx = pos(rng), cy = pos(rng) * 0.2f, cz = pos(rng);
      const f32 hx = half(rng), hy = half(rng) * 0.5f, hz = half(rng);
      const Box b{{cx - hx, cy - hy, cz - hz}, 0, {cx + hx, cy + hy, cz + hz}, 0};
      bool pointInView = false;
      // Up to 64 random points, stopping at the first one in view. Finding none proves nothing, so
      // such a box is not required to be culled.
      for (int k = 0; k < 64 && !pointInView; ++k) {
        const f32 x = b.min[0] + unit(rng) * (b.max[0] - b.min[0]);
        const f32 y = b.min[1] + unit(rng) * (b.max[1] - b.min[1]);
        const f32 z = b.min[2] + unit(rng) * (b.max[2] - b.min[2]);
        bool clear = true;  // not within rounding of a plane
        for (const auto& p : f.planes) {
          const f32 d = p[0] * x + p[1] * y + p[2] * z + p[3];
          const f32 scale = std::abs(p[0] * x) + std::abs(p[1] * y) + std::abs(p[2] * z) + std::abs(p[3]);
          // Unlike the test above, d keeps its sign here: a point counts only when it is in front
          // of each plane by more than the margin.
          if (d < 1e-4f * scale) clear = false;
        }
        pointInView = clear;
      }
      const nox::Overlap o = nox::Classify(f, b);
      if (pointInView) {
        ++inView;
        ASSERT_NE(o, nox::Overlap::Outside) << "camera " << c << " box " << i;
      }
      if (o != nox::Overlap::Outside) continue;
      ++culled;
      bool behindOne = false;
      for (const auto& p : f.planes) {
        bool all = true;
        // Bits 0, 1 and 2 of the corner number pick max over min for x, y and z: corner 5 is max
        // x, min y, max z.
        for (int corner = 0; corner < 8; ++corner) {
          const f32 x = corner & 1 ? b.max[0] : b.min[0], y = corner & 2 ? b.max[1] : b.min[1],
                    z = corner & 4 ? b.max[2] : b.min[2];
          all = all && p[0] * x + p[1] * y + p[2] * z + p[3] < 0;
        }
        // One plane must have all eight corners behind it. Corners that are each behind some
        // plane, but not the same one, do not justify culling, since the box may still cross the
        // view.
        behindOne = behindOne || all;
      }
      ASSERT_TRUE(behindOne) << "camera " << c << " box " << i;
    }
  }
  // Both checks above are conditional, so these counts keep the test from passing without having
  // exercised them.
  EXPECT_GT(inView, 100);
  EXPECT_GT(culled, 100);
}

TEST(NoxFrustum, BoxesThatAreNotFiniteOrInvertedAreNeverVisible) {
  // Comparisons with NaN are false, so a plane test that only rejects on "behind" would let such a
  // box through.
  const f32 nan = std::nanf("");
  const f32 inf = std::numeric_limits<f32>::infinity();
  const Box bad[] = {{{nan, 0, 0}, 0, {1, 1, 1}, 0}, {{0, 0, 0}, 0, {inf, 1, 1}, 0}, {{1, 0, 0}, 0, {0, 1, 1}, 0}};
  for (const Box& b : bad) EXPECT_FALSE(nox::Usable(b));
  nox::BvGrid grid(1, 4, 4, 4);
  i32 ids[3];
  // The grid takes unusable boxes without failing the whole batch; they just must not be reported
  // visible.
  ASSERT_TRUE(grid.Add(bad, 3, ids, nullptr, 0));
  // w is 1000 for any point, so a sound box of this size near the origin would be in view; only
  // the bad bounds can keep these out.
  const Matrix everything = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1000};
  int visible = 0;
  grid.Cull(nox::FrustumFromViewProjection(everything.data()), [&](u32, bool v) { visible += v; });
  EXPECT_EQ(visible, 0);
}

TEST(NoxGrid, CullingMatchesATestOfEveryBox) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<f32> pos(-250, 250), size(0.1f, 40);
  // Boxes are up to 80 across, so they can outgrow cells of 8 and 64 but fit the size of a 256
  // cell.
  for (f32 cell : {8.0f, 64.0f, 256.0f}) {
    SCOPED_TRACE("cell size " + std::to_string(cell));
    std::vector<Box> boxes;
    for (int i = 0; i < 3000; ++i) boxes.push_back(MakeBox(pos(rng), pos(rng) * 0.1f, pos(rng), size(rng)));
    nox::BvGrid grid(1, cell, cell, cell);
    std::vector<i32> ids(boxes.size());
    ASSERT_TRUE(grid.Add(boxes.data(), u32(boxes.size()), ids.data(), nullptr, 0));
    EXPECT_LT(grid.CellCount(), boxes.size());
    for (int c = 0; c < 30; ++c) {
      const Matrix m = RandomCamera(rng);
      const nox::Frustum f = nox::FrustumFromViewProjection(m.data());
      // -1 means not visited. Cull has to report each box once, hidden ones included: a box it
      // passes over stays -1 and matches neither 0 nor 1 below.
      std::vector<int> seen(boxes.size(), -1);
      grid.Cull(f, [&](u32 box, bool v) {
        // A failed ASSERT here leaves only the lambda, so the walk over the grid goes on.
        ASSERT_EQ(seen[box], -1) << "box visited twice";
        seen[box] = v;
      });
      for (size_t i = 0; i < boxes.size(); ++i) ASSERT_EQ(seen[i], int(nox::Visible(f, boxes[i]))) << "box " << i;
    }
  }
}

TEST(NoxVisibility, DeltasAcrossFramesAreTheChangesOfTheVisibleSet) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<f32> pos(-250, 250);
  std::vector<Box> boxes;
  for (int i = 0; i < 1500; ++i) boxes.push_back(MakeBox(pos(rng), 0, pos(rng), 2));
  nox::Visibility v(3);
  const i32 grid = v.AddGrid(32, 32, 32);
  std::vector<i32> ids(boxes.size());
  ASSERT_TRUE(v.AddBoxes(grid, boxes.data(), u32(boxes.size()), ids.data(), nullptr, 0));
  // Comes before the first Test, so frame 0 is compared with an empty set and reports all that it
  // sees as newly visible.
  v.StartDeltas();
  // With cameras 0 and 2 off, camera 1 alone is tested, which shows that results are kept under
  // the camera's own number.
  v.EnableCamera(0, false);
  v.EnableCamera(2, false);
  std::set<i32> visible;
  for (int frame = 0; frame < 25; ++frame) {
    const Matrix m = RandomCamera(rng);
    v.SetViewProjection(m.data());
    v.Test(grid);
    const nox::Frustum f = nox::FrustumFromViewProjection(m.data());
    std::set<i32> now;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (nox::Visible(f, boxes[i])) now.insert(ids[i]);
    }
    i32* result = nullptr;
    const i32 nv = v.BecameVisible(1, &result);
    // Copied at once, because the next query points result elsewhere.
    std::set<i32> gotVisible(result, result + nv);
    const i32 ni = v.BecameInvisible(1, &result);
    std::set<i32> gotInvisible(result, result + ni);
    // The set would swallow a repeated id; comparing sizes exposes it.
    EXPECT_EQ(size_t(nv), gotVisible.size());
    // With {1, 2} visible before and {2, 3} now, 3 became visible and 1 invisible; 2 must appear
    // in neither.
    std::set<i32> wantVisible, wantInvisible;
    for (i32 id : now) {
      if (!visible.count(id)) wantVisible.insert(id);
    }
    for (i32 id : visible) {
      if (!now.count(id)) wantInvisible.insert(id);
    }
    ASSERT_EQ(gotVisible, wantVisible) << "frame " << frame;
    ASSERT_EQ(gotInvisible, wantInvisible) << "frame " << frame;
    visible = now;
    // A camera that was off keeps no results.
    EXPECT_EQ(v.BecameVisible(2, &result), 0);
  }
}

TEST(NoxVisibility, BeforeDeltasATestReportsItsWholeVisibleSet) {
  nox::Visibility v(1);
  const i32 grid = v.AddGrid(4, 4, 4);
  const Box boxes[2] = {MakeBox(0, 0, 0, 0.5f), MakeBox(5, 0, 0, 0.5f)};
  i32 ids[2];
  ASSERT_TRUE(v.AddBoxes(grid, boxes, 2, ids, nullptr, 0));
  // The second pass is the point: nothing changed, yet the box is reported again because
  // StartDeltas was not called.
  for (int i = 0; i < 2; ++i) {
    v.Test(grid);  // the identity matrix: the unit cube
    i32* result = nullptr;
    ASSERT_EQ(v.BecameVisible(0, &result), 1);
    EXPECT_EQ(result[0], ids[0]);
    EXPECT_EQ(v.BecameInvisible(0, &result), 0);
    // The pointer was set by the query before, so an empty result must actively write null.
    EXPECT_EQ(result, nullptr);
  }
}

TEST(NoxVisibility, InjectedVisibilityReplacesTheFrustumPerCameraAndGrid) {
  nox::Visibility v(2);
  const i32 grid = v.AddGrid(4, 4, 4);
  const Box boxes[3] = {MakeBox(0, 0, 0, 0.5f), MakeBox(50, 0, 0, 0.5f), MakeBox(90, 0, 0, 0.5f)};
  // Ids supplied by the caller replace the grid's own numbering, and injection then speaks in
  // these ids, not in box indices.
  const u32 forced[3] = {70, 71, 72};
  i32 ids[3];
  ASSERT_TRUE(v.AddBoxes(grid, boxes, 3, ids, forced, 3));
  EXPECT_EQ(ids[2], 72);
  v.StartDeltas();
  const u32 seen[2] = {71, 72};
  // Boxes 71 and 72 lie outside the identity matrix's unit cube and 70 inside it, so the injected
  // answer is the exact opposite of the frustum's.
  v.Inject(0, grid, seen, 2);
  v.Test(grid);
  i32* result = nullptr;
  EXPECT_EQ(v.BecameVisible(0, &result), 2);
  EXPECT_EQ(std::set<i32>(result, result + 2), (std::set<i32>{71, 72}));
  EXPECT_EQ(v.BecameVisible(1, &result), 1);  // camera 1 still sees through the frustum
  EXPECT_EQ(result[0], 70);
  v.Inject(0, grid, seen, 1);
  v.Test(grid);
  // The shorter list drops 72, and the loss is reported as a delta just as with the frustum.
  EXPECT_EQ(v.BecameInvisible(0, &result), 1);
  EXPECT_EQ(result[0], 72);
  v.Inject(0, grid, nullptr, -1);  // back to the frustum
  v.Test(grid);
  // Going back is again a change against the last injected set {71}: 70 enters and 71 leaves.
  EXPECT_EQ(v.BecameVisible(0, &result), 1);
  EXPECT_EQ(result[0], 70);
  EXPECT_EQ(v.BecameInvisible(0, &result), 1);
  EXPECT_EQ(result[0], 71);
}

TEST(NoxExports, RecordCallsAndIgnoreBadArguments) {
  NoxStandInRecordCalls(1);
  EXPECT_EQ(NoxNativeAddBvGrid(1, 1, 1), -1);  // not started
  NoxNativeInit(2);
  const i32 grid = NoxNativeAddBvGrid(256, 256, 256);
  EXPECT_EQ(grid, 1);
  const Box box = MakeBox(0, 0, 0, 0.5f);
  i32 id = -1;
  NoxNativeBvGridAddAABBs(grid, &box, &id, 1);
  // The grid number sits above bit 24 and the box index below it: grid 1, box 0 gives 16777216.
  EXPECT_EQ(id, (1 << 24) + 0);
  NoxNativeBvGridAddAABBs(grid + 5, &box, &id, 1);  // no such grid
  NoxNativeBvGridAddAABBs(grid, nullptr, &id, 1);
  NoxNativeEnableCamera(9, 1);
  NoxNativeSetCameraViewProject(nullptr);
  NoxNativeTestBvGrid(grid);
  // Any non-null address will do; it shows that the refused query for camera 5 resets the pointer.
  i32* result = reinterpret_cast<i32*>(&id);
  EXPECT_EQ(NoxNativeGetResultBecomeVisible(5, &result), 0);
  EXPECT_EQ(result, nullptr);
  // Also shows that the null matrix did no harm: the box at the origin is still seen.
  EXPECT_EQ(NoxNativeGetResultBecomeVisible(1, &result), 1);
  NoxNativeDestroy();
  NoxNativeTestBvGrid(grid);
  EXPECT_EQ(NoxNativeGetResultBecomeInvisible(1, &result), 0);
  std::string record(size_t(NoxStandInRecordedCalls(nullptr, 0)), '\0');
  // One more than the size is offered for the terminator, which lands on the string's own.
  record.resize(size_t(NoxStandInRecordedCalls(record.data(), i32(record.size()) + 1)));
  // Refused calls are recorded like the others, with the arguments they came with, both before
  // Init and after Destroy.
  EXPECT_EQ(record,
            "AddBvGrid(1,1,1)=-1\nInit(2)\nAddBvGrid(256,256,256)=1\nBvGridAddAABBs(1,1)\nBvGridAddAABBs(6,1)\n"
            "BvGridAddAABBs(1,1)\nEnableCamera(9,1)\nSetCameraViewProject()\nTestBvGrid(1)\n"
            "GetResultBecomeVisible(5)=0\nGetResultBecomeVisible(1)=1\nDestroy()\nTestBvGrid(1)\n"
            "GetResultBecomeInvisible(1)=0\n");
  char small[8];
  // A short buffer gets 7 characters and the terminator, while the return value is still the full
  // length, so a caller can tell that text was cut.
  EXPECT_EQ(NoxStandInRecordedCalls(small, 8), i32(record.size()));
  EXPECT_STREQ(small, "AddBvGr");
}

}  // namespace
