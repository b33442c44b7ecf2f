#pragma once
// Definition records of the operator, control-parameter and switch nodes, written from their
// fields at the offsets the runtime reads (from the attribute start, header included).
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

// Attribute types the records are stored as; any plain type is read the same way.
inline constexpr u16 kOperatorRecordType = 50;  // ATTRIB_TYPE_FLOAT_OPERATION
inline constexpr u16 kRandomFloatDefType = 55;
inline constexpr u16 kSwitchDefType = 57;
inline constexpr u16 kRayCastDefType = 58;

AttribDesc OperatorFunctionDef(i32 operation);                       // 16 operation
AttribDesc OperatorArithmeticDef(i32 operation);                     // 32 operation
AttribDesc OperatorOneInputDef(i32 operation, f32 c, f32 b);         // 16 b, 32 operation, 36 c
AttribDesc OperatorOneInputVectorDef(i32 operation, Vec4 k, f32 c);  // 16..28 k, 32 operation, 36 c
AttribDesc RandomFloatDef(f32 minimum, f32 maximum, f32 interval, u32 seed);
AttribDesc VectorAngleDef(Vec4 normal);
struct SmoothDampDesc {
  f32 smoothTime = 0;
  Vec4 initial{};
  bool useInitialValue = false;
  bool criticallyDamped = false;
};
AttribDesc SmoothDampDef(const SmoothDampDesc& desc);
// A float array of the four values: initial value, rate, minimum, maximum.
AttribDesc RampFloatDef(f32 initial, f32 rate, f32 minimum, f32 maximum);
struct RayCastDesc {
  Vec4 start{};
  Vec4 delta{0, -1, 0, 0};
  u32 upAxis = 1;
  bool inCharacterSpace = false;
};
AttribDesc RayCastDef(const RayCastDesc& desc);
// Switch definition: evaluation mode at 16, selection method at 20.
AttribDesc SwitchDef(u32 mode, u32 method);

// A control parameter's emitters in priority order: two words each (emitter node; source node
// in the low half, source pin in the high half), as a uint array.
struct ControlParamEmitterDesc {
  u16 emitterNode = 0;
  u16 sourceNode = 0;
  u16 sourcePin = 0;
};
AttribDesc ControlParamEmitters(const std::vector<ControlParamEmitterDesc>& emitters);

}  // namespace assetkit::network
