#pragma once
// Attribute types of the runtime core: value layouts, constructors, copy functions and the five
// registered slots (locate, dislocate, memory requirements, relocate, serialise). Offsets are
// from the attribute start; the value begins after the 16-byte header.
#include "kinet/krTransformBuffer.h"
#include "kinet/krTypes.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

class BlobCheck;
class AnimRigDef;
class RigToAnimMap;

// Checks a stored attribute at `offset` with `available` bytes (its handle's size) before it is
// located; one per type that can be located.
using AttribValidateFn = bool (*)(BlobCheck& check, u64 offset, u64 available);

// Locate shared by every type whose value holds no offset: only clears the allocator field.
struct AttribDataPlain {
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};

struct AttribDataBool : AttribData {
  u8 m_value;
  u8 m_pad[15];
  static AttribMemoryRequirements getMemoryRequirements() { return {32, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r, bool value = true);
  static AttribDataHandle create(KNP::MemoryAllocator* a, bool value, u16 refCount = 0);
  static void copy(const AttribData* src, AttribData* dst);
};

template <typename T, u16 Type>
struct AttribDataScalarT : AttribData {
  T m_value;
  u32 m_pad[3];
  static AttribMemoryRequirements getMemoryRequirements() { return {32, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r, T value = T(0));
  static AttribDataHandle create(KNP::MemoryAllocator* a, T value, u16 refCount = 0);
};
using AttribDataUInt = AttribDataScalarT<u32, ATTRIB_TYPE_UINT>;
using AttribDataInt = AttribDataScalarT<i32, ATTRIB_TYPE_INT>;
using AttribDataFloat = AttribDataScalarT<f32, ATTRIB_TYPE_FLOAT>;

struct AttribDataScalar {
  static void copy(const AttribData* src, AttribData* dst);  // the 32-bit value of UINT, INT, FLOAT
};

template <u16 Type>
struct AttribDataVectorT : AttribData {
  Vector4f m_value;
  static AttribMemoryRequirements getMemoryRequirements() { return {32, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r);
  static AttribDataHandle create(KNP::MemoryAllocator* a, const Vector4f& value, u16 refCount = 0);
  static AttribDataHandle createZero(KNP::MemoryAllocator* a, u16 refCount = 0) {
    return create(a, Vector4f{0, 0, 0, 0}, refCount);
  }
};
using AttribDataVector3 = AttribDataVectorT<ATTRIB_TYPE_VECTOR3>;
using AttribDataVector4 = AttribDataVectorT<ATTRIB_TYPE_VECTOR4>;

struct AttribDataVector {
  static void copy(const AttribData* src, AttribData* dst);  // 16 bytes
};

// Copy of the 8-byte value at 16 of a pointer-valued attribute.
struct AttribDataPointerValue {
  static void copy(const AttribData* src, AttribData* dst);
};

// Arrays: u32 count at 16, element pointer (stored: offset from the attribute) at 24, elements
// from 32. Bool elements are 1 byte, the others 4.
template <typename T, u16 Type>
struct AttribDataArrayT : AttribData {
  u32 m_numValues;
  u32 m_pad;
  T* m_values;
  static AttribMemoryRequirements getMemoryRequirements(u32 n) { return {roundUp(32 + u64(n) * sizeof(T), 16), 16}; }
  static AttribDataHandle initInResource(MemoryResource& r, u32 n);
  static AttribDataHandle create(KNP::MemoryAllocator* a, u32 n, u16 refCount = 0);
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  static u32 serialise(void*, void*, const AttribData* a, void* out);
};
using AttribDataBoolArray = AttribDataArrayT<u8, ATTRIB_TYPE_BOOL_ARRAY>;
using AttribDataIntArray = AttribDataArrayT<i32, ATTRIB_TYPE_INT_ARRAY>;
using AttribDataUIntArray = AttribDataArrayT<u32, ATTRIB_TYPE_UINT_ARRAY>;
using AttribDataFloatArray = AttribDataArrayT<f32, ATTRIB_TYPE_FLOAT_ARRAY>;
using AttribDataFeatherBlend2ChannelAlphas = AttribDataArrayT<f32, ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS>;

struct AttribDataUpdatePlaybackPos : AttribData {
  u8 m_isFraction;
  u8 m_isAbsolute;
  u8 m_pad[2];
  f32 m_value;
  u8 m_pad2[8];
  static AttribMemoryRequirements getMemoryRequirements() { return {32, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r);
  static AttribDataHandle create(KNP::MemoryAllocator* a, bool isFraction, bool isAbsolute, f32 value,
                                 u16 refCount = 0);
  static void copy(const AttribData* src, AttribData* dst);
};

struct AttribDataPlaybackPos : AttribData {
  f32 m_currentPosAdj;
  f32 m_previousPosAdj;
  f32 m_currentPosReal;
  f32 m_previousPosReal;
  f32 m_delta;
  u8 m_setWithAbs;
  u8 m_inclusiveStart;
  u8 m_pad[10];
  static AttribMemoryRequirements getMemoryRequirements() { return {48, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r);
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
  static void copy(const AttribData* src, AttribData* dst);
};

struct SyncEventPos {
  u32 m_index;
  f32 m_fraction;
};

struct AttribDataUpdateSyncEventPlaybackPos : AttribData {
  u8 m_isAbs;
  u8 m_pad[3];
  SyncEventPos m_absPosAdj;
  SyncEventPos m_absPosReal;
  SyncEventPos m_deltaPos;
  u8 m_pad2[4];
  static AttribMemoryRequirements getMemoryRequirements() { return {48, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r);
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
  static void copy(const AttribData* src, AttribData* dst);
};

struct AttribDataTransformBuffer : AttribData {
  TransformBuffer* m_transformBuffer;
  static AttribMemoryRequirements getMemoryRequirements(u32 numChannels);
  static AttribMemoryRequirements getVelocityMemoryRequirements(u32 numChannels);
  static AttribDataHandle initInResource(MemoryResource& r, u32 numChannels);
  static AttribDataHandle create(KNP::MemoryAllocator* a, u32 numChannels, u16 refCount = 0);
  static AttribDataHandle createVelocityBuffer(KNP::MemoryAllocator* a, u32 numChannels, u16 refCount = 0);
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};

struct AttribDataTrajectoryDeltaTransform : AttribData {
  Vector4f m_deltaAtt;
  Vector4f m_deltaPos;
  u8 m_filteredOut;
  u8 m_pad[15];
  static AttribMemoryRequirements getMemoryRequirements() { return {64, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r);
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
};

struct AttribDataTransform : AttribData {
  Vector4f m_pos;
  Vector4f m_att;
  static AttribMemoryRequirements getMemoryRequirements() { return {48, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r);
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
};

struct AttribDataVelocity : AttribData {
  Vector4f m_linear;
  Vector4f m_angular;
  static AttribMemoryRequirements getMemoryRequirements() { return {48, 16}; }
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
};

struct AttribDataRig : AttribData {
  AnimRigDef* m_rig;  // stored: the rig's registered object ID
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};

// Source animation (128 bytes). Stored: the map at 96 as the u64 asset ID of a registered
// rig-to-animation map (type 7), which locate resolves (an ID that names no registered map is
// refused); the format at 124 as its type byte, located as its registry index. The animation
// pointers at 16 and 24 are bound later by the asset layer. The two trajectory transforms are
// the clip's trajectory at its start (32) and at its end (64); playing backwards exchanges
// their roles. The clip window is a fraction of the bound source's duration.
struct AttribDataSourceAnim : AttribData {
  struct Transform {
    Vector4f pos;
    Vector4f att;
  };
  void* m_anim;                        // 16: the animation source, null while not loaded
  void* m_registeredAnim;              // 24: the registered object of m_animID
  Transform m_trajectoryAtStart;       // 32
  Transform m_trajectoryAtEnd;         // 64
  const RigToAnimMap* m_rigToAnimMap;  // 96
  u32 m_sourceField;                   // 104: copied from the source
  f32 m_clipStartFraction;             // 108
  f32 m_clipEndFraction;               // 112
  u8 m_playBackwards;                  // 116
  u8 m_pad0[3];
  u32 m_animID;                        // 120
  u8 m_animFormat;                     // 124: stored as the format's type byte, located as its registry index
  u8 m_pad[3];
  static constexpr u32 kMinSize = 128;
  static constexpr u32 kRigToAnimMapAssetType = 7;
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  static void setAnimation(AttribData* a, void* source);
  static void rebindFromRegistry(AttribData* a);
};
static_assert(sizeof(AttribDataSourceAnim) == 128);

struct AttribDataClosestAnimState : AttribData {
  u8 m_state[32];
  static AttribMemoryRequirements getMemoryRequirements() { return {48, 16}; }
};

struct AttribDataSmoothFloatOperation : AttribData {
  u8 m_state[48];
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
};
struct AttribDataRateOfChangeOperation : AttribData {
  u8 m_state[32];
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
};

struct AttribDataRandomFloatOperation : AttribData {
  u32 m_seed;
  u32 m_generatorState;
  u32 m_counter;
  u32 m_pad;
  static u32 hashSeed(u32 seed);
  static AttribDataHandle create(KNP::MemoryAllocator* a, u32 seed, u16 refCount = 0);
};

struct AttribDataTransitSyncEvents : AttribData {
  u32 m_value;
  u16 m_flags;  // byte 20 and byte 21
  u8 m_pad[10];
  static AttribMemoryRequirements getMemoryRequirements() { return {32, 16}; }
};

struct AttribDataPlaybackPosInit : AttribData {
  u8 m_initWithDurationFraction;
  u8 m_pad[3];
  f32 m_startValue;
  u32 m_third;
  u32 m_pad2;
  static AttribDataHandle create(KNP::MemoryAllocator* a, bool flag, f32 startValue, u32 third, u16 refCount = 0);
};

// Blend weights: u16 maximum weight count n at 16, u16 transform-weight count at 18, u16
// event-weight count at 20; pointers (stored: offsets from the attribute) to the transform list
// at 24 and the event list at 32; the two lists of n floats from 40. The blend tasks read the
// transform list; the blend nodes write both.
struct AttribDataBlendWeights : AttribData {
  u16 m_maxNumWeights;
  u16 m_trajectoryAndTransformsNumWeights;
  u16 m_eventsNumWeights;
  u16 m_pad;
  f32* m_trajectoryAndTransformsWeights;
  f32* m_eventsWeights;
  static AttribMemoryRequirements getMemoryRequirements(u32 n) { return {n ? roundUp(40 + 8 * u64(n), 16) : 48, 16}; }
  static AttribDataHandle create(KNP::MemoryAllocator* a, u32 numWeights, u16 refCount = 0);
  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
};
static_assert(sizeof(AttribDataBlendWeights) == 40);

// Type 80: runtime-only scatter-blend state, never stored; no functions are registered.
struct AttribDataType80 : AttribData {
  u8 m_state[48];
  static AttribDataHandle create(KNP::MemoryAllocator* a, u16 refCount = 0);
};

// Locate/validate entry points for the registry, by type number.
AttribValidateFn getAttribValidateFn(u16 type);

}  // namespace KR
