#pragma once
// NetworkDef: the read-only description of one animation network, located in place.
//
// The blob is a file format (little-endian). Offsets are relative to the structure that holds
// them; offsets inside an array of offsets are relative to the structure owning the array; 0
// marks an absent part. Network definition (320 bytes of header; the first 144 are the asset
// tool's and are not read):
//   144 u32 numNodes | 152 offset of numNodes node-definition offsets | 160 u16 numAnimSets |
//   168..192 four optional blocks {8 bytes, optional offset relative to the block} |
//   200, 208, 216 optional ID/string tables (node names, message names, third table) |
//   224 optional event-track table (EventTrackTable, krEventTrack.h) | 232 queuing-function table set | 240 output-CP table set |
//   248 u32 numMessageDefs | 256 offset of their optional offsets | 264 u32 numSemanticLookups |
//   272 offset of their offsets | 288 u8 combined-output flag | 296 optional offset of the
//   update tables | 304, 312 offsets of numAnimSets offsets of rig-to-shared and shared-to-rig
//   channel maps.
// Update tables (NetworkUpdateTables, 96 bytes, 8-aligned; offsets relative to the tables):
//   0 u16 root node ID (0xFFFF: none) | 2 u8 has-physics | 4 u32 n, 8 offset of n u16 control-
//   parameter node IDs (output pin 0 updated first) | 16 u32 n, 24 offset of n u16 request-
//   emitter node IDs (last output pin updated first; ATTRIB_SEMANTIC_EMITTED_MESSAGES read from
//   it) | 32 u32 n, 40 offset of n u16 IDs of nodes deleted while inactive | 48 u32 n, 56 offset
//   of n 12-byte emitted-request records {u32 kind, u32 message ID, u16 emitting node, 2 unused}
//   | 64 u32 n, 72 offset of n 16-byte message interests {u32 message ID, u32 count, offset of
//   count u16 handling node IDs} | 80 u32 count (the node count), 88 offset of 16-byte node
//   records {u16 output pins, u16 activation requests n, 4 unused, offset of n 8-byte requests
//   {u32 kind, u32 message ID}}. Every node ID is below the node count; request emitters and
//   control-parameter nodes have at least one output pin. Without the tables at 296 the root is
//   node 0's first child, the lists are empty and every node has no output pin.
// Node definition (144 bytes): see NodeDef. Semantic lookup table (16 bytes): {u32 node type,
// u32 attributes per anim set n, offset of u8 entries, one per semantic the function tables were
// written with (the runtime's count when there is no queuing set)}. Function table set (16
// bytes): {u32 numTables, u32 numSemantics, offset of numTables table offsets}; a table holds
// numSemantics 8-byte slots with a function ID in the low 32 bits. Message definition (48
// bytes): {16 bytes, optional block offset at 16, u32 count at 24, offset at 32 of count offsets
// of 24-byte message-data blocks {offset of the data, u64 data size, u32 type}, optional
// ID/string table offset at 40}. Channel maps: u32 per rig channel (rig-to-shared, the anim
// set's rig bone count) and u32 per shared index (shared-to-rig, one more than the largest
// shared index any map names); 0xFFFFFFFF marks no mapping.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;
class IdStringTable;
class AnimRigDef;
class TransformBuffer;
struct EventTrackTable;

struct CPConnection {
  NodeID m_sourceNodeID;
  u16 m_sourcePinIndex;
};

struct SemanticLookupTable {
  static constexpr u8 kInvalid = 255;
  u32 m_nodeType;
  u32 m_numAttribsPerAnimSet;
  u8* m_lookup;
};
static_assert(sizeof(SemanticLookupTable) == 16);

template <typename Fn>
struct FunctionTableSet {
  u32 m_numTables;
  u32 m_numSemantics;  // as the asset tool wrote it
  Fn** m_tables;
};
using QueueFnTableSet = FunctionTableSet<QueueAttrTaskFn>;
using OutputCPFnTableSet = FunctionTableSet<OutputCPTaskFn>;

class NodeDef {
 public:
  static constexpr u32 kSize = 144;
  static constexpr u16 NODE_FLAG_KEEP_INSTANCE = 0x80;

  static bool locate(NodeDef* node, NetworkDef* owner);
  static bool dislocate(NodeDef* node);
  static void deleteNodeInstance(const NodeDef* node, Network* net, u16 arg);

  NodeID getNodeID() const { return m_nodeID; }
  u32 getNodeTypeID() const { return m_nodeTypeID; }
  u16 getNodeFlags() const { return m_nodeFlags; }
  NodeID getParentNodeID() const { return m_parentNodeID; }
  u16 getPassThroughChildIndex() const { return m_passThroughChildIndex; }
  u16 getNumChildNodes() const { return m_numChildNodeIDs; }
  NodeID getChildNodeID(u16 i) const { return m_childNodeIDs[i]; }
  const NodeID* getChildNodeIDs() const { return m_childNodeIDs; }
  u16 getNumInputCPConnections() const { return m_numInputCPConnections; }
  const CPConnection& getInputCPConnection(u16 i) const { return m_inputCPConnections[i]; }
  u16 getNumAttribDataHandles() const { return m_numAttribDataHandles; }
  const AttribDataHandle& getAttribDataHandleAt(u16 i) const { return m_nodeAttribDataHandles[i]; }
  // The attribute of a semantic in an anim set, or null (no entry, 255, out of range).
  AttribData* getAttribData(AttribDataSemantic semantic, AnimSetIndex animSet) const;
  const SemanticLookupTable* getSemanticLookupTable() const { return m_semanticLookupTable; }
  NetworkDef* getOwningNetworkDef() const { return m_owningNetworkDef; }
  // Per-semantic functions, null beyond the number of semantics the table was written with.
  QueueAttrTaskFn getTaskQueueingFn(AttribDataSemantic semantic) const;
  OutputCPTaskFn getOutputCPTaskFn(u16 pin) const;
  DeleteNodeInstanceFn getDeleteNodeInstanceFn() const { return m_deleteNodeInstanceFn; }
  UpdateNodeConnectionsFn getUpdateNodeConnectionsFn() const { return m_updateNodeConnectionsFn; }
  FindGeneratingNodeForSemanticFn getFindGeneratingNodeForSemanticFn() const { return m_findGeneratingNodeFn; }
  InitNodeInstanceFn getInitNodeInstanceFn() const { return m_initNodeInstanceFn; }
  MessageHandlerFn getMessageHandlerFn() const { return m_messageHandlerFn; }
  void* getNodeSpecificData() const { return m_nodeSpecificData; }

 private:
  friend class NetworkDef;
  u32 m_nodeTypeID;                  // 0
  u16 m_nodeFlags;                   // 4 (the low byte is the stored flag byte)
  NodeID m_nodeID;                   // 6
  NodeID m_parentNodeID;             // 8
  u16 m_numChildNodeIDs;             // 10
  u16 m_passThroughChildIndex;       // 12
  u16 m_numInputCPConnections;       // 14
  u16 m_numAttribDataHandles;        // 16
  u8 m_pad0[6];
  NetworkDef* m_owningNetworkDef;    // 24
  NodeID* m_childNodeIDs;            // 32
  CPConnection* m_inputCPConnections;  // 40
  AttribDataHandle* m_nodeAttribDataHandles;  // 48
  u16 m_queueFnTableIndex;           // 56
  u16 m_outputCPFnTableIndex;        // 58
  u32 m_pad1;
  QueueAttrTaskFn* m_taskQueuingFns;   // 64
  OutputCPTaskFn* m_outputCPTaskFns;   // 72
  DeleteNodeInstanceFn m_deleteNodeInstanceFn;        // 80
  UpdateNodeConnectionsFn m_updateNodeConnectionsFn;  // 88
  FindGeneratingNodeForSemanticFn m_findGeneratingNodeFn;  // 96
  InitNodeInstanceFn m_initNodeInstanceFn;            // 104
  MessageHandlerFn m_messageHandlerFn;                // 112
  SemanticLookupTable* m_semanticLookupTable;         // 120
  u64 m_reserved;                    // 128
  void* m_nodeSpecificData;          // 136
};
static_assert(sizeof(NodeDef) == NodeDef::kSize);

struct MessageDataBlock {
  void* m_data;
  u64 m_dataSize;
  u32 m_type;
  u32 m_pad;
};
static_assert(sizeof(MessageDataBlock) == 24);

struct MessageDef {
  u8 m_header[16];
  void* m_block;
  u32 m_numDataBlocks;
  u32 m_pad;
  MessageDataBlock** m_dataBlocks;
  IdStringTable* m_names;
};
static_assert(sizeof(MessageDef) == 48);

struct EmittedRequestRecord {
  u32 m_kind;  // 0: a message broadcast when the update completes; other: a request for the manager
  u32 m_messageID;
  NodeID m_emittingNode;
  u16 m_unused;
};
static_assert(sizeof(EmittedRequestRecord) == 12);

struct ActivationRequest {
  u32 m_kind;
  u32 m_messageID;
};

struct MessageInterest {
  u32 m_messageID;
  u32 m_numNodes;
  NodeID* m_nodeIDs;
};
static_assert(sizeof(MessageInterest) == 16);

struct NodeUpdateInfo {
  u16 m_numOutputPins;
  u16 m_numActivationRequests;
  u32 m_unused;
  ActivationRequest* m_activationRequests;
};
static_assert(sizeof(NodeUpdateInfo) == 16);

struct NetworkUpdateTables {
  static constexpr u32 kSize = 96;
  static constexpr u16 kMaxOutputPins = 1024;
  NodeID m_rootNodeID;
  u8 m_hasPhysics;
  u8 m_pad0;
  u32 m_numControlParamNodes;
  NodeID* m_controlParamNodes;
  u32 m_numRequestEmitterNodes;
  u32 m_pad1;
  NodeID* m_requestEmitterNodes;
  u32 m_numDeleteWhenInactiveNodes;
  u32 m_pad2;
  NodeID* m_deleteWhenInactiveNodes;
  u32 m_numEmittedRequests;
  u32 m_pad3;
  EmittedRequestRecord* m_emittedRequests;
  u32 m_numMessageInterests;
  u32 m_pad4;
  MessageInterest* m_messageInterests;
  u32 m_numNodeInfos;
  u32 m_pad5;
  NodeUpdateInfo* m_nodeInfos;
};
static_assert(sizeof(NetworkUpdateTables) == NetworkUpdateTables::kSize);

class NetworkDef {
 public:
  static constexpr u32 kHeaderSize = 320;
  static constexpr u32 kInvalidID = 0xFFFFFFFF;
  static constexpr u32 kNoMapping = 0xFFFFFFFF;

  // Checks the whole blob against `size` and then locates it in place. A blob that fails a
  // check is refused (false) with one diagnostic line and is left untouched.
  static bool locate(NetworkDef* def, u64 size);
  static bool validate(const void* blob, u64 size);
  // Writes the located definition back into its stored form.
  static bool dislocate(NetworkDef* def);
  // Asset locator of type 10.
  static bool locateAsset(void* asset, u64 size);

  u32 getNumNodeDefs() const { return m_numNodes; }
  NodeDef* getNodeDef(NodeID id) const { return id < m_numNodes ? m_nodeDefs[id] : nullptr; }
  u16 getNumAnimSets() const { return m_numAnimSets; }
  u8 getFlag() const { return m_flag; }

  u32 getNodeIDFromNodeName(const char* name) const;
  const char* getNodeNameFromNodeID(u32 id) const;
  const IdStringTable* getNodeIDNamesTable() const { return m_nodeNames; }
  u32 getNumMessageNames() const;
  u32 getMessageIDFromMessageName(const char* name) const;
  const char* getMessageNameFromMessageID(u32 id) const;
  const IdStringTable* getMessageIDNamesTable() const { return m_messageNames; }
  const IdStringTable* getThirdIDNamesTable() const { return m_thirdNames; }

  u32 getNumSemanticLookupTables() const { return m_numSemanticLookupTables; }
  const SemanticLookupTable* getSemanticLookupTable(u32 nodeType) const;
  const QueueFnTableSet* getQueueFnTableSet() const { return m_queueFnSet; }
  const OutputCPFnTableSet* getOutputCPFnTableSet() const { return m_outputCPFnSet; }
  u32 getNumMessageDefs() const { return m_numMessageDefs; }
  const MessageDef* getMessageDef(u32 i) const { return i < m_numMessageDefs ? m_messageDefs[i] : nullptr; }
  void* getBlock(u32 i) const { return i < 4 ? m_blocks[i] : nullptr; }
  const NetworkUpdateTables* getUpdateTables() const { return m_updateTables; }
  // The root node the output is taken from (node 0 is the network node above it).
  NodeID getRootNodeID() const;
  bool hasPhysics() const { return m_updateTables && m_updateTables->m_hasPhysics; }
  bool getCombinedOutputFlag() const { return m_flag != 0; }
  u16 getNumOutputPins(NodeID node) const {
    return m_updateTables && m_updateTables->m_nodeInfos && node < m_updateTables->m_numNodeInfos
               ? m_updateTables->m_nodeInfos[node].m_numOutputPins
               : 0;
  }
  const NodeUpdateInfo* getNodeUpdateInfo(NodeID node) const {
    return m_updateTables && m_updateTables->m_nodeInfos && node < m_updateTables->m_numNodeInfos
               ? &m_updateTables->m_nodeInfos[node]
               : nullptr;
  }
  const MessageInterest* findMessageInterest(u32 messageID) const;
  const EventTrackTable* getEventTrackTable() const { return static_cast<const EventTrackTable*>(m_eventTracks); }

  AttribData* getAttribData(NodeID node, AttribDataSemantic semantic, AnimSetIndex animSet) const;
  AnimRigDef* getRig(AnimSetIndex animSet) const;
  u32 getMaxBoneCount() const;
  const u32* getRigToSharedMap(AnimSetIndex animSet) const {
    return animSet < m_numAnimSets && m_rigToShared ? m_rigToShared[animSet] : nullptr;
  }
  const u32* getSharedToRigMap(AnimSetIndex animSet) const {
    return animSet < m_numAnimSets && m_sharedToRig ? m_sharedToRig[animSet] : nullptr;
  }

  bool releaseAnimSourcesForAnimSet(AnimSetIndex animSet, void* userData) const;
  bool mapTransformBufferBetweenAnimSets(const TransformBuffer* source, AnimSetIndex sourceSet,
                                         TransformBuffer* dest, AnimSetIndex destSet) const;
  bool mapTransformBufferBetweenAnimSets2(const TransformBuffer* source, AnimSetIndex sourceSet,
                                          TransformBuffer* dest, AnimSetIndex destSet) const {
    return mapTransformBufferBetweenAnimSets(source, sourceSet, dest, destSet);
  }

 private:
  friend class NodeDef;
  u8 m_toolData[144];
  u32 m_numNodes;                        // 144
  u32 m_pad0;
  NodeDef** m_nodeDefs;                  // 152
  u16 m_numAnimSets;                     // 160
  u8 m_pad1[6];
  void* m_blocks[4];                     // 168..192
  IdStringTable* m_nodeNames;            // 200
  IdStringTable* m_messageNames;         // 208
  IdStringTable* m_thirdNames;           // 216
  void* m_eventTracks;                   // 224
  QueueFnTableSet* m_queueFnSet;         // 232
  OutputCPFnTableSet* m_outputCPFnSet;   // 240
  u32 m_numMessageDefs;                  // 248
  u32 m_pad2;
  MessageDef** m_messageDefs;            // 256
  u32 m_numSemanticLookupTables;         // 264
  u32 m_pad3;
  SemanticLookupTable** m_semanticLookupTables;  // 272
  u64 m_reserved280;                     // 280
  u8 m_flag;                             // 288
  u8 m_pad4[7];
  NetworkUpdateTables* m_updateTables;   // 296
  u32** m_rigToShared;                   // 304
  u32** m_sharedToRig;                   // 312
};
static_assert(sizeof(NetworkDef) == NetworkDef::kHeaderSize);

}  // namespace KR
