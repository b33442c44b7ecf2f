// Scene slots, the node walk, the function lookup and refused blobs, through the exports.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tessaly/scene_fixtures.h"
#include "tests/tessaly/tessaly_api.h"

namespace tessaly_test {
namespace {

using assetkit::scene::RawNode;
using assetkit::scene::WriteSceneBlob;

// A count of 0 makes the node an interior one, which is how Interior reuses this helper; `first`
// is then a node index instead of a triangle index.
RawNode Leaf(u32 first, u16 count, f32 lo = -1, f32 hi = 1) { return assetkit::scene::MakeNode(first, count, lo, hi); }

// Names just the first child; the second is implied at firstChild + 1, so Interior(1) owns nodes 1
// and 2.
RawNode Interior(u32 firstChild, u8 axis = 0, f32 lo = -1, f32 hi = 1) {
  RawNode n = Leaf(firstChild, 0, lo, hi);
  n.axis = axis;
  return n;
}

// A root over two leaves, each with one triangle.
std::vector<u8> TwoLeafBlob() {
  // RandomTriangles keeps these vertices within 6.5 of the axis in x and y and between 2.5 and
  // 13.5 in z, so the -20 to 20 boxes enclose both triangles.
  std::vector<Triangle> tris = RandomTriangles(2, 7);
  return WriteSceneBlob({Interior(1, 0, -20, 20), Leaf(0, 1, -20, 20), Leaf(1, 1, -20, 20)}, tris);
}

// A chain whose deepest leaves lie `depth` levels below the root.
std::vector<u8> ChainBlob(u32 depth) {
  std::vector<RawNode> nodes{Interior(1)};
  for (u32 level = 1; level <= depth; ++level) {
    const bool last = level == depth;
    // The pair being appended takes indices size and size + 1, so the next level's pair starts at
    // size + 2. At level 1 the size is 1: the interior node lands at 1, its sibling leaf at 2, and
    // it points to 3. A depth of 64 gives 1 + 2 * 64 = 129 nodes.
    nodes.push_back(last ? Leaf(0, 1) : Interior(u32(nodes.size()) + 2));
    nodes.push_back(Leaf(0, 1));
  }
  return WriteSceneBlob(nodes, RandomTriangles(1, 3));
}

TEST(TessalyScene, LoadUpdateUnloadFollowTheSlotStates) {
  TessalyApi api;
  ASSERT_TRUE(api.lib.loaded()) << api.lib.error();
  const std::vector<u8> blob = TwoLeafBlob();
  // Preset to a value the blob cannot produce, so the 3 below must have been written by the load.
  u32 count = 99;
  EXPECT_EQ(api.UpdateSceneBVHData(), nullptr) << "nothing pending, no request";
  EXPECT_EQ(api.LoadSceneBVHData(blob.data(), nullptr, &count, 100.0f), 3u);
  EXPECT_EQ(count, 3u);
  // The load filled the pending slot; this update makes that scene the active one.
  void* active = api.UpdateSceneBVHData();
  EXPECT_NE(active, nullptr);
  EXPECT_EQ(api.UpdateSceneBVHData(), nullptr) << "a second update changes nothing";

  // Six floats per node, so three nodes need 18.
  std::vector<f32> boxes(18);
  std::vector<u32> depths(3);
  api.GetBVHNodeBounds(boxes.data(), depths.data());
  // The interior root reports its depth, 0; leaves report the marker 0xFFFFFFFF instead of a
  // depth.
  EXPECT_EQ(depths, (std::vector<u32>{0, 0xFFFFFFFFu, 0xFFFFFFFFu}));

  // The unload is a request that the next update carries out; that update returns null because no
  // scene is left to hand back.
  api.UnloadSceneBVHData();
  EXPECT_EQ(api.UpdateSceneBVHData(), nullptr) << "the unload leaves no scene";
  Camera cam = ForwardCamera(4, 4);
  // The -7 fill, like the 5s in marks, shows that without an active scene the tracers leave their
  // outputs untouched rather than writing misses.
  std::vector<f32> img(16, -7.0f);
  EXPECT_FALSE(api.ISPC_RayTraceDepth(4, 4, cam.P, cam.C, img.data(), 100.0f));
  std::vector<u32> marks(3, 5u);
  api.RayTraceDepth2(4, 4, cam.P, cam.C, img.data(), marks.data());
  api.RayTraceDepth3(4, 4, cam.P, cam.C, img.data(), marks.data());
  api.RayTraceDepth(4, 4, cam.P, cam.C, img.data(), blob.data() + 8, blob.data());
  f32 origin[3] = {-7, -7, -7};
  api.GetCameraFaceRay(1, 1, cam.P, cam.C, origin, origin, marks.data());
  EXPECT_EQ(img, std::vector<f32>(16, -7.0f));
  EXPECT_EQ(marks, std::vector<u32>(3, 5u));
  EXPECT_EQ(origin[0], -7.0f);
  EXPECT_FALSE(api.ISPC_TiledRayTraceDepth_DownSample(0, 4, 0, 4, 4, 0, cam.P, cam.C, img.data(), 100.0f));
}

TEST(TessalyScene, PendingSceneLoadedBeforeUnloadStillReplacesTheActiveOne) {
  TessalyApi api;
  const std::vector<u8> near = WriteSceneBlob(assetkit::scene::BuildSceneBvh(PlaneAt(3)));
  const std::vector<u8> far = WriteSceneBlob(assetkit::scene::BuildSceneBvh(PlaneAt(8)));
  api.Activate(near);
  u32 count = 0;
  api.LoadSceneBVHData(far.data(), nullptr, &count, 1000.0f);
  // With a scene already pending, the update after this unload must activate that scene instead of
  // ending up with none.
  api.UnloadSceneBVHData();
  EXPECT_NE(api.UpdateSceneBVHData(), nullptr);
  Camera cam = ForwardCamera(2, 2);
  std::vector<f32> img(4);
  ASSERT_TRUE(api.ISPC_RayTraceDepth(2, 2, cam.P, cam.C, img.data(), 1000.0f));
  // The plane at 8 answers, not the earlier one at 3, so the pending scene took over.
  EXPECT_NEAR(img[0], 8.0f, 1e-4);
}

TEST(TessalyScene, SecondLoadReplacesThePendingScene) {
  TessalyApi api;
  const std::vector<u8> a = WriteSceneBlob(assetkit::scene::BuildSceneBvh(PlaneAt(3)));
  const std::vector<u8> b = WriteSceneBlob(assetkit::scene::BuildSceneBvh(PlaneAt(6)));
  u32 count = 0;
  api.LoadSceneBVHData(a.data(), nullptr, &count, 1000.0f);
  api.LoadSceneBVHData(b.data(), nullptr, &count, 1000.0f);
  EXPECT_NE(api.UpdateSceneBVHData(), nullptr);
  // Null here shows that loads do not queue: scene b overwrote a in the one pending slot, and the
  // update above consumed it.
  EXPECT_EQ(api.UpdateSceneBVHData(), nullptr);
  Camera cam = ForwardCamera(2, 2);
  std::vector<f32> img(4);
  api.RayTraceDepth2(2, 2, cam.P, cam.C, img.data(), nullptr);
  EXPECT_NEAR(img[3], 6.0f, 1e-4);
}

TEST(TessalyScene, WalkListsSecondChildFirstAndMarksFollowIt) {
  TessalyApi api;
  api.Activate(TwoLeafBlob());
  std::vector<f32> boxes(18);
  std::vector<u32> depths(3);
  api.GetBVHNodeBounds(boxes.data(), depths.data());
  EXPECT_EQ(boxes[0], -20.0f);
  // A ray marks every node it enters; all three boxes contain the camera's rays.
  Camera cam = ForwardCamera(1, 1);
  std::vector<u32> marks(3, 0);
  // The origin and direction outputs may be null when just the marks are wanted.
  api.GetCameraFaceRay(0, 0, cam.P, cam.C, nullptr, nullptr, marks.data());
  EXPECT_EQ(marks, (std::vector<u32>{1, 1, 1}));
}

TEST(TessalyScene, SingleLeafSceneWithoutTrianglesLoadsAndTracesAsEmpty) {
  TessalyApi api;
  const std::vector<u8> blob = WriteSceneBlob(assetkit::scene::BuildSceneBvh({}));
  // An empty scene still has a root: the 8-byte header, one 32-byte leaf node and no triangle
  // data.
  ASSERT_EQ(blob.size(), 8u + 32u);
  EXPECT_EQ(api.Activate(blob), 1u);
  f32 box[6];
  u32 depth = 0;
  api.GetBVHNodeBounds(box, &depth);
  // A root that is a leaf gets the leaf marker too, not depth 0.
  EXPECT_EQ(depth, 0xFFFFFFFFu);
  Camera cam = ForwardCamera(6, 4);
  // Filled with 0 so that each miss value must have been written. Unlike a missing scene, an empty
  // one is traced: the calls succeed and fill every pixel.
  std::vector<f32> img(24, 0.0f), img2(24, 0.0f), img3(24, 0.0f), ds(24, 0.0f);
  std::vector<u32> marks(1);
  api.RayTraceDepth2(6, 4, cam.P, cam.C, img.data(), marks.data());
  api.RayTraceDepth3(6, 4, cam.P, cam.C, img2.data(), marks.data());
  EXPECT_TRUE(api.ISPC_RayTraceDepth(6, 4, cam.P, cam.C, img3.data(), 100.0f));
  EXPECT_TRUE(api.ISPC_TiledRayTraceDepth_DownSample(0, 6, 0, 4, 6, 0, cam.P, cam.C, ds.data(), 100.0f));
  for (const auto* v : {&img, &img2, &img3, &ds}) EXPECT_EQ(*v, std::vector<f32>(24, kMiss));
}

TEST(TessalyScene, FunctionLookupIsExactAndCaseSensitive) {
  TessalyApi api;
  // The lookup name need not equal the export name: TiledRayTrace resolves to
  // ISPC_TiledRayTraceDepth, while the near miss TiledRayTraceDepth finds nothing.
  EXPECT_EQ(api.GetTessalyFunction("TiledRayTrace"), api.lib.Get<void*>("ISPC_TiledRayTraceDepth"));
  EXPECT_EQ(api.GetTessalyFunction("UpdateSceneBVHData"), api.lib.Get<void*>("UpdateSceneBVHData"));
  EXPECT_EQ(api.GetTessalyFunction("tiledraytrace"), nullptr);
  EXPECT_EQ(api.GetTessalyFunction("TiledRayTraceDepth"), nullptr);
  EXPECT_EQ(api.GetTessalyFunction(""), nullptr);
  EXPECT_EQ(api.GetTessalyFunction(nullptr), nullptr);
}

TEST(TessalyScene, TreeDepthLimitIsSixtyFourLevels) {
  TessalyApi api;
  u32 count = 0;
  const std::vector<u8> ok = ChainBlob(64), deep = ChainBlob(65);
  EXPECT_EQ(api.LoadSceneBVHDataSized(ok.data(), nullptr, &count, 10.0f, u32(ok.size())), 129u);
  // One level more, 131 nodes, is refused, and the count left over from the accepted load must go
  // back to 0.
  EXPECT_EQ(api.LoadSceneBVHDataSized(deep.data(), nullptr, &count, 10.0f, u32(deep.size())), 0u);
  EXPECT_EQ(count, 0u);
}

struct HostileBlob {
  const char* what;
  std::vector<u8> bytes;
  // False selects the load that is given no byte count, which can judge the blob by its contents
  // alone.
  bool sized = true;
};

// A blob starts with the node count and then the triangle count, both u32; with nothing after
// them, the result claims records it does not hold.
std::vector<u8> Header(u32 n, u32 t) {
  std::vector<u8> b(8);
  std::memcpy(b.data(), &n, 4);
  std::memcpy(b.data() + 4, &t, 4);
  return b;
}

// Apart from the damaged headers and sizes, each blob is well formed except for the rule it is
// named after, so a refusal points at that rule.
std::vector<HostileBlob> HostileBlobs() {
  const std::vector<Triangle> one = RandomTriangles(1, 1), two = RandomTriangles(2, 1);
  std::vector<HostileBlob> out;
  out.push_back({"no nodes", Header(0, 0)});
  out.push_back({"no nodes, unsized", Header(0, 0), false});
  out.push_back({"shorter than its header", {1, 0, 0}});
  std::vector<u8> truncated = TwoLeafBlob();
  truncated.pop_back();
  out.push_back({"one byte short", truncated});
  // At 32 bytes per node these counts exceed what 32 bits can hold, so the size comparison needs
  // wider arithmetic to notice that 8 bytes are too few.
  out.push_back({"counts overflow the size", Header(0xFFFFFFFFu, 0xFFFFFFFFu)});
  // The buffer ends after its header, so the refusal has to come from the counts before any record
  // is read.
  out.push_back({"huge counts, unsized", Header(0xFFFFFFFFu, 3), false});
  out.push_back({"child past the end", WriteSceneBlob({Interior(5), Leaf(0, 1), Leaf(0, 1)}, one)});
  // The first child, 2, is the last valid index; its implied sibling, 3, is not.
  out.push_back({"second child past the end", WriteSceneBlob({Interior(2), Leaf(0, 1), Leaf(0, 1)}, one)});
  // The sibling index wraps to 0, which is in range, so checking the second child alone would
  // accept this node.
  out.push_back({"child index wraps", WriteSceneBlob({Interior(0xFFFFFFFFu), Leaf(0, 1), Leaf(0, 1)}, one)});
  out.push_back({"root is its own child", WriteSceneBlob({Interior(0), Leaf(0, 1)}, one)});
  // Nodes 1 and 2 both claim children 3 and 4. The indices are in range and there is no cycle, yet
  // two nodes would be reached twice.
  out.push_back({"shared children",
                 WriteSceneBlob({Interior(1), Interior(3), Interior(3), Leaf(0, 1), Leaf(0, 1)}, one)});
  out.push_back({"cycle below the root", WriteSceneBlob({Interior(1), Interior(1), Leaf(0, 1)}, one)});
  out.push_back({"leaf range past the triangles", WriteSceneBlob({Leaf(1, 2)}, two)});
  // In 32 bits 0xFFFFFFFF + 2 is 1, which would pass as an end within two triangles.
  out.push_back({"leaf range wraps", WriteSceneBlob({Leaf(0xFFFFFFFFu, 2)}, two)});
  out.push_back({"split axis 3", WriteSceneBlob({Interior(1, 3), Leaf(0, 1), Leaf(0, 1)}, one)});
  // The leaves are in range as nodes but refer to triangle 0 of an empty list.
  out.push_back({"leaf over no triangles", WriteSceneBlob({Interior(1), Leaf(0, 1), Leaf(0, 1)}, {})});
  out.push_back({"too deep", ChainBlob(65)});
  return out;
}

TEST(TessalyScene, HostileBlobsAreRefusedAndLeaveBothSlotsAlone) {
  for (const HostileBlob& h : HostileBlobs()) {
    SCOPED_TRACE(h.what);
    TessalyApi api;
    const std::vector<u8> active = WriteSceneBlob(assetkit::scene::BuildSceneBvh(PlaneAt(3)));
    const std::vector<u8> pending = WriteSceneBlob(assetkit::scene::BuildSceneBvh(PlaneAt(5)));
    api.Activate(active);
    u32 count = 0;
    ASSERT_GT(api.LoadSceneBVHData(pending.data(), nullptr, &count, 1000.0f), 0u);
    // Neither the pending scene's count nor 0, so the refused load must write the 0 itself.
    count = 77;
    const u32 n = h.sized ? api.LoadSceneBVHDataSized(h.bytes.data(), nullptr, &count, 1.0f, u32(h.bytes.size()))
                          : api.LoadSceneBVHData(h.bytes.data(), nullptr, &count, 1.0f);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(count, 0u);
    Camera cam = ForwardCamera(2, 2);
    std::vector<f32> img(4);
    // The active scene has to be traced before the update below, which replaces it with the
    // pending one.
    api.RayTraceDepth2(2, 2, cam.P, cam.C, img.data(), nullptr);
    EXPECT_NEAR(img[0], 3.0f, 1e-4) << "active scene kept";
    ASSERT_NE(api.UpdateSceneBVHData(), nullptr);
    api.RayTraceDepth2(2, 2, cam.P, cam.C, img.data(), nullptr);
    EXPECT_NEAR(img[0], 5.0f, 1e-4) << "pending scene kept";
    api.UnloadSceneBVHData();
    // Applies the unload, so the round does not end with a scene still active.
    api.UpdateSceneBVHData();
  }
  TessalyApi api;
  u32 count = 5;
  EXPECT_EQ(api.LoadSceneBVHData(nullptr, nullptr, &count, 1.0f), 0u);
  EXPECT_EQ(count, 0u);
}

TEST(TessalyScene, SizedLoadAcceptsTrailingBytes) {
  TessalyApi api;
  std::vector<u8> blob = TwoLeafBlob();
  // The size is a lower bound: extra bytes are ignored, whereas one byte too few is refused.
  blob.resize(blob.size() + 5, 0xAB);
  u32 count = 0;
  EXPECT_EQ(api.LoadSceneBVHDataSized(blob.data(), nullptr, &count, 1.0f, u32(blob.size())), 3u);
}

}  // namespace
}  // namespace tessaly_test

namespace tessaly_test {
namespace {

// Mutated blobs are either refused or safe to walk and trace (run under AddressSanitizer).
TEST(TessalyScene, MutatedBlobsAreRefusedOrSafeToTrace) {
  TessalyApi api;
  const std::vector<u8> good = assetkit::scene::BuildSceneBlob(RandomTriangles(40, 17));
  Camera cam = ForwardCamera(8, 8, 0.7f);
  // A fixed seed repeats the same sequence of mutations on each run.
  u32 state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // Drops the low bits, which have short periods in a generator modulo a power of two and would
    // make the small remainders below repetitive.
    return state >> 8;
  };
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<u8> blob = good;
    const int flips = 1 + int(next() % 4);
    for (int i = 0; i < flips; ++i) {
      // Mostly the header and node records, where the indices live.
      const size_t limit = next() % 4 ? std::min<size_t>(blob.size(), 8 + 32 * 40) : blob.size();
      blob[next() % limit] = u8(next());
    }
    // About one round in eight is also cut, by at least one byte and possibly down to nothing.
    if (next() % 8 == 0) blob.resize(next() % blob.size());
    u32 count = 0;
    const u32 n = api.LoadSceneBVHDataSized(blob.data(), nullptr, &count, 100.0f, u32(blob.size()));
    // Holds for refusals as well, where both are 0.
    ASSERT_EQ(n, count);
    if (n == 0) continue;
    ++accepted;
    ASSERT_NE(api.UpdateSceneBVHData(), nullptr);
    // Sized exactly from the accepted node count, so a write for a node beyond it leaves the
    // buffer and is reported.
    std::vector<f32> boxes(size_t(n) * 6), img(64);
    std::vector<u32> depths(n), marks(n);
    api.GetBVHNodeBounds(boxes.data(), depths.data());
    // No image is compared, since altered floats may give any depth or NaN; what counts is that
    // the walks end and stay in bounds.
    api.RayTraceDepth2(8, 8, cam.P, cam.C, img.data(), marks.data());
    api.RayTraceDepth3(8, 8, cam.P, cam.C, img.data(), marks.data());
    api.ISPC_RayTraceDepth(8, 8, cam.P, cam.C, img.data(), 100.0f);
    api.ISPC_TiledRayTraceDepth_DownSample(0, 8, 0, 8, 8, 0, cam.P, cam.C, img.data(), 100.0f);
  }
  // Guards against a run in which every blob is refused and nothing gets traced.
  EXPECT_GT(accepted, 0) << "some mutations only touch floats";
}

}  // namespace
}  // namespace tessaly_test
