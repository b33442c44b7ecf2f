// The fixed registrations of library start-up. Their order and numbering are part of the stored
// format: node-function IDs are positions in the lists of krNodeFunctionList.h, attribute types
// and semantics are their numbers. Nothing here may be reordered; new entries go at the end of
// their kind.
#include "kinet/krRegistrations.h"

#include <cstring>

#include "common/base/byte_io.h"
#include "kinet/krAnimSampleTasks.h"
#include "kinet/krAnimSourceASA.h"
#include "kinet/krAnimSourceNSA.h"
#include "kinet/krAnimSourceQSA.h"
#include "kinet/krAttribData.h"
#include "kinet/krAttribEmittedMessageMap.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krEventTrack.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krLocate.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krPendingStubs.h"
#include "kinet/krRig.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/krAnimFormatCheck.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/nodes/krBlendNxMDef.h"
#include "kinet/nodes/krCCOverrideNode.h"
#include "kinet/nodes/krClosestAnimNode.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/nodes/krMirroredMapping.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krRetargetNodes.h"
#include "kinet/nodes/krStateMachine.h"
#include "kinet/nodes/krStateMachineDef.h"
#include "kinet/nodes/krTransitDef.h"
#include "kinet/nodes/krTransitConditions.h"
#include "kinet/nodes/krAttribNoiseGenDef.h"
#include "kinet/nodes/krPredictionModelNDMesh.h"
#include "kinet/nodes/krScatterBlend1D.h"
#include "kinet/nodes/krScatterBlend2D.h"
#include "kinet/solvers/krIKAttribs.h"
#include "kinet/solvers/krRetarget.h"
#include "kinet/solvers/krUnevenTerrainDefs.h"
#include "kinet/solvers/krUnevenTerrainState.h"

namespace KR {

namespace {

// --- memory requirements of frame attributes ---

void memReqs32(AttribMemoryRequirements& out, const NetworkDef*) { out = {32, 16}; }
void memReqs48(AttribMemoryRequirements& out, const NetworkDef*) { out = {48, 16}; }
void memReqs64(AttribMemoryRequirements& out, const NetworkDef*) { out = {64, 16}; }
void memReqs240(AttribMemoryRequirements& out, const NetworkDef*) { out = {240, 16}; }
// A null definition counts as zero bones, so the array sizes below are then those of an empty
// array.
u32 maxBones(const NetworkDef* def) { return def ? def->getMaxBoneCount() : 0; }
// Sized by the network's maximum bone count, so the request does not depend on which rig is in
// use.
void memReqsBoolArray(AttribMemoryRequirements& out, const NetworkDef* def) {
  out = AttribDataBoolArray::getMemoryRequirements(maxBones(def));
}
// Uses the same bound as the bool array, here as the number of transform channels.
void memReqsTransformBuffer(AttribMemoryRequirements& out, const NetworkDef* def) {
  out = AttribDataTransformBuffer::getMemoryRequirements(maxBones(def));
}
// The terrain tasks create their records with two legs.
template <u16 Type>
void memReqsTerrain(AttribMemoryRequirements& out, const NetworkDef*) {
  // The table's callback has no parameter for the attribute type, so each instantiation carries
  // its own type number.
  out = unevenTerrainMemoryRequirements(Type, 2);
}

// --- serialised forms for the live-debug connection: 32-bit fields big-endian ---

struct BigEndianOut {
  // Write position. Each member function moves it past the bytes it wrote, so the order of calls
  // is the order of fields in the output.
  u8* at;
  // Converting from and to big-endian is the same byte swap, so FromOrder also serves for writing:
  // 0x01020304 leaves as the bytes 01 02 03 04. The memcpy allows a position that is not aligned
  // to 4.
  void u32be(u32 v) {
    const u32 be = base::FromOrder(v, base::ByteOrder::Big);
    std::memcpy(at, &be, 4);
    at += 4;
  }
  // Moves raw bits without interpreting them, so floats and integers share one path. The float 1.0
  // has the bits 0x3F800000 and is written as 3F 80 00 00.
  void word(const void* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    u32be(v);
  }
  void byte(u8 v) { *at++ = v; }
  // Padding is written out as zeros so that the output does not carry leftover bytes of the
  // caller's buffer.
  void zeros(u32 n) {
    std::memset(at, 0, n);
    at += n;
  }
};
// Offsets count from the start of the attribute, header included. The plain types serialised below
// have their values from byte 16 on.
const u8* valueAt(const AttribData* a, u32 offset) { return reinterpret_cast<const u8*>(a) + offset; }

// The serialisers here share one protocol: the return value is the size in bytes, and it is the
// same when out is null. A caller can therefore ask for the size first and then pass a buffer of
// at least that many bytes.
u32 serialiseByte(void*, void*, const AttribData* a, void* out) {
  if (out) *static_cast<u8*>(out) = *valueAt(a, 16);
  return 1;
}
u32 serialiseWord(void*, void*, const AttribData* a, void* out) {
  if (out) BigEndianOut{static_cast<u8*>(out)}.word(valueAt(a, 16));
  return 4;
}
// Serves both vector3 and vector4 attributes, so the fourth float is sent for a vector3 too. The
// words come from offsets 16, 20, 24 and 28.
u32 serialiseVector(void*, void*, const AttribData* a, void* out) {
  if (out) {
    BigEndianOut o{static_cast<u8*>(out)};
    for (u32 i = 0; i < 4; ++i) o.word(valueAt(a, 16 + 4 * i));
  }
  return 16;
}
// Value, then is-fraction and is-absolute, padded to 8.
u32 serialiseUpdatePlaybackPos(void*, void*, const AttribData* a, void* out) {
  // The output order differs from memory: the value at 20 goes ahead of the flags at 16 and 17.
  // The sizes add up as 4 + 1 + 1 + 2 = 8, which must stay equal to the returned value.
  if (out) {
    BigEndianOut o{static_cast<u8*>(out)};
    o.word(valueAt(a, 20));
    o.byte(*valueAt(a, 16));
    o.byte(*valueAt(a, 17));
    o.zeros(2);
  }
  return 8;
}
// The five floats, then set-absolutely and inclusive-start, padded to 24.
u32 serialisePlaybackPos(void*, void*, const AttribData* a, void* out) {
  // Reads the floats at 16 to 32 and the flags at 36 and 37, giving 20 + 2 + 2 = 24 bytes.
  if (out) {
    BigEndianOut o{static_cast<u8*>(out)};
    for (u32 i = 0; i < 5; ++i) o.word(valueAt(a, 16 + 4 * i));
    o.byte(*valueAt(a, 36));
    o.byte(*valueAt(a, 37));
    o.zeros(2);
  }
  return 24;
}
// The six position words, then the is-absolute flag at byte 24, padded to 28.
u32 serialiseUpdateSyncEventPlaybackPos(void*, void*, const AttribData* a, void* out) {
  // In memory the flag at 16 precedes the position words, which run from 20 to 40. In the output
  // it follows them: 24 + 1 + 3 = 28 bytes.
  if (out) {
    BigEndianOut o{static_cast<u8*>(out)};
    for (u32 i = 0; i < 6; ++i) o.word(valueAt(a, 20 + 4 * i));
    o.byte(*valueAt(a, 16));
    o.zeros(3);
  }
  return 28;
}
// The vector at 32 first, then the one at 16.
u32 serialiseTwoVectors(void*, void*, const AttribData* a, void* out) {
  // Used for trajectory deltas and for velocities, which both keep their vectors at 16 and 32.
  // Swapping the two loops would exchange the vectors for whoever reads the stream.
  if (out) {
    BigEndianOut o{static_cast<u8*>(out)};
    for (u32 i = 0; i < 4; ++i) o.word(valueAt(a, 32 + 4 * i));
    for (u32 i = 0; i < 4; ++i) o.word(valueAt(a, 16 + 4 * i));
  }
  return 32;
}
// The u32, then the bytes at 20 and 21, padded to 8.
u32 serialiseTransitSyncEvents(void*, void*, const AttribData* a, void* out) {
  // The word takes 4 bytes, the two flags 2 and the padding 2, matching the 8 returned.
  if (out) {
    BigEndianOut o{static_cast<u8*>(out)};
    o.word(valueAt(a, 16));
    o.byte(*valueAt(a, 20));
    o.byte(*valueAt(a, 21));
    o.zeros(2);
  }
  return 8;
}
// The buffer writes itself and reports its own size, and a null out is passed on to it. The
// attribute must already refer to a transform buffer.
u32 serialiseTransformBuffer(void*, void*, const AttribData* a, void* out) {
  return static_cast<const AttribDataTransformBuffer*>(a)->m_transformBuffer->serialise(out);
}

// --- stored-attribute checks of the plain types ---

template <u32 Size>
bool validateFixed(BlobCheck& c, u64 offset, u64 available) {
  // The span is checked against the blob before its length is compared with the type's size. More
  // bytes than needed are accepted: with Size 48, an available length of 64 passes and 32 is
  // refused.
  if (!c.range(offset, available, "attribute")) return false;
  return available >= Size || c.fail("attribute of type %u needs %u bytes, has %llu", c.read<u16>(offset + 10), Size,
                                     (unsigned long long)available);
}

// --- the attribute-type table ---

struct AttribTypeRow {
  // The type number, which is not the row's position: 22, 40, 41, 44, 64, 80 and 83 have no row,
  // so type 23 sits at index 22.
  u16 type;
  const char* name;
  // Null for types that cannot be located from stored data. Those rows have a null validate as
  // well.
  AttribLocateFn locate;
  AttribDislocateFn dislocate;
  // Null where the table offers no size for a frame output of the type.
  AttribMemReqsFn memReqs;
  // Rebases internal pointers after a block has been moved or copied. It is null in every KR_PLAIN
  // row.
  AttribRelocateFn relocate;
  // Null for types without a serialised form.
  AttribSerialiseFn serialise;
  AttribValidateFn validate;  // kept beside the registry; null: cannot be located
};

// This macro and the next two each expand to two initialisers, locate and then dislocate. A row
// that uses one must not list either function again, or the later fields shift by one.
#define KR_PLAIN AttribDataPlain::locate, AttribDataPlain::dislocate
#define KR_ARRAY(T) T::locate, T::dislocate
#define KR_PENDING_LD(cls) pending::cls##_locate, pending::cls##_dislocate
// Fills the first two fields. The name is turned into text straight from the macro argument, so
// the registered string is the enumerator's spelling. Number and name are paired by hand in each
// row, since the assertion below the table walks KR_ATTRIB_TYPES and not these rows.
#define KR_ROW(num, name) num, #name

// Registration walks the rows from top to bottom. Some types borrow another type's functions
// because they share its layout handling: 60 uses those of 59, and 77 those of 65. A change to
// AttribDataTransitDef or AttribDataBlendNxMDef therefore affects two attribute types.
const AttribTypeRow kAttribTypes[] = {
    {KR_ROW(0, ATTRIB_TYPE_BOOL), KR_PLAIN, memReqs32, nullptr, serialiseByte, validateFixed<32>},
    {KR_ROW(1, ATTRIB_TYPE_UINT), KR_PLAIN, memReqs32, nullptr, serialiseWord, validateFixed<32>},
    {KR_ROW(2, ATTRIB_TYPE_INT), KR_PLAIN, nullptr, nullptr, serialiseWord, validateFixed<32>},
    {KR_ROW(3, ATTRIB_TYPE_FLOAT), KR_PLAIN, memReqs32, nullptr, serialiseWord, validateFixed<32>},
    {KR_ROW(4, ATTRIB_TYPE_VECTOR3), KR_PLAIN, memReqs32, nullptr, serialiseVector, validateFixed<32>},
    {KR_ROW(5, ATTRIB_TYPE_VECTOR4), KR_PLAIN, nullptr, nullptr, serialiseVector, validateFixed<32>},
    {KR_ROW(6, ATTRIB_TYPE_BOOL_ARRAY), KR_ARRAY(AttribDataBoolArray), memReqsBoolArray, AttribDataBoolArray::relocate,
     AttribDataBoolArray::serialise, AttribDataBoolArray::validate},
    {KR_ROW(7, ATTRIB_TYPE_INT_ARRAY), KR_ARRAY(AttribDataIntArray), nullptr, AttribDataIntArray::relocate,
     AttribDataIntArray::serialise, AttribDataIntArray::validate},
    {KR_ROW(8, ATTRIB_TYPE_UINT_ARRAY), KR_ARRAY(AttribDataUIntArray), nullptr, AttribDataUIntArray::relocate,
     AttribDataUIntArray::serialise, AttribDataUIntArray::validate},
    {KR_ROW(9, ATTRIB_TYPE_FLOAT_ARRAY), KR_ARRAY(AttribDataFloatArray), nullptr, AttribDataFloatArray::relocate,
     AttribDataFloatArray::serialise, AttribDataFloatArray::validate},
    {KR_ROW(10, ATTRIB_TYPE_UPDATE_PLAYBACK_POS), KR_PLAIN, memReqs32, nullptr, serialiseUpdatePlaybackPos,
     validateFixed<32>},
    {KR_ROW(11, ATTRIB_TYPE_PLAYBACK_POS), KR_PLAIN, memReqs48, nullptr, serialisePlaybackPos, validateFixed<48>},
    {KR_ROW(12, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS), KR_PLAIN, memReqs48, nullptr,
     serialiseUpdateSyncEventPlaybackPos, validateFixed<48>},
    {KR_ROW(13, ATTRIB_TYPE_TRANSFORM_BUFFER), AttribDataTransformBuffer::locate, AttribDataTransformBuffer::dislocate,
     memReqsTransformBuffer, AttribDataTransformBuffer::relocate, serialiseTransformBuffer,
     AttribDataTransformBuffer::validate},
    {KR_ROW(14, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM), KR_PLAIN, memReqs64, nullptr, serialiseTwoVectors,
     validateFixed<64>},
    {KR_ROW(15, ATTRIB_TYPE_TRANSFORM), KR_PLAIN, memReqs48, nullptr, nullptr, validateFixed<48>},
    {KR_ROW(16, ATTRIB_TYPE_VELOCITY), KR_PLAIN, nullptr, nullptr, serialiseTwoVectors, validateFixed<48>},
    {KR_ROW(17, ATTRIB_TYPE_SYNC_EVENT_TRACK), KR_PLAIN, memReqs240, nullptr, AttribDataSyncEventTrack::serialise,
     AttribDataSyncEventTrack::validate},
    {KR_ROW(18, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER), nullptr, nullptr,
     AttribDataSampledEventsBuffer::getMemoryRequirementsForNetwork, AttribDataSampledEventsBuffer::relocate,
     AttribDataSampledEventsBuffer::serialise, nullptr},
    {KR_ROW(19, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET), nullptr, nullptr,
     AttribDataDurationEventTrackSet::getMemoryRequirementsForNetwork, AttribDataDurationEventTrackSet::relocate,
     AttribDataDurationEventTrackSet::serialise, nullptr},
    {KR_ROW(20, ATTRIB_TYPE_RIG), AttribDataRig::locate, AttribDataRig::dislocate, nullptr, nullptr, nullptr,
     AttribDataRig::validate},
    {KR_ROW(21, ATTRIB_TYPE_SOURCE_ANIM), AttribDataSourceAnim::locate, AttribDataSourceAnim::dislocate, nullptr, nullptr,
     nullptr, AttribDataSourceAnim::validate},
    {KR_ROW(23, ATTRIB_TYPE_SOURCE_EVENT_TRACKS), AttribDataSourceEventTracks::locate,
     AttribDataSourceEventTracks::dislocate, nullptr, AttribDataSourceEventTracks::relocate,
     AttribDataSourceEventTracks::serialise, AttribDataSourceEventTracks::validate},
    {KR_ROW(24, ATTRIB_TYPE_HEAD_LOOK_SETUP), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::headLookSetup},
    {KR_ROW(25, ATTRIB_TYPE_HEAD_LOOK_CHAIN), KR_ARRAY(AttribDataHeadLookChain), nullptr, AttribDataHeadLookChain::relocate,
     nullptr, AttribDataHeadLookChain::validate},
    {KR_ROW(26, ATTRIB_TYPE_GUN_AIM_SETUP), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::gunAimSetup},
    {KR_ROW(27, ATTRIB_TYPE_GUN_AIM_IK_CHAIN), KR_ARRAY(AttribDataGunAimIKChain), nullptr, AttribDataGunAimIKChain::relocate,
     nullptr, AttribDataGunAimIKChain::validate},
    {KR_ROW(28, ATTRIB_TYPE_TWO_BONE_IK_SETUP), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::twoBoneIKSetup},
    {KR_ROW(29, ATTRIB_TYPE_TWO_BONE_IK_CHAIN), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::twoBoneIKChain},
    {KR_ROW(30, ATTRIB_TYPE_LOCK_FOOT_SETUP), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::lockFootSetup},
    {KR_ROW(31, ATTRIB_TYPE_LOCK_FOOT_CHAIN), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::lockFootChain},
    {KR_ROW(32, ATTRIB_TYPE_LOCK_FOOT_STATE), KR_ARRAY(AttribDataLockFootState),
     AttribDataLockFootState::getMemoryRequirements, nullptr, AttribDataLockFootState::serialise,
     AttribDataLockFootState::validate},
    {KR_ROW(33, ATTRIB_TYPE_HIPS_IK_DEF), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::hipsIKDef},
    {KR_ROW(34, ATTRIB_TYPE_HIPS_IK_ANIM_SET_DEF), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::hipsIKAnimSetDef},
    {KR_ROW(35, ATTRIB_TYPE_CLOSEST_ANIM_DEF), KR_ARRAY(AttribDataClosestAnimDef), nullptr, nullptr, nullptr,
     AttribDataClosestAnimDef::validate},
    {KR_ROW(36, ATTRIB_TYPE_CLOSEST_ANIM_DEF_ANIM_SET), KR_ARRAY(AttribDataClosestAnimDefAnimSet), nullptr, nullptr,
     nullptr, AttribDataClosestAnimDefAnimSet::validate},
    {KR_ROW(37, ATTRIB_TYPE_CLOSEST_ANIM_STATE), KR_PLAIN, memReqs48, nullptr, nullptr, validateFixed<48>},
    {KR_ROW(38, ATTRIB_TYPE_STATE_MACHINE_DEF), KR_ARRAY(AttribDataStateMachineDef), nullptr, nullptr, nullptr,
     AttribDataStateMachineDef::validate},
    {KR_ROW(39, ATTRIB_TYPE_STATE_MACHINE), nullptr, nullptr, nullptr, nullptr, stateMachineSerialise, nullptr},
    {KR_ROW(42, ATTRIB_TYPE_CHARACTER_PROPERTIES), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(43, ATTRIB_TYPE_CHARACTER_CONTROLLER_DEF), KR_ARRAY(AttribDataCharacterControllerDef), nullptr, nullptr,
     nullptr, AttribDataCharacterControllerDef::validate},
    {KR_ROW(45, ATTRIB_TYPE_PHYSICS_SETUP), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(46, ATTRIB_TYPE_PHYSICS_SETUP_ANIM_SET), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(47, ATTRIB_TYPE_PHYSICS_STATE), KR_PENDING_LD(AttribDataPhysicsState),
     pending::AttribDataPhysicsState_getMemoryRequirements, pending::AttribDataPhysicsState_relocate, nullptr, nullptr},
    {KR_ROW(48, ATTRIB_TYPE_PHYSICS_INITIALISATION), KR_PENDING_LD(AttribDataPhysicsInitialisation), nullptr, nullptr,
     nullptr, nullptr},
    {KR_ROW(49, ATTRIB_TYPE_PHYSICS_GROUPER_CONFIG), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(50, ATTRIB_TYPE_FLOAT_OPERATION), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(51, ATTRIB_TYPE_2_FLOAT_OPERATION), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(52, ATTRIB_TYPE_SMOOTH_FLOAT_OPERATION), KR_PLAIN, nullptr, nullptr, nullptr, validateFixed<64>},
    {KR_ROW(53, ATTRIB_TYPE_RATE_OF_CHANGE_OPERATION), KR_PLAIN, nullptr, nullptr, nullptr, validateFixed<48>},
    {KR_ROW(54, ATTRIB_TYPE_RANDOM_FLOAT_OPERATION), KR_PLAIN, nullptr, nullptr, nullptr, validateFixed<32>},
    {KR_ROW(55, ATTRIB_TYPE_RANDOM_FLOAT_DEF), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(56, ATTRIB_TYPE_NOISE_GEN_DEF), KR_ARRAY(AttribDataNoiseGenDef), nullptr, nullptr, nullptr,
     AttribDataNoiseGenDef::validate},
    {KR_ROW(57, ATTRIB_TYPE_SWITCH_DEF), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(58, ATTRIB_TYPE_RAY_CAST_DEF), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(59, ATTRIB_TYPE_TRANSIT_DEF), KR_ARRAY(AttribDataTransitDef), nullptr, nullptr, nullptr,
     AttribDataTransitDef::validate},
    {KR_ROW(60, ATTRIB_TYPE_TRANSIT_SYNC_EVENTS_DEF), KR_ARRAY(AttribDataTransitDef), nullptr, nullptr, nullptr,
     AttribDataTransitDef::validate},
    {KR_ROW(61, ATTRIB_TYPE_TRANSIT_SYNC_EVENTS), KR_PLAIN, memReqs32, nullptr, serialiseTransitSyncEvents,
     validateFixed<32>},
    {KR_ROW(62, ATTRIB_TYPE_DEAD_BLEND_DEF), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(63, ATTRIB_TYPE_DEAD_BLEND_STATE), KR_PLAIN, memReqs32, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(65, ATTRIB_TYPE_BLEND_NXM_DEF), KR_ARRAY(AttribDataBlendNxMDef), nullptr, AttribDataBlendNxMDef::relocate,
     nullptr, AttribDataBlendNxMDef::validate},
    {KR_ROW(66, ATTRIB_TYPE_ANIM_MIRRORED_MAPPING), KR_ARRAY(AttribDataAnimMirroredMapping), nullptr, nullptr, nullptr,
     AttribDataAnimMirroredMapping::validate},
    {KR_ROW(67, ATTRIB_TYPE_PLAYBACK_POS_INIT), KR_PLAIN, nullptr, nullptr, nullptr, validateFixed<32>},
    {KR_ROW(68, ATTRIB_TYPE_EMITTED_MESSAGE_MAP), KR_ARRAY(AttribDataEmittedMessageMap), nullptr, nullptr, nullptr,
     AttribDataEmittedMessageMap::validate},
    {KR_ROW(69, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP), KR_PLAIN, nullptr, nullptr, nullptr,
     AttribDataBasicUnevenTerrainSetup::validate},
    {KR_ROW(70, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP), nullptr, nullptr,
     memReqsTerrain<ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP>, AttribDataBasicUnevenTerrainIKSetup::relocate,
     nullptr, nullptr},
    {KR_ROW(71, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET), nullptr, nullptr,
     memReqsTerrain<ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET>,
     AttribDataBasicUnevenTerrainFootLiftingTarget::relocate, nullptr, nullptr},
    {KR_ROW(72, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE), nullptr, nullptr,
     memReqsTerrain<ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE>, AttribDataBasicUnevenTerrainIKState::relocate,
     nullptr, nullptr},
    {KR_ROW(73, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN), KR_ARRAY(AttribDataBasicUnevenTerrainChain), nullptr,
     AttribDataBasicUnevenTerrainChain::relocate, nullptr, AttribDataBasicUnevenTerrainChain::validate},
    {KR_ROW(74, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE), nullptr, nullptr,
     memReqsTerrain<ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE>,
     AttribDataPredictiveUnevenTerrainIKPredictionState::relocate, nullptr, nullptr},
    {KR_ROW(75, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE), nullptr, nullptr,
     memReqsTerrain<ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE>,
     AttribDataPredictiveUnevenTerrainFootLiftingState::relocate, nullptr, nullptr},
    {KR_ROW(76, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_PREDICTION_DEF),
     KR_ARRAY(AttribDataPredictiveUnevenTerrainPredictionDef), nullptr,
     AttribDataPredictiveUnevenTerrainPredictionDef::relocate, nullptr,
     AttribDataPredictiveUnevenTerrainPredictionDef::validate},
    {KR_ROW(77, ATTRIB_TYPE_SCATTER_BLEND_ANALYSIS_DEF), KR_ARRAY(AttribDataBlendNxMDef), nullptr,
     AttribDataBlendNxMDef::relocate, nullptr, AttribDataBlendNxMDef::validate},
    {KR_ROW(78, ATTRIB_TYPE_SCATTER_BLEND_1D_DEF), KR_ARRAY(AttribDataNoiseGenDef),
     AttribDataScatterBlend1DDef::getMemoryRequirements, AttribDataScatterBlend1DDef::relocate, nullptr,
     AttribDataScatterBlend1DDef::validate},
    {KR_ROW(79, ATTRIB_TYPE_SCATTER_BLEND_2D_DEF), KR_ARRAY(AttribDataScatterBlend2DDef),
     AttribDataScatterBlend2DDef::getMemoryRequirements, AttribDataScatterBlend2DDef::relocate, nullptr,
     AttribDataScatterBlend2DDef::validate},
    {KR_ROW(81, ATTRIB_TYPE_EMIT_MESSAGE_ON_CP_VALUE), KR_PENDING_LD(AttribDataEmitMessageOnCpValue), nullptr, nullptr,
     nullptr, nullptr},
    {KR_ROW(82, ATTRIB_TYPE_PHYSICS_INFO_DEF), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(84, ATTRIB_TYPE_JOINT_LIMITS), KR_ARRAY(AttribDataJointLimits), nullptr, nullptr, nullptr,
     AttribDataJointLimits::validate},
    {KR_ROW(85, ATTRIB_TYPE_BLEND_FLAGS), KR_PLAIN, nullptr, nullptr, nullptr, AttribDataPlain::validate},
    {KR_ROW(86, ATTRIB_TYPE_BLEND_WEIGHTS), AttribDataBlendWeights::locate, AttribDataBlendWeights::dislocate, memReqs48,
     AttribDataBlendWeights::relocate, nullptr, AttribDataBlendWeights::validate},
    {KR_ROW(87, ATTRIB_TYPE_FEATHER_BLEND2_CHANNEL_ALPHAS), KR_ARRAY(AttribDataFeatherBlend2ChannelAlphas), nullptr,
     AttribDataFeatherBlend2ChannelAlphas::relocate, nullptr, AttribDataFeatherBlend2ChannelAlphas::validate},
    {KR_ROW(88, ATTRIB_TYPE_RETARGET_STATE), KR_ARRAY(AttribDataRetargetState), nullptr, retargetStateRelocate, nullptr,
     nullptr},
    {KR_ROW(89, ATTRIB_TYPE_RIG_RETARGET_MAPPING), KR_ARRAY(AttribDataRigRetargetMapping), nullptr,
     AttribDataRigRetargetMapping::relocate, nullptr, AttribDataRigRetargetMapping::validate},
    {KR_ROW(90, ATTRIB_TYPE_SCALECHARACTER_STATE), KR_ARRAY(AttribDataScaleCharacterState), nullptr,
     retargetStateRelocate, nullptr, nullptr},
    {KR_ROW(91, ATTRIB_TYPE_RETARGET_STORAGE_STATS), KR_PLAIN, nullptr, nullptr, nullptr,
     AttribDataRetargetStorageStats::validate},
    {KR_ROW(92, ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF), KR_ARRAY(AttribDataCCOverrideConditionsDef), nullptr,
     nullptr, nullptr, AttribDataCCOverrideConditionsDef::validate},
    {KR_ROW(93, ATTRIB_TYPE_C_C_OVERRIDE_PROPERTIES_DEF), KR_ARRAY(AttribDataCCOverridePropertiesDef), nullptr,
     nullptr, nullptr, AttribDataCCOverridePropertiesDef::validate},
    {KR_ROW(94, ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS), nullptr, nullptr, nullptr,
     AttribDataCCOverrideConditions::relocate, nullptr, nullptr},
    {KR_ROW(95, ATTRIB_TYPE_MODIFY_JOINT_DEF), KR_PLAIN, nullptr, nullptr, nullptr, IKPlainValidators::modifyJointDef},
};
constexpr u32 kNumAttribTypes = sizeof(kAttribTypes) / sizeof(kAttribTypes[0]);
// The numbers run from 0 to 95 with seven gaps, and 96 - 7 = 89. A row added or lost by accident
// stops the build, and a deliberate addition must raise this count.
static_assert(kNumAttribTypes == 89, "89 attribute types are registered");

// Numbers in the list must match the enum generated from the same names.
#define KR_CHECK_TYPE(num, name) static_assert(name == num);
KR_ATTRIB_TYPES(KR_CHECK_TYPE)

struct ValidatorTable {
  // Indexed by type number, not by table row. Entries start as null, which is also the answer for
  // a number without a row.
  AttribValidateFn fns[kMaxAttribTypes] = {};
  ValidatorTable() {
    // A check is entered only if the type has a locate function that is not marked pending;
    // otherwise the entry stays null, so a caller can tell that such data cannot be accepted. The
    // highest type is 95, so kMaxAttribTypes must be greater than that.
    for (const AttribTypeRow& row : kAttribTypes)
      if (row.locate && !isPending(PendingKind::AttribLocate, row.type)) fns[row.type] = row.validate;
  }
};

// --- transition conditions ---

bool conditionLocate(void*) { return true; }
// Leaves the data untouched and reports success, like its counterpart above. Step 4 of
// registerCoreFunctions passes this pair for every condition type.
bool conditionDislocate(void*) { return true; }

// --- asset locators ---

// Asset type 2 of the node library: offsets at 8 and 32; with the u64 at 0 being 0 or 1, the
// field at 8 of the block at 32 is an offset relative to that block.
bool locateNodeLibraryAsset2(void* asset, u64 size) {
  // The function works in two phases: first everything is checked through offsets without changing
  // the asset, then offsets are turned into pointers. A refused asset thus keeps its stored form.
  BlobCheck c(asset, size, "node library asset");
  // The last header field starts at 32 and is 8 bytes long, so 40 bytes are the least that can be
  // read.
  if (!asset || size < 40) return c.fail("%llu bytes are too few", (unsigned long long)size);
  if (!c.aligned(0, 8, "asset") || !c.claim(0, 40, "asset header")) return false;
  const u64 kind = c.read<u64>(0);
  const u64 first = c.read<u64>(8);
  const u64 block = c.read<u64>(32);
  // An offset of 0 means that the data is absent. The one-byte range shows that the data starts
  // inside the asset and says nothing about its length.
  if (first && !c.range(first, 1, "asset data")) return false;
  // For a kind of 2 or more the block's field at 8 is not treated as an offset, so it is neither
  // checked nor rewritten.
  const bool inner = block && kind <= 1;
  if (block && !c.range(block, 1, "asset block")) return false;
  if (inner) {
    u64 at = 0;
    // The inner field occupies bytes 8 to 15 of the block, hence 16 bytes, and must be established
    // before it is read below.
    if (!c.aligned(block, 8, "asset block") || !c.claim(block, 16, "asset block")) return false;
    // The inner offset counts from the block, not from the asset: a block at 64 with a stored
    // value of 16 refers to byte 80. A value of 0 means no inner data.
    if (const u64 rel = c.read<u64>(block + 8))
      if (!c.at(block, rel, at, "asset block data") || !c.range(at, 1, "asset block data")) return false;
  }
  // Last point at which the asset can be refused. Everything below writes to it, so new checks
  // belong above this line.
  if (!c.finish()) return false;
  u8* base = static_cast<u8*>(asset);
  // The references name the stored fields themselves, so each 8-byte offset is overwritten in
  // place by a pointer of the same size.
  void*& firstPtr = *reinterpret_cast<void**>(base + 8);
  void*& blockPtr = *reinterpret_cast<void**>(base + 32);
  // The optional form is used because either offset may be 0, as the checks above allow.
  refixOptionalPtr(firstPtr, base);
  refixOptionalPtr(blockPtr, base);
  // Must come after blockPtr has been fixed, because it is followed here as an address and serves
  // as the base. A true inner implies a block that is present.
  if (inner) refixOptionalPtr(*reinterpret_cast<void**>(static_cast<u8*>(blockPtr) + 8), blockPtr);
  return true;
}


// Asset type 14: the first field is the offset of an ID/string table.
bool locateIdStringTableAsset(void* asset, u64 size) {
  BlobCheck c(asset, size, "ID/string table asset");
  // The only header field is one 8-byte offset, so anything shorter cannot be read.
  if (!asset || size < 8) return c.fail("%llu bytes are too few", (unsigned long long)size);
  if (!c.aligned(0, 8, "asset") || !c.claim(0, 8, "asset header")) return false;
  const u64 table = c.read<u64>(0);
  // The order matters through short-circuiting: the offset must be present, then the table itself
  // is validated, and finish closes the checks. Unlike the offsets of asset type 2, this one may
  // not be 0.
  if (!c.required(table, "ID/string table") || !IdStringTable::validate(c, table) || !c.finish()) return false;
  IdStringTable*& t = *static_cast<IdStringTable**>(asset);
  // From here on the first field holds the table's address in place of its offset, which the call
  // below relies on.
  refixPtr(t, asset);
  // The table fixes its own contents last, once it can be reached by address. Its result decides
  // whether the whole asset counts as located.
  return IdStringTable::locate(t);
}

// --- definition data, message data ---

bool defDataLocateNothing(void*) { return true; }
// Registered with its counterpart above as the definition-data pair in step 2. Both succeed
// without touching the data.
bool defDataDislocateNothing(void*) { return true; }

}  // namespace

// Returns null for a number out of range, for one without a row such as 22, and for a type that
// cannot be located. Callers must test the result before calling it.
AttribValidateFn getAttribValidateFn(u16 type) {
  // Built on the first call, which the language guarantees happens once even with several threads,
  // and only read afterwards. It comes from the static table, so it does not depend on
  // registerCoreFunctions having run.
  static const ValidatorTable s_table;
  return type < kMaxAttribTypes ? s_table.fns[type] : nullptr;
}

// Made to be run twice over the same list: registerCoreFunctions passes countOnly as true, and a
// later call with false supplies the names and senses.
bool registerSemantics(Manager& m, bool countOnly) {
  bool ok = true;
// The registration stands to the left of && so that it still runs after an earlier one has failed.
#define KR_REGISTER_SEMANTIC(num, name, sense) ok = m.registerAttribSemantic(num, #name, countOnly, sense) && ok;
  KR_ATTRIB_SEMANTICS(KR_REGISTER_SEMANTIC)
  return ok;
}

// Fills the caller's array from its start, so it must have room for four entries. The incoming
// count is overwritten, not added to.
void registerDefaultAnimationFormats(Manager&, AnimationFormatEntry* entries, u32& count) {
  struct Format {
    const char* name;
    u8 type;
    AnimSourceLocateFn locate;
    AnimSourceDislocateFn dislocate;
    // Not copied into the entry like the other functions; it goes to registerAnimationFormatCheck
    // under the format's type number.
    AnimSourceCheckFn check;
    QueueAttrTaskFn queueTransforms;
    QueueAttrTaskFn queueTrajectoryDelta;
    QueueAttrTaskFn queueTrajectoryDeltaAndTransforms;
  };
  // The position in this list is not the type number: asa comes first with type 1 and mba second
  // with type 0. Code that has a type number must compare formatType and not index the entries
  // with it.
  const Format formats[] = {
      {"asa", 1, AnimSourceASA::locate, AnimSourceASA::dislocate, AnimSourceASA::validate, queueTransformsASA,
       queueTrajectoryDeltaASA, queueTrajectoryDeltaAndTransformsASA},
      {"mba", 0, AnimSourceMBA::locate, AnimSourceMBA::dislocate, AnimSourceMBA::validate, queueTransformsMBA,
       queueTrajectoryDeltaMBA, queueTrajectoryDeltaAndTransformsMBA},
      {"nsa", 2, AnimSourceNSA::locate, AnimSourceNSA::dislocate, AnimSourceNSA::validate, queueTransformsNSA,
       queueTrajectoryDeltaNSA, queueTrajectoryDeltaAndTransformsNSA},
      {"qsa", 3, AnimSourceQSA::locate, AnimSourceQSA::dislocate, AnimSourceQSA::validate, queueTransformsQSA,
       queueTrajectoryDeltaQSA, queueTrajectoryDeltaAndTransformsQSA}};
  count = 0;
  for (const Format& f : formats) {
    AnimationFormatEntry& e = entries[count++];
    // Clearing comes first for two reasons: fields not assigned below are zero, and the name is
    // always terminated, because strncpy is limited to one byte less than the array and leaves the
    // last one alone.
    std::memset(&e, 0, sizeof(e));
    std::strncpy(e.name, f.name, sizeof(e.name) - 1);
    e.formatType = f.type;
    e.locate = f.locate;
    e.dislocate = f.dislocate;
    e.queueTransforms = f.queueTransforms;
    e.queueTrajectoryDelta = f.queueTrajectoryDelta;
    e.queueTrajectoryDeltaAndTransforms = f.queueTrajectoryDeltaAndTransforms;
    // The manager runs a format's sized check on an animation before it binds it.
    registerAnimationFormatCheck(f.type, f.check);
  }
}

// Runs all seven steps even if one fails, and returns false if any registration did. A false
// result therefore does not mean that nothing was registered.
bool registerCoreFunctions(Manager& m) {
  // Gathers the results. Each call is written to the left of && ok; with the operands swapped, the
  // first failure would skip every later registration.
  bool ok = true;
  // 1. node functions, each kind in its fixed order
#define KR_REG_QUEUE(name) ok = m.registerQueueFn(name, #name) && ok;
// The function and its name as text come from the same argument, so renaming a function also
// changes the name it is registered under.
#define KR_REG_UPDATE_CONNECTIONS(name) ok = m.registerUpdateConnectionsFn(name, #name) && ok;
#define KR_REG_OUTPUT_CP(name) ok = m.registerOutputCPFn(name, #name) && ok;
#define KR_REG_INIT_INSTANCE(name) ok = m.registerInitInstanceFn(name, #name) && ok;
#define KR_REG_FIND_GENERATING_NODE(name) ok = m.registerFindGeneratingNodeFn(name, #name) && ok;
#define KR_REG_DELETE_INSTANCE(name) ok = m.registerDeleteInstanceFn(name, #name) && ok;
#define KR_REG_HANDLE_MESSAGES(name) ok = m.registerHandleMessagesFn(name, #name) && ok;
  // Each list macro applies the macro it is given to its names in turn, so one line here becomes
  // one registration call per function. List and macro must be of the same kind.
  KR_QUEUE_FNS(KR_REG_QUEUE)
  KR_UPDATE_CONNECTIONS_FNS(KR_REG_UPDATE_CONNECTIONS)
  KR_OUTPUT_CP_FNS(KR_REG_OUTPUT_CP)
  KR_INIT_INSTANCE_FNS(KR_REG_INIT_INSTANCE)
  KR_FIND_GENERATING_NODE_FNS(KR_REG_FIND_GENERATING_NODE)
  KR_DELETE_INSTANCE_FNS(KR_REG_DELETE_INSTANCE)
  KR_HANDLE_MESSAGES_FNS(KR_REG_HANDLE_MESSAGES)
  ok = m.registerMessageDataFns(104, scaleCharacterMessageDataToPlatform, scaleCharacterMessageDataFromPlatform) && ok;

  // 2. the definition-data locator
  ok = m.registerDefDataLocator(0, defDataLocateNothing, defDataDislocateNothing) && ok;

  // 3. attribute types
  for (const AttribTypeRow& r : kAttribTypes)
    ok = m.registerAttribType(r.type, r.name, r.locate, r.dislocate, r.memReqs, r.relocate, nullptr, r.serialise) && ok;

  // 4. transition-condition types
  u32 numConditionTypes = 0;
  // The accessor returns the table and stores its length through the pointer, so new condition
  // types are added there and this loop needs no change.
  const TransitConditionTypeEntry* conditionTypes = transitConditionTypes(&numConditionTypes);
  for (u32 i = 0; i < numConditionTypes; ++i) {
    const TransitConditionTypeEntry& c = conditionTypes[i];
    // Condition types differ here in their number and in the five functions taken from the entry,
    // while the locate pair is common to them.
    ok = m.registerConditionType(c.type, conditionLocate, conditionDislocate, nullptr, c.memReqs, c.init, c.update,
                                 c.queueDeps, c.reset) &&
         ok;
  }

  // 5. asset locators; the index stored with each is its position + 1
  ok = m.registerAssetLocator(10, NetworkDef::locateAsset) && ok;
  // The index follows the order of the calls and not the asset type: type 10 gets 1, type 1 gets
  // 2, type 2 gets 3, and so on to type 14, which gets 9.
  ok = m.registerAssetLocator(1, AnimRigDef::locateAsset) && ok;
  ok = m.registerAssetLocator(2, locateNodeLibraryAsset2) && ok;
  // Types 4, 3 and 5 share one locator but still need separate registrations. Type 4 comes before
  // type 3 and takes index 4, so sorting these lines by type would exchange the indices of the
  // two.
  ok = m.registerAssetLocator(4, EventTrackDefBase::locateAsset) && ok;
  ok = m.registerAssetLocator(3, EventTrackDefBase::locateAsset) && ok;
  ok = m.registerAssetLocator(5, EventTrackDefBase::locateAsset) && ok;
  ok = m.registerAssetLocator(7, RigToAnimMap::locateAsset) && ok;
  ok = m.registerAssetLocator(11, locateAssetType11) && ok;
  // A further locator goes below this line, where it receives index 10 and leaves the existing
  // ones unchanged.
  ok = m.registerAssetLocator(14, locateIdStringTableAsset) && ok;

  // 6. the prediction model
  ok = m.registerPredictionModel(0, "PREDICTMODELTYPE_ND_MESH", PredictionModelNDMesh::locate,
                                 PredictionModelNDMesh::dislocate) &&
       ok;

  // 7. semantics, count only; names and senses follow after task registration
  ok = registerSemantics(m, true) && ok;
  // True only if every registration in all the steps succeeded.
  return ok;
}

}  // namespace KR
