#pragma once
// The scene manager's exports as the managed game calls them, linked from the internal library,
// with helpers that load a described scene, inject what nox sees and read the event lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "game/game_export.h"
#include "game/scene/scene_context.h"
#include "platform/nox/nox.h"
#include "tools/assetkit/game/scene_description_writer.h"

GAME_EXPORT void InitNativeSceneMgr(const void* blob);
GAME_EXPORT void InitNativeSceneMgrSized(const void* blob, u32 size);
GAME_EXPORT void DestroyNativeSceneMgr();
GAME_EXPORT i32 GetNativeEntityNum();
GAME_EXPORT void UpdateNativeSceneMgr(f32 x, f32 z, const f32* camera, const f32* viewProjection, i32 frame);
GAME_EXPORT void SetNativeCameraFov(f32 degrees);
GAME_EXPORT void SetNativeLODFactors(u32 count, const f32* thresholds);
GAME_EXPORT void SetNativeStreamingRange(u32 range);
GAME_EXPORT void SetNativeTopLOD(u32 level);
GAME_EXPORT void SetNativeTreeLODRatio(f32 ratio);
GAME_EXPORT void SetNativeLoadedEntityIdList(const i32* ids, i32 count);
GAME_EXPORT i32 GetNativeEntityIdList(i32* out, i32 list);
GAME_EXPORT i32 GetNativeEntityIdListWithLOD(i32* ids, i32* codes, i32 list);
GAME_EXPORT i32 NativeQueryEntityLODIndex(i32 id);
GAME_EXPORT i32 NativeRegisterImposters(i32* out);

namespace game_test {

using assetkit::game::EntityDesc;
using assetkit::game::EntityGroupDesc;
using assetkit::game::RendererGroupDesc;
using assetkit::game::SceneDesc;
using assetkit::game::Sphere;
using Ids = std::vector<i32>;

inline void Load(const SceneDesc& desc) {
  const auto blob = assetkit::game::WriteSceneDescription(desc);
  InitNativeSceneMgrSized(blob.bytes.data(), u32(blob.bytes.size()));
}

inline Ids List(i32 list) {
  std::vector<i32> out(1 << 16);
  out.resize(size_t(GetNativeEntityIdList(out.data(), list)));
  return out;
}

inline std::string Record() {
  std::string s(size_t(NoxStandInRecordedCalls(nullptr, 0)) + 1, '\0');
  NoxStandInRecordedCalls(s.data(), i32(s.size()));
  s.pop_back();
  return s;
}

// The nox id the loader got for entity i (grid 1) or entity group i (grid 2).
inline u32 EntityNoxId(size_t i) {
  const game::NativeSceneMgr* ctx = game::ExistingSceneContext();
  for (const auto& [id, e] : ctx->entityMap) {
    if (e == ctx->entities[i]) return id;
  }
  ADD_FAILURE() << "entity " << i << " has no nox id";
  return 0;
}
inline u32 GroupNoxId(size_t i) {
  const game::NativeSceneMgr* ctx = game::ExistingSceneContext();
  for (const auto& [id, g] : ctx->groupMap) {
    if (g == ctx->entityGroups[i]) return id;
  }
  ADD_FAILURE() << "entity group " << i << " has no nox id";
  return 0;
}

// From the next frame nox sees exactly these entities (camera 1) and entity groups (camera 2).
inline void SeeEntities(const std::vector<size_t>& entities) {
  std::vector<u32> ids;
  for (size_t e : entities) ids.push_back(EntityNoxId(e));
  NoxStandInSetVisibility(1, game::ExistingSceneContext()->grid1, ids.data(), i32(ids.size()));
}
inline void SeeGroups(const std::vector<size_t>& groups) {
  std::vector<u32> ids;
  for (size_t g : groups) ids.push_back(GroupNoxId(g));
  NoxStandInSetVisibility(2, game::ExistingSceneContext()->grid2, ids.data(), i32(ids.size()));
}

constexpr f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One frame with the player at (x, z) and the camera at (cx, cy, cz).
inline void Frame(i32 frame, f32 cx, f32 cy, f32 cz, f32 x = 0, f32 z = 0) {
  const f32 camera[3] = {cx, cy, cz};
  UpdateNativeSceneMgr(x, z, camera, kIdentity, frame);
}

// Every list after a frame, for comparing whole frames at once.
struct Lists {
  Ids l[8];
  bool operator==(const Lists&) const = default;
};
inline Lists AllLists() {
  Lists out;
  for (i32 i = 0; i < 8; ++i) out.l[i] = List(i);
  return out;
}
inline void PrintTo(const Lists& lists, std::ostream* os) {
  for (int i = 0; i < 8; ++i) {
    if (lists.l[i].empty()) continue;
    *os << " " << i << ":[";
    for (size_t k = 0; k < lists.l[i].size(); ++k) *os << (k ? "," : "") << lists.l[i][k];
    *os << "]";
  }
}

}  // namespace game_test
