/*
 * Turns a serialized scene blob into the arrays the tracers read. ValidateSceneBlob establishes
 * that counts, child links and leaf ranges are in bounds; BuildSceneFromBlob repeats none of those
 * checks, so it must come second, on the same bytes. It copies the records into 64-byte-aligned
 * arrays, then BuildNodePairs derives the pair layout from the copied nodes. PairOrder re-indexes
 * a per-node table through the pairNodes array filled there.
 */
#include "kernels/scene/scene_bvh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kNodeBytes = 32;
constexpr size_t kBlobTriangleBytes = 36;

// Goes through memcpy because the blob may start at any address, aligned or not.
u32 ReadU32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

BVHNode ReadNode(const u8* blob, u32 index) {
  BVHNode n;
  std::memcpy(&n, blob + kHeaderBytes + size_t(index) * kNodeBytes, kNodeBytes);
  return n;
}

template <typename T>
T* AlignedArray(size_t count) {
  if (count == 0) return nullptr;
  // Rounds the size up to a multiple of the alignment: three u32 are 12 bytes, (12 + 63) / 64 * 64
  // = 64. The memory comes back uninitialised.
  void* p = std::aligned_alloc(64, (count * sizeof(T) + 63) / 64 * 64);
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

}  // namespace

// Pairs with aligned_alloc and runs no destructors, so the array elements must not need any.
void AlignedDeleter::operator()(void* p) const { std::free(p); }

// The blob is checked before it is copied.
std::string ValidateSceneBlob(const void* blob, size_t size, bool sizeKnown) {
  if (!blob) return "null blob";
  if (sizeKnown && size < kHeaderBytes) return "blob shorter than its 8-byte header";
  const u8* bytes = static_cast<const u8*>(blob);
  const u32 n = ReadU32(bytes);
  const u32 t = ReadU32(bytes + 4);
  if (n == 0) return "blob has no root node";
  if (sizeKnown) {
    // Summed in 64 bits, where even two maximal counts cannot wrap. Three nodes and two triangles
    // need 8 + 96 + 72 = 176 bytes; a longer blob passes.
    const u64 need = u64(kHeaderBytes) + u64(n) * kNodeBytes + u64(t) * kBlobTriangleBytes;
    if (need > size) return "node and triangle counts need more bytes than the blob holds";
  } else if (n > kMaxUnsizedCount || t > kMaxUnsizedCount) {
    return "node or triangle count above the limit of an unsized blob";
  }

  if (t == 0) {
    // A scene without triangles is one root leaf over the empty range [0, 1): the reader backs
    // it with one degenerate triangle that no ray hits.
    const BVHNode root = ReadNode(bytes, 0);
    if (n != 1 || !root.IsLeaf() || root.childOrFirst != 0 || root.count != 1)
      return "a scene without triangles must be a single leaf";
    return {};
  }

  std::vector<u8> seen(n, 0);
  std::vector<std::pair<u32, u32>> stack;  // node, depth
  stack.emplace_back(0u, 0u);
  seen[0] = 1;
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    const BVHNode node = ReadNode(bytes, index);
    if (node.IsLeaf()) {
      // Widened because a first of 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
      if (u64(node.childOrFirst) + node.count > t) return "leaf triangle range outside the triangle array";
      continue;
    }
    // Tested on interior nodes only: a leaf at depth 64 passes, while an interior node there would
    // put its children at 65.
    if (depth >= kMaxTreeDepth) return "tree deeper than 64 levels";
    if (node.axis > 2) return "interior node with a split axis above 2";
    const u64 first = node.childOrFirst;
    // Siblings are adjacent, so the second must fit too: with n = 3, first = 1 passes and first =
    // 2 fails.
    if (first + 1 >= n) return "child index outside the node array";
    for (u64 c = first; c <= first + 1; ++c) {
      // Marking nodes when pushed rejects shared children and cycles, including links back to the
      // root, so the loop ends.
      if (seen[c]) return "node reached twice";
      seen[c] = 1;
      stack.emplace_back(u32(c), depth + 1);
    }
  }
  return {};
}

std::unique_ptr<SceneBVH> BuildSceneFromBlob(const void* blob, f32 maxDistance) {
  const u8* bytes = static_cast<const u8*>(blob);
  auto scene = std::make_unique<SceneBVH>();
  const u32 n = ReadU32(bytes);
  const u32 t = ReadU32(bytes + 4);
  scene->nodes.reset(AlignedArray<BVHNode>(n));
  scene->triangles.reset(AlignedArray<BVHTriangle>(t == 0 ? 1 : t));
  if (t == 0) std::memset(&scene->triangles[0], 0, sizeof(BVHTriangle));
  for (u32 i = 0; i < n; ++i) scene->nodes[i] = ReadNode(bytes, i);
  const u8* tri = bytes + kHeaderBytes + size_t(n) * kNodeBytes;
  for (u32 i = 0; i < t; ++i, tri += kBlobTriangleBytes) {
    BVHTriangle& out = scene->triangles[i];
    // Clears the fourth floats and the unused words, which the 12-byte copies below leave
    // untouched.
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.v0, tri, 12);
    std::memcpy(out.v1, tri + 12, 12);
    std::memcpy(out.v2, tri + 24, 12);
    out.id = i + 1;
  }
  scene->nodeCount = n;
  scene->triangleCount = t;
  scene->maxDistance = maxDistance;
  scene->boxesOrdered = BoxesOrdered(scene->nodes.get(), n);
  // Comes last because it reads the scene's nodes and nodeCount.
  BuildNodePairs(*scene);
  return scene;
}

bool BoxesOrdered(const BVHNode* nodes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    for (int a = 0; a < 3; ++a) {
      const f32 lo = nodes[i].min[a], hi = nodes[i].max[a];
      // Unreached nodes count as well: one bad box anywhere gives false.
      if (!(std::isfinite(lo) && std::isfinite(hi) && lo <= hi)) return false;
    }
  }
  return true;
}

void BuildNodePairs(SceneBVH& scene) {
  const BVHNode* nodes = scene.nodes.get();
  u32 interior = 0;
  for (u32 i = 0; i < scene.nodeCount; ++i) interior += nodes[i].IsLeaf() ? 0 : 1;
  scene.pairs.reset(AlignedArray<NodePair>(interior));
  scene.pairNodes.reset(AlignedArray<u32>(size_t(interior) * 2));
  // Counts the pairs laid out below: the interior nodes the root reaches (a validated tree may
  // hold nodes it never reaches, whose pairs stay unset).
  scene.pairCount = 0;
  scene.rootPair = kNoNode;
  if (interior == 0 || nodes[0].IsLeaf()) return;
  // Pre-order over the interior nodes, first child first: a subtree's pairs lie together.
  // Validated trees reach every node once, at most kMaxTreeDepth levels deep.
  struct Pending {
    u32 node;
    // Points at the parent's link, filled once this node gets its number; the pairs array never
    // moves meanwhile.
    u32* linkSlot;
  };
  // Each pop adds at most one net entry per level, so the validated depth limit keeps this within
  // bounds.
  Pending stack[2 * kMaxTreeDepth + 2];
  u32 top = 0;
  u32 next = 0;
  stack[top++] = {0, &scene.rootPair};
  while (top > 0) {
    const Pending item = stack[--top];
    const BVHNode& node = nodes[item.node];
    const u32 index = next++;
    *item.linkSlot = index;
    NodePair& pair = scene.pairs[index];
    std::memset(&pair, 0, sizeof pair);
    pair.axis = node.axis;
    // Pushed second child first so that the first child's subtree is numbered next.
    for (u32 side = 2; side-- > 0;) {
      const u32 childIndex = node.childOrFirst + side;
      const BVHNode& child = nodes[childIndex];
      for (int a = 0; a < 3; ++a) {
        pair.bounds[a][side] = child.min[a];
        pair.bounds[a][2 + side] = child.max[a];
      }
      pair.count[side] = child.count;
      scene.pairNodes[size_t(index) * 2 + side] = childIndex;
      if (child.IsLeaf()) {
        pair.link[side] = child.childOrFirst;
      } else {
        stack[top++] = {childIndex, &pair.link[side]};
      }
    }
  }
  scene.pairCount = next;
}

void PairOrder(const SceneBVH& scene, const u32* order, u32* pairOrder) {
  // Unreached nodes have no pair, so their entries in order are never read.
  for (size_t i = 0; i < size_t(scene.pairCount) * 2; ++i) pairOrder[i] = order[scene.pairNodes[i]];
}

}  // namespace tessaly
