#pragma once
// Writes the scene library's scene description blob from a readable description. Item ids are
// numbered 0, 1, 2, ... in blob order; boxes are in nox's 32-byte layout. The writer also notes
// where some fields landed, so hostile variants can be made by patching one field.
#include <array>
#include <vector>

#include "common/base/types.h"

namespace assetkit::game {

using NoxBox = std::array<f32, 8>;  // min x, y, z, 0, max x, y, z, 0
NoxBox BoxAround(f32 x, f32 y, f32 z, f32 halfSize);
NoxBox Box(f32 minX, f32 minY, f32 minZ, f32 maxX, f32 maxY, f32 maxZ);

struct EntityDesc {
  i32 id = 0;
  i32 type = 2;
  u8 flag = 0;
  i32 imposterId = 0;
  std::vector<u32> levelItemCounts;  // items per level, finest first
  NoxBox box{};
};

struct Sphere {
  f32 x, y, z, radius;
};

struct RendererGroupDesc {
  f32 centreX = 0, centreZ = 0;
  std::vector<i32> members;      // entity indices
  std::vector<Sphere> spheres;   // one per member; empty: a unit sphere at the group centre
};

struct EntityGroupDesc {
  i32 id = 0;
  std::vector<i32> members;  // entity indices
  NoxBox box{};
};

struct SceneDesc {
  std::vector<EntityDesc> entities;
  // At least two: the last but one is always near, the last takes no part.
  std::vector<RendererGroupDesc> rendererGroups;
  std::vector<EntityGroupDesc> entityGroups;
};

struct SceneBlob {
  std::vector<u8> bytes;
  size_t entityCountAt = 0;
  size_t rendererGroupCountAt = 0;
  size_t entityGroupCountAt = 0;
  std::vector<size_t> levelCountAt;    // per entity
  std::vector<size_t> itemIdAt;        // per item, in blob order
  std::vector<size_t> memberIndexAt;   // renderer-group member indices, in blob order
  std::vector<size_t> groupMemberAt;   // entity-group member indices, in blob order
  std::vector<size_t> memberCountAt;   // per renderer group
  std::vector<size_t> groupMemberCountAt;  // per entity group

  void PatchU32(size_t at, u32 v);
};

SceneBlob WriteSceneDescription(const SceneDesc& desc);

// The first item id of every entity's levels as the loader numbers them: firstItem[e][l].
std::vector<std::vector<i32>> FirstItemIds(const SceneDesc& desc);

}  // namespace assetkit::game
