#pragma once
// Writers of the character-controller override definitions (conditions, properties) and the
// closest-animation definitions (node and per-anim-set joints, with precomputed candidate
// poses) from readable descriptions, as stored attributes (offsets relative to the attribute).
#include <array>
#include <vector>

#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/state_machine_builder.h"

namespace assetkit::network {

AttribDesc CCOverrideConditionsDef(u16 priority, const std::vector<ConditionDesc>& conditions,
                                   u16 refCount = kPermanent);

struct CCOverrideProperty {
  u16 id = 0;
  AttribDesc value;  // a stored attribute of its own type
};
AttribDesc CCOverridePropertiesDef(const std::vector<CCOverrideProperty>& properties, u16 refCount = kPermanent);

// One candidate's pose per matched slot; the positions are packed per set (offset and scale
// chosen to hold the values), the orientations quantised to 16 bits.
struct ClosestAnimPoseDesc {
  std::vector<std::array<f32, 3>> positions;
  std::vector<Vec4> orientations;
  std::vector<std::array<f32, 3>> linearVelocities;   // empty: none
  std::vector<std::array<f32, 3>> angularVelocities;  // empty: none
};

struct ClosestAnimDesc {
  std::array<f32, 3> upAxis{0, 1, 0};
  Vec4 matchOrientation = kIdentityQuat;
  bool rotationMatching = false;
  u32 stateValue = 0;
  f32 minAlignmentScalar = 0;
  u32 numMatchedSlots = 0;
  bool useVelocity = false;
  f32 positionScale = 1, orientationScale = 1, orientationShare = 0.5f;
  u32 numCandidates = 0;
  std::vector<ClosestAnimPoseDesc> precomputed;  // empty: matched live
  std::vector<u16> guardedNodes;
};
AttribDesc ClosestAnimDef(const ClosestAnimDesc& desc, u16 refCount = kPermanent);

struct ClosestAnimJoint {
  f32 weight = 1;
  u16 rigJoint = 0;
  u16 slot = 0;
};
AttribDesc ClosestAnimDefAnimSet(u32 numSlots, const std::vector<ClosestAnimJoint>& joints,
                                 u16 refCount = kPermanent);

}  // namespace assetkit::network
