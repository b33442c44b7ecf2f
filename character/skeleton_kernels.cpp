#include "character/skeleton_kernels.h"

#include <immintrin.h>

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
  // Rank in the order (0 for bones outside it, the root included) and depth: one more than
  // the parent's when the parent precedes the bone in the order.
  TrackedVector<u32> rank(capacity, 0, TrackedAllocator<u32>(blocks.get_allocator()));
  TrackedVector<u32> depth(capacity, 0, rank.get_allocator());
  TrackedVector<u32> block(capacity, ~0u, rank.get_allocator());
  auto parentOf = [&](i32 b) -> i32 {
    const i32 p = parents[b];
    return p >= 0 && static_cast<u32>(p) < capacity ? p : -1;
  };
  u32 maxDepth = 0;
  for (u32 i = 0; i < count; ++i) {
    const i32 b = order[i];
    rank[b] = i + 1;
    const i32 p = parentOf(b);
    depth[b] = p >= 0 && rank[p] != 0 && rank[p] <= i ? depth[p] + 1 : 0;
    if (depth[b] > maxDepth) maxDepth = depth[b];
  }
  // Bones by depth, in order within a depth (a counting sort).
  TrackedVector<u32> start(maxDepth + 2, 0, rank.get_allocator());
  for (u32 i = 0; i < count; ++i) ++start[depth[order[i]] + 1];
  for (u32 d = 1; d < start.size(); ++d) start[d] += start[d - 1];
  TrackedVector<i32> byDepth(count, 0, blocks.get_allocator());
  for (u32 i = 0; i < count; ++i) byDepth[start[depth[order[i]]]++] = order[i];
  // Blocks in that sequence; a bone whose earlier parent is in the open block starts a new one.
  blocks.reserve(static_cast<size_t>(count) * W);
  u32 lanes = 0, blockCount = 0;
  auto close = [&]() {
    const i32 last = blocks.back();
    for (; lanes < W; ++lanes) blocks.push_back(last);
  };
  for (u32 i = 0; i < count; ++i) {
    const i32 b = byDepth[i];
    const i32 p = parentOf(b);
    const bool parentOpen = p >= 0 && rank[p] != 0 && rank[p] < rank[b] && block[p] == blockCount - 1 && lanes < W;
    if (lanes == W || parentOpen || blockCount == 0) {
      if (blockCount) close();
      lanes = 0;
      ++blockCount;
    }
    block[b] = blockCount - 1;
    blocks.push_back(b);
    ++lanes;
  }
  close();
  return blockCount;
}

void ComposeBonePass(const BonePassArrays& a, Vector4& lo, Vector4& hi) {
  // Both units do the same arithmetic; AVX's three-operand forms save the register copies.
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx)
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
