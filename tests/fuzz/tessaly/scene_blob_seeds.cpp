// Seeds of the scene blob target: asset-kit scenes of a few sizes, the empty scene, a
// hand-made tree, and a blob whose counts promise more than it holds.
#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/scene/scene_bvh_writer.h"

std::vector<std::vector<u8>> FuzzSeeds() {
  namespace scene = assetkit::scene;
  std::vector<std::vector<u8>> out;
  for (u32 triangles : {1u, 8u, 64u}) out.push_back(scene::BuildSceneBlob(scene::MakeTerrainScene(triangles, triangles, 10.0f)));
  scene::BvhBuildOptions deep;
  deep.maxLeafSize = 1;
  out.push_back(scene::BuildSceneBlob(scene::MakeTerrainScene(32, 5, 10.0f), deep));
  out.push_back(scene::BuildSceneBlob({}));
  // Root over two leaves of one triangle each, in front of the target's camera.
  const std::vector<scene::Triangle> tris = {{{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}}}, {{{1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}}};
  out.push_back(scene::WriteSceneBlob({scene::MakeNode(1, 0, -2, 2), scene::MakeNode(0, 1, -2, 2), scene::MakeNode(1, 1, -2, 2)}, tris));
  std::vector<u8> cut = out.back();
  cut.resize(cut.size() - 5);
  out.push_back(cut);
  return out;
}
