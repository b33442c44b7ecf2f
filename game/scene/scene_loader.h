#pragma once
// Loading of the scene description blob (little-endian, no header, read front to back):
//   i32 entity count n
//   n entities: i32 id, i32 type, u8 flag, i32 imposter id, u32 level count L,
//               L levels of (u32 item count m, m i32 item ids)
//   i32 skipped; n boxes of 32 bytes (nox's layout)
//   u32 renderer-group count g (at least 2)
//   g groups: u32 member count c, f32 centre x, f32 centre z, 4 bytes skipped,
//             c spheres (x, y, z, radius), c i32 entity indices
//   u32 entity-group count e
//   e groups: i32 id, i32 member count k, k i32 entity indices
//   i32 skipped; e boxes of 32 bytes
// Item ids must be 0, 1, 2, ... in blob order (an item's id is its position), indices must lie in
// the entity list and no list may pass 2^24 elements. The whole blob is checked before anything
// is built, so a refused blob changes nothing, nox included.
#include <cstddef>
#include <string>

#include "game/scene/scene_model.h"

namespace game {

// Element counts of a checked blob, used to size the context once.
struct SceneShape {
  u32 entities = 0;
  u32 levels = 0;
  u32 items = 0;
  u32 rendererGroups = 0;
  u32 members = 0;
  u32 entityGroups = 0;
  u32 groupMembers = 0;
};

// Most elements of any one list the loader accepts.
constexpr u32 kMaxSceneCount = 1u << 24;

// Checks the blob; size is its byte length, or SIZE_MAX when the caller gave none (then only
// what needs no end is checked). On refusal, why is set to one line of text.
bool CheckSceneDescription(const void* blob, size_t size, SceneShape& shape, std::string& why);

// Builds the records of a checked blob into a context that holds no scene, registers the boxes
// with nox and makes the context's thresholds the ones the LOD step reads.
void BuildScene(NativeSceneMgr& ctx, const void* blob, size_t size, const SceneShape& shape);

}  // namespace game
