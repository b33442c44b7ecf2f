#pragma once
// The uneven-terrain definition data stored in the network definition: the set-up (69: the
// character's up axis), the chain (73: pelvis and leg joints, limits and factors, one entry per
// leg) and the prediction definition (76: step slope and distance limits, one footstep track per
// leg). 73 and 76 store each leg entry as an offset from the record's start; locating adds the
// record's address, dislocating subtracts it.
//
// Leg layout of 73 and 76, fixed by the leg count n stored in the record, so that a copy's
// pointers are rebuilt from its new address alone (relocate) and the stored offsets can be
// checked against it:
//   73: the offset array at 80 (n x 8 bytes), then the 48-byte leg entries from the next multiple
//       of 16, packed: leg i at roundUp16(80 + 8n) + 48i (96 and 144 for two legs);
//   76: the offset array at 32 (n x 8 bytes), then the 4-byte leg entries packed: leg i at
//       32 + 8n + 4i (48 and 52 for two legs).
// A stored record whose offsets differ from this layout is refused.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

struct UnevenTerrainVector {
  f32 x, y, z, w;
};

// Type 69.
struct AttribDataBasicUnevenTerrainSetup : AttribData {
  UnevenTerrainVector m_upAxis;
  // At least 32 bytes, the up axis finite and no shorter than 1e-6 (it is used as given).
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataBasicUnevenTerrainSetup) == 32);

struct UnevenTerrainLimbDef {
  UnevenTerrainVector m_kneeRotationAxis;
  u32 m_hipIndex;
  u32 m_kneeIndex;
  u32 m_footJointIndices[3];  // the ankle first
  u32 m_numFootJoints;        // 1 to 3
  u8 m_pad[8];
};
static_assert(sizeof(UnevenTerrainLimbDef) == 48);

// Type 73.
struct AttribDataBasicUnevenTerrainChain : AttribData {
  u32 m_hipsJointIndex;
  u8 m_hipsHeightControlEnabled;
  u8 m_hipsLimitSpeed;
  u8 m_hipsLimitAcceleration;
  u8 m_pad0;
  f32 m_hipsMaxSpeed;
  f32 m_hipsMaxAcceleration;
  f32 m_legReachFactor;
  u8 m_footLimitSpeed;
  u8 m_footLimitAcceleration;
  u8 m_footLimitAngularSpeed;
  u8 m_footLimitAngularAcceleration;
  f32 m_footMaxSpeed;
  f32 m_footMaxAcceleration;
  f32 m_footMaxAngularSpeed;
  f32 m_footMaxAngularAcceleration;
  u8 m_footPlacementOnSurface;
  u8 m_alignGroundToTrajectory;
  u8 m_pad1[2];
  f32 m_footAlignMaxCos;
  f32 m_footAlignCutoffCos;
  f32 m_footLiftingHeightFactor;
  u32 m_numLimbs;
  u32 m_pad2;
  static constexpr u32 kNumLimbs = 2;
  UnevenTerrainLimbDef* m_limbs[kNumLimbs];
  static constexpr u64 legOffset(u32 n, u32 i) { return (80 + 8 * u64(n) + 15) / 16 * 16 + 48 * u64(i); }
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  // `attr` is a located record copied whole to `location`: its leg pointers from the layout.
  static void relocate(AttribData* attr, void* location);
  // Two legs at the layout's offsets inside the attribute, at most three foot joints each,
  // every float finite.
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  // The pelvis and every leg joint below `numJoints` (the rig's joint count, where the
  // definition's rig is known); the record already validated.
  static bool validateJoints(BlobCheck& check, u64 offset, u32 numJoints);
};
static_assert(sizeof(AttribDataBasicUnevenTerrainChain) == 96, "leg offsets from byte 80");

struct UnevenTerrainLimbPredictionDef {
  u32 m_footstepEventTrackId;
};

// Type 76.
struct AttribDataPredictiveUnevenTerrainPredictionDef : AttribData {
  f32 m_maxStepSlope;
  f32 m_maxLateralRatio;
  f32 m_minStepDistance;
  u32 m_numLimbs;
  UnevenTerrainLimbPredictionDef* m_limbs[2];

  static constexpr u64 legOffset(u32 n, u32 i) { return 32 + 8 * u64(n) + 4 * u64(i); }
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* attr, void* location);
  // Two legs at the layout's offsets inside the attribute, every float finite.
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataPredictiveUnevenTerrainPredictionDef) == 48, "leg offsets from byte 32");

}  // namespace KR
