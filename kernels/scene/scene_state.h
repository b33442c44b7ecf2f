#pragma once
// The library's scene slots (pending and active), the unload request and the node-order table
// that lines the tracers' node marks up with the walk of the node boxes. One instance per
// process; callers serialise every call.
#include <vector>

#include "kernels/scene/scene_bvh.h"

namespace tessaly {

// Entry [n]: position of node n in the walk of the node boxes.
using BVHNodeOrder = std::vector<u32>;

class SceneState {
 public:
  static SceneState& Get();

  // Validates and copies the blob into the pending slot. On failure returns the reason and
  // leaves both slots and the node-order table as they were.
  std::string Load(const void* blob, size_t size, bool sizeKnown, f32 maxDistance, u32* nodeCount);
  // Promotes the pending scene (or honours the unload request). Returns the new active scene,
  // null when nothing changed or no scene is left; *changed tells the two apart.
  const SceneBVH* Update(bool* changed);
  void RequestUnload() { unloadRequested_ = true; }

  const SceneBVH* active() const { return active_.get(); }
  const SceneBVH* pending() const { return pending_.get(); }
  bool unloadRequested() const { return unloadRequested_; }
  const u32* nodeOrder() const { return nodeOrder_.data(); }
  u32* nodeOrder() { return nodeOrder_.data(); }
  size_t nodeOrderSize() const { return nodeOrder_.size(); }
  // The node-order table looked up for the active scene's pair layout (PairOrder); the walk of
  // WalkNodeBounds writes the same positions, so it stays valid while the scene is active.
  const u32* pairOrder() const { return pairOrder_.data(); }

  // Walks the active scene (pre-order, second child first), writing each visited node's box
  // and depth (0xFFFFFFFF for leaves) and its position into the node-order table.
  void WalkNodeBounds(f32* boxes, u32* depths);

  // Scratch memory of the block-reuse tracers, kept between calls so frames allocate nothing
  // once it has grown.
  void* Scratch(size_t bytes);

 private:
  std::unique_ptr<SceneBVH> pending_;
  std::unique_ptr<SceneBVH> active_;
  bool unloadRequested_ = false;
  BVHNodeOrder nodeOrder_;
  std::vector<u32> pairOrder_;
  std::vector<u64> scratch_;
};

// Walk order of a scene: order[n] = position of node n in the walk (0 for unreached nodes).
void ComputeWalkOrder(const SceneBVH& scene, u32* order);

}  // namespace tessaly
