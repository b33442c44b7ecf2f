/*
 * Constructs, compares and serialises the data of one garment. WriteClothAssetData and
 * ReadClothAssetData walk the same fields in the same order with no tags in between, so a change
 * to one needs the matching change in the other. Bone records and the fabric have their own reader
 * and writer pairs, which these two call. The asset and bone readers fill a local value and hand
 * it over only once everything has been read.
 */
#include "secondary-motion/cloth_asset_data.h"

#include <cstring>

#include "secondary-motion/config_io.h"

namespace corvane {

namespace {
template <typename T>
TrackedAllocator<T> In(const char* category) {
  return TrackedAllocator<T>(category);
}
}  // namespace

ClothBoneRecord::ClothBoneRecord() : ClothBoneRecord("Cloth") {}
ClothBoneRecord::ClothBoneRecord(const char* category) : name(In<char>(category)) {}

// The matrix is compared by its bytes, so 0.0 and -0.0 differ while two NaNs with the same bits
// match.
bool ClothBoneRecord::operator==(const ClothBoneRecord& o) const {
  return name == o.name && parentId == o.parentId && std::memcmp(bindPose, o.bindPose, sizeof bindPose) == 0;
}

ClothFabricRecord::ClothFabricRecord(const char* c)
    : phases(In<ClothFabricPhase>(c)),
      sets(In<ClothFabricSet>(c)),
      extraConstraintValues(In<u32>(c)),
      restValues(In<f32>(c)),
      constraintIndices(In<u32>(c)),
      tetherAnchors(In<u32>(c)),
      tetherLengths(In<f32>(c)),
      particleInvMasses(In<f32>(c)) {}

ClothAssetData::ClothAssetData()
    : graphicPositions(In<f32>("Cloth")),
      graphicNormals(In<f32>("Cloth")),
      graphicUVs(In<f32>("Cloth")),
      graphicTangents(In<f32>("Cloth")),
      graphicBoneWeights(In<f32>("Cloth")),
      graphicBoneIndices(In<u16>("Cloth")),
      graphicIndices(In<u32>("Cloth")),
      physicsPositions(In<f32>("Cloth")),
      physicsNormals(In<f32>("Cloth")),
      physicsBoneWeights(In<f32>("Cloth")),
      physicsBoneIndices(In<u16>("Cloth")),
      physicsIndices(In<u32>("Cloth")),
      particleConstraints(In<ClothParticleConstraint>("Cloth")),
      skinningRecords(In<u8>("Cloth")),
      graphicToPhysics(In<u32>("Cloth")),
      bones(In<ClothBoneRecord>("Cloth")),
      rigidBodies(In<u8>("Cloth")) {}

bool ClothAssetData::operator==(const ClothAssetData& o) const {
  // Floats compare by their bits: a record read back equals the one written, NaNs included.
  auto same = [](const auto& a, const auto& b) {
    // The empty test comes first because data() of an empty vector may be null, which memcmp must
    // not be given even for 0 bytes. Comparing raw bytes also relies on elements without padding,
    // which the static_assert below pins for the record types.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
  };
  // The fabric record's own defaulted == compares floats by value, so one NaN rest length would
  // make a record differ from itself. This compares the same fields by their bits instead.
  auto sameFabric = [&](const ClothFabricRecord& a, const ClothFabricRecord& b) {
    return same(a.phases, b.phases) && same(a.sets, b.sets) && same(a.extraConstraintValues, b.extraConstraintValues) &&
           same(a.restValues, b.restValues) && same(a.constraintIndices, b.constraintIndices) &&
           same(a.tetherAnchors, b.tetherAnchors) && same(a.tetherLengths, b.tetherLengths) &&
           same(a.particleInvMasses, b.particleInvMasses) && a.fabricParticleCount == b.fabricParticleCount &&
           std::memcmp(&a.assetScale, &b.assetScale, 4) == 0;
  };
  auto bits = [](f32 a, f32 b) { return std::memcmp(&a, &b, 4) == 0; };
  return same(graphicPositions, o.graphicPositions) && same(graphicNormals, o.graphicNormals) &&
         same(graphicUVs, o.graphicUVs) && same(graphicTangents, o.graphicTangents) &&
         same(graphicBoneWeights, o.graphicBoneWeights) && same(graphicBoneIndices, o.graphicBoneIndices) &&
         same(graphicIndices, o.graphicIndices) && same(physicsPositions, o.physicsPositions) &&
         same(physicsNormals, o.physicsNormals) && same(physicsBoneWeights, o.physicsBoneWeights) &&
         same(physicsBoneIndices, o.physicsBoneIndices) && same(physicsIndices, o.physicsIndices) &&
         assetKind == o.assetKind && reservedA == o.reservedA && same(particleConstraints, o.particleConstraints) &&
         bits(skinningDivisor, o.skinningDivisor) && bits(skinningOffset, o.skinningOffset) &&
         same(skinningRecords, o.skinningRecords) && same(graphicToPhysics, o.graphicToPhysics) && bones == o.bones &&
         same(rigidBodies, o.rigidBodies) && rootBoneId == o.rootBoneId && physicsIndexCount == o.physicsIndexCount &&
         particleCount == o.particleCount &&
         std::memcmp(simulationSettings, o.simulationSettings, sizeof simulationSettings) == 0 &&
         bits(collisionMargin, o.collisionMargin) && bits(fabricScale, o.fabricScale) && sameFabric(fabric, o.fabric);
}

bool ReadClothBoneRecords(ByteReader& r, TrackedVector<ClothBoneRecord>& bones, const char* category) {
  u32 n = 0;
  // The count is checked before the reserve below, so a corrupt one does not turn into a huge
  // allocation. A bone takes at least 72 bytes (4 for the name's length, 4 for the parent, 64 for
  // the matrix), so 1000 bones need 72000 or more.
  if (!ReadFittingCount(r, n, kClothBoneRecordMinBytes)) return false;
  TrackedVector<ClothBoneRecord> read{In<ClothBoneRecord>(category)};
  read.reserve(n);
  for (u32 k = 0; k < n; ++k) {
    read.emplace_back(category);
    ClothBoneRecord& b = read.back();
    // On a failure here bones still holds its old records, but the reader stays where it stopped
    // and is not wound back.
    if (!r.ReadBytes(b.name) || !r.ReadI32(b.parentId) || !r.ReadRaw(b.bindPose, sizeof b.bindPose)) return false;
  }
  bones.swap(read);
  return true;
}

void WriteClothBoneRecords(const TrackedVector<ClothBoneRecord>& bones, ByteWriter& w) {
  w.WriteU32(static_cast<u32>(bones.size()));
  for (const ClothBoneRecord& b : bones) {
    w.WriteBytes(b.name);
    w.WriteI32(b.parentId);
    w.WriteRaw(b.bindPose, sizeof b.bindPose);
  }
}

namespace {

// Reading stops at the first field that fails, so f can be half filled when this returns false.
// ReadClothAssetData passes the fabric of its local record, which it then drops.
bool ReadFabric(ByteReader& r, ClothFabricRecord& f) {
  return ReadRecordList(r, f.phases) && ReadRecordList(r, f.sets) && ReadValueList(r, f.extraConstraintValues) &&
         ReadValueList(r, f.restValues) && ReadValueList(r, f.constraintIndices) && ReadValueList(r, f.tetherAnchors) &&
         ReadValueList(r, f.tetherLengths) && ReadValueList(r, f.particleInvMasses) && r.ReadU32(f.fabricParticleCount) &&
         r.ReadF32(f.assetScale);
}

// A fabric with empty lists takes 40 bytes: eight counts of 4 bytes, then fabricParticleCount and
// assetScale.
void WriteFabric(const ClothFabricRecord& f, ByteWriter& w) {
  WriteRecordList(w, f.phases);
  WriteRecordList(w, f.sets);
  WriteValueList(w, f.extraConstraintValues);
  WriteValueList(w, f.restValues);
  WriteValueList(w, f.constraintIndices);
  WriteValueList(w, f.tetherAnchors);
  WriteValueList(w, f.tetherLengths);
  WriteValueList(w, f.particleInvMasses);
  w.WriteU32(f.fabricParticleCount);
  w.WriteF32(f.assetScale);
}

}  // namespace

// Each size is the sum of the struct's 4-byte fields (3 x 4, 3 x 4 and 6 x 4), so there is no
// padding to upset the raw comparison above. Adding a field would also change the binary form, and
// it stops the build here.
static_assert(sizeof(ClothParticleConstraint) == 12 && sizeof(ClothFabricPhase) == 12 && sizeof(ClothFabricSet) == 24);

bool ReadClothAssetData(ByteReader& r, ClothAssetData& out) {
  ClothAssetData d;
  // && evaluates left to right, so the order of the terms is the order of the fields in the blob,
  // and moving a term changes the format.
  const bool ok =
      ReadValueList(r, d.graphicPositions) && ReadValueList(r, d.graphicNormals) && ReadValueList(r, d.graphicUVs) &&
      ReadValueList(r, d.graphicTangents) && ReadValueList(r, d.graphicBoneWeights) &&
      ReadValueList(r, d.graphicBoneIndices) && ReadValueList(r, d.graphicIndices) &&
      ReadValueList(r, d.physicsPositions) && ReadValueList(r, d.physicsNormals) &&
      ReadValueList(r, d.physicsBoneWeights) && ReadValueList(r, d.physicsBoneIndices) &&
      ReadValueList(r, d.physicsIndices) && r.ReadU32(d.assetKind) && r.ReadU32(d.reservedA) &&
      ReadRecordList(r, d.particleConstraints) && r.ReadF32(d.skinningDivisor) && r.ReadF32(d.skinningOffset) &&
      ReadRawRecords(r, d.skinningRecords, kClothSkinningRecordBytes) && ReadValueList(r, d.graphicToPhysics) &&
      ReadClothBoneRecords(r, d.bones, "Cloth") && ReadRawRecords(r, d.rigidBodies, kClothRigidBodyRecordBytes) &&
      r.ReadU32(d.rootBoneId) && r.ReadU32(d.physicsIndexCount) && r.ReadU32(d.particleCount) &&
      r.ReadRaw(d.simulationSettings, sizeof d.simulationSettings) && r.ReadF32(d.collisionMargin) &&
      r.ReadF32(d.fabricScale) && ReadFabric(r, d.fabric);
  if (!ok) return false;
  // Reached only when every field was read; the move hands over the list buffers instead of
  // copying them.
  out = std::move(d);
  return true;
}

void WriteClothAssetData(const ClothAssetData& d, ByteWriter& w) {
  WriteValueList(w, d.graphicPositions);
  WriteValueList(w, d.graphicNormals);
  WriteValueList(w, d.graphicUVs);
  WriteValueList(w, d.graphicTangents);
  WriteValueList(w, d.graphicBoneWeights);
  WriteValueList(w, d.graphicBoneIndices);
  WriteValueList(w, d.graphicIndices);
  WriteValueList(w, d.physicsPositions);
  WriteValueList(w, d.physicsNormals);
  WriteValueList(w, d.physicsBoneWeights);
  WriteValueList(w, d.physicsBoneIndices);
  WriteValueList(w, d.physicsIndices);
  w.WriteU32(d.assetKind);
  w.WriteU32(d.reservedA);
  WriteRecordList(w, d.particleConstraints);
  w.WriteF32(d.skinningDivisor);
  w.WriteF32(d.skinningOffset);
  WriteRawRecords(w, d.skinningRecords, kClothSkinningRecordBytes);
  WriteValueList(w, d.graphicToPhysics);
  WriteClothBoneRecords(d.bones, w);
  WriteRawRecords(w, d.rigidBodies, kClothRigidBodyRecordBytes);
  w.WriteU32(d.rootBoneId);
  w.WriteU32(d.physicsIndexCount);
  w.WriteU32(d.particleCount);
  // These 36 words (144 bytes) have no count in front, so kClothSimulationSettingWords is part of
  // the format: changing it shifts collisionMargin and everything after it.
  w.WriteRaw(d.simulationSettings, sizeof d.simulationSettings);
  w.WriteF32(d.collisionMargin);
  w.WriteF32(d.fabricScale);
  // For an empty record 248 bytes come before this point: 17 list counts (68), nine single values
  // (36) and the settings (144). The fabric's 40 bring the total to 288.
  WriteFabric(d.fabric, w);
}

}  // namespace corvane
