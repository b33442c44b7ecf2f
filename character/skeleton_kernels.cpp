#include "character/skeleton_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace skeleton_sse41 {
#include "character/skeleton_pass.inl"
}  // namespace skeleton_sse41

// Built with AVX in its own unit.
namespace skeleton_avx {
void ComposeBlocks(const BonePassArrays& a);
}  // namespace skeleton_avx

namespace {
inline __m128 Load(const Vector4& v) { return _mm_loadu_ps(&v.x); }
inline void Store(Vector4& v, __m128 a) { _mm_storeu_ps(&v.x, a); }
}  // namespace

u32 BuildBonePassBlocks(const i32* order, u32 count, const i32* parents, u32 capacity, TrackedVector<i32>& blocks) {
  constexpr u32 W = kBonePassWidth;
  blocks.clear();
  if (count == 0) return 0;
  // A bone waits for its parent when the parent precedes it in the order (it reads the new
  // transform), and a parent that follows a child waits for that child (the child reads the
  // earlier transform). Both point later in the order, so nothing waits in a circle.
  const TrackedAllocator<u32> alloc(blocks.get_allocator());
  TrackedVector<u32> rank(capacity, 0, alloc), height(capacity, 0, alloc), waits(capacity, 0, alloc);
  auto parentOf = [&](i32 b) -> i32 {
    const i32 p = parents[b];
    return p >= 0 && static_cast<u32>(p) < capacity && p != b ? p : -1;
  };
  for (u32 i = 0; i < count; ++i) rank[order[i]] = i + 1;
  // Height: the longest chain of waits from a bone on, so that long chains start first.
  for (u32 i = count; i-- > 0;) {
    const i32 b = order[i], p = parentOf(b);
    if (p < 0 || rank[p] == 0) continue;
    if (rank[p] > rank[b]) {
      height[b] = std::max(height[b], height[p] + 1);
      ++waits[p];
    } else {
      height[p] = std::max(height[p], height[b] + 1);
      ++waits[b];
    }
  }
  // Blocks of up to W bones that wait for nothing outside earlier blocks, tallest first.
  TrackedVector<i32> ready(alloc), next(alloc);
  for (u32 i = 0; i < count; ++i)
    if (waits[order[i]] == 0) ready.push_back(order[i]);
  blocks.reserve(static_cast<size_t>(count) * W);
  u32 blockCount = 0;
  auto release = [&](i32 b) {
    if (--waits[b] == 0) next.push_back(b);
  };
  while (!ready.empty()) {
    std::sort(ready.begin(), ready.end(), [&](i32 x, i32 y) {
      return height[x] != height[y] ? height[x] > height[y] : rank[x] < rank[y];
    });
    const u32 take = std::min<u32>(W, static_cast<u32>(ready.size()));
    for (u32 l = 0; l < W; ++l) blocks.push_back(ready[l < take ? l : take - 1]);
    ++blockCount;
    next.assign(ready.begin() + take, ready.end());
    // What waited on the placed bones: children that follow them, parents that follow them.
    for (u32 l = 0; l < take; ++l) {
      const i32 b = ready[l], p = parentOf(b);
      if (p >= 0 && rank[p] > rank[b]) release(p);
    }
    // Children of the placed bones (a scan: the order is walked once per block).
    for (u32 i = 0; i < count; ++i) {
      const i32 c = order[i], p = parentOf(c);
      if (p < 0 || rank[p] == 0 || rank[p] > rank[c]) continue;
      for (u32 l = 0; l < take; ++l)
        if (ready[l] == p) release(c);
    }
    ready.swap(next);
  }
  return blockCount;
}

void ComposeBonePass(const BonePassArrays& a, Vector4& lo, Vector4& hi, BonePassIsa isa) {
  // Both units do the same arithmetic; AVX's three-operand forms save the register copies.
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx && isa == BonePassIsa::kBest)
    skeleton_avx::ComposeBlocks(a);
  else
    skeleton_sse41::ComposeBlocks(a);
  __m128 low = Load(lo), high = Load(hi);
  for (u32 i = 0; i < a.count; ++i) {
    const i32 b = a.order[i];
    if (static_cast<u32>(b) < a.boneCount) {
      const __m128 position = Load(a.model[b].position);
      low = _mm_min_ps(low, position);
      high = _mm_max_ps(high, position);
    }
  }
  Store(lo, low);
  Store(hi, high);
}

}  // namespace corvane
