#pragma once
// Transform-buffer blend kernels: two poses into one output pose. Every buffer of one call has
// the output's channel count; the output may not alias a source. Full path (both sources full):
// four channels per step, padding channels included. Partial path: channels used in both sources
// are gathered four at a time and written back to exactly their indices; the others are copied
// or left as the kernel's table says. Attitudes are never normalised.
//
// Buffer kernels flip a quaternion onto the shorter arc on the sign bit of the deciding value
// (so -0.0 flips); the single-transform kernels compare with < 0.
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krTransformBuffer.h"

namespace KR {

// Additive attitude, position p0 + w p1; used bits of source 0.
void blendTransformBuffsAddAttAddPos(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1, f32 w);
// Additive attitude, position p0 (source 1's is not read); used bits of source 0.
void blendTransformBuffsAddAttInterpPos(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1,
                                        f32 w);
// Interpolated attitude, position p0 + w p1; weight clamped to [0, 1]; union of used bits.
void blendTransformBuffsInterpAttAddPos(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1,
                                        f32 w);
// Interpolated attitude and position; weight clamped to [0, 1]; union of used bits.
void blendTransformBuffsInterpAttInterpPos(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1,
                                           f32 w);
// Subtractive attitude, position w (p0 - p1); used bits of source 0.
void blendTransformBuffsSubtractAttSubtractPos(TransformBuffer* out, const TransformBuffer* s0,
                                               const TransformBuffer* s1, f32 w);

// Feathered forms: channel i blends at alpha[i] * w below the alpha count, at w beyond it. The
// InterpAtt clamp applies to w before the alpha; the alpha is not clamped.
void featherBlendTransformBuffsAddAttAddPos(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1,
                                            f32 w, u32 alphaCount, const f32* alphas);
void featherBlendTransformBuffsAddAttInterpPos(TransformBuffer* out, const TransformBuffer* s0,
                                               const TransformBuffer* s1, f32 w, u32 alphaCount, const f32* alphas);
void featherBlendTransformBuffsInterpAttAddPos(TransformBuffer* out, const TransformBuffer* s0,
                                               const TransformBuffer* s1, f32 w, u32 alphaCount, const f32* alphas);
void featherBlendTransformBuffsInterpAttInterpPos(TransformBuffer* out, const TransformBuffer* s0,
                                                  const TransformBuffer* s1, f32 w, u32 alphaCount, const f32* alphas);

// Single-transform attitude kernels.
// fastSlerp(identity, b', w) * a, b' = -b when b.w < 0, cosine |b.w|.
void blendQuatAddAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w);
// fastSlerp(a, s b, w) with d = a.b, s = +1 when d >= 0 else -1, cosine s d.
void blendQuatInterpAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w);
// fastSlerp(identity, a', w) * conj(b), a' = -a when a.w < 0, cosine |a.w|.
void blendQuatSubtractAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w);

// Every bind-pose channel whose used bit is clear in the target gets the bind-pose position and
// attitude; then every word of the target's bitset is set to all ones and its full flag to 1.
void fillUnusedChannelsFromBindPose(const TransformBuffer* bindPose, TransformBuffer* target);

}  // namespace KR
