/*
 * Builds the byte blobs for cloth assets, rigid-body data and bone sets by appending fields in a
 * fixed order, so the order of the writes is itself the format. Small helpers write the counted
 * lists, strings, bones and bodies that the blobs share. ClothAssetFromGarment and BoneChain go
 * the other way round: they fill descriptions from a generated garment or a few parameters, ready
 * to be passed to the matching blob function.
 */
#include "tools/assetkit/cloth/config_blobs.h"

#include <cstring>

#include "common/base/byte_io.h"

namespace assetkit::cloth {

namespace {

// The count is in elements of T, not in vertices or bytes: 100 positions of four floats are stored
// with a count of 400.
template <typename T>
void List(base::ByteBuilder& b, const std::vector<T>& v) {
  b.Write(static_cast<u32>(v.size()));
  for (const T& x : v) b.Write(x);
}

void String(base::ByteBuilder& b, const std::string& s) {
  b.Write(static_cast<u32>(s.size()));
  b.WriteRaw(s.data(), s.size());
}

void Bones(base::ByteBuilder& b, const std::vector<BoneDesc>& bones) {
  b.Write(static_cast<u32>(bones.size()));
  for (const BoneDesc& bone : bones) {
    String(b, bone.name);
    b.Write(bone.parentId);
    for (f32 m : bone.bindPose) b.Write(m);
  }
}

// The count has to be written here because RigidBodyRecords returns only the records, 80 bytes for
// each body.
void Bodies(base::ByteBuilder& b, const std::vector<RigidBodyDesc>& bodies) {
  b.Write(static_cast<u32>(bodies.size()));
  const std::vector<u8> records = RigidBodyRecords(bodies);
  b.WriteRaw(records.data(), records.size());
}

}  // namespace

// Each record comes to 68 bytes: eight floats, two indices, four floats and three particle
// indices. No count is included, so ClothAssetBlob writes it first.
std::vector<u8> SkinningRecords(const std::vector<SkinningDesc>& records) {
  base::ByteBuilder b;
  for (const SkinningDesc& r : records) {
    for (f32 v : r.coefficientsA) b.Write(v);
    for (f32 v : r.coefficientsB) b.Write(v);
    b.Write(r.vertexIndex);
    b.Write(r.triangleStart);
    for (f32 v : r.coefficientsC) b.Write(v);
    b.Write(r.particleA);
    b.Write(r.particleB);
    b.Write(r.particleC);
  }
  return b.Take();
}

std::vector<u8> ClothAssetBlob(const ClothAssetDesc& d) {
  base::ByteBuilder b;
  List(b, d.graphicPositions);
  List(b, d.graphicNormals);
  List(b, d.graphicUVs);
  List(b, d.graphicTangents);
  List(b, d.graphicBoneWeights);
  List(b, d.graphicBoneIndices);
  List(b, d.graphicIndices);
  List(b, d.physicsPositions);
  List(b, d.physicsNormals);
  List(b, d.physicsBoneWeights);
  List(b, d.physicsBoneIndices);
  List(b, d.physicsIndices);
  b.Write(d.assetKind);
  b.Write(d.reservedA);
  // Here the count is in constraints, each three floats long, unlike the float lists above, which
  // count single values.
  b.Write(static_cast<u32>(d.particleConstraints.size()));
  for (const ParticleConstraintDesc& c : d.particleConstraints) {
    b.Write(c.maxDistance);
    b.Write(c.constraintB);
    b.Write(c.constraintC);
  }
  b.Write(d.skinningDivisor);
  b.Write(d.skinningOffset);
  b.Write(static_cast<u32>(d.skinning.size()));
  const std::vector<u8> skinning = SkinningRecords(d.skinning);
  b.WriteRaw(skinning.data(), skinning.size());
  List(b, d.graphicToPhysics);
  Bones(b, d.bones);
  Bodies(b, d.rigidBodies);
  b.Write(d.rootBoneId);
  b.Write(d.physicsIndexCount);
  b.Write(d.particleCount);
  // The settings are a fixed block of 36 words (144 bytes), so no count precedes them.
  for (u32 w : d.simulationSettings) b.Write(w);
  b.Write(d.collisionMargin);
  b.Write(d.fabricScale);
  const FabricDesc& f = d.fabric;
  b.Write(static_cast<u32>(f.phases.size()));
  for (const FabricPhase& p : f.phases) {
    b.Write(p.phaseLabel);
    b.Write(p.setIndex);
    b.Write(p.phaseParam);
  }
  b.Write(static_cast<u32>(f.sets.size()));
  for (const FabricSet& s : f.sets) {
    b.Write(s.constraintEnd);
    for (u32 v : s.setValues) b.Write(v);
  }
  List(b, f.extraConstraintValues);
  List(b, f.restValues);
  List(b, f.constraintIndices);
  List(b, f.tetherAnchors);
  List(b, f.tetherLengths);
  List(b, f.particleInvMasses);
  b.Write(f.fabricParticleCount);
  b.Write(f.assetScale);
  return b.Take();
}

// Each index into w is the byte offset noted in ClothSettingsDesc divided by 4; damping at byte 88
// is w[22]. Words 7, 11, 15, 19, 27 and 33 to 35 have no field and stay zero.
void WriteSettings(const ClothSettingsDesc& s, u32 out[36]) {
  f32 w[36] = {};
  for (int k = 0; k < 4; ++k) {
    w[k] = s.stiffness[k];
    // The four groups are four words apart, starting at word 6: for k = 1 the multiplier is w[10],
    // compression w[12] and stretch w[13].
    w[6 + 4 * k] = s.multiplier[k];
    w[8 + 4 * k] = s.compression[k];
    w[9 + 4 * k] = s.stretch[k];
  }
  w[4] = s.tetherStiffness;
  w[5] = s.tetherScale;
  w[22] = s.damping;
  w[23] = s.stiffnessFrequency;
  w[24] = s.drag;
  w[25] = s.friction;
  w[26] = s.collisionMassScale;
  w[28] = s.solverFrequency;
  w[29] = s.gravityScale;
  w[30] = s.inertia;
  w[31] = s.bendLimit;
  w[32] = s.bendStiffness;
  // Copies the bit patterns rather than converting the values, so 1.0f arrives as 0x3F800000 and
  // not as the integer 1.
  std::memcpy(out, w, sizeof w);
}

// The fields not set here, such as graphicToPhysics, rigidBodies and collisionMargin, keep the
// defaults of ClothAssetDesc.
ClothAssetDesc ClothAssetFromGarment(const Garment& g, f32 maxDistance) {
  ClothAssetDesc d;
  d.graphicPositions = g.graphicPositions;
  d.graphicNormals = g.graphicNormals;
  d.graphicUVs = g.graphicUVs;
  d.graphicTangents = g.graphicTangents;
  d.graphicBoneWeights = g.graphicBoneWeights;
  d.graphicBoneIndices = g.graphicBoneIndices;
  d.graphicIndices = g.graphicIndices;
  d.physicsPositions = g.physicsPositions;
  d.physicsNormals = g.physicsNormals;
  const u32 P = g.particleCount();
  // Every particle is bound with full weight to bone 0, the single root bone added below. A pinned
  // particle, whose inverse mass is 0, gets a maximum distance of 0, and the others get
  // maxDistance.
  for (u32 i = 0; i < P; ++i) {
    d.physicsBoneWeights.insert(d.physicsBoneWeights.end(), {1, 0, 0, 0});
    d.physicsBoneIndices.insert(d.physicsBoneIndices.end(), {0, 0, 0, 0});
    d.particleConstraints.push_back({g.fabric.particleInvMasses[i] > 0.0f ? maxDistance : 0.0f, 0, 0});
  }
  d.physicsIndices = g.physicsIndices;
  d.skinning = g.skinning;
  d.bones.push_back({"root", -1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
  d.physicsIndexCount = static_cast<u32>(g.physicsIndices.size());
  d.particleCount = P;
  // A fresh ClothAssetDesc has all-zero settings words, so the defaults of ClothSettingsDesc have
  // to be written in explicitly.
  WriteSettings(ClothSettingsDesc{}, d.simulationSettings);
  d.fabric = g.fabric;
  return d;
}

std::vector<u8> RigidBodyDataBlob(const RigidBodyDataDesc& d) {
  base::ByteBuilder b;
  Bones(b, d.bones);
  Bodies(b, d.rigidBodies);
  b.Write(d.radiusOffset);
  b.Write(d.radiusScale);
  return b.Take();
}

std::vector<u8> BoneSetDataBlob(const BoneSetDataDesc& d) {
  base::ByteBuilder b;
  b.Write(static_cast<u32>(d.boneNames.size()));
  for (const std::string& n : d.boneNames) String(b, n);
  List(b, d.boneParents);
  List(b, d.bonePoses);
  b.Write(d.isDynamic);
  // For any value other than 1 the blob ends after isDynamic, and global and boneConfigs are
  // dropped even if they are filled.
  if (d.isDynamic == 1) {
    const BoneSetGlobalDesc& g = d.global;
    // The solver frequency is written as an integer; the ten values after it are floats.
    b.Write(g.solverFrequency);
    for (f32 v : {g.stiffnessFrequency, g.damping, g.reserved3, g.linearInertia, g.frameInertiaA, g.frameInertiaB,
                  g.gravity[0], g.gravity[1], g.gravity[2], g.reserved10})
      b.Write(v);
    b.Write(static_cast<u32>(d.boneConfigs.size()));
    for (const BonePhysicalDesc& c : d.boneConfigs) {
      b.Write(c.key);
      b.Write(c.motionRadius);
      b.Write(c.bendStiffness);
      b.Write(c.reserved);
    }
  }
  return b.Take();
}

BoneSetDataDesc BoneChain(const std::string& prefix, u32 count, f32 motionRadius, f32 bendStiffness, f32 spacing) {
  BoneSetDataDesc d;
  d.isDynamic = 1;
  for (u32 i = 0; i < count; ++i) {
    d.boneNames.push_back(prefix + "_" + std::to_string(i));
    // The root has no parent and is marked with all bits set; each later bone names the one before
    // it.
    d.boneParents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
    // Pose values: a bind transform, position (x, y, z, w) then rotation (x, y, z, w): a
    // translation of spacing along y from the parent and the identity rotation.
    const f32 pose[8] = {0.0f, i == 0 ? 0.0f : spacing, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    // bonePoses holds raw words, so each float is stored by its bits: a spacing of 10 becomes
    // 0x41200000.
    for (f32 v : pose) {
      u32 bits;
      std::memcpy(&bits, &v, 4);
      d.bonePoses.push_back(bits);
    }
    d.boneConfigs.push_back({i, i == 0 ? 0.0f : motionRadius, bendStiffness, 1.0f});
  }
  return d;
}

}  // namespace assetkit::cloth
