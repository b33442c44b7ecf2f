#pragma once
// Network: the live instance of a NetworkDef for one character. One block, sized from the
// definition (cached per definition), holds the record, a bin per node (attributes, task list,
// output control-parameter slots, debug-output semantics), the connection records, the task
// queue and the post-update access lists. Per-frame memory comes from the temporary allocator,
// memory that outlives an update from the persistent one; both are the caller's.
//
// An update: startUpdate, then executeTasks until it returns 0 (each status 3 has already run
// its external task). Callers reset the temporary allocator before each startUpdate.
#include "kinet/krDispatcher.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krTaskQueue.h"

namespace KR {

class NetworkDebugInterface;
class TransformBuffer;
class AnimRigDef;

// Node flags the network reads.
enum NodeFlag : u16 {
  NODE_FLAG_IS_CONTROL_PARAM = 0x4,
  NODE_FLAG_IS_STATE_MACHINE = 0x10,
  NODE_FLAG_IS_PHYSICAL = 0x20,
  NODE_FLAG_IS_PHYSICS_FEED = 0x40,
  NODE_FLAG_IS_FILTER = 0x100,
  NODE_FLAG_PHYSICS_PRE_PASS = 0x800,
  NODE_FLAG_SECOND_CHILD_LIST = 0x4000,
  NODE_FLAG_FLAGGED_ANCESTOR = 0x10,
};

enum NodeTypeID : u32 {
  NODE_TYPE_ANIMATION_SOURCE = 104,
  NODE_TYPE_RETARGET = 161,
};

constexpr u32 MESSAGE_TYPE_REQUEST = 10;
constexpr u32 INVALID_MESSAGE_ID = 0xFFFFFFFF;

// What node message handlers receive.
struct Message {
  void* m_data;
  u32 m_dataSize;
  u32 m_id;
  u32 m_type;
  u8 m_status;
};

struct NodeConnections {
  enum : u8 { FLAG_ACTIVATED = 1, FLAG_ACTIVE = 2 };
  // Blend nodes keep at most four sources (a 2x2 cell); three for triangle blends.
  static constexpr u16 kMaxBlendSources = 4;
  u8 m_flags;
  u8 m_visitMark;
  NodeID m_activeParentNodeID;
  u16 m_maxNumActiveChildNodes;
  u16 m_numActiveChildNodes;
  u16 m_numSecondChildNodes;
  NodeID* m_activeChildNodeIDs;
  NodeID* m_secondChildNodeIDs;  // nodes with flag 0x4000 only
  // The children a blend node's update-connections kept as blend sources, in order; its
  // queuing functions read them. Reset to none with the rest of the record.
  u16 m_numBlendSources;
  NodeID m_blendSourceNodeIDs[kMaxBlendSources];
};

struct PostUpdateAccessRecord {
  PostUpdateAccessRecord* m_prev;
  PostUpdateAccessRecord* m_next;
  NodeID m_nodeID;
  AttribDataSemantic m_semantic;
  u16 m_lifespan;
  u16 m_useCount;
};

struct ExtraOutputRequest {
  ExtraOutputRequest* m_next;
  NodeID m_owningNodeID;
  NodeID m_targetNodeID;
  AttribDataSemantic m_semantic;
  u16 m_attribType;
  u32 m_validFrame;
};

struct PendingMessage {
  PendingMessage* m_next;
  u32 m_messageID;
};

// A growable u32 or pointer list in the persistent allocator: grows to max(2 x capacity, 16),
// is never shrunk, so steady frames allocate nothing.
template <typename T>
struct PersistentArray {
  T* m_data;
  u32 m_count;
  u32 m_capacity;
  bool push(KNP::MemoryAllocator* allocator, T value);
  void release(KNP::MemoryAllocator* allocator);
};

class Network {
 public:
  using NodeActivationFn = void (*)(Network* net, NodeID node, NodeID parent, AnimSetIndex animSet, u8 flags);
  using NodeUpdatedFn = void (*)(Network* net, NodeID node);
  using SampledEventsFn = void (*)(Network* net, AttribData* sampledEvents);
  using AnimSetChangedFn = void (*)(Network* net, AnimSetIndex animSet);

  static constexpr u32 kMaxPhysicsNodes = 32;
  static constexpr u32 kMaxRetargetLayers = 3;
  static constexpr u32 kNumPhaseTimes = 6;

  // Null when memory runs out (the cache entry or the block).
  static Network* create(NetworkDef* netDef, Dispatcher* dispatcher, KNP::MemoryAllocator* tempAllocator,
                         KNP::MemoryAllocator* persistentAllocator, void* characterController);
  static AttribMemoryRequirements getMemoryRequirements(const NetworkDef* netDef);
  static void releaseAndFree(Network* net);
  // Global: called with the new anim set whenever an instance's anim set changes.
  static void setAnimSetChangedCallback(AnimSetChangedFn fn);

  // --- the update ---
  void startUpdate(f32 deltaTime, bool absoluteTime = false, bool wantTransforms = true, bool wantTrajectory = false,
                   bool wantSampledEvents = false, bool wantSyncEventTrack = false);
  u32 executeTasks(Task** externalTask, void* debugDrawContext = nullptr);
  NodeID updateNodeInstanceConnections(NodeID node, AnimSetIndex animSet);
  Task* callNodeQueuingFunction(TaskParameter* param);
  void resolveTaskParamAttrib(TaskParameter* param);
  AttribData* updateOutputCPAttrib(NodeID node, u16 pin);
  u32 broadcastMessage(const Message& message);
  // Delivers a message to one node's handler; false when it has none.
  bool sendMessage(NodeID node, const Message& message);

  // --- state ---
  NetworkDef* getNetworkDef() const { return m_netDef; }
  TaskQueue* getTaskQueue() const { return m_taskQueue; }
  Dispatcher* getDispatcher() const { return m_dispatcher; }
  NetworkDebugInterface* getDebugInterface() const;
  KNP::MemoryAllocator* getTempAllocator() const { return m_tempAllocator; }
  // The temporary-memory provider: an allocator for the duration of one computation inside the
  // update (blocks of any size at alignment 16, each freed before the allocator is given back
  // with releaseTempMemoryAllocator). It is the update's frame memory, so nothing taken from it
  // outlives the update even when a computation forgets to free. NetworkTempMemory wraps both.
  KNP::MemoryAllocator* getTempMemoryAllocator() const { return m_tempAllocator; }
  void releaseTempMemoryAllocator(KNP::MemoryAllocator* allocator) const { (void)allocator; }
  KNP::MemoryAllocator* getPersistentAllocator() const { return m_persistentAllocator; }
  // Between updates only: the update that runs on another thread takes that thread's heap.
  void setTempAllocator(KNP::MemoryAllocator* allocator) { m_tempAllocator = allocator; }
  u32 getCurrentFrameNo() const { return m_currentFrame; }
  // Live pose matching evaluates a candidate child in frames and a task queue of its own inside
  // the update's connection phase, then puts the update's frame and queue back.
  void setCurrentFrameNo(u32 frame) { m_currentFrame = frame; }
  void setTaskQueue(TaskQueue* queue) { m_taskQueue = queue; }
  NodeID getRootNodeID() const { return m_rootNodeID; }
  NodeBin* getNodeBin(NodeID node) const { return node < m_numNodes ? &m_nodeBins[node] : nullptr; }
  NodeConnections* getNodeConnections(NodeID node) const { return node < m_numNodes ? m_connections[node] : nullptr; }
  u32 getNumNodes() const { return m_numNodes; }
  bool isNodeActive(NodeID node) const {
    return node < m_numNodes && (m_connections[node]->m_flags & NodeConnections::FLAG_ACTIVE) != 0;
  }
  u32 getExecuteStatus() const { return m_executeStatus; }
  u32 getRootUpdateMode() const { return m_rootUpdateMode; }
  void setRootUpdateMode(u32 mode) { m_rootUpdateMode = mode; }
  void* getCharacterController() const { return m_characterController; }
  f32 getPreviousDeltaTime() const { return m_previousDeltaTime; }
  bool isMergedTrajectoryAndTransforms() const { return m_mergedTrajectoryAndTransforms != 0; }
  const f32* getPhaseTimes() const { return m_phaseTimes; }
  const ProfilingTimer& getUpdateTimer() const { return m_updateTimer; }
  u32 getNumPhysicalNodes() const { return m_numPhysicalNodes; }
  NodeID getPhysicalNode(u32 i) const { return m_physicalNodes[i]; }
  u32 getNumPhysicsFeedNodes() const { return m_numPhysicsFeedNodes; }
  NodeID getPhysicsFeedNode(u32 i) const { return m_physicsFeedNodes[i]; }
  bool getPhysicsPrePass() const { return m_physicsPrePass != 0; }

  void setNodeActivationCallback(NodeActivationFn fn) { m_nodeActivationCallback = fn; }
  void setNodeUpdatedCallback(NodeUpdatedFn fn) { m_nodeUpdatedCallback = fn; }
  void setSampledEventsCallback(SampledEventsFn fn) { m_sampledEventsCallback = fn; }

  // --- anim sets and rigs ---
  bool setActiveAnimSetIndex(AnimSetIndex index);
  AnimSetIndex getActiveAnimSetIndex() const;
  AnimRigDef* getActiveRig() const;
  AnimRigDef* getRig(AnimSetIndex animSet) const;
  u32 getActiveRigBoneCount() const;
  TransformBuffer* getCurrentTransformBuffer();
  TransformBuffer* getNodeTransformsInAnimSet(NodeID node, u32 frame, AnimSetIndex animSet);
  const f32* getCharacterPropertiesTransform() const;
  void initCharacterPropertiesAttrib(void* characterController);

  // --- outputs for the live-debug target and the manager ---
  void getRootTrajectoryDelta(f32 position[4], f32 orientation[4]) const;
  u32 getNumEmittedRequests() const { return m_emittedRequests.m_count; }
  u32 copyEmittedRequests(u32* out, u32 max) const;
  u32 getNumMissingAnimations() const { return m_missingAnimations.m_count; }
  void* getMissingAnimation(u32 i) const { return m_missingAnimations.m_data[i]; }
  u32 getNumUsedAnimationIDs() const { return m_usedAnimationIDs.m_count; }
  u32 getUsedAnimationID(u32 i) const { return m_usedAnimationIDs.m_data[i]; }
  // The manager takes the reports between updates; the next update records them afresh.
  void clearMissingAnimations() { m_missingAnimations.m_count = 0; }
  void clearUsedAnimationIDs() { m_usedAnimationIDs.m_count = 0; }

  // --- attribute lookups ---
  NodeBinEntry* findAttribNodeBinEntry(const AttribAddress& address) const;
  AttribData* getAttribData(AttribDataSemantic semantic, NodeID owner, NodeID target, u32 frame,
                            AnimSetIndex animSet) const;
  NodeBinEntry* findAttribThroughPassThroughParents(AttribDataSemantic semantic, NodeID node, NodeID target, u32 frame,
                                                    AnimSetIndex animSet) const;
  NodeBinEntry* findAttribThroughFilterNodes(AttribDataSemantic semantic, NodeID node, NodeID fromNode, u32 frame,
                                             AnimSetIndex animSet, bool up) const;
  NodeID findNearestFlaggedAncestor(NodeID node, bool* reached) const;
  bool isSubtreePhysical(NodeID node) const;
  bool nodeHasNonPhysicalOutput(NodeID node) const;
  // Whether the node's bin, definition or find-generating-node function can supply a semantic.
  bool canProduce(NodeID node, AttribDataSemantic semantic) const;

  // --- post-update access ---
  bool addPostUpdateAccessAttrib(NodeID node, AttribDataSemantic semantic, u16 lifespan, bool followFilters = false);
  bool removePostUpdateAccessAttrib(NodeID node, AttribDataSemantic semantic);
  u16 getPostUpdateAccessLifespan(NodeID node, AttribDataSemantic semantic, u16 minimum = 0) const;
  const PostUpdateAccessRecord* getPostUpdateAccessRecord(NodeID node, AttribDataSemantic semantic) const;

  // --- node instance maintenance ---
  void cleanNodeData(NodeID node);
  void deleteUnusedChildConnections(NodeID node, u16 count, const NodeID* children);
  u16 setStateMachineStateByNodeID(NodeID stateMachineNode, NodeID stateNodeID);
  // Resets the type-601 transition conditions of one state machine (0: of every one).
  void resetStateMachineConditions(NodeID stateMachineNode);
  ExtraOutputRequest* findOrAddNodeSemanticRecord(const AttribAddress& address, u16 attribType = 0);

  // --- tree walks over active nodes (visit marks) ---
  u32 countActiveNodes(NodeID from);
  u32 collectActiveNodes(NodeID from, NodeID* out, u32 max);
  u32 clearVisitMarks(NodeID from);

  // --- debug queries ---
  static AttribDataSemantic getSemanticForDebugOutputKind(u32 kind);
  bool setDebugOutputKind(NodeID node, u32 kind, bool on);
  void setNodeDebugOutputSemantic(NodeID node, AttribDataSemantic semantic, bool on);
  AttribData* findDebugAttrib(NodeID node, u32 kind) const;
  bool getDebugAttribInfo(NodeID node, u32 kind, u16* attribType, u32* serialisedSize) const;
  bool serialiseDebugAttrib(NodeID node, u32 kind, void* out) const;

  // Ages a bin and, after a fresh ageing, the bins of its active children.
  void ageNodeBins(NodeID node);
  // The node's bin entry for an attribute that the update created; used by node functions.
  bool addAttribToBin(const AttribAddress& address, const AttribDataHandle& handle, u16 lifespan) {
    return NodeBin::addAttrib(this, address, handle, lifespan);
  }

 private:
  friend struct NetworkInternals;
  void init(NetworkDef* netDef, Dispatcher* dispatcher, KNP::MemoryAllocator* tempAllocator,
            KNP::MemoryAllocator* persistentAllocator, void* characterController);
  void queueOutputTask(bool wantTransforms, bool wantTrajectory, bool wantSampledEvents, bool wantSyncEventTrack);
  void checkAnimations(bool& missing);
  void sendRequestRecord(u32 kind, u32 messageID);
  void emitRequestsFromEmitters();
  DispatcherBasic* basicDispatcher() const;
  PostUpdateAccessRecord* findPostUpdateRecord(NodeID node, AttribDataSemantic semantic) const;

  NetworkDef* m_netDef;
  TaskQueue* m_taskQueue;
  Dispatcher* m_dispatcher;
  NodeBin* m_nodeBins;
  NodeConnections** m_connections;
  u32 m_numNodes;
  u32 m_currentFrame;
  NodeID m_physicalNodes[kMaxPhysicsNodes];
  u32 m_numPhysicalNodes;
  NodeID m_physicsFeedNodes[kMaxPhysicsNodes];
  u32 m_numPhysicsFeedNodes;
  u8 m_physicsPrePass;
  u8 m_mergedTrajectoryAndTransforms;
  NodeID m_rootNodeID;
  AttribData* m_activeAnimSetAttrib;
  ExtraOutputRequest* m_extraOutputRequests;
  u32 m_rootUpdateMode;
  void* m_characterController;
  PostUpdateAccessRecord** m_postUpdateAccess;
  KNP::MemoryAllocator* m_tempAllocator;
  KNP::MemoryAllocator* m_persistentAllocator;
  f32 m_previousDeltaTime;
  ProfilingTimer m_updateTimer;
  f32 m_phaseTimes[kNumPhaseTimes];
  u32 m_executeStatus;
  NodeActivationFn m_nodeActivationCallback;
  NodeUpdatedFn m_nodeUpdatedCallback;
  SampledEventsFn m_sampledEventsCallback;
  PendingMessage* m_pendingMessages;
  PersistentArray<u32> m_emittedRequests;
  PersistentArray<void*> m_missingAnimations;
  PersistentArray<u32> m_usedAnimationIDs;
  u64 m_blockSize;
};

// Scratch memory of one computation from a network's temporary-memory provider: blocks at
// alignment 16, all freed (in reverse order) and the allocator given back when the scope ends.
class NetworkTempMemory {
 public:
  static constexpr u32 kMaxBlocks = 16;
  explicit NetworkTempMemory(const Network* net);
  ~NetworkTempMemory();
  NetworkTempMemory(const NetworkTempMemory&) = delete;
  NetworkTempMemory& operator=(const NetworkTempMemory&) = delete;

  // Null when memory runs out, the scope already holds kMaxBlocks blocks, or size is 0.
  void* alloc(size_t size);
  template <typename T>
  T* allocArray(size_t count) {
    return count ? static_cast<T*>(alloc(sizeof(T) * count)) : nullptr;
  }

 private:
  const Network* m_net;
  KNP::MemoryAllocator* m_allocator;
  void* m_blocks[kMaxBlocks];
  u32 m_numBlocks = 0;
};

}  // namespace KR
