/*
 * Packs uneven-terrain settings into binary attributes. The set-up has a fixed size and is filled
 * directly, while the chain and prediction use a Writer: a fixed block with an offset array at its
 * end, then one entry per leg. Each entry's offset, counted from the attribute's start, is
 * recorded as the entry is allocated.
 */
#include "tools/assetkit/network/terrain_builder.h"

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {
constexpr u16 kSetupType = 69, kChainType = 73, kPredictionType = 76;
void putVec(Writer& w, size_t at, const Vec4& v) {
  w.put(at, v.x), w.put(at + 4, v.y), w.put(at + 8, v.z), w.put(at + 12, v.w);
}
}  // namespace

AttribDesc UnevenTerrainSetup(Vec4 up, u16 refCount) {
  AttribDesc a = emptyAttrib(kSetupType, 32, refCount);
  // The fourth component is stored as zero whatever up.w holds.
  put(a, 16, up.x), put(a, 20, up.y), put(a, 24, up.z), put(a, 28, 0.0f);
  return a;
}

AttribDesc UnevenTerrainChain(const UnevenTerrainChainDesc& d, u16 refCount) {
  Writer w;
  const u32 n = u32(d.limbs.size());
  // The offset array is sized with the fixed part so that it stays contiguous. Two limbs give 96
  // bytes, placing the limb entries at 96 and 144.
  w.alloc(80 + 8 * size_t(n), 16);
  w.put<u32>(16, d.hipsJoint);
  w.put<u8>(20, d.hipsHeightControl), w.put<u8>(21, d.hipsLimitSpeed), w.put<u8>(22, d.hipsLimitAcceleration);
  // These puts take their width from the field's type, so changing a type in the description
  // changes the stored layout.
  w.put(24, d.hipsMaxSpeed), w.put(28, d.hipsMaxAcceleration), w.put(32, d.legReachFactor);
  w.put<u8>(36, d.footLimitSpeed), w.put<u8>(37, d.footLimitAcceleration), w.put<u8>(38, d.footLimitAngularSpeed);
  w.put<u8>(39, d.footLimitAngularAcceleration);
  w.put(40, d.footMaxSpeed), w.put(44, d.footMaxAcceleration), w.put(48, d.footMaxAngularSpeed);
  w.put(52, d.footMaxAngularAcceleration);
  w.put<u8>(56, d.footPlacementOnSurface), w.put<u8>(57, d.alignGroundToTrajectory);
  w.put(60, d.footAlignMaxCos), w.put(64, d.footAlignCutoffCos), w.put(68, d.footLiftingHeightFactor);
  w.put<u32>(72, n);
  for (u32 i = 0; i < n; ++i) {
    const UnevenTerrainLimbDesc& l = d.limbs[i];
    const size_t at = w.alloc(48, 16);
    w.put<u64>(80 + 8 * size_t(i), at);
    putVec(w, at, l.kneeRotationAxis);
    w.put<u32>(at + 16, l.hip), w.put<u32>(at + 20, l.knee);
    // There is room for three joints, at 24, 28 and 32, directly before the count at 36.
    for (size_t k = 0; k < l.footJoints.size() && k < 3; ++k) w.put<u32>(at + 24 + 4 * k, l.footJoints[k]);
    w.put<u32>(at + 36, u32(l.footJoints.size()));
  }
  return w.done(kChainType, refCount);
}

AttribDesc UnevenTerrainPrediction(const UnevenTerrainPredictionDesc& d, u16 refCount) {
  Writer w;
  const u32 n = u32(d.footstepTracks.size());
  w.alloc(32 + 8 * size_t(n), 16);
  w.put(16, d.maxStepSlope), w.put(20, d.maxLateralRatio), w.put(24, d.minStepDistance);
  w.put<u32>(28, n);
  for (u32 i = 0; i < n; ++i) {
    // Tracks need only 4-byte alignment: with three legs the offsets fill 32 to 55 and the tracks
    // lie at 56, 60 and 64.
    const size_t at = w.alloc(4, 4);
    w.put<u64>(32 + 8 * size_t(i), at);
    w.put<u32>(at, d.footstepTracks[i]);
  }
  return w.done(kPredictionType, refCount);
}

}  // namespace assetkit::network
