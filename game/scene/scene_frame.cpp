/*
 * Turns one camera update into lists of ids the game must load, unload, show or hide. UpdateScene
 * finds the renderer groups in range, picks target levels for their members, takes in nox's
 * visibility changes, releases groups that left, settles group display and then steps the entities
 * toward their targets. Loading spans frames: a step requests a level, the game answers through
 * ReportLoadedItems, and a later step switches to it. The state lives in the context, which Frame
 * only borrows. The lists hold one update's events, so they must be read before the next.
 */
#include "game/scene/scene_frame.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "game/scene/entity_lod_kernel.h"
#include "game/scene/scene_context.h"
#include "platform/nox/nox.h"

namespace game {

namespace {

// Cameras of the entity grid and the entity-group grid.
constexpr i32 kEntityCamera = 1;
constexpr i32 kGroupCamera = 2;

class Frame {
 public:
  explicit Frame(NativeSceneMgr& ctx) : ctx_(ctx) {}

  void Run(const FrameInput& in);

 private:
  void Append(EventList list, const EntityLodLevel& level) {
    for (u32 i = 0; i < level.itemCount; ++i) ctx_.lists[list].Append(level.items[i]->id);
  }
  EntityLodLevel& Level(SceneEntity& e, i32 k) { return *e.levels[k]; }

  // Reports a change only: the shown flag drops repeats, so callers may hide a level that Release
  // has already hidden.
  void ShowLevel(SceneEntity& e, i32 k, bool show) {
    EntityLodLevel& level = Level(e, k);
    if (level.shown == u8(show)) return;
    level.shown = show;
    Append(show ? kShow : kHide, level);
  }
  void RequestLoad(SceneEntity& e, i32 k) {
    EntityLodLevel& level = Level(e, k);
    if (!level.loaded) Append(kLoad, level);
  }
  // Clears the items' flags along with the level's, so a later load counts as complete only when
  // every item has been reported again.
  void Unload(SceneEntity& e, i32 k) {
    EntityLodLevel& level = Level(e, k);
    if (!level.loaded) return;
    level.loaded = 0;
    Append(kUnload, level);
    for (u32 i = 0; i < level.itemCount; ++i) level.items[i]->loaded = 0;
  }
  // Mode -1, which ReleaseLeaving leaves behind, reports nothing.
  void ReportMode(SceneEntity& e, i32 mode) {
    if (mode == 1) Append(kReducedMode, Level(e, 0));
    if (mode == 0) Append(kFullMode, Level(e, 0));
  }
  // The level check lets callers pass -1 for "no level". Hiding comes first, while the level is
  // still loaded.
  void Release(SceneEntity& e, i32 k) {
    if (!e.ValidLevel(k)) return;
    ShowLevel(e, k, false);
    Unload(e, k);
  }

  void NearGroups(f32 x, f32 z);
  void ChooseLevels(const RendererGroup& group, const f32* camera);
  void BecameVisible(SceneEntity& e);
  void BecameInvisible(SceneEntity& e);
  void ReleaseLeaving(SceneEntity& e);
  void GroupDisplay(EntityGroup& group);
  void ShowGroup(EntityGroup& group) {
    if (group.displayed) return;
    group.displayed = 1;
    ctx_.lists[kShow].Append(group.id);
  }
  void EntityStep(SceneEntity& e, i32 frame);
  void AdvanceLod(SceneEntity& e);
  void Display(SceneEntity& e);
  void ShowDisplayed(SceneEntity& e, i32 d);

  NativeSceneMgr& ctx_;
};

// Rebuilds the list of groups whose centre lies within the streaming range, comparing squared
// distances to avoid a root. Groups dropped since the last update go to leavingGroups.
void Frame::NearGroups(f32 x, f32 z) {
  // Ranges above 65535 square past 32 bits; the square is formed in 64 bits.
  const f32 range2 = static_cast<f32>(u64(ctx_.streamingRange) * u64(ctx_.streamingRange));
  std::vector<u32>& now = ctx_.scratchGroups;
  now.clear();
  for (u32 i = 0; i < ctx_.regularGroupCount; ++i) {
    const RendererGroup& g = *ctx_.rendererGroups[i];
    if (!g.memberCount) continue;
    const f32 dx = x - g.centreX, dz = z - g.centreZ;
    if (range2 > dx * dx + dz * dz) now.push_back(i);
  }
  // This group skips the distance test, so even a range of 0 leaves one near group.
  now.push_back(u32(ctx_.alwaysNearGroup));
  // Both lists ascend: what the previous list holds and this one lacks is leaving.
  const std::vector<u32>& before = ctx_.nearGroups;
  // A merge walk: before {1, 4, 7} and now {1, 7, 9} put only 4 in leavingGroups. Newly near
  // groups need no record here.
  size_t a = 0, b = 0;
  while (a < before.size()) {
    if (b == now.size() || before[a] < now[b]) {
      ctx_.leavingGroups.push_back(before[a++]);
    } else if (before[a] == now[b]) {
      ++a;
      ++b;
    } else {
      ++b;
    }
  }
  // Swapping keeps both buffers' storage for the next update; scratchGroups now holds the old list
  // and is cleared before use.
  std::swap(ctx_.nearGroups, ctx_.scratchGroups);
}

// Sets each member's target level and wanted mode from its size on screen. Nothing is loaded or
// shown yet; EntityStep acts on the result later in the same update.
void Frame::ChooseLevels(const RendererGroup& group, const f32* camera) {
  ISPCCalculateEntityLOD(camera, group.spheres.data(), ctx_.tanHalfFov, group.screenSizes, i32(group.memberCount));
  const LodSettings& lod = Lod();
  const u32 thresholdCount =
      lod.thresholds ? u32(std::min<size_t>(ctx_.lodThresholdCount, lod.thresholds->size())) : 0;
  const f32* thresholds = lod.thresholds ? lod.thresholds->data() : nullptr;
  for (u32 m = 0; m < group.memberCount; ++m) {
    SceneEntity& e = *group.members[m];
    if (!e.lodCount) continue;  // nothing to choose from
    const f32 s = e.type == 1 ? group.screenSizes[m] * lod.treeRatio : group.screenSizes[m];
    i32 index = -1;
    if (thresholds) {
      // Thresholds run finest first, so the first one the size exceeds wins. Starting at topLod
      // keeps finer indices from being chosen.
      for (u32 k = lod.topLod; k < thresholdCount; ++k) {
        if (s > thresholds[k]) {
          index = i32(k);
          break;
        }
      }
    }
    // Marks the entity as handled by a near group this update: BecameVisible and ReleaseLeaving
    // skip it, and EntityStep clears the mark.
    e.updated = 1;
    i32 v;
    if (index == -1) {
      v = (e.type != 0 && !e.group) ? -1 : i32(e.lodCount);
    } else {
      v = index < i32(e.lodCount) ? index : i32(e.lodCount);
    }
    // Indices 0 and 1 share level 0 and differ only in mode. With 3 levels, index 1 gives level 0
    // and index 2 gives level 1; no match gives level 2, or -1 for an ungrouped entity of nonzero
    // type.
    e.targetLevel = v > 0 ? v - 1 : v;
    e.modeWanted = (v != 0 && e.flag == 0) ? 1 : 0;
  }
}

// An entity without levels has no imposter either: the load announced none (list 6 names only
// entities with levels), so visibility shows and hides nothing for it.
void Frame::BecameVisible(SceneEntity& e) {
  // An updated entity is left to Display, which shows it once its level has been settled.
  if (e.shown || e.updated) return;
  if (e.currentLevel == kImposter && e.lodCount) ctx_.lists[kShowImposter].Append(e.imposterId);
  e.shown = 1;
}

void Frame::BecameInvisible(SceneEntity& e) {
  if (!e.shown) return;
  e.shown = 0;
  if (e.currentLevel == kImposter) {
    if (e.lodCount) ctx_.lists[kHideImposter].Append(e.imposterId);
  } else if (e.ValidLevel(e.currentLevel)) {
    ShowLevel(e, e.currentLevel, false);
  }
}

void Frame::ReleaseLeaving(SceneEntity& e) {
  // A member that also belongs to a group still near was updated this time and must keep its
  // levels.
  if (e.updated || (e.currentLevel == -1 && e.pendingLevel == -1)) return;
  Release(e, e.pendingLevel);
  Release(e, e.currentLevel);
  e.state = 0;
  e.targetLevel = e.currentLevel = e.pendingLevel = e.displayed = e.modeWanted = e.modeApplied = -1;
}

// Decides whether a group stands in for its members. It must run before EntityStep, because it can
// change the members' targets and Display reads the displayed flag.
void Frame::GroupDisplay(EntityGroup& group) {
  if (!group.visibleInGrid) return;
  bool far = false;
  size_t waiting = 0, ready = 0;
  for (SceneEntity* m : group.members) {
    if (m->targetLevel == -1) {
      far = true;
      break;
    }
    // A target of -1 ended the walk above, so the target names a level here.
    const bool targetLoaded = m->ValidLevel(m->targetLevel) && Level(*m, m->targetLevel).loaded;
    // Waiting means visible with nothing to show yet; an invisible member counts as ready because
    // it leaves no gap.
    if (m->visible && m->currentLevel == -1 && !targetLoaded) {
      ++waiting;
    } else {
      ++ready;
    }
  }
  if (far) {
    // One far member takes the whole group with it, so members and group object are not shown side
    // by side.
    for (SceneEntity* m : group.members) m->targetLevel = -1;
    ShowGroup(group);
    return;
  }
  const size_t n = group.members.size();
  // Showing needs all members waiting and hiding needs all ready. With 2 of 3 ready neither holds
  // and the group stays as it is, which prevents flicker.
  if (group.displayed) {
    if (n && ready == n) {
      group.displayed = 0;
      ctx_.lists[kHide].Append(group.id);
    }
  } else if (n && waiting == n) {
    ShowGroup(group);
  }
}

void Frame::EntityStep(SceneEntity& e, i32 frame) {
  e.updated = 0;
  // An entity without levels has nothing to load or display.
  if (!e.lodCount || !e.visible || e.lastFrame == frame) return;
  e.lastFrame = frame;
  AdvanceLod(e);
  Display(e);
}

// Moves an entity toward its target level. State 0 is idle, 1 waits for the pending level to load,
// and 2 means ReportLoadedItems saw a level complete. The current level stays in place until its
// replacement is loaded.
void Frame::AdvanceLod(SceneEntity& e) {
  switch (e.state) {
    case 0:
      if (e.targetLevel == e.currentLevel) return;
      break;
    case 1:
      if (e.pendingLevel == e.targetLevel) return;
      // The target moved while loading, so the pending level is given up and the choice below
      // starts afresh.
      Release(e, e.pendingLevel);
      e.state = 0;
      e.pendingLevel = -1;
      break;
    case 2:
      // A finished level that is still the target is kept; the code below then finds it loaded and
      // switches to it.
      if (e.pendingLevel != e.targetLevel) Release(e, e.pendingLevel);
      e.state = 0;
      e.pendingLevel = -1;
      break;
    default:
      break;
  }
  if (e.targetLevel == e.currentLevel) return;
  if (e.targetLevel != -1 && e.ValidLevel(e.targetLevel) && !Level(e, e.targetLevel).loaded) {
    RequestLoad(e, e.targetLevel);
    e.pendingLevel = e.targetLevel;
    e.state = 1;
    return;
  }
  // Reached when the target is loaded or names no level; a target of -1 just drops the current
  // level.
  Release(e, e.currentLevel);
  e.currentLevel = e.targetLevel;
  e.state = 0;
}

void Frame::ShowDisplayed(SceneEntity& e, i32 d) {
  if (d == kThroughGroup) return;
  if (d == kImposter) {
    if (e.currentLevel == kImposter) ctx_.lists[kShowImposter].Append(e.imposterId);
    return;
  }
  if (!e.ValidLevel(d)) return;
  ShowLevel(e, d, true);
  if (d == 0) {
    ReportMode(e, e.modeWanted);
    e.modeApplied = e.modeWanted;
  }
}

// Brings what is on screen in line with the current level, or hides the entity's own level while
// its group is displayed.
void Frame::Display(SceneEntity& e) {
  const i32 d = (e.group && e.group->displayed) ? kThroughGroup : e.currentLevel;
  if (e.displayed == d) {
    // The choice is unchanged but the entity was hidden by BecameInvisible, so it is shown again.
    if (!e.shown) {
      ShowDisplayed(e, d);
      e.shown = 1;
    }
    // Level 0 can change mode without a change of level, so the mode is compared separately.
    if (e.displayed == 0 && e.modeApplied != e.modeWanted) {
      ShowLevel(e, 0, true);
      ReportMode(e, e.modeWanted);
      e.modeApplied = e.modeWanted;
    }
    return;
  }
  ShowDisplayed(e, d);
  const i32 old = e.displayed;
  if (old == kImposter) {
    ctx_.lists[kHideImposter].Append(e.imposterId);
  } else if (e.ValidLevel(old)) {
    ShowLevel(e, old, false);
  }
  e.displayed = d;
  e.shown = 1;
}

void Frame::Run(const FrameInput& in) {
  for (EventIds& list : ctx_.lists) list.Clear();
  NearGroups(in.x, in.z);
  // Must precede the visibility results, since BecameVisible relies on the updated marks set here.
  for (u32 g : ctx_.nearGroups) ChooseLevels(*ctx_.rendererGroups[g], in.camera);

  NoxNativeSetCameraViewProject(in.viewProjection);
  // One camera is enabled per test, so the entity grid and the group grid each report only to
  // their own camera.
  NoxNativeEnableCamera(kEntityCamera, 1);
  NoxNativeEnableCamera(kGroupCamera, 0);
  NoxNativeTestBvGrid(ctx_.grid1);
  i32 n = NoxNativeGetResultBecomeVisible(kEntityCamera, &ctx_.result);
  for (i32 i = 0; i < n; ++i) {
    auto it = ctx_.entityMap.find(u32(ctx_.result[i]));
    // Ids without an entity in the map are skipped.
    if (it == ctx_.entityMap.end()) continue;
    it->second->visible = 1;
    BecameVisible(*it->second);
  }
  n = NoxNativeGetResultBecomeInvisible(kEntityCamera, &ctx_.result);
  for (i32 i = 0; i < n; ++i) {
    auto it = ctx_.entityMap.find(u32(ctx_.result[i]));
    if (it == ctx_.entityMap.end()) continue;
    it->second->visible = 0;
    BecameInvisible(*it->second);
  }

  NoxNativeEnableCamera(kGroupCamera, 1);
  NoxNativeEnableCamera(kEntityCamera, 0);
  NoxNativeTestBvGrid(ctx_.grid2);
  n = NoxNativeGetResultBecomeVisible(kGroupCamera, &ctx_.result);
  for (i32 i = 0; i < n; ++i) {
    auto it = ctx_.groupMap.find(u32(ctx_.result[i]));
    if (it != ctx_.groupMap.end()) it->second->visibleInGrid = 1;
  }
  n = NoxNativeGetResultBecomeInvisible(kGroupCamera, &ctx_.result);
  for (i32 i = 0; i < n; ++i) {
    auto it = ctx_.groupMap.find(u32(ctx_.result[i]));
    if (it == ctx_.groupMap.end()) continue;
    EntityGroup& group = *it->second;
    group.visibleInGrid = 0;
    // A group that leaves view is hidden at once, without waiting for its members to be ready.
    if (group.displayed) {
      group.displayed = 0;
      ctx_.lists[kHide].Append(group.id);
    }
  }

  // Has to run before EntityStep clears the updated marks that protect members shared with a near
  // group.
  for (u32 g : ctx_.leavingGroups) {
    const RendererGroup& group = *ctx_.rendererGroups[g];
    for (u32 m = 0; m < group.memberCount; ++m) ReleaseLeaving(*group.members[m]);
  }
  ctx_.leavingGroups.clear();
  for (EntityGroup* group : ctx_.entityGroups) GroupDisplay(*group);
  for (u32 g : ctx_.nearGroups) {
    const RendererGroup& group = *ctx_.rendererGroups[g];
    for (u32 m = 0; m < group.memberCount; ++m) EntityStep(*group.members[m], in.frame);
  }
}

}  // namespace

void UpdateScene(NativeSceneMgr& ctx, const FrameInput& in) {
  // On this early return the lists keep the previous update's events, because only Run clears
  // them.
  if (!ctx.loaded || !in.camera) return;
  Frame(ctx).Run(in);
}

// Takes the game's answer to the load list. A level of 3 items stays unloaded after two reports;
// the third sets loaded and state 2, which the entity's next step picks up. Invalid ids and
// repeats for a loaded level are skipped.
void ReportLoadedItems(NativeSceneMgr& ctx, const i32* ids, i32 count) {
  if (!ids) return;
  for (i32 i = 0; i < count; ++i) {
    if (!ctx.ValidItem(ids[i])) continue;
    EntityLodItem& item = *ctx.items[size_t(ids[i])];
    item.loaded = 1;
    EntityLodLevel& level = *item.level;
    if (level.loaded) continue;
    u8 all = 1;
    for (u32 k = 0; k < level.itemCount; ++k) all &= level.items[k]->loaded;
    level.loaded = all;
    if (all) level.entity->state = 2;
  }
}

// Answers 0 or 1 for level 0 by wanted mode, 2 for another level, -1 for no level and 3 for an
// invalid id.
i32 QueryItemLod(const NativeSceneMgr& ctx, i32 id) {
  if (!ctx.ValidItem(id)) return 3;
  const SceneEntity& e = *ctx.items[size_t(id)]->level->entity;
  if (e.currentLevel == 0) return e.modeWanted != 0 ? 1 : 0;
  if (e.currentLevel == -1) return -1;
  return 2;
}

// Coarser than QueryItemLod: it ignores the mode, and an entity without a current level gives 2
// instead of -1.
i32 ItemLevelCode(const NativeSceneMgr& ctx, i32 id) {
  if (!ctx.ValidItem(id)) return 3;
  return ctx.items[size_t(id)]->level->entity->currentLevel != 0 ? 2 : 0;
}

// Takes the full angle: 90 degrees gives tan 45° = 1, so a sphere of radius 2 at distance 10 gets
// a screen size of about 0.2.
f32 TanHalfFov(f32 degrees) { return std::tan(degrees * 0.5f * 3.14159265358979f / 180.0f); }

}  // namespace game
