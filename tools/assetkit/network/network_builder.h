#pragma once
// Writers of the kinet runtime's located-in-place formats, from readable descriptions: stored
// attributes, transform buffers, ID/string tables, rigs and network definitions. The layouts are
// the runtime's file formats (little-endian; offsets relative to the structure holding them);
// this writer computes them on its own, so tests compare two independent implementations.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/types.h"

namespace assetkit::network {

struct Vec4 {
  f32 x = 0, y = 0, z = 0, w = 0;
};
inline constexpr Vec4 kIdentityQuat{0, 0, 0, 1};

// A stored attribute: the whole block, header included, size a multiple of 16.
struct AttribDesc {
  u16 type = 0;
  u32 alignment = 16;
  std::vector<u8> bytes;
};

inline constexpr u16 kPermanent = 0xFFFF;
// Object ID under which tests register the rig-to-animation map that SourceAnim names by default.
inline constexpr u64 kDefaultRigToAnimMapID = 0x7007;

AttribDesc Bool(bool v, u16 refCount = kPermanent);
AttribDesc UInt(u32 v, u16 refCount = kPermanent);
AttribDesc Int(i32 v, u16 refCount = kPermanent);
AttribDesc Float(f32 v, u16 refCount = kPermanent);
AttribDesc Vector3(Vec4 v, u16 refCount = kPermanent);
AttribDesc Vector4(Vec4 v, u16 refCount = kPermanent);
AttribDesc BoolArray(const std::vector<bool>& v, u16 refCount = kPermanent);
AttribDesc IntArray(const std::vector<i32>& v, u16 refCount = kPermanent);
AttribDesc UIntArray(const std::vector<u32>& v, u16 refCount = kPermanent);
AttribDesc FloatArray(const std::vector<f32>& v, u16 refCount = kPermanent);
AttribDesc FeatherBlendChannelAlphas(const std::vector<f32>& v, u16 refCount = kPermanent);
AttribDesc UpdatePlaybackPos(bool isFraction, bool isAbsolute, f32 value, u16 refCount = kPermanent);
AttribDesc PlaybackPos(f32 curAdj, f32 prevAdj, f32 curReal, f32 prevReal, f32 delta, bool setAbs, bool inclusiveStart,
                       u16 refCount = kPermanent);
struct SyncPos {
  u32 index = 0;
  f32 fraction = 0;
};
AttribDesc UpdateSyncEventPlaybackPos(bool isAbs, SyncPos adj, SyncPos real, SyncPos delta, u16 refCount = kPermanent);
AttribDesc TrajectoryDeltaTransform(Vec4 att, Vec4 pos, u8 flag, u16 refCount = kPermanent);
AttribDesc Transform(Vec4 pos, Vec4 att, u16 refCount = kPermanent);
AttribDesc Velocity(Vec4 a, Vec4 b, u16 refCount = kPermanent);
AttribDesc SyncEventTrack(const std::vector<u8>& value208, u16 refCount = kPermanent);
AttribDesc Rig(u32 rigObjectID, u16 refCount = kPermanent);
// Source animation: the map is named by its registered object ID (asset type 7).
struct SourceAnimDesc {
  u32 animID = 0;
  u8 formatType = 0;
  u64 rigToAnimMapID = kDefaultRigToAnimMapID;
  Vec4 trajectoryAtStartPos{};
  Vec4 trajectoryAtStartAtt = kIdentityQuat;
  Vec4 trajectoryAtEndPos{};
  Vec4 trajectoryAtEndAtt = kIdentityQuat;
  f32 clipStartFraction = 0;
  f32 clipEndFraction = 1;
  bool playBackwards = false;
};
AttribDesc SourceAnim(const SourceAnimDesc& desc, u16 refCount = kPermanent);
// The same with the default map ID and the identity trajectory transforms.
AttribDesc SourceAnim(u32 animID, u8 formatType, u16 refCount = kPermanent);
AttribDesc ClosestAnimState(u16 refCount = kPermanent);
AttribDesc SmoothFloatOperation(u16 refCount = kPermanent);
AttribDesc RateOfChangeOperation(u16 refCount = kPermanent);
AttribDesc RandomFloatOperation(u32 seed, u16 refCount = kPermanent);
AttribDesc TransitSyncEvents(u32 value, u8 a, u8 b, u16 refCount = kPermanent);
AttribDesc PlaybackPosInit(bool flag, f32 start, u32 third, u16 refCount = kPermanent);
// Blend weights: the transform list and the event list, each padded to the longer one.
AttribDesc BlendWeights(const std::vector<f32>& weights, const std::vector<f32>& sourceWeights,
                        u16 refCount = kPermanent);
// Type 68: per entry the message ID, the target node (0xFFFF: a request for the manager; 0:
// every interested node) and the status byte.
struct EmittedMessage {
  u32 messageID = 0;
  u16 target = 0xFFFF;
  u8 status = 1;
};
AttribDesc EmittedMessageMap(const std::vector<EmittedMessage>& entries, u16 refCount = kPermanent);
// A type whose value holds no offsets: `size` bytes, value bytes after the header as given.
AttribDesc Plain(u16 type, u32 size, const std::vector<u8>& value = {}, u16 refCount = kPermanent);

// Pose transform buffer of n channels (positions w = 0, attitudes x, y, z, w).
struct PoseDesc {
  u32 numChannels = 0;
  std::vector<Vec4> positions;   // missing entries are zero
  std::vector<Vec4> attitudes;   // missing entries are identity
  std::vector<u32> usedChannels; // empty: none used
  bool full = false;             // stored full flag
};
AttribDesc TransformBuffer(const PoseDesc& pose, u16 refCount = kPermanent);
// The stored block alone (as it sits inside the attribute), its size and alignment.
std::vector<u8> TransformBufferBlock(const PoseDesc& pose);
u64 TransformBufferSize(u32 numChannels);

struct IdName {
  u32 id;
  std::string name;
};
// A stored ID/string table as one block (offsets relative to the table start).
std::vector<u8> IdStringTable(const std::vector<IdName>& entries);
// Asset type 14: an offset to the table, then the table.
std::vector<u8> IdStringTableAsset(const std::vector<IdName>& entries);

// Rig asset (type 1).
struct RigDesc {
  u32 trajectoryBone = 0;
  u32 characterRootBone = 0;
  u32 smoothingLimit = 0;             // channels whose positions the output smoothing filters
  std::vector<u32> parents;          // 0xFFFFFFFF: no parent
  std::vector<std::string> boneNames; // IDs are bone indices; empty: no table
  PoseDesc bindPose;                 // numChannels 0: the bone count, identity, all used
  bool withBindPose = true;
};
std::vector<u8> Rig(const RigDesc& rig);

// Node types and node flags the network update reads.
inline constexpr u32 kNodeTypeAnimationSource = 104;
inline constexpr u32 kNodeTypeRetarget = 161;
inline constexpr u16 kNodeFlagControlParam = 0x4;
inline constexpr u16 kNodeFlagStateMachine = 0x10;
inline constexpr u16 kNodeFlagPhysical = 0x20;
inline constexpr u16 kNodeFlagPhysicsFeed = 0x40;
inline constexpr u16 kNodeFlagFilter = 0x100;
inline constexpr u16 kNodeFlagPhysicsPrePass = 0x800;
inline constexpr u16 kNodeFlagSecondChildList = 0x4000;

// A character rig of `numJoints` joints (the benchmarks use 67 and 200): joint 0 the trajectory,
// joint 1 the hips, a spine with a head and four limbs of equal length taking the rest, parents
// stored before children; a seeded bind pose of unit quaternions, every channel used.
RigDesc CharacterRig(u32 numJoints, u32 seed = 1);

struct NodeDesc {
  u32 typeID = 0;
  u16 flags = 0;
  u16 parent = 0xFFFF;
  u16 passThroughChild = 0;
  std::vector<u16> children;
  struct CP {
    u16 sourceNode;
    u16 sourcePin;
  };
  std::vector<CP> cpConnections;
  struct Attrib {
    u16 semantic;
    u16 animSet;
    AttribDesc data;
  };
  std::vector<Attrib> attribs;
  u16 queueTable = 0;
  u16 outputTable = 0;
  u32 deleteInstanceFn = 1;
  u32 updateConnectionsFn = 1;
  u32 findGeneratingNodeFn = 0;
  u32 initInstanceFn = 0;
  u32 handleMessagesFn = 0;
  std::string name;                 // node-name table entry (ID = node ID); empty: none
  std::vector<u8> nodeSpecificData; // empty: absent
};

struct MessageDataDesc {
  u32 type = 104;
  std::vector<u8> data;  // empty: the block carries no data
};
struct MessageDesc {
  std::vector<u8> header;  // up to 16 bytes
  std::vector<u8> block;   // empty: absent
  std::vector<MessageDataDesc> data;
  std::vector<IdName> names;  // empty: no table
};

// The update tables at 296 (layout documented with the runtime's network definition).
struct UpdateTablesDesc {
  u16 root = 0xFFFF;
  bool hasPhysics = false;
  std::vector<u16> controlParamNodes;
  std::vector<u16> requestEmitterNodes;
  std::vector<u16> deleteWhenInactive;
  struct Request {
    u32 kind = 0;
    u32 messageID = 0;
    u16 node = 0;
  };
  std::vector<Request> emittedRequests;
  struct Interest {
    u32 messageID = 0;
    std::vector<u16> nodes;
  };
  std::vector<Interest> interests;
  struct NodeInfo {
    u16 outputPins = 0;
    std::vector<std::pair<u32, u32>> activationRequests;  // {kind, message ID}
  };
  std::vector<NodeInfo> nodeInfos;  // empty: no records; else one per node
  u32 nodeInfoCount = 0xFFFFFFFF;   // count written; 0xFFFFFFFF: nodeInfos.size()
};

struct NetworkDesc {
  u16 numAnimSets = 1;
  std::vector<NodeDesc> nodes;              // index = node ID
  std::vector<std::vector<u32>> queueTables;  // function IDs per semantic
  std::vector<std::vector<u32>> outputCPTables;
  u32 numSemantics = 74;                    // slots per table, as the tool writes it
  u32 lookupLength = 0;                     // entries of each semantic lookup array; 0: numSemantics
  std::vector<IdName> messageNames;         // second table; empty: absent
  std::vector<IdName> thirdNames;           // empty: absent
  bool withNodeNames = true;
  std::vector<MessageDesc> messages;
  std::vector<std::vector<u32>> rigToShared;  // per anim set; empty: no maps
  std::vector<std::vector<u32>> sharedToRig;
  u8 flag = 0;
  struct Block {
    std::vector<u8> bytes;  // at least 16; its field at 8 is filled from innerOffset
    u64 innerOffset = 0;    // relative to the block; 0: none
  };
  std::vector<Block> blocks;  // up to four, at 168..192
  bool withUpdateTables = false;  // the update tables at 296
  UpdateTablesDesc updateTables;
  std::vector<u8> toolData;      // the first 144 bytes
  struct EventTrackRef {
    u64 objectID;
    u32 assetType;  // 3 discrete, 4 curve, 5 duration
  };
  std::vector<EventTrackRef> eventTracks;  // the event-track table at 224; empty: absent
};

// Writes the stored network definition.
std::vector<u8> NetworkDef(const NetworkDesc& desc);

// Bytes copied to an address with the given alignment plus `misalign`, for locating in place.
class AlignedBlob {
 public:
  AlignedBlob(const std::vector<u8>& bytes, size_t alignment = 16, size_t misalign = 0);
  u8* data() { return m_data; }
  const u8* data() const { return m_data; }
  size_t size() const { return m_size; }
  std::vector<u8> bytes() const { return std::vector<u8>(m_data, m_data + m_size); }

 private:
  std::unique_ptr<u8[]> m_storage;
  u8* m_data;
  size_t m_size;
};

}  // namespace assetkit::network
