#pragma once
// The uneven-terrain definition data stored in the network definition: the set-up (69: the
// character's up axis), the chain (73: pelvis and leg joints, limits and factors, one entry per
// leg) and the prediction definition (76: step slope and distance limits, one footstep track per
// leg). 73 and 76 store each leg entry as an offset from the record's start; locating adds the
// record's address, dislocating subtracts it.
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
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  // Two legs, their entries inside the attribute, 16-aligned and apart, at most three foot
  // joints each, every float finite. Joint indices are checked against the rig by the tasks.
  static bool validate(BlobCheck& check, u64 offset, u64 available);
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

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  // Two legs, their 4-byte entries inside the attribute and apart, every float finite.
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataPredictiveUnevenTerrainPredictionDef) == 48, "leg offsets from byte 32");

}  // namespace KR
