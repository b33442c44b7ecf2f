#pragma once
// Rig transforms for the managed side: a rotation matrix's quaternion, and a pose's local
// transforms accumulated down the rig's hierarchy from a root transform.
#include "common/base/types.h"

namespace KR {
class AnimRigDef;
class TransformBuffer;
}  // namespace KR

namespace corvane {

// Rows of 16 bytes, m[r][c] at m[4r + c]; writes (x, y, z, w) to q and returns q.
f32* QuatFromRotationMatrix(const f32* m, f32* q);

// For each of `bones` rig bones, 8 floats at out + 8i: the world position (x, y, z, 1) and the
// world quaternion (x, y, z, w). A bone whose parent is none or not an earlier bone hangs from
// the root transform (rootQuat, rootPos). The buffer must have at least `bones` channels.
void AccumulateToWorld(const KR::TransformBuffer& local, const KR::AnimRigDef& rig, u32 bones, const f32 rootQuat[4],
                       const f32 rootPos[3], f32* out);

}  // namespace corvane
