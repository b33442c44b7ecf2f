/*
 * Builds definition records by copying single fields to fixed byte offsets in an attribute
 * obtained from Plain. Offsets count from the attribute's start, so the fields lie at 16 or later,
 * behind the header. RampFloatDef and ControlParamEmitters instead hand a list of values to an
 * array builder.
 */
#include "tools/assetkit/network/operator_builder.h"

#include <cstring>

namespace assetkit::network {

namespace {

// T sets the stored width and is deduced from the argument unless named, hence the explicit u8 for
// flags. Nothing checks that the offset lies inside the size given to Plain.
template <typename T>
void put(AttribDesc& a, size_t offset, T v) {
  std::memcpy(a.bytes.data() + offset, &v, sizeof(T));
}
// Stores 12 bytes and drops w; a caller that needs w writes it itself.
void putVec3(AttribDesc& a, size_t offset, Vec4 v) {
  put(a, offset, v.x);
  put(a, offset + 4, v.y);
  put(a, offset + 8, v.z);
}

}  // namespace

AttribDesc OperatorFunctionDef(i32 operation) {
  AttribDesc a = Plain(kOperatorRecordType, 32);
  put(a, 16, operation);
  return a;
}
AttribDesc OperatorArithmeticDef(i32 operation) {
  AttribDesc a = Plain(kOperatorRecordType, 48);
  put(a, 32, operation);
  return a;
}
// The arguments come as c, b, but b lies first in the record. Both are f32, so a swapped call
// would still compile.
AttribDesc OperatorOneInputDef(i32 operation, f32 c, f32 b) {
  AttribDesc a = Plain(kOperatorRecordType, 48);
  put(a, 16, b);
  put(a, 32, operation);
  put(a, 36, c);
  return a;
}
AttribDesc OperatorOneInputVectorDef(i32 operation, Vec4 k, f32 c) {
  AttribDesc a = Plain(kOperatorRecordType, 48);
  putVec3(a, 16, k);
  put(a, 32, operation);
  put(a, 36, c);
  return a;
}
AttribDesc RandomFloatDef(f32 minimum, f32 maximum, f32 interval, u32 seed) {
  AttribDesc a = Plain(kRandomFloatDefType, 32);
  put(a, 16, minimum);
  put(a, 20, maximum);
  put(a, 24, interval);
  put(a, 28, seed);
  return a;
}
AttribDesc VectorAngleDef(Vec4 normal) {
  AttribDesc a = Plain(kOperatorRecordType, 32);
  putVec3(a, 16, normal);
  return a;
}
AttribDesc SmoothDampDef(const SmoothDampDesc& d) {
  AttribDesc a = Plain(kOperatorRecordType, 64);
  put(a, 32, d.smoothTime);
  putVec3(a, 36, d.initial);
  put<u8>(a, 48, d.useInitialValue ? 1 : 0);
  put<u8>(a, 49, d.criticallyDamped ? 1 : 0);
  return a;
}
AttribDesc RampFloatDef(f32 initial, f32 rate, f32 minimum, f32 maximum) {
  return FloatArray({initial, rate, minimum, maximum});
}
AttribDesc RayCastDef(const RayCastDesc& d) {
  AttribDesc a = Plain(kRayCastDefType, 64);
  putVec3(a, 16, d.start);
  putVec3(a, 32, d.delta);
  // w fills the 4 bytes right behind delta's xyz, which take 32 to 43.
  put(a, 44, d.delta.w);
  put(a, 48, d.upAxis);
  put<u8>(a, 52, d.inCharacterSpace ? 1 : 0);
  return a;
}
AttribDesc SwitchDef(u32 mode, u32 method) {
  AttribDesc a = Plain(kSwitchDefType, 32);
  put(a, 16, mode);
  put(a, 20, method);
  return a;
}
AttribDesc ControlParamEmitters(const std::vector<ControlParamEmitterDesc>& emitters) {
  std::vector<u32> words;
  for (const ControlParamEmitterDesc& e : emitters) {
    words.push_back(e.emitterNode);
    // Node 5 with pin 1 packs to 0x00010005.
    words.push_back(u32(e.sourceNode) | (u32(e.sourcePin) << 16));
  }
  return UIntArray(words);
}

}  // namespace assetkit::network
