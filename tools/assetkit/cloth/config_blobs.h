#pragma once
// The saved files' bytes of the three secondary-motion configuration formats, from readable
// descriptions: cloth asset data, rigid-body data and bone-set data. Little-endian, lists as a
// u32 count then the elements, strings as a u32 length then the bytes, no header or padding.
#include <string>
#include <vector>

#include "common/base/types.h"
#include "tools/assetkit/cloth/cloth_writer.h"
#include "tools/assetkit/cloth/garment.h"

namespace assetkit::cloth {

struct BoneDesc {
  std::string name;
  i32 parentId = -1;
  f32 bindPose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct ParticleConstraintDesc {
  f32 maxDistance = 0, constraintB = 0, constraintC = 0;
};

struct ClothAssetDesc {
  std::vector<f32> graphicPositions, graphicNormals, graphicUVs, graphicTangents, graphicBoneWeights;
  std::vector<u16> graphicBoneIndices;
  std::vector<u32> graphicIndices;
  std::vector<f32> physicsPositions, physicsNormals, physicsBoneWeights;
  std::vector<u16> physicsBoneIndices;
  std::vector<u32> physicsIndices;
  u32 assetKind = 0;
  u32 reservedA = 0;
  std::vector<ParticleConstraintDesc> particleConstraints;
  f32 skinningDivisor = 1.0f, skinningOffset = 1.0f;
  std::vector<SkinningDesc> skinning;
  std::vector<u32> graphicToPhysics;
  std::vector<BoneDesc> bones;
  std::vector<RigidBodyDesc> rigidBodies;  // slot = bone index, length = height, flag = shape kind
  u32 rootBoneId = 0;
  u32 physicsIndexCount = 0;
  u32 particleCount = 0;
  u32 simulationSettings[36] = {};
  f32 collisionMargin = 0.0f;
  f32 fabricScale = 1.0f;
  FabricDesc fabric;
};

std::vector<u8> ClothAssetBlob(const ClothAssetDesc& desc);
std::vector<u8> SkinningRecords(const std::vector<SkinningDesc>& records);

// The simulation settings of a cloth asset by meaning (byte offsets in the comments).
struct ClothSettingsDesc {
  f32 stiffness[4] = {1, 1, 1, 1};     // 0, 4, 8, 12: kinds 1 to 4
  f32 tetherStiffness = 1.0f;          // 16
  f32 tetherScale = 1.0f;              // 20
  f32 multiplier[4] = {1, 1, 1, 1};    // 24, 40, 56, 72
  f32 compression[4] = {1, 1, 1, 1};   // 32, 48, 64, 80
  f32 stretch[4] = {1, 1, 1, 1};       // 36, 52, 68, 84
  f32 damping = 0.1f;                  // 88
  f32 stiffnessFrequency = 10.0f;      // 92
  f32 drag = 0.0f;                     // 96
  f32 friction = 0.2f;                 // 100
  f32 collisionMassScale = 0.0f;       // 104
  f32 solverFrequency = 240.0f;        // 112
  f32 gravityScale = 1.0f;             // 116
  f32 inertia = 1.0f;                  // 120
  f32 bendLimit = 1.0f;                // 124
  f32 bendStiffness = 0.0f;            // 128
};
void WriteSettings(const ClothSettingsDesc& settings, u32 out[36]);

// A cloth asset over a generated garment: every particle its own motion radius, the fabric,
// the garment's mapping records, one root bone; with build 0 one piece, else its islands.
ClothAssetDesc ClothAssetFromGarment(const Garment& garment, f32 maxDistance = 1000.0f);

struct RigidBodyDataDesc {
  std::vector<BoneDesc> bones;
  std::vector<RigidBodyDesc> rigidBodies;
  f32 radiusOffset = 0.0f, radiusScale = 1.0f;
};
std::vector<u8> RigidBodyDataBlob(const RigidBodyDataDesc& desc);

struct BonePhysicalDesc {
  u32 key = 0;
  f32 motionRadius = 0.0f, bendStiffness = 0.0f, reserved = 1.0f;
};
struct BoneSetGlobalDesc {
  i32 solverFrequency = 60;
  f32 stiffnessFrequency = 10.0f, damping = 0.1f, reserved3 = 0.0f;
  f32 linearInertia = 1.0f, frameInertiaA = 1.0f, frameInertiaB = 1.0f;
  f32 gravity[3] = {0.0f, 0.0f, -980.0f};
  f32 reserved10 = 0.0f;
};
struct BoneSetDataDesc {
  std::vector<std::string> boneNames;
  std::vector<u32> boneParents;
  std::vector<u32> bonePoses;  // eight per bone
  u32 isDynamic = 0;           // only 1 writes the two below
  BoneSetGlobalDesc global;
  std::vector<BonePhysicalDesc> boneConfigs;
};
std::vector<u8> BoneSetDataBlob(const BoneSetDataDesc& desc);

// A dynamic chain of count bones named "<prefix>_0", "<prefix>_1", ..., each the parent of the
// next and spacing from it along y, with one physical record per bone (root radius 0, the
// others motionRadius).
BoneSetDataDesc BoneChain(const std::string& prefix, u32 count, f32 motionRadius = 9999.0f, f32 bendStiffness = 0.1f,
                          f32 spacing = 10.0f);

}  // namespace assetkit::cloth
