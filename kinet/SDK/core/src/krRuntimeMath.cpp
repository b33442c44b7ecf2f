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

template <int Mask>
inline __m128 shuffle(__m128 a) {
  return _mm_shuffle_ps(a, a, Mask);
}

// compose() on whole registers: every lane gets the operations compose() gives that component,
// in the same order (a - b as a + -b where a lane subtracts), so the results are the same bits.
// The fourth lane of the position is 0; lp's fourth lane is not read.
inline void composeRows(__m128 pp, __m128 pa, __m128 lp, __m128 la, __m128& wp, __m128& wa) {
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 w = shuffle<_MM_SHUFFLE(3, 3, 3, 3)>(pa);
  const __m128 w2 = _mm_mul_ps(two, w);
  const __m128 s = _mm_sub_ps(_mm_mul_ps(w2, w), _mm_set1_ps(1.0f));
  const __m128 m = _mm_mul_ps(pa, lp);
  const __m128 d2 = _mm_mul_ps(two, _mm_add_ps(_mm_add_ps(shuffle<_MM_SHUFFLE(0, 0, 0, 0)>(m),
                                                           shuffle<_MM_SHUFFLE(1, 1, 1, 1)>(m)),
                                                shuffle<_MM_SHUFFLE(2, 2, 2, 2)>(m)));
  // u x v as (u v.yzx - u.yzx v).yzx: the same products and differences, one shuffle fewer.
  const __m128 c = shuffle<_MM_SHUFFLE(3, 0, 2, 1)>(
      _mm_sub_ps(_mm_mul_ps(pa, shuffle<_MM_SHUFFLE(3, 0, 2, 1)>(lp)), _mm_mul_ps(shuffle<_MM_SHUFFLE(3, 0, 2, 1)>(pa), lp)));
  const __m128 rotated = _mm_add_ps(_mm_add_ps(_mm_mul_ps(lp, s), _mm_mul_ps(d2, pa)), _mm_mul_ps(w2, c));
  wp = _mm_blend_ps(_mm_add_ps(pp, rotated), _mm_setzero_ps(), 8);
  // Hamilton product pa la: w1 q, then (x1 y1 z1 x1)(qw qw qw qx), (y1 z1 x1 y1)(qz qx qy qy)
  // added (subtracted in w), and (z1 x1 y1 z1)(qy qz qx qz) subtracted.
  const __m128 wSign = _mm_setr_ps(0.0f, 0.0f, 0.0f, -0.0f);
  const __m128 a = _mm_mul_ps(w, la);
  const __m128 b = _mm_mul_ps(shuffle<_MM_SHUFFLE(0, 2, 1, 0)>(pa), shuffle<_MM_SHUFFLE(0, 3, 3, 3)>(la));
  const __m128 cc = _mm_mul_ps(shuffle<_MM_SHUFFLE(1, 0, 2, 1)>(pa), shuffle<_MM_SHUFFLE(1, 1, 0, 2)>(la));
  const __m128 d = _mm_mul_ps(shuffle<_MM_SHUFFLE(2, 1, 0, 2)>(pa), shuffle<_MM_SHUFFLE(2, 0, 2, 1)>(la));
  wa = _mm_sub_ps(_mm_add_ps(_mm_add_ps(a, _mm_xor_ps(b, wSign)), _mm_xor_ps(cc, wSign)), d);
}

alignas(16) constexpr f32 kZeroRow[4] = {0, 0, 0, 0};
alignas(16) constexpr f32 kIdentityRow[4] = {0, 0, 0, 1};

// The hierarchy-level order of the last parent-first rig this thread converted (up to
// kLevelOrderMaxJoints joints): joints by depth, each level in stored order. Found again by the
// rig's parent table itself, compared in full, so a rig at a reused address is never mistaken.
constexpr u32 kLevelOrderMaxJoints = 1024;
struct LevelOrder {
  u32 numJoints = 0;
  bool parentsFirst = false;
  u32 parents[kLevelOrderMaxJoints];
  u16 order[kLevelOrderMaxJoints];
};
thread_local LevelOrder t_levelOrder;

bool isParentsFirst(const u32* parents, u32 n) {
  bool ok = true;
  for (u32 i = 0; i < n; ++i) ok &= parents[i] == AnimRigDef::kNoParent || parents[i] < i;
  return ok;
}

// The level order of a rig of n <= kLevelOrderMaxJoints joints, or null if the rig is not
// stored parents first.
const u16* levelOrderOf(const u32* parents, u32 n) {
  LevelOrder& c = t_levelOrder;
  if (c.numJoints == n && n && std::memcmp(c.parents, parents, 4 * size_t(n)) == 0)
    return c.parentsFirst ? c.order : nullptr;
  c.numJoints = 0;
  u16 depth[kLevelOrderMaxJoints];
  u16 start[kLevelOrderMaxJoints + 1];
  std::memset(start, 0, sizeof(u16) * (n + 1));
  u32 d = 0, maxDepth = 0;
  bool parentsFirst = true;
  for (u32 i = 0; i < n && parentsFirst; ++i) {
    const u32 parent = parents[i];
    if (parent == AnimRigDef::kNoParent)
      d = 0;
    else if (parent < i)
      d = depth[parent] + 1u;
    else
      parentsFirst = false;
    depth[i] = u16(d);
    ++start[d + 1];
    maxDepth = d > maxDepth ? d : maxDepth;
  }
  if (parentsFirst) {
    for (u32 k = 0; k < maxDepth; ++k) start[k + 1] = u16(start[k + 1] + start[k]);
    for (u32 i = 0; i < n; ++i) c.order[start[depth[i]]++] = u16(i);
  }
  std::memcpy(c.parents, parents, 4 * size_t(n));
  c.parentsFirst = parentsFirst;
  c.numJoints = n;
  return parentsFirst ? c.order : nullptr;
}

// The arrays of one conversion.
struct ModelPass {
  const u32* parents;
  u32 n;
  const Vector4f *localPos, *localAtt, *bindPos, *bindAtt;
  const u32* usedWords;
  bool localFull;
  u32 bindChannels;
  Vector4f *outPos, *outAtt;
};

// Parent-first conversion, each joint from its parent's model transform already written (the
// root transform for the children of joint 0). Walked in level order, the joints in flight
// together are independent of each other; in stored order a chain's next joint takes its
// parent from the registers.
template <bool Levelled, bool LocalFull>
void convertParentsFirst(const ModelPass& m, const u16* order, const f32* rootP, const f32* rootA) {
  __m128 prevP = _mm_setzero_ps(), prevA = _mm_setzero_ps();
  for (u32 k = 0; k < m.n; ++k) {
    const u32 i = Levelled ? order[k] : k;
    // The local transform: the buffer's where its used bit is set, else the bind pose's, else
    // the identity; chosen by address, not by branch.
    const bool used = LocalFull || (m.usedWords[i >> 5] & BitArray::bitMask(i));
    const bool inBind = i < m.bindChannels;
    const f32* lpAt = used ? &m.localPos[i].x : inBind ? &m.bindPos[i].x : kZeroRow;
    const f32* laAt = used ? &m.localAtt[i].x : inBind ? &m.bindAtt[i].x : kIdentityRow;
    const __m128 lp = _mm_loadu_ps(lpAt), la = _mm_loadu_ps(laAt);
    const u32 parent = m.parents[i];
    __m128 wp, wa;
    if (parent == AnimRigDef::kNoParent || parent >= m.n) {
      wp = _mm_blend_ps(lp, _mm_setzero_ps(), 8), wa = la;
    } else if (!Levelled && parent + 1 == i && parent) {
      composeRows(prevP, prevA, lp, la, wp, wa);
    } else {
      const f32* ppAt = parent ? &m.outPos[parent].x : rootP;
      const f32* paAt = parent ? &m.outAtt[parent].x : rootA;
      composeRows(_mm_loadu_ps(ppAt), _mm_loadu_ps(paAt), lp, la, wp, wa);
    }
    _mm_storeu_ps(&m.outPos[i].x, wp);
    _mm_storeu_ps(&m.outAtt[i].x, wa);
    if constexpr (!Levelled) prevP = wp, prevA = wa;
  }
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
  // Rigs stored parent-first convert in one pass; any other order computes each joint up its
  // own chain.
  const u32* parents = n ? rig->getParentBoneIndices() : nullptr;
  const u16* order = n <= kLevelOrderMaxJoints ? levelOrderOf(parents, n) : nullptr;
  if (order || (n > kLevelOrderMaxJoints && isParentsFirst(parents, n))) {
    alignas(16) const f32 rootP[4] = {rootPos.x, rootPos.y, rootPos.z, 0};
    alignas(16) const f32 rootA[4] = {rootAtt.x, rootAtt.y, rootAtt.z, rootAtt.w};
    const ModelPass m{parents,  n,        localPos,  localAtt,     bindPos, bindAtt,
                      localBits->m_data, local->isFull(), bindChannels, outPos,  outAtt};
    if (order && m.localFull)
      convertParentsFirst<true, true>(m, order, rootP, rootA);
    else if (order)
      convertParentsFirst<true, false>(m, order, rootP, rootA);
    else
      convertParentsFirst<false, false>(m, nullptr, rootP, rootA);
  } else {
    for (u32 i = 0; i < n; ++i) {
      KNP::Vector3 wp;
      KNP::Quat wa;
      const u32 parent = parents[i];
      if (parent == AnimRigDef::kNoParent || parent >= n)
        localOf(i, wp, wa);
      else
        calcJointWorldTransform(i, rp, ra, local, rig, wp, wa);
      outPos[i] = {wp.x, wp.y, wp.z, 0};
      outAtt[i] = {wa.x, wa.y, wa.z, wa.w};
    }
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
