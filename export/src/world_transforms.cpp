#include "export/src/world_transforms.h"

#include <cmath>

#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"

namespace corvane {

namespace {

// a * b (Hamilton product, (x, y, z, w)).
void QuatMul(const f32* a, const f32* b, f32* out) {
  const f32 x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
  const f32 y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
  const f32 z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
  const f32 w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

// v rotated by the unit quaternion q.
void QuatRotate(const f32* q, const f32* v, f32* out) {
  // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
  const f32 tx = 2.0f * (q[1] * v[2] - q[2] * v[1]);
  const f32 ty = 2.0f * (q[2] * v[0] - q[0] * v[2]);
  const f32 tz = 2.0f * (q[0] * v[1] - q[1] * v[0]);
  out[0] = v[0] + q[3] * tx + (q[1] * tz - q[2] * ty);
  out[1] = v[1] + q[3] * ty + (q[2] * tx - q[0] * tz);
  out[2] = v[2] + q[3] * tz + (q[0] * ty - q[1] * tx);
}

}  // namespace

void AccumulateToWorld(const KR::TransformBuffer& local, const KR::AnimRigDef& rig, u32 bones, const f32 rootQuat[4],
                       const f32 rootPos[3], f32* out) {
  for (u32 i = 0; i < bones; ++i) {
    const KR::Vector4f& p = *local.getPosQuatChannelPos(i);
    const KR::Vector4f& r = *local.getPosQuatChannelQuat(i);
    const f32 lp[3] = {p.x, p.y, p.z};
    const f32 lq[4] = {r.x, r.y, r.z, r.w};
    const u32 parent = rig.getParentBoneIndex(i);
    const f32* parentPos = rootPos;
    const f32* parentQuat = rootQuat;
    if (parent < i) {
      parentPos = out + 8 * parent;
      parentQuat = out + 8 * parent + 4;
    }
    f32* wp = out + 8 * i;
    f32* wq = wp + 4;
    f32 rotated[3];
    QuatRotate(parentQuat, lp, rotated);
    wp[0] = parentPos[0] + rotated[0];
    wp[1] = parentPos[1] + rotated[1];
    wp[2] = parentPos[2] + rotated[2];
    wp[3] = 1.0f;
    QuatMul(parentQuat, lq, wq);
  }
}

}  // namespace corvane
