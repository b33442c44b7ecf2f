#pragma once
// Operator nodes: output control parameters computed from other nodes' outputs and the
// constants of the node's ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF record. The functions are registered
// by name (krRegistrations.h); this header gives the stored record layouts they read (offsets
// from the attribute start, the 16-byte header included) and the layouts of their states.
//
// Records, all fields 32-bit:
//   function              16 i32 operation
//   arithmetic            32 i32 operation
//   one input, scalar     16 f32 offset b | 32 i32 operation | 36 f32 constant c
//   one input, vector     16..28 f32 constant k (x, y, z) | 32 i32 operation | 36 f32 scale c
//   noise generator       ATTRIB_TYPE_NOISE_GEN_DEF (krAttribNoiseGenDef.h)
//   random float          16 f32 minimum | 20 f32 maximum | 24 f32 interval | 28 u32 seed
//   vector angle          16..28 f32 plane normal n
//   smooth damp           32 f32 smooth time | 36 f32 initial value (vector: 36, 40, 44) |
//                         48 u8 use-initial-value | 49 u8 critically damped
//   ramp float            a float array (count at 16, values at 24) of four values: initial
//                         value, rate, minimum, maximum
//   ray cast              16..28 f32 ray start | 32..44 f32 ray delta | 48 u32 up axis |
//                         52 u8 ray in character space
// A record shorter than the fields its node reads is not used: the node's output keeps its value.
#include "kinet/krTypes.h"

namespace KR {

struct OperatorRecordSize {
  static constexpr u32 kFunction = 20;
  static constexpr u32 kArithmetic = 36;
  static constexpr u32 kOneInput = 40;
  static constexpr u32 kRandomFloat = 32;
  static constexpr u32 kVectorAngle = 28;
  static constexpr u32 kSmoothDamp = 50;
  static constexpr u32 kRayCast = 53;
};

// ATTRIB_TYPE_SMOOTH_FLOAT_OPERATION (64 bytes): the current rate per component from 16.
struct SmoothDampState : AttribData {
  f32 m_rate[4];
  u8 m_pad[32];
};
static_assert(sizeof(SmoothDampState) == 64);

// ATTRIB_TYPE_RATE_OF_CHANGE_OPERATION (48 bytes): the previous input from 16.
struct RateOfChangeState : AttribData {
  f32 m_previous[4];
  u8 m_pad[16];
};
static_assert(sizeof(RateOfChangeState) == 48);

// ATTRIB_TYPE_RANDOM_FLOAT_OPERATION (32 bytes): the generator's two words and the timer.
struct RandomFloatState : AttribData {
  u32 m_x;
  u32 m_c;
  f32 m_timer;
  u32 m_pad;
};
static_assert(sizeof(RandomFloatState) == 32);

// Output pins of the ray-cast operator.
enum RayCastPin : u16 { RAY_CAST_DISTANCE, RAY_CAST_POSITION, RAY_CAST_NORMAL, RAY_CAST_ANGLE_A, RAY_CAST_ANGLE_B,
                        RAY_CAST_NUM_PINS };

}  // namespace KR
