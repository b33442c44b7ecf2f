// The uneven-terrain runtime records laid out for a leg count: legs inside the block and
// 16-aligned, each type's starting values, relocation into a copy, the resets and the motion
// history ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kinet/solvers/krUnevenTerrainState.h"

namespace {

using namespace KR;

// An arena whose bytes all start as 0xCD, so a byte that still reads 0xCD was most likely never
// written. The 16 bytes beyond 8192 leave room to move the start up to a 16-byte boundary and
// still offer the full 8192.
struct Block {
  std::vector<u8> storage = std::vector<u8>(8192 + 16, 0xCD);
  // The inner remainder is the distance past the last 16-byte boundary, and the outer one turns a
  // full 16 back into 0. A start 8 past a boundary skips 16 - 8 = 8 bytes, an aligned start skips
  // none.
  u8* at() { return storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16; }
  // The resource holds a bare address into the vector, so the Block has to outlive every record
  // placed in it.
  MemoryResource resource() { return {reinterpret_cast<uintptr_t>(at()), 8192}; }
};

// Works for any record type with numLimbs(), limb() and kFixedSize. The fatal assertion on the
// count leaves only this helper, before a wrong count can index legs; the calling test goes on.
template <typename T>
void checkLegs(const T* a, u32 n, u64 size) {
  ASSERT_EQ(a->numLimbs(), n);
  const uintptr_t base = reinterpret_cast<uintptr_t>(a);
  for (u32 i = 0; i < n; ++i) {
    const uintptr_t leg = reinterpret_cast<uintptr_t>(a->limb(i));
    EXPECT_EQ(leg % 16, 0u) << i;
    // Between the fixed part and the first leg there must be 8 bytes for each leg: with two legs,
    // leg 0 starts at least kFixedSize + 16 bytes in.
    EXPECT_GE(leg, base + T::kFixedSize + 8 * n) << i;
    EXPECT_LE(leg + sizeof(*a->limb(i)), base + size) << i;
    // Each leg starts exactly where the one before it ends. Together with the alignment check this
    // also needs the leg's size to be a multiple of 16.
    if (i) {
      EXPECT_EQ(leg, reinterpret_cast<uintptr_t>(a->limb(i - 1)) + sizeof(*a->limb(i))) << i;
    }
  }
}

TEST(UnevenTerrainState, RecordsAreLaidOutForTheirLegCount) {
  const u16 types[] = {ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                       ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE,
                       ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE,
                       ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE};
  for (u32 legs : {1u, 2u, 4u})
    for (u16 type : types) {
      SCOPED_TRACE(type);
      // A fresh block for each type and count, so the fill byte past the record cannot have been
      // disturbed by an earlier, longer record.
      Block b;
      MemoryResource r = b.resource();
      const AttribDataHandle h = unevenTerrainInitInResource(type, r, legs);
      ASSERT_NE(h.m_attribData, nullptr);
      // The caller reserves memory by the requirement, so the size the record reports has to be
      // the same number.
      EXPECT_EQ(h.m_size, unevenTerrainMemoryRequirements(type, legs).size);
      EXPECT_EQ(h.m_attribData->m_type, type);
      // Nothing written past the record.
      EXPECT_EQ(b.at()[h.m_size], 0xCD);
      switch (type) {
        case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP: {
          auto* a = static_cast<AttribDataBasicUnevenTerrainIKSetup*>(h.m_attribData);
          checkLegs(a, legs, h.m_size);
          EXPECT_EQ(a->m_groundRotation.w, 1.0f);
          break;
        }
        case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET:
          checkLegs(static_cast<AttribDataBasicUnevenTerrainFootLiftingTarget*>(h.m_attribData), legs, h.m_size);
          break;
        case ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE: {
          auto* a = static_cast<AttribDataBasicUnevenTerrainIKState*>(h.m_attribData);
          checkLegs(a, legs, h.m_size);
          EXPECT_EQ(a->m_valid, 0);  // the first evaluation runs without smoothing
          break;
        }
        case ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE: {
          auto* a = static_cast<AttribDataPredictiveUnevenTerrainIKPredictionState*>(h.m_attribData);
          checkLegs(a, legs, h.m_size);
          for (u32 i = 0; i < legs; ++i) {
            // All bits set marks a step index as unknown. Zero-filled memory would therefore be a
            // wrong starting state, which is why each leg is checked.
            EXPECT_EQ(a->limb(i)->previousStepEvent, 0xFFFFFFFFu);
            EXPECT_EQ(a->limb(i)->nextStepEvent, 0xFFFFFFFFu);
            EXPECT_EQ(a->limb(i)->currentStepEvent, 0xFFFFFFFFu);
            EXPECT_EQ(a->limb(i)->record.index, 0xFFFFFFFFu);
            EXPECT_EQ(a->limb(i)->predictionValid, 0);
          }
          break;
        }
        // Takes the one type of the list without a case of its own. A type added to the list needs
        // its own case, or it would be cast to this record here.
        default: {
          auto* a = static_cast<AttribDataPredictiveUnevenTerrainFootLiftingState*>(h.m_attribData);
          checkLegs(a, legs, h.m_size);
          for (u32 i = 0; i < legs; ++i) EXPECT_EQ(a->limb(i)->probePredicted, 0xFFFFFFFFu);
        }
      }
    }
}

TEST(UnevenTerrainState, RelocatedCopiesPointAtTheirOwnLegs) {
  Block b, c;
  MemoryResource r = b.resource();
  const AttribDataHandle h =
      unevenTerrainInitInResource(ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE, r, 2);
  auto* a = static_cast<AttribDataPredictiveUnevenTerrainFootLiftingState*>(h.m_attribData);
  a->limb(1)->footProbeNormal = {0, 1, 0, 0};
  // The byte copy lands at another 16-aligned address, so offsets within the record stay valid,
  // but its leg references must be relocated before limb() is used on it.
  std::memcpy(c.at(), b.at(), h.m_size);
  auto* copy = reinterpret_cast<AttribDataPredictiveUnevenTerrainFootLiftingState*>(c.at());
  AttribDataPredictiveUnevenTerrainFootLiftingState::relocate(copy, copy);
  // Offsets from each block's own start are compared. A copy still referring to the first block
  // would be off by the distance between the two blocks.
  EXPECT_EQ(reinterpret_cast<u8*>(copy->limb(0)) - c.at(), reinterpret_cast<u8*>(a->limb(0)) - b.at());
  // Shows that the leg's contents came along. A stale reference would read the same 1, so the
  // offset check above is the one that proves the relocation.
  EXPECT_EQ(copy->limb(1)->footProbeNormal.y, 1.0f);
}

TEST(UnevenTerrainState, ResetsAndTheMotionHistory) {
  Block b;
  MemoryResource r = b.resource();
  auto* lift = static_cast<AttribDataPredictiveUnevenTerrainFootLiftingState*>(
      unevenTerrainInitInResource(ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE, r, 2).m_attribData);
  auto* pred = static_cast<AttribDataPredictiveUnevenTerrainIKPredictionState*>(
      unevenTerrainInitInResource(ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE, r, 2).m_attribData);
  ASSERT_NE(lift, nullptr);
  ASSERT_NE(pred, nullptr);
  // A different flag is set on each leg, so that resetting leg 1 can be seen to clear its own flag
  // and leave leg 0 alone.
  lift->limb(0)->footProbeValid = lift->limb(1)->midStepNormalUsable = 1;
  lift->limb(1)->probeFootfall = 1;
  lift->resetLeg(1);
  EXPECT_EQ(lift->limb(1)->midStepNormalUsable, 0);
  EXPECT_EQ(lift->limb(1)->probeFootfall, 1u);  // the toggles are not flags
  EXPECT_EQ(lift->limb(0)->footProbeValid, 1);
  lift->resetLegs();
  EXPECT_EQ(lift->limb(0)->footProbeValid, 0);
  lift->resetLeg(7);  // beyond the legs: nothing

  UnevenTerrainSampleHistory& h = pred->m_history;
  // Six pushes into a ring of four: velocities 0 and 1 are overwritten, 2 to 5 stay, and at()
  // counts from the oldest, so at(0) gives 2 and at(3) gives 5.
  for (int i = 0; i < 6; ++i) h.push({f32(i), 0, 0, 0}, {0, 0, 0, 0}, 0.1f * f32(i));
  EXPECT_EQ(h.numSamples, 4u);
  EXPECT_EQ(h.at(0).linearVelocity.x, 2.0f);  // the oldest kept
  EXPECT_EQ(h.at(3).linearVelocity.x, 5.0f);
  // The fields are moved off their starting values first, otherwise the checks after reset() would
  // pass without it doing anything.
  pred->m_valid = 1;
  pred->m_numFramesValid = 9;
  pred->limb(0)->stepPhase = 2;
  pred->limb(1)->nextStepEvent = 3;
  pred->reset();
  EXPECT_EQ(h.numSamples, 0u);
  EXPECT_EQ(pred->m_valid, 0);
  EXPECT_EQ(pred->limb(0)->stepPhase, 0xFFFFFFFFu);  // unknown until the steps are timed again
  EXPECT_EQ(pred->limb(1)->nextStepEvent, 0xFFFFFFFFu);
  // Too little memory: no record.
  MemoryResource tiny{r.ptr, 64};
  // A record that does not fit is reported by a null pointer in the handle, so callers have to
  // test it before use.
  EXPECT_EQ(unevenTerrainInitInResource(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE, tiny, 2).m_attribData, nullptr);
}

}  // namespace
