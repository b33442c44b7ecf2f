// Seeds of the retarget target: the kit's mappings for two mismatched rigs (a three-joint spine
// onto a two-joint one, a leg, a toe without a partner), with chains, limits, flips and
// bind-pose weights, after their hierarchies and covering statistics; and the kit's legged rigs.
#include <cstring>
#include <vector>

#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/network/legged_rig_builder.h"
#include "tools/assetkit/network/retarget_builder.h"

namespace {
namespace ak = assetkit::network;

void append(std::vector<u8>& s, const void* p, size_t n) {
  const u8* b = static_cast<const u8*>(p);
  s.insert(s.end(), b, b + n);
}

ak::RetargetMappingDesc mappingOf(const std::vector<i32>& indices, f32 scale, bool limits) {
  ak::RetargetMappingDesc d;
  d.rigScale = scale;
  for (size_t j = 0; j < indices.size(); ++j) {
    ak::RetargetJointDesc r;
    r.retargetIndex = indices[j];
    r.framePosition = {0.1f * f32(j), 0, 0, 0};
    r.flipFlags = j % 4 == 1 ? 5u : 0u;
    r.rotationWeight = j % 3 == 2 ? 0.5f : 1.0f;
    r.chainCurvature = j == 3 ? 0.4f : 0.0f;
    r.hasLimit = limits && j % 2 == 1;
    r.limitPropagates = r.hasLimit && j == 3;
    r.twistLow = -0.1f, r.twistHigh = 0.1f, r.swing1 = 0.3f, r.swing2 = 0.2f;
    d.joints.push_back(r);
  }
  return d;
}

std::vector<u8> seed(const std::vector<u8>& sp, const std::vector<u8>& tp, const ak::RetargetStatsDesc& st,
                     const std::vector<u8>& sm, const std::vector<u8>& tm) {
  std::vector<u8> s = {u8(sp.size()), u8(tp.size())};
  append(s, sp.data(), sp.size());
  append(s, tp.data(), tp.size());
  append(s, &st.numRetargetEntries, 4);
  append(s, &st.maxRigJoints, 4);
  append(s, &st.jointCountTerm, 4);
  append(s, &st.chainCountTerm, 4);
  append(s, &st.packetLimit, 4);
  for (const std::vector<u8>* m : {&sm, &tm}) {
    const u16 len = u16(m->size());
    append(s, &len, 2);
    append(s, m->data(), m->size());
  }
  for (int i = 0; i < 200; ++i) {
    const f32 v = 0.01f * f32(i % 37) - 0.1f;
    append(s, &v, 4);
  }
  return s;
}

}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  const std::vector<u8> sp = {255, 0, 1, 2, 3, 4, 1, 6, 7}, tp = {255, 0, 1, 2, 3, 1, 5, 6, 7};
  const std::vector<i32> si = {0, 1, 2, 2, 2, 3, 4, 5, 6}, ti = {0, 1, 2, 2, 3, 4, 5, 6, -1};
  std::vector<std::vector<u8>> out;
  for (bool limits : {false, true}) {
    const ak::RetargetStatsDesc st = ak::RetargetStatsCovering(7, 9);
    out.push_back(seed(sp, tp, st, ak::RigRetargetMapping(mappingOf(si, 1.0f, false)).bytes,
                       ak::RigRetargetMapping(mappingOf(ti, 1.5f, limits)).bytes));
  }
  // The same rig on both sides, and statistics that cap the packets too low.
  out.push_back(seed(sp, sp, ak::RetargetStatsCovering(7, 9), ak::RigRetargetMapping(mappingOf(si, 2.0f, true)).bytes,
                     ak::RigRetargetMapping(mappingOf(si, 2.0f, true)).bytes));
  ak::RetargetStatsDesc tight = ak::RetargetStatsCovering(7, 9);
  tight.packetLimit = 2;
  out.push_back(seed(sp, tp, tight, ak::RigRetargetMapping(mappingOf(si, 1.0f, false)).bytes,
                     ak::RigRetargetMapping(mappingOf(ti, 1.0f, false)).bytes));
  // The kit's legged rigs: a walk's rig onto one with longer legs and a shorter spine.
  ak::LeggedProportions longer;
  longer.thigh = 0.5f, longer.shin = 0.5f, longer.spine = 0.09f, longer.chest = 0.1f;
  std::vector<u8> legged;
  for (u32 p : ak::LeggedRig(longer).parents) legged.push_back(u8(p > 255 ? 255 : p));
  out.push_back(seed(legged, legged, ak::RetargetStatsCovering(ak::kLeggedJoints, ak::kLeggedJoints),
                     ak::RigRetargetMapping(ak::LeggedRetargetMapping({})).bytes,
                     ak::RigRetargetMapping(ak::LeggedRetargetMapping(longer, 0.7f)).bytes));
  return out;
}
