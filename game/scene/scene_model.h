#pragma once
// The scene model: the context and its records. Records refer to each other by pointer and live
// in pools the context sizes once at load, so no pointer moves and no frame allocates.
#include <map>
#include <memory>
#include <vector>

#include "common/base/types.h"

namespace game {

struct SceneEntity;
struct EntityGroup;
struct EntityLodLevel;

struct EntityLodItem {
  i32 id = 0;  // its position in the context's item array
  u8 loaded = 0;
  EntityLodLevel* level = nullptr;
};

struct EntityLodLevel {
  u32 itemCount = 0;
  EntityLodItem** items = nullptr;
  SceneEntity* entity = nullptr;
  u8 loaded = 0;
  u8 shown = 0;
};

// Displayed values besides a level index.
constexpr i32 kImposter = -1;
constexpr i32 kThroughGroup = -2;

struct SceneEntity {
  i32 type = 2;  // 1 = tree, 0 = never falls back to its imposter
  u8 flag = 0;   // set: level 0 never enters its reduced mode
  u32 lodCount = 0;
  EntityGroup* group = nullptr;  // the last entity group that lists it
  EntityLodLevel** levels = nullptr;
  i32 imposterId = 0;
  u8 visible = 0;
  i32 id = 0;
  i32 state = 0;  // 0 idle, 1 waiting for the pending level, 2 pending level loaded
  i32 targetLevel = -1;
  i32 currentLevel = -1;
  i32 pendingLevel = -1;
  u8 shown = 0;
  i32 modeApplied = -1;
  i32 modeWanted = -1;
  i32 displayed = -1;
  u8 updated = 0;
  i32 lastFrame = 0;

  bool ValidLevel(i32 k) const { return k >= 0 && u32(k) < lodCount; }
};

struct EntityGroup {
  std::vector<SceneEntity*> members;
  u8 visibleInGrid = 0;
  i32 id = 0;
  u8 displayed = 0;
};

struct RendererGroup {
  u32 memberCount = 0;
  f32 centreX = 0;
  f32 centreZ = 0;
  std::vector<f32> spheres;  // x, y, z, radius per member
  f32* screenSizes = nullptr;
  SceneEntity** members = nullptr;
};

// The eight event lists.
enum EventList : u32 {
  kLoad = 0,
  kUnload = 1,
  kShow = 2,
  kHide = 3,
  kReducedMode = 4,
  kFullMode = 5,
  kShowImposter = 6,
  kHideImposter = 7,
  kEventListCount = 8,
};

// An event list whose room is set at load; appends beyond it are dropped, so a frame never
// allocates. The bound is what the list can need in one frame.
class EventIds {
 public:
  void Reserve(size_t n) {
    ids_.clear();
    ids_.reserve(n);
    bound_ = n;
  }
  void Append(i32 id) {
    if (ids_.size() < bound_) {
      ids_.push_back(id);
    } else {
      ++dropped_;
    }
  }
  void Clear() { ids_.clear(); }
  size_t size() const { return ids_.size(); }
  size_t bound() const { return bound_; }
  // Appends refused at the bound since the scene was loaded; none when the bounds are right.
  u64 dropped() const { return dropped_; }
  const i32* data() const { return ids_.data(); }
  i32 operator[](size_t i) const { return ids_[i]; }

 private:
  std::vector<i32> ids_;
  size_t bound_ = 0;
  u64 dropped_ = 0;
};

// The context (one per process).
struct NativeSceneMgr {
  u32 lodThresholdCount = 0;
  std::vector<f32> lodThresholds;
  bool noxBound = false;
  f32 tanHalfFov = 0;
  u32 streamingRange = 0;
  i32 grid1 = 0;
  i32 grid2 = 0;
  i32* result = nullptr;
  u32 regularGroupCount = 0;
  std::vector<RendererGroup*> rendererGroups;
  i32 alwaysNearGroup = -1;
  i32 lastGroup = -1;
  std::vector<u32> scratchGroups;
  std::vector<u32> nearGroups;
  std::vector<u32> leavingGroups;
  EventIds lists[kEventListCount];  // 0 to 5 come before the items, 6 and 7 after the entities
  std::vector<EntityLodItem*> items;
  std::vector<SceneEntity*> entities;
  std::vector<EntityGroup*> entityGroups;
  std::map<u32, SceneEntity*> entityMap;
  std::map<u32, EntityGroup*> groupMap;

  // Whether a scene description has been loaded into this context.
  bool loaded = false;

  // Storage behind the pointers above, sized once at load.
  std::vector<SceneEntity> entityPool;
  std::vector<EntityLodLevel> levelPool;
  std::vector<EntityLodLevel*> levelPointers;
  std::vector<EntityLodItem> itemPool;
  std::vector<EntityLodItem*> itemPointers;
  std::vector<RendererGroup> rendererPool;
  std::vector<f32> screenSizePool;
  std::vector<SceneEntity*> memberPool;
  std::vector<EntityGroup> groupPool;

  bool ValidItem(i32 id) const { return id >= 0 && size_t(id) < items.size(); }
};

}  // namespace game
