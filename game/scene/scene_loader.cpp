/*
 * Turns a scene description blob into the linked records of the context, in two walks over the
 * same bytes. CheckSceneDescription goes first: it tests counts, item ids and indices and adds up
 * the totals in a SceneShape. BuildScene sizes the pools from that shape and reads the blob again
 * in the same field order, without testing the values. It therefore needs a blob that passed and
 * the shape made from it, and a change to the layout has to be made in both walks.
 */
#include "game/scene/scene_loader.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/base/byte_io.h"
#include "game/scene/scene_context.h"
#include "platform/nox/nox.h"

namespace game {

namespace {

constexpr size_t kBoxBytes = 32;
// The reader of a blob without a length still needs an end: one no real blob reaches.
size_t ReachOf(size_t size) { return size != SIZE_MAX ? size : size_t(PTRDIFF_MAX); }

// Wraps the span reader so that a failed step writes its reason to why and returns false, which
// lets the check return on the spot. why is held by reference and must outlive the checker.
class Checker {
 public:
  Checker(const void* blob, size_t size, std::string& why) : r_(blob, ReachOf(size)), sized_(size != SIZE_MAX), why_(why) {}

  template <typename T>
  bool Read(T& v, const char* what) {
    if (r_.Read(v)) return true;
    return Short(what);
  }
  bool Skip(size_t n, const char* what) { return r_.Skip(n) || Short(what); }
  // The limit also holds for the running total over the blob: with 16,777,000 items counted, a
  // level of 300 more is refused, as 16,777,300 passes 16,777,216.
  bool Count(u64 n, u64 runningTotal, const char* what) {
    if (n <= kMaxSceneCount && runningTotal + n <= kMaxSceneCount) return true;
    return Refuse("%s %llu passes the limit of %u", what, (unsigned long long)n, kMaxSceneCount);
  }
  // The attribute counts the implicit this as argument 1, hence 2 and 3. Text beyond 199
  // characters is cut, and the constant false lets callers return the call itself.
  __attribute__((format(printf, 2, 3))) bool Refuse(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    why_ = text;
    return false;
  }

 private:
  bool Short(const char* what) {
    if (!sized_) return Refuse("the scene description cannot be read at %s", what);
    return Refuse("the scene description ends inside %s (byte %zu of %zu)", what, r_.position(), r_.size());
  }
  base::SpanReader r_;
  bool sized_;
  std::string& why_;
};

// BuildScene indexes ctx.entities directly with these values. The sign is tested before the cast:
// with 5 entities, 4 passes while 5 and -1 are refused.
bool CheckIndices(Checker& c, u32 count, u32 entities, const char* what) {
  for (u32 k = 0; k < count; ++k) {
    i32 index = 0;
    if (!c.Read(index, what)) return false;
    if (index < 0 || u32(index) >= entities) {
      return c.Refuse("%s %d lies outside the %u entities", what, index, entities);
    }
  }
  return true;
}

}  // namespace

bool CheckSceneDescription(const void* blob, size_t size, SceneShape& shape, std::string& why) {
  shape = {};
  if (!blob) {
    why = "no scene description given";
    return false;
  }
  Checker c(blob, size, why);
  i32 n = 0;
  if (!c.Read(n, "the entity count")) return false;
  if (n < 0) return c.Refuse("entity count %d is negative", n);
  if (!c.Count(u32(n), 0, "entity count")) return false;
  shape.entities = u32(n);
  for (u32 e = 0; e < shape.entities; ++e) {
    i32 id = 0, type = 0, imposter = 0;
    u8 flag = 0;
    u32 levels = 0;
    if (!c.Read(id, "an entity record") || !c.Read(type, "an entity record") || !c.Read(flag, "an entity record") ||
        !c.Read(imposter, "an entity record") || !c.Read(levels, "an entity record"))
      return false;
    if (!c.Count(levels, shape.levels, "level count")) return false;
    shape.levels += levels;
    for (u32 l = 0; l < levels; ++l) {
      u32 m = 0;
      if (!c.Read(m, "a level's item count")) return false;
      if (!c.Count(m, shape.items, "item count")) return false;
      for (u32 k = 0; k < m; ++k) {
        i32 item = 0;
        if (!c.Read(item, "an item id")) return false;
        // shape.items doubles as the next expected id and is not reset per level or entity: after
        // a level with items 0, 1 and 2, the next item must be 3.
        if (item < 0 || u32(item) != shape.items) {
          return c.Refuse("item id %d where %u was expected (items are numbered in blob order)", item, shape.items);
        }
        ++shape.items;
      }
    }
  }
  if (!c.Skip(4, "the word before the entity boxes") || !c.Skip(size_t(shape.entities) * kBoxBytes, "the entity boxes"))
    return false;
  u32 g = 0;
  if (!c.Read(g, "the renderer-group count")) return false;
  // BuildScene sets the last two groups apart and stores g - 2 unsigned, which would wrap for 0 or
  // 1.
  if (g < 2) return c.Refuse("renderer-group count %u is below 2", g);
  if (!c.Count(g, 0, "renderer-group count")) return false;
  shape.rendererGroups = g;
  for (u32 i = 0; i < g; ++i) {
    u32 members = 0;
    f32 cx = 0, cz = 0;
    if (!c.Read(members, "a renderer group") || !c.Read(cx, "a renderer group") || !c.Read(cz, "a renderer group") ||
        !c.Skip(4, "a renderer group"))
      return false;
    if (!c.Count(members, shape.members, "renderer-group member count")) return false;
    shape.members += members;
    if (!c.Skip(size_t(members) * 16, "a renderer group's spheres")) return false;
    if (!CheckIndices(c, members, shape.entities, "renderer-group member index")) return false;
  }
  u32 e = 0;
  if (!c.Read(e, "the entity-group count")) return false;
  if (!c.Count(e, 0, "entity-group count")) return false;
  shape.entityGroups = e;
  for (u32 i = 0; i < e; ++i) {
    i32 id = 0, k = 0;
    if (!c.Read(id, "an entity group") || !c.Read(k, "an entity group")) return false;
    // Tested while still signed, as the cast below would turn -1 into 4294967295.
    if (k < 0) return c.Refuse("entity-group member count %d is negative", k);
    if (!c.Count(u32(k), shape.groupMembers, "entity-group member count")) return false;
    shape.groupMembers += u32(k);
    if (!CheckIndices(c, u32(k), shape.entities, "entity-group member index")) return false;
  }
  return c.Skip(4, "the word before the group boxes") && c.Skip(size_t(e) * kBoxBytes, "the entity-group boxes");
}

// The reads fall back to 0, but after the check no fallback is due. The context's pointer lists
// must be empty on entry, because positions are taken from their sizes as they grow.
void BuildScene(NativeSceneMgr& ctx, const void* blob, size_t size, const SceneShape& shape) {
  base::SpanReader r(blob, ReachOf(size));
  auto i32At = [&r] { return r.ReadOr<i32>(0); };
  auto u32At = [&r] { return r.ReadOr<u32>(0); };

  // The pools get their final size before any address into them is taken; growing one later would
  // leave the records' pointers dangling.
  ctx.entityPool.assign(shape.entities, SceneEntity{});
  ctx.levelPool.assign(shape.levels, EntityLodLevel{});
  ctx.levelPointers.assign(shape.levels, nullptr);
  ctx.itemPool.assign(shape.items, EntityLodItem{});
  ctx.itemPointers.assign(shape.items, nullptr);
  ctx.rendererPool.assign(shape.rendererGroups, RendererGroup{});
  ctx.screenSizePool.assign(shape.members, 0.0f);
  ctx.memberPool.assign(shape.members, nullptr);
  ctx.groupPool.assign(shape.entityGroups, EntityGroup{});
  ctx.items.reserve(shape.items);
  ctx.entities.reserve(shape.entities);
  ctx.rendererGroups.reserve(shape.rendererGroups);
  ctx.entityGroups.reserve(shape.entityGroups);
  for (u32 l = 0; l < kShowImposter; ++l) ctx.lists[l].Reserve(size_t(shape.items) + shape.entityGroups);
  ctx.lists[kShowImposter].Reserve(shape.entities);
  ctx.lists[kHideImposter].Reserve(shape.entities);
  ctx.scratchGroups.reserve(shape.rendererGroups);
  ctx.nearGroups.reserve(shape.rendererGroups);
  ctx.leavingGroups.reserve(shape.rendererGroups);

  // 1. Entities, their levels and items (the count is known from the check).
  r.Skip(4);
  // Runs on across entities, so the levels of one entity are contiguous: if entity 0 has 3 levels,
  // it takes slots 0 to 2 and entity 1 starts at 3.
  u32 levelAt = 0;
  for (u32 e = 0; e < shape.entities; ++e) {
    SceneEntity& entity = ctx.entityPool[e];
    entity.id = i32At();
    entity.type = i32At();
    entity.flag = r.ReadOr<u8>(0);
    entity.imposterId = i32At();
    const u32 levels = u32At();
    entity.lodCount = levels;
    // Null without levels, since levelAt may then equal the pool size and name no element.
    entity.levels = levels ? &ctx.levelPointers[levelAt] : nullptr;
    for (u32 l = 0; l < levels; ++l, ++levelAt) {
      EntityLodLevel& level = ctx.levelPool[levelAt];
      ctx.levelPointers[levelAt] = &level;
      level.entity = &entity;
      level.itemCount = u32At();
      // ctx.items.size() counts the items built so far, so it is the first slot of this level; the
      // loop below fills the slots from there.
      level.items = level.itemCount ? &ctx.itemPointers[ctx.items.size()] : nullptr;
      for (u32 k = 0; k < level.itemCount; ++k) {
        const size_t at = ctx.items.size();
        EntityLodItem& item = ctx.itemPool[at];
        item.id = i32At();
        item.level = &level;
        ctx.itemPointers[at] = &item;
        ctx.items.push_back(&item);
      }
    }
    // An entity starts with displayed at -1, the imposter, so the matching show event is queued
    // here; an entity without levels gets none.
    if (levels) ctx.lists[kShowImposter].Append(entity.imposterId);
    ctx.entities.push_back(&entity);
  }

  // 2. Entity boxes into grid 1.
  r.Skip(4);
  std::vector<u8> boxes(size_t(shape.entities) * kBoxBytes);
  r.ReadRaw(boxes.data(), boxes.size());
  std::vector<i32> ids(shape.entities, 0);
  ctx.grid1 = NoxNativeAddBvGrid(256.0f, 256.0f, 256.0f);
  NoxNativeBvGridAddAABBs(ctx.grid1, boxes.data(), ids.data(), i32(shape.entities));
  // ids is the buffer passed to nox, read back as map keys in box order, so box i stands for
  // entity i. If an id repeats, try_emplace keeps the first entity.
  for (u32 i = 0; i < shape.entities; ++i) ctx.entityMap.try_emplace(u32(ids[i]), ctx.entities[i]);

  // 3, 4. Renderer groups; the last two are the always-near group and one that is only kept.
  const u32 g = u32At();
  u32 memberAt = 0;
  for (u32 i = 0; i < g; ++i) {
    RendererGroup& group = ctx.rendererPool[i];
    group.memberCount = u32At();
    group.centreX = r.ReadOr<f32>(0);
    group.centreZ = r.ReadOr<f32>(0);
    r.Skip(4);
    const u32 c = group.memberCount;
    // An empty group has no spheres or indices in the blob, so its pointers stay null and the
    // reader already stands at the next group.
    if (c) {
      group.screenSizes = &ctx.screenSizePool[memberAt];
      group.members = &ctx.memberPool[memberAt];
      group.spheres.resize(size_t(c) * 4);
      r.ReadRaw(group.spheres.data(), group.spheres.size() * sizeof(f32));
      for (f32& v : group.spheres) v = base::FromOrder(v, base::ByteOrder::Little);
      for (u32 k = 0; k < c; ++k) group.members[k] = ctx.entities[u32(i32At())];
      memberAt += c;
    }
    ctx.rendererGroups.push_back(&group);
  }
  // With g = 5, groups 0 to 2 are regular, 3 is the always-near group and 4 the last.
  ctx.alwaysNearGroup = i32(g) - 2;
  ctx.lastGroup = i32(g) - 1;
  ctx.regularGroupCount = g - 2;

  // 5. Entity groups; an entity listed twice belongs to the later group.
  const u32 e = u32At();
  for (u32 i = 0; i < e; ++i) {
    EntityGroup& group = ctx.groupPool[i];
    group.id = i32At();
    const u32 k = u32(i32At());
    group.members.reserve(k);
    for (u32 m = 0; m < k; ++m) {
      SceneEntity* entity = ctx.entities[u32(i32At())];
      group.members.push_back(entity);
      entity->group = &group;
    }
    ctx.entityGroups.push_back(&group);
  }

  // 6. Group boxes into grid 2.
  r.Skip(4);
  boxes.assign(size_t(e) * kBoxBytes, 0);
  r.ReadRaw(boxes.data(), boxes.size());
  ids.assign(e, 0);
  ctx.grid2 = NoxNativeAddBvGrid(256.0f, 256.0f, 256.0f);
  NoxNativeBvGridAddAABBs(ctx.grid2, boxes.data(), ids.data(), i32(e));
  for (u32 i = 0; i < e; ++i) ctx.groupMap.try_emplace(u32(ids[i]), ctx.entityGroups[i]);

  // 7, 8.
  NoxNativeSetFrustumDeltaCamera();
  for (i32 camera = 0; camera < 3; ++camera) NoxNativeEnableCamera(camera, 0);
  // This stores the address of the context's vector, not a copy, so the context has to outlive its
  // use there.
  Lod().thresholds = &ctx.lodThresholds;
  ctx.loaded = true;
}

}  // namespace game
