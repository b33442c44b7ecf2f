#pragma once
// A cooked cloth asset shared by cloth actors: the garment's authored data (a render mesh, the
// graphic mesh, with skinning attributes; a coarser simulation mesh, the physics mesh; the
// mapping between them; the garment's bones and capsule rigid bodies; settings) and the
// per-vertex tables that skin meshes and cloth actors read every frame.
//
// Vertex lists of the graphic mesh, each ascending: the first holds the vertices that follow
// the simulation (vertexSimulated above 0.5) but that no mapping record or direct copy writes
// (they share a triangle with one that is written), the second those that do not follow it.
// The written vertices are in neither, so skinning the two lists never undoes the write-back
// and the two never touch the same vertex.
#include <atomic>
#include <memory>
#include <mutex>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"
#include "platform/cloth/cloth_kit.h"
#include "secondary-motion/cloth_asset_data.h"
#include "secondary-motion/cloth_pieces.h"

namespace corvane {

// Drops one reference of every fabric and empties the list.
void ReleaseFabrics(TrackedVector<clothkit::Fabric*>& fabrics);

class ClothAsset {
 public:
  ClothAsset();
  ClothAsset(const ClothAsset&) = delete;
  ClothAsset& operator=(const ClothAsset&) = delete;
  // Leaves every skin mesh that uses it.
  ~ClothAsset();

  // Reads the blob into fresh data, builds the pieces (one, the fabric as stored, when build
  // is false; the partition otherwise), one kit fabric per piece (tether lengths scaled by the
  // fabric scale before, rest lengths after, when it is not 1) and the tables. False, logged,
  // and the asset as it was, when the blob does not read, the data cannot be built or the kit
  // refuses a fabric.
  // Runs once, on a fresh asset.
  bool Create(ByteReader& reader, bool build);

  // The per-vertex tables from the data: which graphic vertices follow the simulation (named
  // by a mapping record whose particles exist, or by a direct copy), spread over their
  // triangles in one pass; the two vertex lists, the triangle split, tangent signs and bone
  // indices as floats. Every physics particle is in piece 0.
  void BuildTables();

  u32 GraphicVertexCount() const { return static_cast<u32>(data.graphicPositions.size() / 4); }
  u32 PhysicsVertexCount() const { return static_cast<u32>(data.physicsPositions.size() / 4); }
  u32 GetRootBoneId() const { return data.rootBoneId; }
  // Fills count vertices of 22 floats (position, normal, u, v, two simulation flags, four
  // bone indices as floats, four weights, tangent) from the graphic mesh; count is at most
  // the graphic vertex count.
  void BuildGraphicMeshVertices(f32* vertices, size_t count) const;

  u32 assetKind = 0;
  // Names this asset among all assets made, so an actor can tell its own asset from a later
  // one at the same address.
  const u64 serial;
  // Guards the simulation settings, collision margin and fabric scale of the data: actors of
  // the asset copy their callers' values into them from the frame's jobs.
  mutable std::mutex settingsMutex;
  // The data, shared: actors and skin meshes may keep it past the asset. data names it.
  std::shared_ptr<ClothAssetData> sharedData;
  ClothAssetData& data;
  TrackedVector<ClothPiece> pieces;       // one per fabric
  TrackedVector<u32> particlePiece;       // piece of every physics particle
  TrackedVector<clothkit::Fabric*> fabrics;  // fabrics[k] made from pieces[k], one reference each
  TrackedVector<f32> vertexBoneIndices;   // 4 floats per graphic vertex
  TrackedVector<u32> vertexTangentSigns;  // bits of each tangent's fourth float
  TrackedVector<f32> vertexSimulated;     // 1.0 or 0.0 per graphic vertex
  TrackedVector<u32> simulatedVertices;   // the first vertex list
  TrackedVector<u32> staticVertices;      // the second vertex list
  TrackedVector<u32> triangleStarts;      // first index of every triangle whose vertices exist
  TrackedVector<u32> simulatedTriangles;  // first index of each triangle in graphicIndices
  TrackedVector<u32> staticTriangles;
};

}  // namespace corvane
