// Pulls of node positions and orientations towards their targets.
#include "strands/math.h"
#include "strands/step.h"

namespace hollin {

void PullTargetPositions(BrindleBody* body) {
  float* pos = NodeArray<float>(body, BrindlePositionAttribute);
  const float* target = NodeArray<float>(body, BrindleTargetPositionAttribute);
  // Without both positions and targets there is nothing to pull, and the body stays as it is.
  if (!pos || !target) return;
  const u64 n = body->NodeCount;
  const bool uniform = NodeIsUniform(body, BrindleTargetPositionRestitutionAttribute);
  const float su = NodeUniformFloat(body, BrindleTargetPositionRestitutionAttribute);
  const float* sv = uniform ? nullptr : NodeArray<float>(body, BrindleTargetPositionRestitutionAttribute);
  // Counts floats, not nodes, so i / 3 is the node: floats 3, 4 and 5 all use sv[1]. With s =
  // 0.25, a coordinate of 2 and a target of 6 give 0.75 * 2 + 0.25 * 6 = 3.
  for (u64 i = 0; i < 3 * n; ++i) {
    const float s = sv ? sv[i / 3] : su;
    pos[i] = (1.0f - s) * pos[i] + s * target[i];
  }
}

void PullTargetOrientations(BrindleBody* body) {
  float* orient = NodeArray<float>(body, BrindleOrientationAttribute);
  const float* target = NodeArray<float>(body, BrindleTargetOrientationAttribute);
  if (!orient || !target) return;
  const u64 n = body->NodeCount;
  const bool uniform = NodeIsUniform(body, BrindleTargetOrientationRestitutionAttribute);
  const float su = NodeUniformFloat(body, BrindleTargetOrientationRestitutionAttribute);
  const float* sv = uniform ? nullptr : NodeArray<float>(body, BrindleTargetOrientationRestitutionAttribute);
  for (u64 i = 0; i < n; ++i) {
    const float s = sv ? sv[i] : su;
    // Each orientation takes three floats in the array, hence the stride of 3; the blend works on
    // all four components and StoreQuat packs the result again.
    const Quat q = LoadQuat(orient + 3 * i);
    const Quat t = LoadQuat(target + 3 * i);
    float w1, w2;
    SlerpWeights(Dot4(q, t), s, w1, w2);
    StoreQuat(orient + 3 * i, Quat{w1 * q.x + w2 * t.x, w1 * q.y + w2 * t.y, w1 * q.z + w2 * t.z, w1 * q.w + w2 * t.w});
  }
}

}  // namespace hollin
