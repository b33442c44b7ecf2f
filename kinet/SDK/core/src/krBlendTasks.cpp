// Blend tasks over transform buffers and trajectory deltas.
#include "kinet/krBlendTasks.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krDispatcher.h"
#include "kinet/krTransformBuffer.h"

namespace KR {

namespace {

using BufferKernel = void (*)(TransformBuffer*, const TransformBuffer*, const TransformBuffer*, f32);
using FeatherKernel = void (*)(TransformBuffer*, const TransformBuffer*, const TransformBuffer*, f32, u32,
                               const f32*);
using QuatKernel = void (*)(KNP::Quat&, const KNP::Quat&, const KNP::Quat&, f32);

// How the positions of two trajectory deltas combine; Slerp stands for
// KNP::Vector3::blendRotational.
enum class PosMode : u8 { Add, Interp, Subtract, Slerp };
// What becomes of channel 0, the trajectory, after the buffer kernel has run: Kernel leaves its
// result, Slerp recomputes it from the sources, PassDest copies source 1's and PassSource copies
// source 0's.
enum class Traj : u8 { Kernel, Slerp, PassDest, PassSource };

// A NaN fails the first comparison and becomes 0.
f32 clamp01(f32 w) { return w > 0 ? (w < 1 ? w : 1) : 0; }
KNP::Quat toQuat(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
KNP::Vector3 toVec(const Vector4f& v) { return {v.x, v.y, v.z, 0}; }
Vector4f fromQuat(const KNP::Quat& q) { return {q.x, q.y, q.z, q.w}; }
Vector4f fromVec(const KNP::Vector3& v) { return {v.x, v.y, v.z, 0}; }

const TransformBuffer* bufferIn(const TaskParameters* p, u32 i) {
  // A missing input and one of another type both give null, so the tasks need a single test before
  // they use a buffer. The type is checked before the cast.
  const AttribData* a = p->getInput(i);
  return a && a->getType() == ATTRIB_TYPE_TRANSFORM_BUFFER ? static_cast<const AttribDataTransformBuffer*>(a)->m_transformBuffer
                                                           : nullptr;
}

// Element i of the weights: a blend-weights attribute's transform list or a float array.
f32 weightAt(const AttribData* a, u32 i) {
  // Whatever cannot be read counts as weight 0: no attribute, another type, or an index past the
  // end. An interpolation then stays at its first source.
  if (!a) return 0;
  if (a->getType() == ATTRIB_TYPE_BLEND_WEIGHTS) {
    const auto* w = static_cast<const AttribDataBlendWeights*>(a);
    return i < w->m_trajectoryAndTransformsNumWeights ? w->m_trajectoryAndTransformsWeights[i] : 0;
  }
  if (a->getType() == ATTRIB_TYPE_FLOAT_ARRAY) {
    const auto* w = static_cast<const AttribDataFloatArray*>(a);
    return i < w->m_numValues ? w->m_values[i] : 0;
  }
  return 0;
}

// The values are borrowed from the input attribute and not copied.
struct Alphas {
  u32 count = 0;
  const f32* values = nullptr;
  // The trajectory channel's alpha: channel 0's, 1 for an empty array.
  f32 trajectory() const { return count ? values[0] : 1.0f; }
};
Alphas alphasIn(const TaskParameters* p, u32 i) {
  const AttribData* a = p->getInput(i);
  // Without alphas the count is 0, so the kernel applies the plain weight to all channels and
  // trajectory() returns 1.
  if (!a || a->getType() != ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS) return {};
  const auto* f = static_cast<const AttribDataFeatherBlend2ChannelAlphas*>(a);
  return {f->m_numValues, f->m_values};
}

TransformBuffer* createOutput(TaskParameters* p, u32 numChannels) {
  // The output goes to parameter 0. Callers treat null as a failed creation and return without
  // blending.
  auto* a = static_cast<AttribDataTransformBuffer*>(Task::createTransformBufferOutputAttrib(p, 0, numChannels));
  return a ? a->m_transformBuffer : nullptr;
}

bool used0(const TransformBuffer* b) { return b->getUsedFlags()->isBitSet(0); }
KNP::Vector3 pos0(const TransformBuffer* b) { return toVec(*b->getPosQuatChannelPos(0)); }

// Copies the transform alone; the used bit has to be set separately, as setChannel0Used does.
void copyChannel0(TransformBuffer* out, const TransformBuffer* from) {
  *out->getPosQuatChannelPos(0) = *from->getPosQuatChannelPos(0);
  *out->getPosQuatChannelQuat(0) = *from->getPosQuatChannelQuat(0);
}
void setChannel0Used(TransformBuffer* out, bool used) {
  if (used)
    out->getUsedFlags()->setBit(0);
  else
    out->getUsedFlags()->clearBit(0);
  // Changing one bit can make the buffer full or no longer full, so the flag is worked out again.
  // A stale full flag would send blendKernel down the path that ignores the bits.
  out->calculateFullFlag();
}

// Channel 0 recomputed from the sources' channel 0: attitude by `q`, position by the
// rotational blend, at the weight given.
void reworkTrajectory(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1, f32 w, QuatKernel q) {
  // Reads the sources rather than the output, so what the kernel wrote to channel 0 has no
  // influence.
  const bool u0 = used0(s0), u1 = used0(s1);
  if (u0 && u1) {
    KNP::Quat att;
    q(att, toQuat(*s0->getPosQuatChannelQuat(0)), toQuat(*s1->getPosQuatChannelQuat(0)), w);
    *out->getPosQuatChannelQuat(0) = fromQuat(att);
    *out->getPosQuatChannelPos(0) = fromVec(KNP::Vector3::blendRotational(pos0(s0), pos0(s1), w));
  } else if (u0 || u1) {
    // With one source present its transform is taken whole, whatever the weight. With none,
    // channel 0 becomes the identity and is marked unused.
    copyChannel0(out, u0 ? s0 : s1);
  } else {
    *out->getPosQuatChannelPos(0) = {0, 0, 0, 0};
    *out->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
  }
  setChannel0Used(out, u0 || u1);
}

// The rotational blend of two sources' trajectory positions, or the one present; false when
// neither has channel 0.
bool blendPair(bool ua, const KNP::Vector3& a, bool ub, const KNP::Vector3& b, f32 w, KNP::Vector3& out) {
  if (ua && ub)
    out = KNP::Vector3::blendRotational(a, b, w);
  else if (ua || ub)
    out = ua ? a : b;
  // On false, out has not been written, so callers must test the result before reading it.
  return ua || ub;
}

void copyBuffer(TransformBuffer* dst, const TransformBuffer* src) {
  // Rounds up to whole groups of four, as the kernels do: 10 channels copy 12 vectors per stream.
  // The destination needs at least that much storage.
  const u32 n = (src->getNumChannels() + 3) & ~3u;
  std::memcpy(dst->getPosQuatChannelPos(0), src->getPosQuatChannelPos(0), n * sizeof(Vector4f));
  std::memcpy(dst->getPosQuatChannelQuat(0), src->getPosQuatChannelQuat(0), n * sizeof(Vector4f));
  const BitArray* from = src->getUsedFlags();
  BitArray* to = dst->getUsedFlags();
  // Copies the smaller of the two word counts, so neither bit array is overrun.
  std::memcpy(to->m_data, from->m_data, 4 * size_t(from->m_numWords < to->m_numWords ? from->m_numWords : to->m_numWords));
  dst->setFullFlag(src->isFull());
}

// Buffers of the frame's temporary memory, returned when the task ends.
class TempBuffers {
 public:
  TempBuffers(const TaskParameters* p, u32 numChannels) : m_reqs(TransformBuffer::getMemoryRequirements(numChannels)) {
    const auto* d = static_cast<const DispatcherBasic*>(p->m_dispatcher);
    // Without a dispatcher there is no allocator; make() then returns null and the task ends
    // without an output.
    m_allocator = d ? d->getTempAllocator() : nullptr;
    m_numChannels = numChannels;
  }
  ~TempBuffers() {
    // Frees just the buffers that were created. With none created the allocator, which may be
    // null, is not touched.
    for (u32 i = 0; i < m_count; ++i) m_allocator->memFree(m_buffers[i]);
  }
  TransformBuffer* make() {
    // Two buffers are the limit, the size of m_buffers; a third request gets null.
    if (!m_allocator || m_count == 2) return nullptr;
    TransformBuffer* b = TransformBuffer::create(m_allocator, m_reqs, m_numChannels);
    // A failed creation is not counted, so the destructor never meets a null entry.
    if (b) m_buffers[m_count++] = b;
    return b;
  }

 private:
  AttribMemoryRequirements m_reqs;
  KNP::MemoryAllocator* m_allocator = nullptr;
  u32 m_numChannels = 0;
  TransformBuffer* m_buffers[2] = {};
  u32 m_count = 0;
};

// --- buffers ---

void blend2(TaskParameters* p, BufferKernel kernel, Traj traj, QuatKernel q) {
  // Inputs 1 and 2 are the sources and input 3 holds the weight. Both sources are checked before
  // the output is created, so a missing one leaves no half-made result.
  const TransformBuffer* s0 = bufferIn(p, 1);
  const TransformBuffer* s1 = bufferIn(p, 2);
  if (!s0 || !s1) return;
  const f32 w = weightAt(p->getInput(3), 0);
  TransformBuffer* out = createOutput(p, s0->getNumChannels());
  if (!out) return;
  kernel(out, s0, s1, w);
  // The kernel writes channel 0 along with the rest, so the trajectory is replaced only
  // afterwards. Its weight is clamped here for all kinds: an additive weight of 1.5 acts in full
  // on the other channels but as 1 on channel 0.
  if (traj == Traj::Slerp) {
    reworkTrajectory(out, s0, s1, clamp01(w), q);
  } else if (traj == Traj::PassDest || traj == Traj::PassSource) {
    const TransformBuffer* from = traj == Traj::PassDest ? s1 : s0;
    copyChannel0(out, from);
    // The used bit must follow the source copied from; otherwise the bit the kernel left would
    // describe a different transform.
    setChannel0Used(out, used0(from));
  }
}

void blend2x2(TaskParameters* p, bool slerpTraj) {
  // Inputs 1 to 4 are two pairs of sources and input 5 holds two weights: w0 blends within both
  // pairs, w1 between the two results. For positions, w0 = 0.25 and w1 = 0.5 give shares of 0.375,
  // 0.125, 0.375 and 0.125.
  const TransformBuffer* s[4] = {bufferIn(p, 1), bufferIn(p, 2), bufferIn(p, 3), bufferIn(p, 4)};
  if (!s[0] || !s[1] || !s[2] || !s[3]) return;
  const AttribData* weights = p->getInput(5);
  const f32 w0 = weightAt(weights, 0), w1 = weightAt(weights, 1);
  const u32 n = s[0]->getNumChannels();
  // Declared before the early returns below, so its destructor gives back the first buffer even
  // when the second could not be made.
  TempBuffers temp(p, n);
  TransformBuffer* t0 = temp.make();
  TransformBuffer* t1 = temp.make();
  if (!t0 || !t1) return;
  TransformBuffer* out = createOutput(p, n);
  if (!out) return;
  blendTransformBuffsInterpAttInterpPos(t0, s[0], s[1], w0);
  blendTransformBuffsInterpAttInterpPos(t1, s[2], s[3], w0);
  blendTransformBuffsInterpAttInterpPos(out, t0, t1, w1);
  // Replaces just the position of channel 0, repeating the same two-stage blend with the
  // rotational form. Attitude and used bit stay as the kernels left them.
  if (slerpTraj) {
    KNP::Vector3 a, b, r;
    // ha and hb carry on whether a pair had a trajectory at all; a pair without one drops out of
    // the final blend, and if both lack it the position is zero.
    const bool ha = blendPair(used0(s[0]), pos0(s[0]), used0(s[1]), pos0(s[1]), w0, a);
    const bool hb = blendPair(used0(s[2]), pos0(s[2]), used0(s[3]), pos0(s[3]), w0, b);
    *out->getPosQuatChannelPos(0) = blendPair(ha, a, hb, b, w1, r) ? fromVec(r) : Vector4f{0, 0, 0, 0};
  }
}

void triangleBlend(TaskParameters* p, bool slerpTraj) {
  // Three sources in inputs 1 to 3 and the two weights in input 4. The first two are blended by w0
  // and that result goes towards the third by w1: for positions, 0.5 and 0.2 give shares of 0.4,
  // 0.4 and 0.2.
  const TransformBuffer* s[3] = {bufferIn(p, 1), bufferIn(p, 2), bufferIn(p, 3)};
  if (!s[0] || !s[1] || !s[2]) return;
  const AttribData* weights = p->getInput(4);
  const f32 w0 = weightAt(weights, 0), w1 = weightAt(weights, 1);
  const u32 n = s[0]->getNumChannels();
  TempBuffers temp(p, n);
  TransformBuffer* t = temp.make();
  if (!t) return;
  TransformBuffer* out = createOutput(p, n);
  if (!out) return;
  // The intermediate result needs its own buffer, since the kernel's partial path rereads its
  // sources after writing the output.
  blendTransformBuffsInterpAttInterpPos(t, s[0], s[1], w0);
  blendTransformBuffsInterpAttInterpPos(out, t, s[2], w1);
  if (slerpTraj) {
    KNP::Vector3 a, r;
    // Same two stages as the buffers above, for the trajectory position alone.
    const bool ha = blendPair(used0(s[0]), pos0(s[0]), used0(s[1]), pos0(s[1]), w0, a);
    *out->getPosQuatChannelPos(0) = blendPair(ha, a, used0(s[2]), pos0(s[2]), w1, r) ? fromVec(r) : Vector4f{0, 0, 0, 0};
  }
}

// Running weight of the next source: w_k / (s + w_k), 0 when the sum is 0.
f32 foldWeight(f32 sum, f32 w) {
  // Folding sources in one after another this way yields a normalized average: weights 1, 1 and 2
  // give steps of 1/2 and 2/4, hence position shares of 0.25, 0.25 and 0.5. The zero test covers
  // weights that are all 0 as well as ones that cancel out.
  const f32 total = sum + w;
  return total != 0 ? w / total : 0;
}

void blendAllTransformBuffs(TaskParameters* p, bool rework) {
  // Parameter 0 is the output, the last one the weights, and those between are the sources: five
  // parameters mean three sources in inputs 1 to 3 and weights in input 4. Fewer than three leave
  // no source.
  if (p->m_numParameters < 3) return;
  const u32 numSources = p->m_numParameters - 2;
  const AttribData* weights = p->getInput(p->m_numParameters - 1);
  // The first source is required because it sets the channel count and starts the accumulation.
  const TransformBuffer* acc = bufferIn(p, 1);
  if (!acc) return;
  const u32 n = acc->getNumChannels();
  TempBuffers temp(p, n);
  // A single source needs no intermediate buffer; it is copied straight to the output at the end.
  TransformBuffer* a = numSources > 1 ? temp.make() : nullptr;
  TransformBuffer* b = numSources > 1 ? temp.make() : nullptr;
  if (numSources > 1 && (!a || !b)) return;
  TransformBuffer* out = createOutput(p, n);
  if (!out) return;
  f32 sum = weightAt(weights, 0);
  for (u32 k = 2; k <= numSources; ++k) {
    const TransformBuffer* src = bufferIn(p, k);
    // A later source that is missing is passed over before its weight is read, so it does not
    // dilute the others.
    if (!src) continue;
    // Sources count from input 1 but weights from index 0, hence k - 1.
    const f32 wk = weightAt(weights, k - 1);
    const f32 t = foldWeight(sum, wk);
    blendTransformBuffsInterpAttInterpPos(a, acc, src, t);
    if (rework) *a->getPosQuatChannelPos(0) = fromVec(KNP::Vector3::blendRotational(pos0(acc), pos0(src), t));
    // The result just written becomes the next step's source, and the two buffers swap so that the
    // next step writes to the other one. Writing into acc would overwrite transforms the kernel
    // still has to read.
    acc = a;
    TransformBuffer* swap = a;
    a = b;
    b = swap;
    // Added after the step, because foldWeight expects the sum of the sources already folded in.
    sum += wk;
  }
  // acc may point at an input or at a temporary that is freed on return, so the result has to be
  // copied into the output's own storage.
  copyBuffer(out, acc);
}

void featherBlend2(TaskParameters* p, FeatherKernel kernel, bool trajectory) {
  const TransformBuffer* s0 = bufferIn(p, 1);
  const TransformBuffer* s1 = bufferIn(p, 2);
  if (!s0 || !s1) return;
  const f32 w = weightAt(p->getInput(3), 0);
  // Input 4 holds the per-channel alphas; without them the blend acts like one with a single
  // weight.
  const Alphas alphas = alphasIn(p, 4);
  TransformBuffer* out = createOutput(p, s0->getNumChannels());
  if (!out) return;
  kernel(out, s0, s1, w, alphas.count, alphas.values);
  // Channel 0's weight is the blend weight times its alpha: 0.5 with an alpha of 0.4 gives 0.2.
  // The clamp comes after the product, so an alpha above 1 cannot push it out of range.
  if (trajectory) reworkTrajectory(out, s0, s1, clamp01(w * alphas.trajectory()), blendQuatInterpAtt);
}

// --- trajectory deltas ---

struct Delta {
  // The defaults describe no motion, the identity rotation and a zero offset, marked absent.
  KNP::Quat att{0, 0, 0, 1};
  KNP::Vector3 pos{0, 0, 0, 0};
  bool absent = true;
};

Delta deltaIn(const TaskParameters* p, u32 i) {
  const AttribData* a = p->getInput(i);
  // A missing input, one of another type and a filtered-out delta all look the same to the blends:
  // absent. The values stored in a filtered-out delta are not used.
  if (!a || a->getType() != ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM) return {};
  const auto* d = static_cast<const AttribDataTrajectoryDeltaTransform*>(a);
  if (d->m_filteredOut) return {};
  return {toQuat(d->m_deltaAtt), toVec(d->m_deltaPos), false};
}

void writeDelta(TaskParameters* p, const Delta& d) {
  // The output is created even when the delta is absent. It then holds the identity with
  // m_filteredOut set, and deltaIn turns that back into an absent delta when a later task reads
  // it.
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, 0));
  if (!out) return;
  out->m_deltaAtt = fromQuat(d.att);
  out->m_deltaPos = fromVec(d.pos);
  out->m_filteredOut = d.absent ? 1 : 0;
}

// Both present: the attitude by `q` and the position by `pos` at w; one: a copy; none: absent.
Delta blendDeltas(const Delta& a, const Delta& b, f32 w, QuatKernel q, PosMode pos) {
  // A lone delta passes at full strength, whatever w is; it is not faded against the identity.
  if (a.absent || b.absent) {
    Delta d = a.absent ? b : a;
    if (a.absent && b.absent) d = Delta{};
    return d;
  }
  Delta d;
  d.absent = false;
  q(d.att, a.att, b.att, w);
  // With a = 2, b = 4 and w = 0.5 along one axis, Add gives 4, Interp gives 3 and Subtract gives
  // -1.
  switch (pos) {
    case PosMode::Add: d.pos = a.pos + b.pos * w; break;
    case PosMode::Interp: d.pos = a.pos + (b.pos - a.pos) * w; break;
    case PosMode::Subtract: d.pos = (a.pos - b.pos) * w; break;
    case PosMode::Slerp: d.pos = KNP::Vector3::blendRotational(a.pos, b.pos, w); break;
  }
  return d;
}

void blend2Deltas(TaskParameters* p, f32 w, QuatKernel q, PosMode pos) {
  // The clamp applies to the additive and subtractive kinds as well, so those deltas are not
  // extrapolated.
  writeDelta(p, blendDeltas(deltaIn(p, 1), deltaIn(p, 2), clamp01(w), q, pos));
}

void blend2x2Deltas(TaskParameters* p, PosMode pos) {
  const AttribData* weights = p->getInput(5);
  const f32 w0 = weightAt(weights, 0), w1 = weightAt(weights, 1);
  // Input layout and order of blends match blend2x2. If both deltas of a pair are absent, the
  // pair's result is absent too and the other pair passes through unchanged.
  const Delta a = blendDeltas(deltaIn(p, 1), deltaIn(p, 2), w0, blendQuatInterpAtt, pos);
  const Delta b = blendDeltas(deltaIn(p, 3), deltaIn(p, 4), w0, blendQuatInterpAtt, pos);
  writeDelta(p, blendDeltas(a, b, w1, blendQuatInterpAtt, pos));
}

void triangleBlendDeltas(TaskParameters* p, PosMode pos) {
  const AttribData* weights = p->getInput(4);
  const f32 w0 = weightAt(weights, 0), w1 = weightAt(weights, 1);
  // Input layout and order match triangleBlend; the intermediate is a plain value, so no temporary
  // memory is needed.
  const Delta a = blendDeltas(deltaIn(p, 1), deltaIn(p, 2), w0, blendQuatInterpAtt, pos);
  writeDelta(p, blendDeltas(a, deltaIn(p, 3), w1, blendQuatInterpAtt, pos));
}

void blendAllDeltas(TaskParameters* p, PosMode pos) {
  if (p->m_numParameters < 3) return;
  // Same parameter layout as blendAllTransformBuffs: sources from input 1 on, weights last.
  const u32 numSources = p->m_numParameters - 2;
  const AttribData* weights = p->getInput(p->m_numParameters - 1);
  Delta acc = deltaIn(p, 1);
  f32 sum = weightAt(weights, 0);
  for (u32 k = 2; k <= numSources; ++k) {
    const f32 wk = weightAt(weights, k - 1);
    // An absent accumulator is replaced whole by the next delta that is present, so a missing
    // first source does not end the task.
    acc = blendDeltas(acc, deltaIn(p, k), foldWeight(sum, wk), blendQuatInterpAtt, pos);
    sum += wk;
  }
  writeDelta(p, acc);
}

// FeatherBlend2's delta: the Blend2 delta at weights[0] times the trajectory channel's alpha.
f32 featherDeltaWeight(const TaskParameters* p) {
  // Keeps the delta's weight equal to the one featherBlend2 gives channel 0 for the same inputs.
  // blend2Deltas clamps again, which changes nothing.
  return clamp01(weightAt(p->getInput(3), 0) * alphasIn(p, 4).trajectory());
}

}  // namespace

// Each use defines one task that fixes the kernel and the treatment of channel 0. q is called only
// for Traj::Slerp, which is why the other modes may pass nullptr.
#define KR_BLEND2(name, kernel, traj, q) \
  void name(TaskParameters* p) { blend2(p, kernel, traj, q); }
KR_BLEND2(TaskBlend2TransformBuffsAddAttAddPos, blendTransformBuffsAddAttAddPos, Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TransformBuffsAddAttInterpPos, blendTransformBuffsAddAttInterpPos, Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TransformBuffsInterpAttAddPos, blendTransformBuffsInterpAttAddPos, Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TransformBuffsInterpAttInterpPos, blendTransformBuffsInterpAttInterpPos, Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TransformBuffsSubtractAttSubtractPos, blendTransformBuffsSubtractAttSubtractPos, Traj::Kernel,
          nullptr)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsAddAttAddPosSlerpTraj, blendTransformBuffsAddAttAddPos, Traj::Slerp,
          blendQuatAddAtt)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsAddAttInterpPosSlerpTraj, blendTransformBuffsAddAttInterpPos, Traj::Slerp,
          blendQuatAddAtt)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsInterpAttAddPosSlerpTraj, blendTransformBuffsInterpAttAddPos, Traj::Slerp,
          blendQuatInterpAtt)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsInterpAttInterpPosSlerpTraj, blendTransformBuffsInterpAttInterpPos,
          Traj::Slerp, blendQuatInterpAtt)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsSubtractAttSubtractPosSlerpTraj, blendTransformBuffsSubtractAttSubtractPos,
          Traj::Slerp, blendQuatSubtractAtt)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsAddAttAddPosInterpTraj, blendTransformBuffsAddAttAddPos, Traj::Kernel,
          nullptr)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsAddAttInterpPosInterpTraj, blendTransformBuffsAddAttInterpPos,
          Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsInterpAttAddPosInterpTraj, blendTransformBuffsInterpAttAddPos,
          Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsInterpAttInterpPosInterpTraj, blendTransformBuffsInterpAttInterpPos,
          Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TrajectoryAndTransformsSubtractAttSubtractPosInterpTraj,
          blendTransformBuffsSubtractAttSubtractPos, Traj::Kernel, nullptr)
KR_BLEND2(TaskBlend2TransformsAddAttAddPosPassDestTraj, blendTransformBuffsAddAttAddPos, Traj::PassDest, nullptr)
KR_BLEND2(TaskBlend2TransformsAddAttInterpPosPassDestTraj, blendTransformBuffsAddAttInterpPos, Traj::PassDest, nullptr)
KR_BLEND2(TaskBlend2TransformsInterpAttAddPosPassDestTraj, blendTransformBuffsInterpAttAddPos, Traj::PassDest, nullptr)
KR_BLEND2(TaskBlend2TransformsInterpAttInterpPosPassDestTraj, blendTransformBuffsInterpAttInterpPos, Traj::PassDest,
          nullptr)
KR_BLEND2(TaskBlend2TransformsAddAttAddPosPassSourceTraj, blendTransformBuffsAddAttAddPos, Traj::PassSource, nullptr)
KR_BLEND2(TaskBlend2TransformsAddAttInterpPosPassSourceTraj, blendTransformBuffsAddAttInterpPos, Traj::PassSource,
          nullptr)
KR_BLEND2(TaskBlend2TransformsInterpAttAddPosPassSourceTraj, blendTransformBuffsInterpAttAddPos, Traj::PassSource,
          nullptr)
KR_BLEND2(TaskBlend2TransformsInterpAttInterpPosPassSourceTraj, blendTransformBuffsInterpAttInterpPos,
          Traj::PassSource, nullptr)
#undef KR_BLEND2

void TaskBlend2x2TransformBuffsInterpAttInterpPos(TaskParameters* p) { blend2x2(p, false); }
// The InterpTraj form is the plain buffer blend: channel 0 is treated like the other channels and
// its position moves in a straight line.
void TaskBlend2x2TrajectoryDeltaAndTransformsInterpTraj(TaskParameters* p) { blend2x2(p, false); }
// Passing true has channel 0's position blended rotationally instead.
void TaskBlend2x2TrajectoryDeltaAndTransformsSlerpTraj(TaskParameters* p) { blend2x2(p, true); }
void TaskTriangleBlendTransformBuffsInterpAttInterpPos(TaskParameters* p) { triangleBlend(p, false); }
void TaskTriangleBlendTrajectoryDeltaAndTransformsInterpTraj(TaskParameters* p) { triangleBlend(p, false); }
void TaskTriangleBlendTrajectoryDeltaAndTransformsSlerpTraj(TaskParameters* p) { triangleBlend(p, true); }
void TaskBlendAllTransformBuffsInterpAttInterpPos(TaskParameters* p) { blendAllTransformBuffs(p, false); }
void TaskBlendAllTrajectoryDeltaAndTransformsInterpTraj(TaskParameters* p) { blendAllTransformBuffs(p, false); }
// Here the rotational blend is applied at every folding step, because each step's result is the
// next one's source.
void TaskBlendAllTrajectoryDeltaAndTransformsSlerpTraj(TaskParameters* p) { blendAllTransformBuffs(p, true); }

// The delta tasks interpolate attitudes in both forms; the last argument changes the position
// alone.
void TaskBlend2x2TrajectoryDeltaTransformsInterpAttInterpPos(TaskParameters* p) { blend2x2Deltas(p, PosMode::Interp); }
void TaskBlend2x2TrajectoryDeltaTransformsInterpAttSlerpPos(TaskParameters* p) { blend2x2Deltas(p, PosMode::Slerp); }
void TaskTriangleBlendTrajectoryDeltaTransformsInterpAttInterpPos(TaskParameters* p) {
  triangleBlendDeltas(p, PosMode::Interp);
}
void TaskTriangleBlendTrajectoryDeltaTransformsInterpAttSlerpPos(TaskParameters* p) {
  triangleBlendDeltas(p, PosMode::Slerp);
}
void TaskBlendAllTrajectoryDeltaTransformsInterpAttInterpPos(TaskParameters* p) { blendAllDeltas(p, PosMode::Interp); }
void TaskBlendAllTrajectoryDeltaTransformsInterpAttSlerpPos(TaskParameters* p) { blendAllDeltas(p, PosMode::Slerp); }

// traj says whether channel 0 is recomputed from the sources after the feathered kernel.
#define KR_FEATHER(name, kernel, traj) \
  void name(TaskParameters* p) { featherBlend2(p, kernel, traj); }
// With false, channel 0 keeps the kernel's result, weighted by its alpha like the other channels.
KR_FEATHER(TaskFeatherBlend2TransformBuffsAddAttAddPos, featherBlendTransformBuffsAddAttAddPos, false)
KR_FEATHER(TaskFeatherBlend2TransformBuffsAddAttInterpPos, featherBlendTransformBuffsAddAttInterpPos, false)
KR_FEATHER(TaskFeatherBlend2TransformBuffsInterpAttAddPos, featherBlendTransformBuffsInterpAttAddPos, false)
KR_FEATHER(TaskFeatherBlend2TransformBuffsInterpAttInterpPos, featherBlendTransformBuffsInterpAttInterpPos, false)
// The SlerpTraj and InterpTraj forms of one mode share their body.
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttAddPosSlerpTraj, featherBlendTransformBuffsAddAttAddPos,
           true)
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttInterpPosSlerpTraj,
           featherBlendTransformBuffsAddAttInterpPos, true)
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttAddPosSlerpTraj,
           featherBlendTransformBuffsInterpAttAddPos, true)
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttInterpPosSlerpTraj,
           featherBlendTransformBuffsInterpAttInterpPos, true)
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttAddPosInterpTraj, featherBlendTransformBuffsAddAttAddPos,
           true)
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttInterpPosInterpTraj,
           featherBlendTransformBuffsAddAttInterpPos, true)
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttAddPosInterpTraj,
           featherBlendTransformBuffsInterpAttAddPos, true)
KR_FEATHER(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttInterpPosInterpTraj,
           featherBlendTransformBuffsInterpAttInterpPos, true)
#undef KR_FEATHER

#define KR_DELTA2(name, q, pos) \
  void name(TaskParameters* p) { blend2Deltas(p, weightAt(p->getInput(3), 0), q, pos); }
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsAddAttAddPos, blendQuatAddAtt, PosMode::Add)
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsAddAttInterpPos, blendQuatAddAtt, PosMode::Interp)
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsAddAttSlerpPos, blendQuatAddAtt, PosMode::Slerp)
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsInterpAttAddPos, blendQuatInterpAtt, PosMode::Add)
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsInterpAttInterpPos, blendQuatInterpAtt, PosMode::Interp)
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsInterpAttSlerpPos, blendQuatInterpAtt, PosMode::Slerp)
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsSubtractAttSubtractPos, blendQuatSubtractAtt, PosMode::Subtract)
KR_DELTA2(TaskBlend2TrajectoryDeltaTransformsSubtractAttSlerpPos, blendQuatSubtractAtt, PosMode::Slerp)
#undef KR_DELTA2

#define KR_FEATHER_DELTA(name, q, pos) \
  void name(TaskParameters* p) { blend2Deltas(p, featherDeltaWeight(p), q, pos); }
KR_FEATHER_DELTA(TaskFeatherBlend2TrajectoryDeltaTransformsAddAttAddPos, blendQuatAddAtt, PosMode::Add)
KR_FEATHER_DELTA(TaskFeatherBlend2TrajectoryDeltaTransformsAddAttInterpPos, blendQuatAddAtt, PosMode::Interp)
KR_FEATHER_DELTA(TaskFeatherBlend2TrajectoryDeltaTransformsAddAttSlerpPos, blendQuatAddAtt, PosMode::Slerp)
KR_FEATHER_DELTA(TaskFeatherBlend2TrajectoryDeltaTransformsInterpAttAddPos, blendQuatInterpAtt, PosMode::Add)
KR_FEATHER_DELTA(TaskFeatherBlend2TrajectoryDeltaTransformsInterpAttInterpPos, blendQuatInterpAtt, PosMode::Interp)
KR_FEATHER_DELTA(TaskFeatherBlend2TrajectoryDeltaTransformsInterpAttSlerpPos, blendQuatInterpAtt, PosMode::Slerp)
#undef KR_FEATHER_DELTA

}  // namespace KR
