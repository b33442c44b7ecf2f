#pragma once
// Closest-animation definitions written from readable descriptions in the layout the runtime's
// reader documents (krClosestAnimNode.h): the definition with its precomputed candidate poses
// (positions quantised to 16 bits over each set's range, orientations to 16-bit fractions) and
// the per-anim-set list of weighted joints.
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

struct ClosestAnimCandidateDesc {
  std::vector<Vec4> positions;      // one per slot
  std::vector<Vec4> orientations;   // one per slot
  std::vector<Vec4> linearVelocities;   // empty: none
  std::vector<Vec4> angularVelocities;  // empty: none
};

struct ClosestAnimDesc {
  Vec4 upAxis{0, 1, 0, 0};
  Vec4 matchingOrientation = kIdentityQuat;
  bool rotationMatching = false;
  u32 stateValue = 0;
  f32 minimumScalarPart = 0;
  u32 numSlots = 0;
  bool precomputed = true;
  bool useVelocity = false;
  f32 positionScale = 1;
  f32 orientationScale = 1;
  f32 orientationShare = 0.5f;
  std::vector<ClosestAnimCandidateDesc> candidates;
  std::vector<u16> guardedNodes;
};
AttribDesc ClosestAnimDef(const ClosestAnimDesc& desc, u16 refCount = kPermanent);

struct ClosestAnimJoint {
  f32 weight = 1;
  u16 rigJoint = 0;
  u16 slot = 0;
};
AttribDesc ClosestAnimDefAnimSet(u32 numSlots, const std::vector<ClosestAnimJoint>& joints, u16 refCount = kPermanent);

}  // namespace assetkit::network
