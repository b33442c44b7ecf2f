#include "kernels/scene/scene_state.h"

#include <algorithm>
#include <cstring>

namespace tessaly {

namespace {

template <typename Visit>
void Walk(const SceneBVH& scene, Visit&& visit) {
  // Leaves lie at most kMaxTreeDepth below the root, so the stack never holds more than
  // kMaxTreeDepth + 1 entries.
  u32 nodes[256];
  u32 depths[256];
  int top = 0;
  nodes[0] = 0;
  depths[0] = 0;
  top = 1;
  u32 k = 0;
  while (top > 0) {
    --top;
    const u32 index = nodes[top];
    const u32 depth = depths[top];
    const BVHNode& node = scene.nodes[index];
    visit(index, node, depth, k++);
    if (!node.IsLeaf() && top + 2 <= 256) {
      nodes[top] = node.childOrFirst;
      depths[top++] = depth + 1;
      nodes[top] = node.childOrFirst + 1;
      depths[top++] = depth + 1;
    }
  }
}

}  // namespace

SceneState& SceneState::Get() {
  static SceneState state;
  return state;
}

std::string SceneState::Load(const void* blob, size_t size, bool sizeKnown, f32 maxDistance, u32* nodeCount) {
  std::string error = ValidateSceneBlob(blob, size, sizeKnown);
  if (!error.empty()) return error;
  std::unique_ptr<SceneBVH> scene = BuildSceneFromBlob(blob, maxDistance);
  // The table keeps the active scene's entries, so tracers of the active scene stay in range.
  const size_t activeCount = active_ ? active_->nodeCount : 0;
  nodeOrder_.resize(std::max<size_t>(scene->nodeCount, activeCount), 0u);
  const u32 n = scene->nodeCount;
  pending_ = std::move(scene);
  if (nodeCount) *nodeCount = n;
  return {};
}

const SceneBVH* SceneState::Update(bool* changed) {
  *changed = false;
  if (!pending_ && !unloadRequested_) return nullptr;
  *changed = true;
  active_ = std::move(pending_);
  unloadRequested_ = false;
  if (active_) {
    // Sized and filled for the scene the tracers now use: marks land inside the caller's
    // array even before the first walk of this scene.
    if (nodeOrder_.size() < active_->nodeCount) nodeOrder_.resize(active_->nodeCount, 0u);
    std::fill(nodeOrder_.begin(), nodeOrder_.begin() + active_->nodeCount, 0u);
    ComputeWalkOrder(*active_, nodeOrder_.data());
    pairOrder_.resize(size_t(active_->pairCount) * 2);
    PairOrder(*active_, nodeOrder_.data(), pairOrder_.data());
  }
  return active_.get();
}

void SceneState::WalkNodeBounds(f32* boxes, u32* depths) {
  if (!active_) return;
  u32* order = nodeOrder_.data();
  Walk(*active_, [&](u32 index, const BVHNode& node, u32 depth, u32 k) {
    f32* box = boxes + size_t(k) * 6;
    std::memcpy(box, node.min, 12);
    std::memcpy(box + 3, node.max, 12);
    depths[k] = node.IsLeaf() ? 0xFFFFFFFFu : depth;
    order[index] = k;
  });
}

void ComputeWalkOrder(const SceneBVH& scene, u32* order) {
  Walk(scene, [&](u32 index, const BVHNode&, u32, u32 k) { order[index] = k; });
}

void* SceneState::Scratch(size_t bytes) {
  const size_t words = (bytes + 7) / 8;
  if (scratch_.size() < words) scratch_.resize(words);
  return scratch_.data();
}

}  // namespace tessaly
