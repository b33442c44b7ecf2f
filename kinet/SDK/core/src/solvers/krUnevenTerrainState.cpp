// Creation, relocation and resets of the uneven-terrain runtime records.
#include "kinet/solvers/krUnevenTerrainState.h"

#include <cstring>

namespace KR {

// Builds the record in a single block: the header, the array of leg pointers and the legs
// themselves at legsOffset. A resource that is too small gives an empty handle and is left
// untouched, because the size is checked before anything is taken from it.
template <typename Self, typename Leg, u16 Type>
AttribDataHandle UnevenTerrainLegRecord<Self, Leg, Type>::initInResource(MemoryResource& r, u32 numLimbs) {
  const AttribMemoryRequirements reqs = getMemoryRequirements(numLimbs);
  // Bytes up to the next multiple of 16: an address ending in 8 needs 8, and the outer mask turns
  // 16 into 0 for one already aligned.
  const u64 pad = (16 - (r.ptr & 15)) & 15;
  if (r.remaining < reqs.size + pad) return {};
  auto* a = static_cast<Self*>(r.alignAndIncrement(reqs.size, 16));
  // Everything past the first 8 bytes starts at zero, legs included, so callers set only the
  // fields whose start value differs. It has to run before the limb count and pointers are
  // written.
  std::memset(reinterpret_cast<u8*>(a) + 8, 0, reqs.size - 8);
  a->setRefCountAndType(0, Type);
  a->m_numLimbs = numLimbs;
  // The entries are absolute addresses, valid only while the block stays where it is; moving it
  // calls for relocate.
  Leg** array = a->limbArray();
  for (u32 i = 0; i < numLimbs; ++i)
    array[i] = reinterpret_cast<Leg*>(reinterpret_cast<uintptr_t>(a) + legsOffset(numLimbs) + sizeof(Leg) * u64(i));
  r.align(16);
  return {a, reqs.size, reqs.alignment, 0};
}

// Rewrites the leg pointers in attr for a block living at location; the bytes themselves aren't
// copied here. Until the block really sits at location, the legs must not be reached through these
// pointers.
template <typename Self, typename Leg, u16 Type>
void UnevenTerrainLegRecord<Self, Leg, Type>::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<Self*>(attr);
  const u32 n = a->m_numLimbs;
  Leg** array = a->limbArray();
  for (u32 i = 0; i < n; ++i)
    array[i] = reinterpret_cast<Leg*>(reinterpret_cast<uintptr_t>(location) + legsOffset(n) + sizeof(Leg) * u64(i));
}

// The template's member bodies are defined in this source file, so each record type needs its
// explicit instantiation here, or other sources that use it fail to link.
template struct UnevenTerrainLegRecord<AttribDataBasicUnevenTerrainIKSetup, UnevenTerrainLegPose,
                                       ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP>;
template struct UnevenTerrainLegRecord<AttribDataBasicUnevenTerrainFootLiftingTarget, UnevenTerrainLiftingLeg,
                                       ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET>;
template struct UnevenTerrainLegRecord<AttribDataBasicUnevenTerrainIKState, UnevenTerrainStateLeg,
                                       ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE>;
template struct UnevenTerrainLegRecord<AttribDataPredictiveUnevenTerrainIKPredictionState, UnevenTerrainPredictionLeg,
                                       ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE>;
template struct UnevenTerrainLegRecord<AttribDataPredictiveUnevenTerrainFootLiftingState, UnevenTerrainProbeLeg,
                                       ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE>;

// Appends to a ring buffer, dropping the oldest sample once it is full.
void UnevenTerrainSampleHistory::push(const UnevenTerrainVector& linear, const UnevenTerrainVector& angular, f32 dt) {
  // When the ring is full this slot is the oldest sample's own. With a capacity of 4, firstSample
  // 1 and 4 samples, (1 + 4) % 4 is 1; slot 1 is overwritten and firstSample moves to 2.
  const u32 slot = (firstSample + numSamples) % kCapacity;
  samples[slot] = {linear, angular, dt, {}};
  if (numSamples < kCapacity) ++numSamples;
  else firstSample = (firstSample + 1) % kCapacity;
}

void AttribDataPredictiveUnevenTerrainIKPredictionState::initLeg(u32 leg) {
  if (leg >= m_numLimbs) return;
  UnevenTerrainPredictionLeg& l = *limb(leg);
  // The clear must come first, since it would wipe the all-ones markers set below.
  std::memset(&l, 0, sizeof(l));
  l.record.invalidate();
  l.previousStepEvent = l.nextStepEvent = l.currentStepEvent = 0xFFFFFFFFu;
  l.stepPhase = 0xFFFFFFFFu;  // unknown: neither on the ground nor in the air
}

// Keeps the limb count and the leg pointers, which must already be set up: with a count of 0 no
// leg would be initialised.
void AttribDataPredictiveUnevenTerrainIKPredictionState::reset() {
  m_history.clear();
  m_valid = 0;
  m_numFramesValid = 0;
  m_eventPos = 0.0f;
  m_positionSet = 0;
  for (u32 i = 0; i < m_numLimbs; ++i) initLeg(i);
}

// Drops just the flags. The rest of the leg, probePredicted included, keeps its old values, so
// readers must check the flags before using them.
void AttribDataPredictiveUnevenTerrainFootLiftingState::resetLeg(u32 leg) {
  if (leg >= m_numLimbs) return;
  UnevenTerrainProbeLeg& l = *limb(leg);
  l.footProbeValid = l.midStepProbeFound = l.footfallProbeFound = l.midStepProbeValid = l.footfallProbeValid = 0;
  l.footNormalUsable = l.midStepNormalUsable = l.footfallNormalUsable = 0;
}

void AttribDataPredictiveUnevenTerrainFootLiftingState::resetLegs() {
  for (u32 i = 0; i < m_numLimbs; ++i) resetLeg(i);
}

}  // namespace KR

namespace KR {

// An unknown type asks for 0 bytes, matching the empty handle from unevenTerrainInitInResource. A
// new record type needs a case in both switches.
AttribMemoryRequirements unevenTerrainMemoryRequirements(u16 type, u32 numLimbs) {
  switch (type) {
    case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP:
      return AttribDataBasicUnevenTerrainIKSetup::getMemoryRequirements(numLimbs);
    case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET:
      return AttribDataBasicUnevenTerrainFootLiftingTarget::getMemoryRequirements(numLimbs);
    case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE:
      return AttribDataBasicUnevenTerrainIKState::getMemoryRequirements(numLimbs);
    case ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE:
      return AttribDataPredictiveUnevenTerrainIKPredictionState::getMemoryRequirements(numLimbs);
    case ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE:
      return AttribDataPredictiveUnevenTerrainFootLiftingState::getMemoryRequirements(numLimbs);
    default:
      return {0, 16};
  }
}

// Adds to the zeroed record the start values that aren't zero; a failed allocation passes through
// as an empty handle.
AttribDataHandle unevenTerrainInitInResource(u16 type, MemoryResource& r, u32 numLimbs) {
  switch (type) {
    case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP: {
      const AttribDataHandle h = AttribDataBasicUnevenTerrainIKSetup::initInResource(r, numLimbs);
      // With x, y and z zeroed, w = 1 makes the ground rotation the identity.
      if (h.m_attribData) static_cast<AttribDataBasicUnevenTerrainIKSetup*>(h.m_attribData)->m_groundRotation.w = 1;
      return h;
    }
    case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET:
      return AttribDataBasicUnevenTerrainFootLiftingTarget::initInResource(r, numLimbs);
    case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE:
      return AttribDataBasicUnevenTerrainIKState::initInResource(r, numLimbs);
    case ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE: {
      const AttribDataHandle h = AttribDataPredictiveUnevenTerrainIKPredictionState::initInResource(r, numLimbs);
      // reset loops over m_numLimbs, which initInResource has just stored.
      if (h.m_attribData) static_cast<AttribDataPredictiveUnevenTerrainIKPredictionState*>(h.m_attribData)->reset();
      return h;
    }
    case ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE: {
      const AttribDataHandle h = AttribDataPredictiveUnevenTerrainFootLiftingState::initInResource(r, numLimbs);
      auto* a = static_cast<AttribDataPredictiveUnevenTerrainFootLiftingState*>(h.m_attribData);
      // The test of a sits in the loop condition, so a failed allocation writes nothing. resetLeg
      // leaves this marker alone, so it is set here.
      for (u32 i = 0; a && i < numLimbs; ++i) a->limb(i)->probePredicted = 0xFFFFFFFFu;
      return h;
    }
    default:
      return {};
  }
}

}  // namespace KR
