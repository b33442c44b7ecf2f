/*
 * Builds attribute blocks and converts them between a live form holding pointers and a stored form
 * holding offsets or registry IDs. A block starts with a 16-byte header (allocator, reference
 * count, type) followed by its payload, and is laid out either in a caller's MemoryResource or in
 * memory from an allocator. On stored data, validate has to run first, because it reads the raw
 * offsets and IDs that locate then turns into pointers; dislocate reverses that step. The relocate
 * methods instead rewrite internal pointers for an address the block is about to occupy. The copy
 * methods transfer payload only, so the destination keeps its own allocator, count and type.
 */
#include "kinet/krAttribData.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krRigToAnimMap.h"

namespace KR {

namespace {

// Lays an attribute out in a resource: 16-aligned, header written, allocator left unwritten,
// the resource advanced to the next multiple of 16.
template <typename T>
T* placeInResource(MemoryResource& r, u64 size, u16 type) {
  T* a = static_cast<T*>(r.alignAndIncrement(size, 16));
  // Clearing starts at byte 8 because the allocator field fills bytes 0 to 7. Callers rely on the
  // zeroed payload and then write only the fields that need another value.
  std::memset(reinterpret_cast<u8*>(a) + 8, 0, size - 8);
  a->setRefCountAndType(0, type);
  r.align(16);
  return a;
}

// Allocates through the allocator's slot 1. The block is always asked for at 16 bytes or more
// of alignment so rounding the result up to 16 cannot run past it.
template <typename T>
T* placeWithAllocator(KNP::MemoryAllocator* alloc, u64 size, u32 alignment, u16 type, u16 refCount) {
  void* mem = alloc->memAlloc(size, alignment < 16 ? 16 : alignment);
  // Null is passed up unchanged, so callers test the pointer before they write any payload field.
  if (!mem) return nullptr;
  T* a = static_cast<T*>(mem);
  // This clears the whole block, header included, so it has to come before the allocator, count
  // and type are written.
  std::memset(a, 0, size);
  a->m_allocator = alloc;
  a->setRefCountAndType(refCount, type);
  return a;
}

// A failed allocation becomes a handle with a null pointer and size 0, so the size can be used
// without a separate null test. The alignment is reported as given, even on failure.
AttribDataHandle handleOf(void* a, u64 size, u32 alignment) {
  return {static_cast<AttribData*>(a), a ? size : 0, alignment, 0};
}

// Zeroed memory is not a valid rotation: a quaternion of four zeros has no length. Attributes with
// a rotation therefore get this value written after the block is cleared.
const Vector4f kIdentityQuat{0, 0, 0, 1};
const Vector4f kZero{0, 0, 0, 0};

}  // namespace

// --- plain ---

void AttribDataPlain::locate(AttribData* a) { a->m_allocator = nullptr; }
// Nothing to convert here: a plain attribute has no internal pointer or registry ID that differs
// between its stored and live forms.
void AttribDataPlain::dislocate(AttribData*) {}
bool AttribDataPlain::validate(BlobCheck& check, u64 offset, u64 available) {
  return check.range(offset, available, "attribute") && (available >= 16 || check.fail("attribute too small"));
}

// --- bool ---

AttribDataHandle AttribDataBool::initInResource(MemoryResource& r, bool value) {
  // The 32 bytes are the 16-byte header plus the value, padded so that the block ends on a
  // multiple of 16.
  AttribDataBool* a = placeInResource<AttribDataBool>(r, 32, ATTRIB_TYPE_BOOL);
  a->m_value = value ? 1 : 0;
  return handleOf(a, 32, 16);
}
AttribDataHandle AttribDataBool::create(KNP::MemoryAllocator* alloc, bool value, u16 refCount) {
  AttribDataBool* a = placeWithAllocator<AttribDataBool>(alloc, 32, 16, ATTRIB_TYPE_BOOL, refCount);
  if (a) a->m_value = value ? 1 : 0;
  return handleOf(a, 32, 16);
}
// Assigns just the value. A whole-block copy would overwrite the destination's allocator and
// reference count with those of the source.
void AttribDataBool::copy(const AttribData* src, AttribData* dst) {
  static_cast<AttribDataBool*>(dst)->m_value = static_cast<const AttribDataBool*>(src)->m_value;
}

// --- scalars ---

template <typename T, u16 Type>
AttribDataHandle AttribDataScalarT<T, Type>::initInResource(MemoryResource& r, T value) {
  auto* a = placeInResource<AttribDataScalarT>(r, 32, Type);
  a->m_value = value;
  return handleOf(a, 32, 16);
}
template <typename T, u16 Type>
AttribDataHandle AttribDataScalarT<T, Type>::create(KNP::MemoryAllocator* alloc, T value, u16 refCount) {
  auto* a = placeWithAllocator<AttribDataScalarT>(alloc, 32, 16, Type, refCount);
  if (a) a->m_value = value;
  return handleOf(a, 32, 16);
}
// The template bodies are defined in this source file, so other translation units can link only
// against the instantiations listed here. A new scalar type needs its own line.
template struct AttribDataScalarT<u32, ATTRIB_TYPE_UINT>;
template struct AttribDataScalarT<i32, ATTRIB_TYPE_INT>;
template struct AttribDataScalarT<f32, ATTRIB_TYPE_FLOAT>;

// One function serves the u32, i32 and f32 scalars, since all three keep a 4-byte value at byte
// 16. Copying raw bytes also preserves float bit patterns exactly.
void AttribDataScalar::copy(const AttribData* src, AttribData* dst) {
  std::memcpy(reinterpret_cast<u8*>(dst) + 16, reinterpret_cast<const u8*>(src) + 16, 4);
}

// --- vectors ---

template <u16 Type>
AttribDataHandle AttribDataVectorT<Type>::initInResource(MemoryResource& r) {
  // There is no value parameter, so the vector starts as the zeros left by placeInResource.
  auto* a = placeInResource<AttribDataVectorT>(r, 32, Type);
  return handleOf(a, 32, 16);
}
template <u16 Type>
AttribDataHandle AttribDataVectorT<Type>::create(KNP::MemoryAllocator* alloc, const Vector4f& value, u16 refCount) {
  auto* a = placeWithAllocator<AttribDataVectorT>(alloc, 32, 16, Type, refCount);
  if (a) a->m_value = value;
  return handleOf(a, 32, 16);
}
template struct AttribDataVectorT<ATTRIB_TYPE_VECTOR3>;
template struct AttribDataVectorT<ATTRIB_TYPE_VECTOR4>;

// Copies 16 bytes for both vector types, so the fourth component of a VECTOR3 attribute travels
// along too.
void AttribDataVector::copy(const AttribData* src, AttribData* dst) {
  std::memcpy(reinterpret_cast<u8*>(dst) + 16, reinterpret_cast<const u8*>(src) + 16, 16);
}

// Copies the 8-byte pointer value itself. Afterwards both attributes refer to the same target,
// which is not duplicated.
void AttribDataPointerValue::copy(const AttribData* src, AttribData* dst) {
  std::memcpy(reinterpret_cast<u8*>(dst) + 16, reinterpret_cast<const u8*>(src) + 16, 8);
}

// --- arrays ---

template <typename T, u16 Type>
AttribDataHandle AttribDataArrayT<T, Type>::initInResource(MemoryResource& r, u32 n) {
  // The count sits at byte 16, the pointer at byte 24 and the entries start at byte 32, all in one
  // block. The entries stay zero until the caller fills them.
  const AttribMemoryRequirements req = getMemoryRequirements(n);
  auto* a = placeInResource<AttribDataArrayT>(r, req.size, Type);
  a->m_numValues = n;
  a->m_values = reinterpret_cast<T*>(reinterpret_cast<u8*>(a) + 32);
  return handleOf(a, req.size, req.alignment);
}
template <typename T, u16 Type>
AttribDataHandle AttribDataArrayT<T, Type>::create(KNP::MemoryAllocator* alloc, u32 n, u16 refCount) {
  const AttribMemoryRequirements req = getMemoryRequirements(n);
  auto* a = placeWithAllocator<AttribDataArrayT>(alloc, req.size, req.alignment, Type, refCount);
  // Returns early because the writes below need a block. Unlike the fixed-size attributes, the
  // failed handle also reports alignment 0.
  if (!a) return handleOf(nullptr, 0, 0);
  a->m_numValues = n;
  a->m_values = reinterpret_cast<T*>(reinterpret_cast<u8*>(a) + 32);
  return handleOf(a, req.size, req.alignment);
}
// The stored m_values is an offset from the start of the attribute, not from the start of the
// blob, so it is rebased on the attribute's own address. The stored allocator field means nothing
// in this process and is cleared.
template <typename T, u16 Type>
void AttribDataArrayT<T, Type>::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataArrayT*>(attr);
  a->m_allocator = nullptr;
  refixOptionalPtr(a->m_values, a);
}
template <typename T, u16 Type>
void AttribDataArrayT<T, Type>::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataArrayT*>(attr);
  unfixOptionalPtr(a->m_values, a);
}
// Writes into the block at attr but computes the pointer for location. The bytes can then be moved
// to location and m_values will be right there; until the move, it may point outside the current
// block.
template <typename T, u16 Type>
void AttribDataArrayT<T, Type>::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataArrayT*>(attr);
  a->m_values = reinterpret_cast<T*>(static_cast<u8*>(location) + 32);
}
template <typename T, u16 Type>
bool AttribDataArrayT<T, Type>::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "array attribute") || available < 32)
    return check.fail("array attribute of %llu bytes", (unsigned long long)available);
  const u32 n = check.read<u32>(offset + 16);
  const u64 values = check.read<u64>(offset + 24);
  // An empty array may be stored without an entry area, shown by offset 0. An empty array with a
  // nonzero offset still goes through the bounds test below.
  if (n == 0 && values == 0) return true;
  // The order matters: values is known not to exceed available before the subtraction, so it
  // cannot wrap, and dividing avoids overflow from multiplying a huge n. With 48 bytes available,
  // values at 32 and 4-byte entries, (48 - 32) / 4 = 4, so 4 entries pass and 5 fail.
  if (values < 32 || values > available || n > (available - values) / sizeof(T))
    return check.fail("array attribute of %u entries at %llu does not fit %llu bytes", n,
                      (unsigned long long)values, (unsigned long long)available);
  // Alignment is tested on the position within the blob, attribute offset included, since the
  // entries will be accessed as T.
  return check.aligned(offset + values, alignof(T), "array attribute values");
}
// Writes the entry count followed by the entries, without the header. Three one-byte entries take
// 4 + 3 = 7 bytes and three floats take 4 + 12 = 16.
template <typename T, u16 Type>
u32 AttribDataArrayT<T, Type>::serialise(void*, void*, const AttribData* attr, void* out) {
  const auto* a = static_cast<const AttribDataArrayT*>(attr);
  const u32 size = 4 + a->m_numValues * u32(sizeof(T));
  // A null out asks for the size only, so a caller can measure first, provide a buffer and call
  // again. The buffer's capacity is not passed in and must be at least this size.
  if (!out) return size;
  u8* o = static_cast<u8*>(out);
  // Writes the most significant byte first whatever the host's byte order: 0x01020304 becomes the
  // bytes 01 02 03 04. Since o is captured by reference, each call moves the output position on.
  auto put = [&o](u32 v) {
    const u8 be[4] = {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
    std::memcpy(o, be, 4);
    o += 4;
  };
  put(a->m_numValues);
  for (u32 i = 0; i < a->m_numValues; ++i) {
    // One-byte entries are written back to back without padding, as byte order does not apply to
    // them.
    if constexpr (sizeof(T) == 1) {
      *o++ = a->m_values[i];
    } else {
      // The copy takes the entry's bit pattern, so floats are not converted to integers. It
      // assumes 4-byte entries, which holds for each instantiation below that is not one byte
      // wide; a wider T would be cut short.
      u32 v;
      std::memcpy(&v, &a->m_values[i], 4);
      put(v);
    }
  }
  return size;
}
template struct AttribDataArrayT<u8, ATTRIB_TYPE_BOOL_ARRAY>;
template struct AttribDataArrayT<i32, ATTRIB_TYPE_INT_ARRAY>;
template struct AttribDataArrayT<u32, ATTRIB_TYPE_UINT_ARRAY>;
// This and the next instantiation share a layout and differ only in the type tag written to the
// header, which makes them distinct C++ types.
template struct AttribDataArrayT<f32, ATTRIB_TYPE_FLOAT_ARRAY>;
template struct AttribDataArrayT<f32, ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS>;

// --- playback positions ---

AttribDataHandle AttribDataUpdatePlaybackPos::initInResource(MemoryResource& r) {
  return handleOf(placeInResource<AttribDataUpdatePlaybackPos>(r, 32, ATTRIB_TYPE_UPDATE_PLAYBACK_POS), 32, 16);
}
AttribDataHandle AttribDataUpdatePlaybackPos::create(KNP::MemoryAllocator* alloc, bool isFraction, bool isAbsolute,
                                                     f32 value, u16 refCount) {
  auto* a = placeWithAllocator<AttribDataUpdatePlaybackPos>(alloc, 32, 16, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, refCount);
  if (a) {
    a->m_isFraction = isFraction;
    a->m_isAbsolute = isAbsolute;
    a->m_value = value;
  }
  return handleOf(a, 32, 16);
}
// Copies field by field, so the padding and the header of the destination are left alone.
void AttribDataUpdatePlaybackPos::copy(const AttribData* s, AttribData* d) {
  auto* src = static_cast<const AttribDataUpdatePlaybackPos*>(s);
  auto* dst = static_cast<AttribDataUpdatePlaybackPos*>(d);
  dst->m_isFraction = src->m_isFraction;
  dst->m_isAbsolute = src->m_isAbsolute;
  dst->m_value = src->m_value;
}

AttribDataHandle AttribDataPlaybackPos::initInResource(MemoryResource& r) {
  return handleOf(placeInResource<AttribDataPlaybackPos>(r, 48, ATTRIB_TYPE_PLAYBACK_POS), 48, 16);
}
AttribDataHandle AttribDataPlaybackPos::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  return handleOf(placeWithAllocator<AttribDataPlaybackPos>(alloc, 48, 16, ATTRIB_TYPE_PLAYBACK_POS, refCount), 48, 16);
}
void AttribDataPlaybackPos::copy(const AttribData* s, AttribData* d) {
  // Covers bytes 16 to 37, leaving the header and the last 10 bytes of the 48-byte block
  // untouched. A field placed beyond byte 37 would need a larger count here.
  std::memcpy(reinterpret_cast<u8*>(d) + 16, reinterpret_cast<const u8*>(s) + 16, 22);
}

AttribDataHandle AttribDataUpdateSyncEventPlaybackPos::initInResource(MemoryResource& r) {
  auto* a = placeInResource<AttribDataUpdateSyncEventPlaybackPos>(r, 48, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
  // The cleared payload would read as not absolute, so the flag is set explicitly; create does the
  // same, which keeps both ways of building in agreement.
  a->m_isAbs = 1;
  return handleOf(a, 48, 16);
}
AttribDataHandle AttribDataUpdateSyncEventPlaybackPos::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  auto* a = placeWithAllocator<AttribDataUpdateSyncEventPlaybackPos>(alloc, 48, 16,
                                                                     ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, refCount);
  if (a) a->m_isAbs = 1;
  return handleOf(a, 48, 16);
}
void AttribDataUpdateSyncEventPlaybackPos::copy(const AttribData* s, AttribData* d) {
  auto* src = static_cast<const AttribDataUpdateSyncEventPlaybackPos*>(s);
  auto* dst = static_cast<AttribDataUpdateSyncEventPlaybackPos*>(d);
  dst->m_isAbs = src->m_isAbs;
  dst->m_absPosAdj = src->m_absPosAdj;
  dst->m_absPosReal = src->m_absPosReal;
  dst->m_deltaPos = src->m_deltaPos;
}

// --- transform buffer ---

AttribMemoryRequirements AttribDataTransformBuffer::getMemoryRequirements(u32 n) {
  // Adds the 24 bytes of header and pointer to the buffer's own needs. With a buffer of 100 bytes
  // aligned to 16, 24 rounds up to 32, the sum is 132 and the total becomes 144. The larger of the
  // two alignments applies to the block, so the buffer inside it is aligned as well.
  const AttribMemoryRequirements b = TransformBuffer::getMemoryRequirements(n);
  const u32 alignment = b.alignment > 16 ? b.alignment : 16;
  return {roundUp(roundUp(24, b.alignment) + b.size, 16), alignment};
}
AttribMemoryRequirements AttribDataTransformBuffer::getVelocityMemoryRequirements(u32 n) {
  const AttribMemoryRequirements b = TransformBuffer::getVelocityMemoryRequirements(n);
  const u32 alignment = b.alignment > 16 ? b.alignment : 16;
  return {roundUp(roundUp(24, b.alignment) + b.size, 16), alignment};
}
AttribDataHandle AttribDataTransformBuffer::initInResource(MemoryResource& r, u32 n) {
  const AttribMemoryRequirements req = getMemoryRequirements(n);
  // Aligning to the full requirement first fixes the block's start, so the padding before the
  // buffer matches what getMemoryRequirements counted.
  r.align(req.alignment);
  auto* a = static_cast<AttribDataTransformBuffer*>(r.alignAndIncrement(24, req.alignment));
  // Clears bytes 8 to 23, which hold the count, the type and the buffer pointer, and skips the
  // allocator.
  std::memset(reinterpret_cast<u8*>(a) + 8, 0, 16);
  a->setRefCountAndType(0, ATTRIB_TYPE_TRANSFORM_BUFFER);
  // The resource now stands at byte 24, and the buffer is placed from there on its own alignment.
  // It follows the header in the same block, so the handle's size covers both.
  a->m_transformBuffer = TransformBuffer::init(r, TransformBuffer::getMemoryRequirements(n), n);
  r.align(16);
  return handleOf(a, req.size, req.alignment);
}
namespace {
// The velocity flag picks the size and the initialiser together. The two choices must agree, or
// the buffer would be laid out in a block measured for the other kind.
AttribDataHandle createTransformBufferAttrib(KNP::MemoryAllocator* alloc, u32 n, u16 refCount, bool velocity) {
  const AttribMemoryRequirements req = velocity ? AttribDataTransformBuffer::getVelocityMemoryRequirements(n)
                                                : AttribDataTransformBuffer::getMemoryRequirements(n);
  auto* a = placeWithAllocator<AttribDataTransformBuffer>(alloc, req.size, req.alignment,
                                                          ATTRIB_TYPE_TRANSFORM_BUFFER, refCount);
  if (!a) return handleOf(nullptr, 0, 0);
  // Wraps the rest of the same allocation, past the 24 bytes of header and pointer, as a resource.
  // The buffer therefore needs no allocation of its own.
  MemoryResource r{reinterpret_cast<uintptr_t>(a) + 24, req.size - 24};
  a->m_transformBuffer =
      velocity ? TransformBuffer::initVelocity(r, TransformBuffer::getVelocityMemoryRequirements(n), n)
               : TransformBuffer::init(r, TransformBuffer::getMemoryRequirements(n), n);
  return handleOf(a, req.size, req.alignment);
}
}  // namespace
AttribDataHandle AttribDataTransformBuffer::create(KNP::MemoryAllocator* alloc, u32 n, u16 refCount) {
  return createTransformBufferAttrib(alloc, n, refCount, false);
}
AttribDataHandle AttribDataTransformBuffer::createVelocityBuffer(KNP::MemoryAllocator* alloc, u32 n, u16 refCount) {
  return createTransformBufferAttrib(alloc, n, refCount, true);
}
void AttribDataTransformBuffer::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataTransformBuffer*>(attr);
  // The outer pointer has to be restored first, because TransformBuffer::locate works through it.
  refixPtr(a->m_transformBuffer, a);
  a->m_allocator = nullptr;
  TransformBuffer::locate(a->m_transformBuffer);
}
void AttribDataTransformBuffer::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataTransformBuffer*>(attr);
  // The reverse of locate: the buffer converts its own contents while m_transformBuffer is still a
  // usable address, and only then does that pointer become an offset.
  TransformBuffer::dislocate(a->m_transformBuffer);
  unfixPtr(a->m_transformBuffer, a);
}
void AttribDataTransformBuffer::relocate(AttribData* attr, void* location) {
  // The buffer sits at byte 32 of the block (24 rounded up to its 16-byte alignment).
  auto* a = static_cast<AttribDataTransformBuffer*>(attr);
  // The buffer's present address is derived from the block, not read from m_transformBuffer, which
  // an earlier relocate may have aimed elsewhere. The buffer then gets both addresses: where its
  // bytes are now and where they will be.
  TransformBuffer* own = reinterpret_cast<TransformBuffer*>(reinterpret_cast<u8*>(a) + 32);
  a->m_transformBuffer = reinterpret_cast<TransformBuffer*>(static_cast<u8*>(location) + 32);
  TransformBuffer::relocate(own, a->m_transformBuffer);
}
bool AttribDataTransformBuffer::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "transform buffer attribute") || available < 24 + TransformBuffer::kHeaderSize)
    return check.fail("transform buffer attribute of %llu bytes", (unsigned long long)available);
  const u64 buffer = check.read<u64>(offset + 16);
  // The offset may not fall inside the leading 24 bytes nor beyond the end. This also keeps the
  // subtraction in the next call from wrapping.
  if (buffer < 24 || buffer > available) return check.fail("transform buffer offset %llu", (unsigned long long)buffer);
  return TransformBuffer::validate(check, offset + buffer, available - buffer);
}

// --- transforms ---

AttribDataHandle AttribDataTrajectoryDeltaTransform::initInResource(MemoryResource& r) {
  auto* a = placeInResource<AttribDataTrajectoryDeltaTransform>(r, 64, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  a->m_deltaAtt = kIdentityQuat;
  a->m_deltaPos = kZero;
  return handleOf(a, 64, 16);
}
AttribDataHandle AttribDataTrajectoryDeltaTransform::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  auto* a = placeWithAllocator<AttribDataTrajectoryDeltaTransform>(alloc, 64, 16, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM,
                                                                   refCount);
  // Only the rotation needs a write, as the position is already zero from the cleared block.
  if (a) a->m_deltaAtt = kIdentityQuat;
  return handleOf(a, 64, 16);
}
AttribDataHandle AttribDataTransform::initInResource(MemoryResource& r) {
  auto* a = placeInResource<AttribDataTransform>(r, 48, ATTRIB_TYPE_TRANSFORM);
  a->m_att = kIdentityQuat;
  return handleOf(a, 48, 16);
}
AttribDataHandle AttribDataTransform::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  auto* a = placeWithAllocator<AttribDataTransform>(alloc, 48, 16, ATTRIB_TYPE_TRANSFORM, refCount);
  if (a) a->m_att = kIdentityQuat;
  return handleOf(a, 48, 16);
}
AttribDataHandle AttribDataVelocity::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  return handleOf(placeWithAllocator<AttribDataVelocity>(alloc, 48, 16, ATTRIB_TYPE_VELOCITY, refCount), 48, 16);
}

// --- rig ---

void AttribDataRig::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataRig*>(attr);
  a->m_allocator = nullptr;
  // In stored form the m_rig field holds a registry object ID in place of a pointer. It is read
  // out as a number before the lookup result overwrites the same field.
  const u64 id = reinterpret_cast<uintptr_t>(a->m_rig);
  a->m_rig = static_cast<AnimRigDef*>(Manager::getInstance().getObjectPtrFromObjectID(id));
}
void AttribDataRig::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataRig*>(attr);
  // The ID is looked up from the pointer, so the rig must be registered at this point as well as
  // during locate.
  a->m_rig = reinterpret_cast<AnimRigDef*>(uintptr_t(Manager::getInstance().getObjectIDFromObjectPtr(a->m_rig)));
}
bool AttribDataRig::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "rig attribute") || available < 24)
    return check.fail("rig attribute of %llu bytes", (unsigned long long)available);
  // A rig that is not registered would leave a null rig behind and lose its ID on dislocate.
  const u64 id = check.read<u64>(offset + 16);
  const Manager& m = Manager::getInstance();
  // The asset type is checked as well as the ID, because locate casts whatever object it finds to
  // AnimRigDef. The type is queried only for an ID that resolves.
  if (!m.getObjectPtrFromObjectID(id) || m.getObjectAssetType(id) != 1)
    return check.fail("rig attribute names rig %llu, which is not a registered rig", (unsigned long long)id);
  return true;
}

// --- source animation ---

void AttribDataSourceAnim::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataSourceAnim*>(attr);
  a->m_allocator = nullptr;
  // The stored m_animFormat is a format type, while the live one is an index into the Manager's
  // format table. Running locate twice would therefore look up an index as if it were a type.
  u8 index = 0;
  const Manager& m = Manager::getInstance();
  m.findAnimationFormatIndex(a->m_animFormat, index);
  a->m_animFormat = index;
  // Animation pointers do not survive storage. After locate, setAnimation supplies m_anim again
  // and rebindFromRegistry supplies m_registeredAnim.
  a->m_anim = nullptr;
  a->m_registeredAnim = nullptr;
  const u64 mapID = reinterpret_cast<uintptr_t>(a->m_rigToAnimMap);
  a->m_rigToAnimMap = static_cast<const RigToAnimMap*>(m.getObjectPtrFromObjectID(mapID));
}
void AttribDataSourceAnim::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataSourceAnim*>(attr);
  const Manager& m = Manager::getInstance();
  // Turns the table index back into the format type, so the stored value does not depend on the
  // table's order. The two animation pointers are left as they are, since locate clears them
  // anyway.
  a->m_animFormat = m.getAnimationFormatAt(a->m_animFormat).formatType;
  a->m_rigToAnimMap =
      reinterpret_cast<const RigToAnimMap*>(uintptr_t(m.getObjectIDFromObjectPtr(a->m_rigToAnimMap)));
}
bool AttribDataSourceAnim::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "source animation attribute") || available < kMinSize)
    return check.fail("source animation attribute of %llu bytes", (unsigned long long)available);
  u8 index = 0;
  const Manager& m = Manager::getInstance();
  const u8 format = check.read<u8>(offset + 124);
  // An unknown format is refused here because locate does not check the result of the same lookup.
  if (!m.findAnimationFormatIndex(format, index))
    return check.fail("source animation attribute has unknown format %u", format);
  // Without its map the samplers could not place a single channel, and dislocating would lose
  // the ID.
  const u64 mapID = check.read<u64>(offset + 96);
  if (!m.getObjectPtrFromObjectID(mapID) || m.getObjectAssetType(mapID) != kRigToAnimMapAssetType)
    return check.fail("source animation attribute names map %llu, which is not a registered rig-to-animation map",
                      (unsigned long long)mapID);
  return true;
}
void AttribDataSourceAnim::setAnimation(AttribData* attr, void* source) {
  auto* a = static_cast<AttribDataSourceAnim*>(attr);
  a->m_anim = source;
  // Takes the 4 bytes that follow the first pointer-sized slot of source, so source must be
  // readable that far. With a null source, m_sourceField keeps its previous value.
  if (source) std::memcpy(&a->m_sourceField, static_cast<const u8*>(source) + sizeof(void*), 4);
}
void AttribDataSourceAnim::rebindFromRegistry(AttribData* attr) {
  auto* a = static_cast<AttribDataSourceAnim*>(attr);
  // Resolves the stored m_animID afresh and leaves the ID unchanged, so the call can be repeated
  // whenever the registry's contents change. It does not touch m_anim.
  a->m_registeredAnim = Manager::getInstance().getObjectPtrFromObjectID(a->m_animID);
}

// --- operations ---

AttribDataHandle AttribDataSmoothFloatOperation::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  return handleOf(
      placeWithAllocator<AttribDataSmoothFloatOperation>(alloc, 64, 16, ATTRIB_TYPE_SMOOTH_FLOAT_OPERATION, refCount), 64,
      16);
}
AttribDataHandle AttribDataRateOfChangeOperation::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  return handleOf(placeWithAllocator<AttribDataRateOfChangeOperation>(alloc, 48, 16,
                                                                      ATTRIB_TYPE_RATE_OF_CHANGE_OPERATION, refCount),
                  48, 16);
}
// Mixes the seed with wrapping 32-bit arithmetic. Each step can be undone (shift-xors and odd
// multipliers), so two different seeds never give the same state. Seed 1 becomes 0xE994, then
// 0x83634 after the multiplication by 9, then 0x8B557 after the shift by 4.
u32 AttribDataRandomFloatOperation::hashSeed(u32 x) {
  u32 h = x ^ (x >> 16) ^ 0xE995u;
  h *= 9u;
  h ^= h >> 4;
  h *= 0x27D4EB2Du;
  h ^= h >> 15;
  return h;
}
AttribDataHandle AttribDataRandomFloatOperation::create(KNP::MemoryAllocator* alloc, u32 seed, u16 refCount) {
  auto* a = placeWithAllocator<AttribDataRandomFloatOperation>(alloc, 32, 16, ATTRIB_TYPE_RANDOM_FLOAT_OPERATION,
                                                               refCount);
  if (a) {
    // Seed 0 is replaced by 1 before hashing, so seeds 0 and 1 produce the same state. The
    // replaced value is what m_seed keeps.
    a->m_seed = seed ? seed : 1;
    a->m_generatorState = hashSeed(a->m_seed);
    a->m_counter = 0;
  }
  return handleOf(a, 32, 16);
}
AttribDataHandle AttribDataPlaybackPosInit::create(KNP::MemoryAllocator* alloc, bool flag, f32 startValue, u32 third,
                                                   u16 refCount) {
  auto* a = placeWithAllocator<AttribDataPlaybackPosInit>(alloc, 32, 16, ATTRIB_TYPE_PLAYBACK_POS_INIT, refCount);
  if (a) {
    a->m_initWithDurationFraction = flag;
    a->m_startValue = startValue;
    a->m_third = third;
  }
  return handleOf(a, 32, 16);
}

// --- blend weights ---

AttribDataHandle AttribDataBlendWeights::create(KNP::MemoryAllocator* alloc, u32 n, u16 refCount) {
  const AttribMemoryRequirements req = getMemoryRequirements(n);
  auto* a = placeWithAllocator<AttribDataBlendWeights>(alloc, req.size, req.alignment, ATTRIB_TYPE_BLEND_WEIGHTS,
                                                       refCount);
  if (!a) return handleOf(nullptr, 0, 0);
  // The capacity must be set before relocate runs, because relocate uses it to find where the
  // second list starts.
  a->m_maxNumWeights = u16(n);
  a->m_trajectoryAndTransformsNumWeights = 0;
  a->m_eventsNumWeights = 0;
  // Passing the block's own address as the destination makes both list pointers refer to this
  // block.
  relocate(a, a);
  return handleOf(a, req.size, req.alignment);
}
void AttribDataBlendWeights::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataBlendWeights*>(attr);
  a->m_allocator = nullptr;
  refixOptionalPtr(a->m_trajectoryAndTransformsWeights, a);
  refixOptionalPtr(a->m_eventsWeights, a);
}
void AttribDataBlendWeights::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataBlendWeights*>(attr);
  unfixOptionalPtr(a->m_eventsWeights, a);
  unfixOptionalPtr(a->m_trajectoryAndTransformsWeights, a);
}
void AttribDataBlendWeights::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataBlendWeights*>(attr);
  u8* at = static_cast<u8*>(location);
  a->m_trajectoryAndTransformsWeights = reinterpret_cast<f32*>(at + 40);
  // The second list starts right after the full capacity of the first, not after its used part.
  // With a capacity of 10, the lists start at bytes 40 and 80 and the second ends at 120.
  a->m_eventsWeights = reinterpret_cast<f32*>(at + 40 + 4 * u64(a->m_maxNumWeights));
}
bool AttribDataBlendWeights::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "blend weights attribute") || available < 48)
    return check.fail("blend weights attribute of %llu bytes", (unsigned long long)available);
  const u32 n = check.read<u16>(offset + 16);
  const u32 counts[2] = {check.read<u16>(offset + 18), check.read<u16>(offset + 20)};
  for (u32 list = 0; list < 2; ++list) {
    // The used count may not exceed the capacity; both lists share the one capacity stored at byte
    // 16.
    if (counts[list] > n)
      return check.fail("blend weights list %u holds %u of at most %u weights", list, counts[list], n);
    const u64 at = check.read<u64>(offset + 24 + 8 * list);
    // Offset 0 marks a list that has no storage, which the optional pointer conversion in locate
    // accepts.
    if (at == 0) continue;
    // Room is required for the full capacity n, not only for the weights in use. With n = 10 and
    // 128 bytes available, a list at 80 has room for (128 - 80) / 4 = 12 weights and passes.
    // Testing at against available first keeps the subtraction from wrapping.
    if (at < 40 || at > available || n > (available - at) / 4 || (at & 3))
      return check.fail("blend weights list %u at %llu does not fit %llu bytes", list, (unsigned long long)at,
                        (unsigned long long)available);
  }
  return true;
}

// --- type 80 ---

AttribDataHandle AttribDataType80::create(KNP::MemoryAllocator* alloc, u16 refCount) {
  // The payload is left entirely zero; only the header is filled in.
  return handleOf(placeWithAllocator<AttribDataType80>(alloc, 64, 16, ATTRIB_TYPE_80_RESERVED, refCount), 64, 16);
}

}  // namespace KR
