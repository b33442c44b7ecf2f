/*
 * Serializes a scene description into one blob and records the byte offsets of its counts, item
 * ids and member indices along the way. Each offset is taken just before its field is written, so
 * it can be passed to PatchU32 once the bytes are complete. FirstItemIds repeats the writer's item
 * numbering without writing anything.
 */
#include "tools/assetkit/game/scene_description_writer.h"

#include <cstring>

#include "common/base/byte_io.h"

namespace assetkit::game {

NoxBox Box(f32 minX, f32 minY, f32 minZ, f32 maxX, f32 maxY, f32 maxZ) {
  return {minX, minY, minZ, 0.0f, maxX, maxY, maxZ, 0.0f};
}

NoxBox BoxAround(f32 x, f32 y, f32 z, f32 h) { return Box(x - h, y - h, z - h, x + h, y + h, z + h); }

// Overwrites four bytes in place, so the blob keeps its length and the other offsets still hold.
// The four bytes from at must lie within bytes.
void SceneBlob::PatchU32(size_t at, u32 v) { std::memcpy(bytes.data() + at, &v, 4); }

SceneBlob WriteSceneDescription(const SceneDesc& desc) {
  base::ByteBuilder b;
  SceneBlob out;
  out.entityCountAt = b.size();
  b.Write<i32>(i32(desc.entities.size()));
  i32 item = 0;
  for (const EntityDesc& e : desc.entities) {
    b.Write<i32>(e.id);
    b.Write<i32>(e.type);
    b.Write<u8>(e.flag);
    b.Write<i32>(e.imposterId);
    out.levelCountAt.push_back(b.size());
    b.Write<u32>(u32(e.levelItemCounts.size()));
    for (u32 m : e.levelItemCounts) {
      b.Write<u32>(m);
      for (u32 k = 0; k < m; ++k) {
        out.itemIdAt.push_back(b.size());
        // The counter runs on across levels and entities, so ids are unique in the whole blob.
        b.Write<i32>(item++);
      }
    }
  }
  b.Write<i32>(0);
  // Boxes come after all entities, in entity order, rather than beside each one; the entity groups
  // below are laid out the same way.
  for (const EntityDesc& e : desc.entities) {
    for (f32 v : e.box) b.Write<f32>(v);
  }
  out.rendererGroupCountAt = b.size();
  b.Write<u32>(u32(desc.rendererGroups.size()));
  for (const RendererGroupDesc& g : desc.rendererGroups) {
    out.memberCountAt.push_back(b.size());
    b.Write<u32>(u32(g.members.size()));
    b.Write<f32>(g.centreX);
    b.Write<f32>(g.centreZ);
    b.Write<u32>(0);
    for (size_t k = 0; k < g.members.size(); ++k) {
      // One sphere is written per member even if spheres is shorter than members; the missing ones
      // get the unit sphere at the group centre.
      const Sphere s = k < g.spheres.size() ? g.spheres[k] : Sphere{g.centreX, 0.0f, g.centreZ, 1.0f};
      b.Write<f32>(s.x);
      b.Write<f32>(s.y);
      b.Write<f32>(s.z);
      b.Write<f32>(s.radius);
    }
    for (i32 m : g.members) {
      out.memberIndexAt.push_back(b.size());
      b.Write<i32>(m);
    }
  }
  out.entityGroupCountAt = b.size();
  b.Write<u32>(u32(desc.entityGroups.size()));
  for (const EntityGroupDesc& g : desc.entityGroups) {
    b.Write<i32>(g.id);
    out.groupMemberCountAt.push_back(b.size());
    b.Write<i32>(i32(g.members.size()));
    for (i32 m : g.members) {
      out.groupMemberAt.push_back(b.size());
      b.Write<i32>(m);
    }
  }
  b.Write<i32>(0);
  for (const EntityGroupDesc& g : desc.entityGroups) {
    for (f32 v : g.box) b.Write<f32>(v);
  }
  out.bytes = b.Take();
  return out;
}

// Must walk entities and levels in the same order as WriteSceneDescription. Level counts {2, 3}
// and {1} give {0, 2} and {5}.
std::vector<std::vector<i32>> FirstItemIds(const SceneDesc& desc) {
  std::vector<std::vector<i32>> first;
  i32 item = 0;
  for (const EntityDesc& e : desc.entities) {
    first.emplace_back();
    for (u32 m : e.levelItemCounts) {
      first.back().push_back(item);
      item += i32(m);
    }
  }
  return first;
}

}  // namespace assetkit::game
