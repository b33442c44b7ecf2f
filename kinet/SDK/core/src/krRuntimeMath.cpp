#include "kinet/krRuntimeMath.h"

#include <cmath>
#include <cstring>

#include "kinet/krAttribData.h"
#include "kinet/krRig.h"
#include "krVec4.h"

namespace KR {

f32* QuatFromRotationMatrix(const f32* m, f32* q) {
  auto at = [m](int r, int c) { return m[4 * r + c]; };
  const f32 t = 1.0f + at(0, 0) + at(1, 1) + at(2, 2);
  if (t > 1.0f) {
    const f32 s = 2.0f * std::sqrt(t);
    q[3] = s / 4.0f;
    q[0] = (at(1, 2) - at(2, 1)) / s;
    q[1] = (at(2, 0) - at(0, 2)) / s;
    q[2] = (at(0, 1) - at(1, 0)) / s;
    return q;
  }
  // The largest diagonal element picks the branch; ties go to the later one.
  int branch = 0;
  if (at(1, 1) >= at(branch, branch)) branch = 1;
  if (at(2, 2) >= at(branch, branch)) branch = 2;
  if (branch == 0) {
    const f32 s = 2.0f * std::sqrt(1.0f + at(0, 0) - at(1, 1) - at(2, 2));
    q[0] = s / 4.0f;
    q[1] = (at(1, 0) + at(0, 1)) / s;
    q[2] = (at(2, 0) + at(0, 2)) / s;
    q[3] = (at(1, 2) - at(2, 1)) / s;
  } else if (branch == 1) {
    const f32 s = 2.0f * std::sqrt(1.0f + at(1, 1) - at(0, 0) - at(2, 2));
    q[0] = (at(1, 0) + at(0, 1)) / s;
    q[1] = s / 4.0f;
    q[2] = (at(2, 1) + at(1, 2)) / s;
    q[3] = (at(2, 0) - at(0, 2)) / s;
  } else {
    const f32 s = 2.0f * std::sqrt(1.0f + at(2, 2) - at(0, 0) - at(1, 1));
    q[0] = (at(2, 0) + at(0, 2)) / s;
    q[1] = (at(2, 1) + at(1, 2)) / s;
    q[2] = s / 4.0f;
    q[3] = (at(0, 1) - at(1, 0)) / s;
  }
  return q;
}


namespace v4 {
const SlerpCoefficients& slerpCoefficients() {
  static const SlerpCoefficients s_coefficients = [] {
    SlerpCoefficients c;
    for (int p = 0; p < 4; ++p)
      for (int j = 0; j < 4; ++j) c.k[p][j] = F4::Set1(KNP::kFastSlerpCoefficients[p][j]);
    return c;
  }();
  return s_coefficients;
}
}  // namespace v4

void fastSlerp4(const KNP::Quat* from, const KNP::Quat* to, const f32* t, const f32* cosine, KNP::Quat* out) {
  const v4::Q4 f = v4::loadConsecutive(from);
  const v4::Q4 g = v4::loadConsecutive(to);
  const v4::Q4 r = v4::fastSlerp(f, g, v4::F4::LoadU(t), v4::F4::LoadU(cosine));
  v4::storeConsecutive(r, out);
}

namespace {

const TransformBuffer* bindPoseOf(const AnimRigDef* rig) {
  const AttribDataTransformBuffer* b = rig ? rig->getBindPose() : nullptr;
  return b ? b->m_transformBuffer : nullptr;
}

KNP::Vector3 asVec(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
KNP::Quat asQuat(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }

// parent o local.
void compose(const KNP::Vector3& parentPos, const KNP::Quat& parentAtt, const KNP::Vector3& localPos,
             const KNP::Quat& localAtt, KNP::Vector3& outPos, KNP::Quat& outAtt) {
  KNP::Vector3 rotated;
  KNP::Quat::rotateVector(parentAtt, rotated, localPos);
  outPos = parentPos + rotated;
  outAtt = KNP::Quat::product(parentAtt, localAtt);
}

}  // namespace

void getLocalTransform(u32 channel, const TransformBuffer* buffer, const TransformBuffer* bindPose,
                       KNP::Vector3& pos, KNP::Quat& att) {
  const TransformBuffer* from = buffer;
  if (!buffer || channel >= buffer->getNumChannels() || !buffer->getUsedFlags()->isBitSet(channel)) from = bindPose;
  if (!from || channel >= from->getNumChannels()) {
    pos = KNP::Vector3::zero();
    att = KNP::Quat::identity();
    return;
  }
  pos = asVec(*from->getPosQuatChannelPos(channel));
  att = asQuat(*from->getPosQuatChannelQuat(channel));
}

void calcJointWorldTransform(u32 joint, const KNP::Vector3& rootPos, const KNP::Quat& rootAtt,
                             const TransformBuffer* buffer, const AnimRigDef* rig, KNP::Vector3& outPos,
                             KNP::Quat& outAtt) {
  const TransformBuffer* bind = bindPoseOf(rig);
  const u32 numJoints = rig ? rig->getNumBones() : 0;
  KNP::Vector3 pos = KNP::Vector3::zero();
  KNP::Quat att = KNP::Quat::identity();
  for (u32 j = joint; j > 0 && j < numJoints; j = rig->getParentBoneIndex(j)) {
    KNP::Vector3 lp;
    KNP::Quat la;
    getLocalTransform(j, buffer, bind, lp, la);
    compose(lp, la, pos, att, pos, att);
  }
  compose(rootPos, rootAtt, pos, att, outPos, outAtt);
}

void calcWorldTransformsForJointList(u32 numJoints, const u32* joints, const TransformBuffer* buffer,
                                     const AnimRigDef* rig, KNP::Vector3* outPos, KNP::Quat* outAtt, u8* visited) {
  const TransformBuffer* bind = bindPoseOf(rig);
  const u32 n = rig ? rig->getNumBones() : 0;
  for (u32 k = 0; k < numJoints; ++k) {
    // Walk up to the first computed ancestor (or past the root), then come back down the chain,
    // computing each joint from its parent. The chain is re-walked instead of stored.
    const u32 target = joints[k];
    if (target >= n) continue;
    while (!visited[target]) {
      u32 j = target;
      u32 parent = rig->getParentBoneIndex(j);
      while (parent < n && !visited[parent]) {
        j = parent;
        parent = rig->getParentBoneIndex(j);
      }
      KNP::Vector3 lp;
      KNP::Quat la;
      getLocalTransform(j, buffer, bind, lp, la);
      if (parent < n)
        compose(outPos[parent], outAtt[parent], lp, la, outPos[j], outAtt[j]);
      else
        outPos[j] = lp, outAtt[j] = la;
      visited[j] = 1;
    }
  }
}

void TransformBuffer::accumulateToWorld(TransformBuffer* output, const TransformBuffer* local, const AnimRigDef* rig,
                                        const Vector4f& rootPos, const Vector4f& rootAtt) {
  const TransformBuffer* bind = bindPoseOf(rig);
  u32 n = rig ? rig->getNumBones() : 0;
  if (n > output->getNumChannels()) n = output->getNumChannels();
  if (n > local->getNumChannels()) n = local->getNumChannels();
  const KNP::Vector3 rp = asVec(rootPos);
  const KNP::Quat ra = asQuat(rootAtt);
  Vector4f* outPos = output->getPosQuatChannelPos(0);
  Vector4f* outAtt = output->getPosQuatChannelQuat(0);
  // The arrays are looked up once; a channel's local transform comes from the buffer when its
  // used bit is set, else from the bind pose.
  const Vector4f* localPos = local->getPosQuatChannelPos(0);
  const Vector4f* localAtt = local->getPosQuatChannelQuat(0);
  const BitArray* localBits = local->getUsedFlags();
  const Vector4f* bindPos = bind ? bind->getPosQuatChannelPos(0) : nullptr;
  const Vector4f* bindAtt = bind ? bind->getPosQuatChannelQuat(0) : nullptr;
  const u32 bindChannels = bind ? bind->getNumChannels() : 0;
  auto localOf = [&](u32 i, KNP::Vector3& lp, KNP::Quat& la) {
    if (localBits->isBitSet(i)) {
      lp = asVec(localPos[i]), la = asQuat(localAtt[i]);
    } else if (i < bindChannels) {
      lp = asVec(bindPos[i]), la = asQuat(bindAtt[i]);
    } else {
      lp = KNP::Vector3::zero(), la = KNP::Quat::identity();
    }
  };
  auto worldOf = [&](u32 i, KNP::Vector3& wp, KNP::Quat& wa) {
    const u32 parent = rig->getParentBoneIndex(i);
    KNP::Vector3 lp;
    KNP::Quat la;
    localOf(i, lp, la);
    if (parent == AnimRigDef::kNoParent || parent >= n) {
      wp = lp, wa = la;
    } else if (parent == 0) {
      compose(rp, ra, lp, la, wp, wa);
    } else {
      const Vector4f& pp = outPos[parent];
      const Vector4f& pa = outAtt[parent];
      compose(asVec(pp), asQuat(pa), lp, la, wp, wa);
    }
  };
  // Rigs stored parent-first convert in one pass; any other order computes each joint up its
  // own chain.
  bool parentsFirst = true;
  for (u32 i = 0; i < n && parentsFirst; ++i) {
    const u32 parent = rig->getParentBoneIndex(i);
    parentsFirst = parent == AnimRigDef::kNoParent || parent < i;
  }
  for (u32 i = 0; i < n; ++i) {
    KNP::Vector3 wp;
    KNP::Quat wa;
    if (parentsFirst) {
      worldOf(i, wp, wa);
    } else {
      const u32 parent = rig->getParentBoneIndex(i);
      if (parent == AnimRigDef::kNoParent || parent >= n)
        localOf(i, wp, wa);
      else
        calcJointWorldTransform(i, rp, ra, local, rig, wp, wa);
    }
    outPos[i] = {wp.x, wp.y, wp.z, 0};
    outAtt[i] = {wa.x, wa.y, wa.z, wa.w};
  }
  const BitArray* from = local->getUsedFlags();
  BitArray* to = output->getUsedFlags();
  const u32 words = from->m_numWords < to->m_numWords ? from->m_numWords : to->m_numWords;
  std::memcpy(to->m_data, from->m_data, 4 * size_t(words));
  if (to->m_numBits) to->setBit(0);
  output->calculateFullFlag();
}

void TransformBuffer::accumulateToObjectSpace(TransformBuffer* output, const TransformBuffer* local,
                                              const AnimRigDef* rig) {
  accumulateToWorld(output, local, rig, Vector4f{0, 0, 0, 0}, Vector4f{0, 0, 0, 1});
}

}  // namespace KR
