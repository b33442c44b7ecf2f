#pragma once
// Rig transforms for the managed side: a pose's local transforms accumulated down the rig's
// hierarchy from a root transform (the rotation matrix's quaternion is the runtime's).
#include "common/base/types.h"
#include "kinet/krRuntimeMath.h"

namespace KR {
class AnimRigDef;
class TransformBuffer;
}  // namespace KR

namespace corvane {

using KR::QuatFromRotationMatrix;

// For each of `bones` rig bones, 8 floats at out + 8i: the world position (x, y, z, 1) and the
// world quaternion (x, y, z, w). A bone whose parent is none or not an earlier bone hangs from
// the root transform (rootQuat, rootPos). The buffer must have at least `bones` channels.
void AccumulateToWorld(const KR::TransformBuffer& local, const KR::AnimRigDef& rig, u32 bones, const f32 rootQuat[4],
                       const f32 rootPos[3], f32* out);

}  // namespace corvane
