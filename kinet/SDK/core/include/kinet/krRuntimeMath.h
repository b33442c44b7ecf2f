#pragma once
// Pose maths of the runtime over transform buffers and rigs: joint world transforms up the rig
// hierarchy, and the four-lane fast slerp that the blend kernels and decoders share.
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krTransformBuffer.h"

namespace KR {

class AnimRigDef;

// Quaternion of the rotation rows of a matrix of 16-byte rows (m[r][c] at m[4r + c], row vectors);
// writes (x, y, z, w) to q and returns q. The largest diagonal element picks the branch when the
// trace is not above 0.
f32* QuatFromRotationMatrix(const f32* m, f32* q);

// Four fast slerps at once with the four-lane polynomial (reciprocal estimate refined by one
// Newton step): out[i] = fastSlerp(from[i], to[i], t[i], cosine[i]).
void fastSlerp4(const KNP::Quat* from, const KNP::Quat* to, const f32* t, const f32* cosine, KNP::Quat* out);

// Local transform of a channel: the buffer's when its used bit is set, else the rig's bind pose.
void getLocalTransform(u32 channel, const TransformBuffer* buffer, const TransformBuffer* bindPose,
                       KNP::Vector3& pos, KNP::Quat& att);

// World transform of one joint: the local transforms of the joint and each parent in turn while
// the index is above 0 and below the rig's joint count, then the given root. Joint 0 gives the
// root itself. The rig's parent chains end (rigs whose chains loop are refused when located).
void calcJointWorldTransform(u32 joint, const KNP::Vector3& rootPos, const KNP::Quat& rootAtt,
                             const TransformBuffer* buffer, const AnimRigDef* rig, KNP::Vector3& outPos,
                             KNP::Quat& outAtt);

// World transforms of the listed joints and their ancestors only (root: the identity), each
// computed once: visited[j] is set when outPos[j] and outAtt[j] hold joint j. The arrays have
// one entry per rig joint; the caller clears `visited`.
void calcWorldTransformsForJointList(u32 numJoints, const u32* joints, const TransformBuffer* buffer,
                                     const AnimRigDef* rig, KNP::Vector3* outPos, KNP::Quat* outAtt, u8* visited);

}  // namespace KR
