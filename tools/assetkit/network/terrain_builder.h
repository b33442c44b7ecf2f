#pragma once
// Readable descriptions of the uneven-terrain definition records: the set-up (69), the chain
// (73) with its legs, and the prediction definition (76) with each leg's footstep track. Leg
// entries follow the record's offset array, 16-aligned (73) or packed (76).
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

AttribDesc UnevenTerrainSetup(Vec4 upAxis, u16 refCount = kPermanent);

struct UnevenTerrainLimbDesc {
  Vec4 kneeRotationAxis{0, 0, 1, 0};
  u32 hip = 0, knee = 0;
  std::vector<u32> footJoints;  // the ankle first, at most three
};

struct UnevenTerrainChainDesc {
  u32 hipsJoint = 0;
  bool hipsHeightControl = true, hipsLimitSpeed = false, hipsLimitAcceleration = false;
  f32 hipsMaxSpeed = 2, hipsMaxAcceleration = 10;
  f32 legReachFactor = 0.98f;
  bool footLimitSpeed = false, footLimitAcceleration = false, footLimitAngularSpeed = false,
       footLimitAngularAcceleration = false;
  f32 footMaxSpeed = 4, footMaxAcceleration = 40, footMaxAngularSpeed = 10, footMaxAngularAcceleration = 100;
  bool footPlacementOnSurface = true, alignGroundToTrajectory = false;
  f32 footAlignMaxCos = 0.8f, footAlignCutoffCos = 0.5f;
  f32 footLiftingHeightFactor = 0.3f;
  std::vector<UnevenTerrainLimbDesc> limbs;
};
AttribDesc UnevenTerrainChain(const UnevenTerrainChainDesc& desc, u16 refCount = kPermanent);

struct UnevenTerrainPredictionDesc {
  f32 maxStepSlope = 0.5f, maxLateralRatio = 0.5f, minStepDistance = 0.1f;
  std::vector<u32> footstepTracks;  // one per leg
};
AttribDesc UnevenTerrainPrediction(const UnevenTerrainPredictionDesc& desc, u16 refCount = kPermanent);

}  // namespace assetkit::network
