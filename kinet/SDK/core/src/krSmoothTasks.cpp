// Output smoothing (186, 187): a third-order filter of every used channel of the input against the
// node's three earlier outputs, its stiffness from the channel's weight.
#include <cmath>

#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "krPoseTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

// log10 by seven points: the curve the stiffness is read from.
constexpr f32 kCurveX[7] = {0.0f, 0.01f, 0.04f, 0.1f, 0.22f, 0.4f, 0.7f};
constexpr f32 kCurveY[7] = {-1000.0f, -2.0f, -1.39794f, -1.0f, -0.657577f, -0.39794f, -0.1549f};
constexpr f32 kStiffnessScale = -53.472923f;
constexpr f32 kMinStiffness = 3.0f;
constexpr f32 kMaxStiffness = 1200.0f;

// The segment is the one ending at the first point (1 to 6) whose x exceeds s; past the last
// point the last segment is extended.
f32 curve(f32 s) {
  u32 k = 1;
  while (k < 6 && !(kCurveX[k] > s)) ++k;
  const f32 t = (s - kCurveX[k - 1]) / (kCurveX[k] - kCurveX[k - 1]);
  return kCurveY[k - 1] + t * (kCurveY[k] - kCurveY[k - 1]);
}

f32 stiffness(f32 s) {
  const f32 w = kStiffnessScale * curve(s);
  return w < kMinStiffness ? kMinStiffness : (w > kMaxStiffness ? kMaxStiffness : w);
}

f32 timeStep(const TaskParameters* p) {
  using S = TaskSlots::SmoothTransforms;
  auto* now = inputAs<AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  if (!now) return 0.0f;
  if (!now->m_isAbsolute) return now->m_value;
  auto* before = inputAs<AttribDataUpdatePlaybackPos>(p, S::EarlierUpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  return before ? now->m_value - before->m_value : 0.0f;
}

struct Filter {
  f32 x, p1, p2, p3;  // the coefficients of the input and the earlier outputs, over D
  explicit Filter(f32 a) {
    const f32 d0 = 1.0f + 2.0f * a + 2.0f * a * a + a * a * a;
    x = a * a * a / d0;
    p1 = (3.0f + 4.0f * a + 2.0f * a * a) / d0;
    p2 = -(3.0f + 2.0f * a) / d0;
    p3 = 1.0f / d0;

  }
  f32 operator()(f32 in, f32 a, f32 b, f32 c) const { return x * in + p1 * a + p2 * b + p3 * c; }
};

Vector4f negatedIfOpposite(const Vector4f& q, const Vector4f& ref) {
  const f32 dot = q.x * ref.x + q.y * ref.y + q.z * ref.z + q.w * ref.w;
  return dot < 0.0f ? Vector4f{-q.x, -q.y, -q.z, -q.w} : q;
}

void smooth(TaskParameters* p) {
  using S = TaskSlots::SmoothTransforms;
  const AnimRigDef* rig = rigOf(p, S::Rig);
  const TransformBuffer* in = bufferOf(p, S::In);
  if (!rig || !in) return;
  TransformBuffer* out = createBuffer(p, S::Out, in->getNumChannels());
  if (!out) return;
  copyChannels(*out, *in);
  const TransformBuffer* p1 = bufferOf(p, S::Earlier1);
  if (!p1) p1 = out;
  const TransformBuffer* p2 = bufferOf(p, S::Earlier2);
  if (!p2) p2 = p1;
  const TransformBuffer* p3 = bufferOf(p, S::Earlier3);
  if (!p3) p3 = p2;
  const u32 n = rig->getNumBones();
  if (p1->getNumChannels() != n || p2->getNumChannels() != n || p3->getNumChannels() != n ||
      in->getNumChannels() != n)
    return;
  // The node's bone weights: a float array or the channel-alpha type of the same layout.
  auto* weights = inputAs<AttribDataFloatArray>(p, S::Weights, ATTRIB_TYPE_FLOAT_ARRAY);
  if (!weights)
    weights = reinterpret_cast<AttribDataFloatArray*>(
        inputAs<AttribDataFeatherBlend2ChannelAlphas>(p, S::Weights, ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS));
  if (!weights || !weights->m_values) return;
  const f32 dt = timeStep(p);
  const f32 m = floatValue(p, S::Multiplier, 1.0f);
  const u32 positions = rig->getSmoothingLimit() < n ? rig->getSmoothingLimit() : n;
  const u32 channels = weights->m_numValues < n ? weights->m_numValues : n;
  for (u32 i = 0; i < channels; ++i) {
    if (!in->getUsedFlags()->isBitSet(i)) continue;
    const f32 s = m * weights->m_values[i];
    if (s == 0.0f) continue;
    const Filter f(stiffness(s) * dt);
    if (i < positions) {
      const Vector4f& x = *in->getPosQuatChannelPos(i);
      const Vector4f& a = *p1->getPosQuatChannelPos(i);
      const Vector4f& b = *p2->getPosQuatChannelPos(i);
      const Vector4f& c = *p3->getPosQuatChannelPos(i);
      *out->getPosQuatChannelPos(i) = {f(x.x, a.x, b.x, c.x), f(x.y, a.y, b.y, c.y), f(x.z, a.z, b.z, c.z), 0.0f};
    }
    const Vector4f x = *in->getPosQuatChannelQuat(i);
    const Vector4f a = negatedIfOpposite(*p1->getPosQuatChannelQuat(i), x);
    const Vector4f b = negatedIfOpposite(*p2->getPosQuatChannelQuat(i), x);
    const Vector4f c = negatedIfOpposite(*p3->getPosQuatChannelQuat(i), x);
    Vector4f q{f(x.x, a.x, b.x, c.x), f(x.y, a.y, b.y, c.y), f(x.z, a.z, b.z, c.z), f(x.w, a.w, b.w, c.w)};
    const f32 len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0.0f) *out->getPosQuatChannelQuat(i) = {q.x / len, q.y / len, q.z / len, q.w / len};
  }
}

}  // namespace

void TaskOutputSmoothTransformsTransforms(TaskParameters* p) { smooth(p); }
void TaskOutputSmoothTransformsTrajectoryDeltaAndTransforms(TaskParameters* p) { smooth(p); }

}  // namespace KR
