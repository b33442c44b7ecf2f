#pragma once
// The scene hierarchy: node and triangle records, the in-memory scene and the blob reader.
//
// Blob (little-endian, no magic): u32 node count N, u32 triangle count T, N 32-byte node
// records, then T triangles of nine floats (V0 xyz, V1 xyz, V2 xyz). 8 + 32N + 36T bytes.
#include <cstddef>
#include <memory>
#include <string>

#include "common/base/types.h"

namespace tessaly {

constexpr u32 kNoTriangle = 0xFFFFFFFFu;
constexpr u32 kNoNode = 0xFFFFFFFFu;
// Deepest leaf the traversal stacks can serve (leaves at most this many levels below the root).
constexpr u32 kMaxTreeDepth = 64;
// Without a byte size the counts are capped before anything is sized.
constexpr u32 kMaxUnsizedCount = 1u << 25;

struct BVHNode {
  f32 min[3];
  f32 max[3];
  u32 childOrFirst;  // first child (interior) or first triangle (leaf)
  u16 count;         // 0 for an interior node, else the leaf's triangle count
  u8 axis;           // split axis of an interior node
  u8 unused;
  bool IsLeaf() const { return count != 0; }
};
static_assert(sizeof(BVHNode) == 32);

// Caller arrays of this layout need only 4-byte alignment.
struct BVHTriangle {
  f32 v0[4];
  f32 v1[4];
  f32 v2[4];
  u32 id;  // index + 1
  u32 unused[3];
};
static_assert(sizeof(BVHTriangle) == 64);

// The tracers' layout of an interior node: the boxes of both children side by side, so one
// four-lane step per axis tests the two, and the children's own records found without reading
// their nodes. One cache line. Built from the node array, which stays the scene's definition.
struct NodePair {
  // Per axis: child 0 min, child 1 min, child 0 max, child 1 max.
  f32 bounds[3][4];
  // Per child: its own pair (interior) or its first triangle (leaf).
  u32 link[2];
  u16 count[2];  // per child: 0 for an interior child, else the leaf's triangle count
  u32 axis;      // split axis of the node whose children these are
  bool Leaf(u32 side) const { return count[side] != 0; }
};
static_assert(sizeof(NodePair) == 64);

struct AlignedDeleter {
  void operator()(void* p) const;
};

struct SceneBVH {
  std::unique_ptr<BVHNode[], AlignedDeleter> nodes;
  std::unique_ptr<BVHTriangle[], AlignedDeleter> triangles;
  u32 nodeCount = 0;
  u32 triangleCount = 0;
  f32 maxDistance = 0.0f;
  // Pair p holds the children of one interior node; pairNodes[2p + side] is the node index of
  // that child. rootPair is the root's pair, kNoNode when the root is a leaf.
  std::unique_ptr<NodePair[], AlignedDeleter> pairs;
  std::unique_ptr<u32[], AlignedDeleter> pairNodes;
  u32 pairCount = 0;
  u32 rootPair = kNoNode;
  // Every node's bounds are finite with min <= max on each axis (see BoxesOrdered).
  bool boxesOrdered = false;
};

// True when every node's six bounds are finite and min <= max on each axis: then a ray whose
// inverse direction is finite and not zero meets each slab at two ordered, non-NaN distances,
// which the packet tracers use to skip the per-slab ordering.
bool BoxesOrdered(const BVHNode* nodes, u32 count);

// A scene without triangles (T = 0) is a single root leaf with first 0 and count 1; it is kept
// with one all-zero triangle, which no ray hits, so the tracers need no extra branch.
//
// Checks the blob's counts against its size (size == 0 means unknown: counts are capped) and
// its tree: children and leaf ranges inside the arrays, no node reached twice, leaves at most
// kMaxTreeDepth below the root. Returns an empty string when the blob is sound.
std::string ValidateSceneBlob(const void* blob, size_t size, bool sizeKnown);

// Builds a scene from a blob that passed ValidateSceneBlob. Throws std::bad_alloc only.
std::unique_ptr<SceneBVH> BuildSceneFromBlob(const void* blob, f32 maxDistance);

// Fills the scene's pair layout from its (validated) node array. Throws std::bad_alloc only.
void BuildNodePairs(SceneBVH& scene);

// A per-node table (order[n] for node n) looked up for the pair layout:
// pairOrder[2p + side] = order[pairNodes[2p + side]], 2 * scene.pairCount entries.
void PairOrder(const SceneBVH& scene, const u32* order, u32* pairOrder);

}  // namespace tessaly
