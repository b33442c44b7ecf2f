// Network instance: the block, its layout, release, anim sets, lookups, post-update access,
// node maintenance and the debug queries. The per-frame update is in krNetworkUpdate.cpp.
#include "kinet/krNetwork.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/nodes/krStateMachine.h"

#include <cstring>
#include <new>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetworkDebugInterface.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krPendingStubs.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krTask.h"
#include "kinet/krTransformBuffer.h"

namespace KR {

namespace {

// One callback serves the whole process: networks share this pointer, and null means that nobody
// is told.
Network::AnimSetChangedFn g_animSetChanged = nullptr;

// Rounds up by division, so the alignment need not be a power of two, only non-zero: alignUp(17,
// 16) is (17 + 15) / 16 * 16 = 32, and 32 stays 32.
u64 alignUp(u64 v, u64 a) { return (v + a - 1) / a * a; }

// Sizes of the block's parts, in layout order.
struct BlockLayout {
  // Byte offsets from the start of the block, except total, which is the block's size. The network
  // object itself sits at offset 0.
  u64 bins, binExtras, connectionPtrs, connections, queue, postUpdate, total;
  u32 alignment;
};

// A node's child capacity is fixed by its definition. An ID without a definition gets no slots.
u16 capacityOf(const NodeDef* node) { return node ? node->getNumChildNodes() : 0; }
bool hasSecondList(const NodeDef* node) { return node && (node->getNodeFlags() & NODE_FLAG_SECOND_CHILD_LIST); }

// Walks a byte cursor over the parts in the order in which init() places them. init() repeats the
// same alignments and sizes for the per-node parts, so a change to one walk must be made in the
// other, or the pointers set there run into each other or past the block. The result also depends
// on the number of registered semantics, which must be the same when the block is sized and when
// it is filled.
BlockLayout layoutFor(const NetworkDef* def) {
  const u32 n = def->getNumNodeDefs();
  const u32 semantics = Manager::getInstance().getNumSemantics();
  BlockLayout l{};
  u64 at = alignUp(sizeof(Network), 16);
  l.bins = at;
  at += sizeof(NodeBin) * u64(n);
  l.binExtras = at = alignUp(at, 16);
  for (u32 i = 0; i < n; ++i) {
    // Each node has a variable tail: its output slots on a 16-byte boundary, then its semantic bit
    // set on a 4-byte one.
    at = alignUp(at, 16) + sizeof(OutputCPSlot) * u64(def->getNumOutputPins(NodeID(i)));
    at = alignUp(at, 4) + SemanticBitSet::sizeFor(semantics);
  }
  l.connectionPtrs = at = alignUp(at, 8);
  at += 8 * u64(n);
  l.connections = at;
  for (u32 i = 0; i < n; ++i) {
    const NodeDef* node = def->getNodeDef(NodeID(i));
    at = alignUp(at, 8) + sizeof(NodeConnections);
    // Child IDs take two bytes each. A node with 3 children and a second list needs 2 * 3 * 2 = 12
    // bytes, and without the second list 6.
    at = alignUp(at, 2) + 2 * u64(capacityOf(node)) * (hasSecondList(node) ? 2 : 1);
  }
  l.queue = at = alignUp(at, 16);
  at += sizeof(TaskQueue);
  l.postUpdate = at = alignUp(at, 8);
  at += 8 * u64(n);
  l.total = alignUp(at, 16);
  l.alignment = 16;
  return l;
}

// Puts the connections back to what the definition says. m_maxNumActiveChildNodes and
// m_activeChildNodeIDs are read here and left as they are, so they must be set beforehand.
void resetConnections(NodeConnections* c, const NodeDef* node) {
  c->m_flags = 0;
  c->m_visitMark = 0;
  c->m_activeParentNodeID = node ? node->getParentNodeID() : INVALID_NODE_ID;
  c->m_numActiveChildNodes = 0;
  c->m_numSecondChildNodes = 0;
  c->m_numBlendSources = 0;
  for (NodeID& id : c->m_blendSourceNodeIDs) id = INVALID_NODE_ID;
  // Unset children are skipped and the rest close up: definition children {5, invalid, 7} give the
  // active list {5, 7} with a count of 2.
  for (u16 k = 0; node && k < node->getNumChildNodes() && c->m_numActiveChildNodes < c->m_maxNumActiveChildNodes; ++k)
    if (node->getChildNodeID(k) != INVALID_NODE_ID)
      c->m_activeChildNodeIDs[c->m_numActiveChildNodes++] = node->getChildNodeID(k);
}

const f32 kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

template <typename T>
bool PersistentArray<T>::push(KNP::MemoryAllocator* allocator, T value) {
  // Capacity runs 0, 16, 32, 64 and so on, so the cost of copying spreads over many pushes.
  if (m_count == m_capacity) {
    const u32 grown = m_capacity * 2 > 16 ? m_capacity * 2 : 16;
    T* fresh = static_cast<T*>(allocator->memAlloc(sizeof(T) * grown, 16));
    // The old array is untouched at this point, so a failed push loses only the new value.
    if (!fresh) return false;
    // Elements move as raw bytes, which limits T to trivially copyable types. The count test keeps
    // a null m_data away from memcpy on the first growth.
    if (m_count) std::memcpy(fresh, m_data, sizeof(T) * m_count);
    if (m_data) allocator->memFree(m_data);
    m_data = fresh;
    m_capacity = grown;
  }
  m_data[m_count++] = value;
  return true;
}
// Leaves an empty array that can be pushed to again. The allocator must be the one that push() was
// given.
template <typename T>
void PersistentArray<T>::release(KNP::MemoryAllocator* allocator) {
  if (m_data && allocator) allocator->memFree(m_data);
  m_data = nullptr;
  m_count = m_capacity = 0;
}
// The member functions are defined in this source file, so other translation units can link
// against just the element types instantiated here.
template struct PersistentArray<u32>;
template struct PersistentArray<void*>;

// Set this before creating networks if the first notification matters, as init() already reports
// index 0 through it.
void Network::setAnimSetChangedCallback(AnimSetChangedFn fn) { g_animSetChanged = fn; }

AttribMemoryRequirements Network::getMemoryRequirements(const NetworkDef* def) {
  const BlockLayout l = layoutFor(def);
  return {l.total, l.alignment};
}

// Returns null when an argument other than the character controller is missing, when there is no
// Manager, or when memory runs out. A definition without nodes also yields null, because init()
// then stops before it sets the attribute tested below.
Network* Network::create(NetworkDef* netDef, Dispatcher* dispatcher, KNP::MemoryAllocator* tempAllocator,
                         KNP::MemoryAllocator* persistentAllocator, void* characterController) {
  if (!netDef || !dispatcher || !tempAllocator || !persistentAllocator || !Manager::getInstancePtr()) return nullptr;
  NetworkMemoryCache& cache = NetworkMemoryCache::instance();
  AttribMemoryRequirements reqs{};
  // The size is worked out once per definition and then taken from the cache, which saves walking
  // the nodes for each new instance.
  if (!cache.find(netDef, reqs)) {
    reqs = getMemoryRequirements(netDef);
    if (!cache.insert(netDef, reqs)) return nullptr;
  }
  void* block = KNP::Memory::allocCounted(reqs.size, reqs.alignment);
  if (!block) return nullptr;
  // init() clears just the Network object and relies on this for the rest: bins, connection
  // records, bit set words and post-update list heads must start as zero.
  std::memset(block, 0, reqs.size);
  Network* net = static_cast<Network*>(block);
  // Stored ahead of init(), which carries the value across its own clearing of the object.
  net->m_blockSize = reqs.size;
  net->init(netDef, dispatcher, tempAllocator, persistentAllocator, characterController);
  // init() returns nothing. This pointer is among the last things it sets, so null here means that
  // it stopped early. By then the tables and the task queue exist, which is what releaseAndFree()
  // needs to take the network down.
  if (!net->m_activeAnimSetAttrib) {
    releaseAndFree(net);
    return nullptr;
  }
  return net;
}

// Expects a zeroed block of at least the size layoutFor() gives, with m_blockSize filled in. It
// lays out the tables first, then lets the nodes set themselves up, and last adds the attributes
// that belong to the network as a whole to node 0's bin.
void Network::init(NetworkDef* netDef, Dispatcher* dispatcher, KNP::MemoryAllocator* tempAllocator,
                   KNP::MemoryAllocator* persistentAllocator, void* characterController) {
  const BlockLayout l = layoutFor(netDef);
  u8* base = reinterpret_cast<u8*>(this);
  const u64 blockSize = m_blockSize;
  std::memset(static_cast<void*>(this), 0, sizeof(Network));
  m_blockSize = blockSize;
  m_netDef = netDef;
  m_dispatcher = dispatcher;
  m_tempAllocator = tempAllocator;
  m_persistentAllocator = persistentAllocator;
  m_numNodes = netDef->getNumNodeDefs();
  m_rootNodeID = netDef->getRootNodeID();
  m_updateTimer.m_enabled = 1;
  const u32 semantics = Manager::getInstance().getNumSemantics();

  m_nodeBins = reinterpret_cast<NodeBin*>(base + l.bins);
  // From here the cursor must move exactly as it does in layoutFor().
  u64 at = l.binExtras;
  for (u32 i = 0; i < m_numNodes; ++i) {
    NodeBin& bin = m_nodeBins[i];
    bin.m_lastFrameUpdate = VALID_FOREVER;
    bin.m_lastAgedFrame = VALID_FOREVER;
    bin.m_numOutputCPs = netDef->getNumOutputPins(NodeID(i));
    at = alignUp(at, 16);
    bin.m_outputCPs = bin.m_numOutputCPs ? reinterpret_cast<OutputCPSlot*>(base + at) : nullptr;
    for (u16 p = 0; p < bin.m_numOutputCPs; ++p) bin.m_outputCPs[p] = {0, 0, {nullptr, 0, 4, 0}};
    at += sizeof(OutputCPSlot) * u64(bin.m_numOutputCPs);
    at = alignUp(at, 4);
    bin.m_debugOutputSemantics = reinterpret_cast<SemanticBitSet*>(base + at);
    // Only the header of the bit set is written; its words are already zero from the cleared
    // block.
    bin.m_debugOutputSemantics->m_numBits = semantics;
    bin.m_debugOutputSemantics->m_numWords = (semantics + 31) / 32;
    at += SemanticBitSet::sizeFor(semantics);
  }
  m_connections = reinterpret_cast<NodeConnections**>(base + l.connectionPtrs);
  at = l.connections;
  for (u32 i = 0; i < m_numNodes; ++i) {
    const NodeDef* node = netDef->getNodeDef(NodeID(i));
    at = alignUp(at, 8);
    auto* c = reinterpret_cast<NodeConnections*>(base + at);
    m_connections[i] = c;
    at = alignUp(at + sizeof(NodeConnections), 2);
    c->m_maxNumActiveChildNodes = capacityOf(node);
    c->m_activeChildNodeIDs = reinterpret_cast<NodeID*>(base + at);
    at += 2 * u64(c->m_maxNumActiveChildNodes);
    // Without the flag m_secondChildNodeIDs stays null from the cleared block, and layoutFor()
    // reserved no room for it.
    if (hasSecondList(node)) {
      c->m_secondChildNodeIDs = reinterpret_cast<NodeID*>(base + at);
      at += 2 * u64(c->m_maxNumActiveChildNodes);
    }
    // Has to follow the capacity and list pointer assignments above, since it fills the list
    // through them.
    resetConnections(c, node);
  }
  // Constructed in place inside the block, so releaseAndFree() calls the destructor by hand and
  // never deletes it.
  m_taskQueue = new (base + l.queue) TaskQueue();
  m_taskQueue->init(this);
  m_postUpdateAccess = reinterpret_cast<PostUpdateAccessRecord**>(base + l.postUpdate);

  // A separate loop, because each function receives the whole network: every bin, connection
  // record and the queue must be in place before the first one runs.
  for (u32 i = 0; i < m_numNodes; ++i) {
    NodeDef* node = netDef->getNodeDef(NodeID(i));
    if (InitNodeInstanceFn fn = node->getInitNodeInstanceFn()) fn(node, this);
  }
  initCharacterPropertiesAttrib(characterController);
  if (m_numNodes == 0) return;
  // Both attributes come from the persistent allocator and are handed to node 0's bin, which
  // releases them with the network.
  const AttribDataHandle time = AttribDataUpdatePlaybackPos::create(persistentAllocator, false, false, 0.0f);
  const AttribDataHandle set = AttribDataUInt::create(persistentAllocator, 0);
  if (!time.m_attribData || !set.m_attribData ||
      !NodeBin::addAttrib(this, {0, INVALID_NODE_ID, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ANIMATION_SET_ANY, 0}, time,
                          LIFESPAN_FOREVER) ||
      !NodeBin::addAttrib(this,
                          {0, INVALID_NODE_ID, ATTRIB_SEMANTIC_ACTIVE_ANIM_SET_INDEX, ANIMATION_SET_ANY, VALID_FOREVER},
                          set, LIFESPAN_FOREVER)) {
    // Attributes not yet in a bin go straight back; the caller frees the rest.
    if (time.m_attribData && !m_nodeBins[0].findEntry(ATTRIB_SEMANTIC_UPDATE_TIME_POS, INVALID_NODE_ID,
                                                      VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY))
      persistentAllocator->memFree(time.m_attribData);
    // Adding this one is the last operand of the condition above, so on this path it is in no bin
    // and can be freed without a lookup.
    if (set.m_attribData) persistentAllocator->memFree(set.m_attribData);
    return;
  }
  // A borrowed pointer: the bin owns the attribute. Setting it only now is what tells create()
  // that initialisation succeeded.
  m_activeAnimSetAttrib = set.m_attribData;
  if (g_animSetChanged) g_animSetChanged(this, 0);
  m_nodeBins[0].m_lastUpdateAnimSetIdx = 0;
  m_executeStatus = 0;
}

// Accepts null and also a network whose init() stopped early. The bins, records, slots and queue
// all lie in the block or are reached through it, so the block goes last.
void Network::releaseAndFree(Network* net) {
  if (!net) return;
  // The records and arrays freed below came from this allocator, so it must outlive the network.
  KNP::MemoryAllocator* persistent = net->m_persistentAllocator;
  for (u32 i = 0; i < net->m_numNodes; ++i) {
    NodeBin& bin = net->m_nodeBins[i];
    bin.releaseAll();
    for (PostUpdateAccessRecord* r = net->m_postUpdateAccess[i]; r;) {
      // The link is read before the record that holds it is freed.
      PostUpdateAccessRecord* next = r->m_next;
      persistent->memFree(r);
      r = next;
    }
    net->m_postUpdateAccess[i] = nullptr;
    for (u16 p = 0; p < bin.m_numOutputCPs; ++p) {
      attribRelease(bin.m_outputCPs[p].m_attribDataHandle.m_attribData);
      bin.m_outputCPs[p] = {0, 0, {nullptr, 0, 4, 0}};
    }
  }
  net->m_emittedRequests.release(persistent);
  net->m_missingAnimations.release(persistent);
  net->m_usedAnimationIDs.release(persistent);
  net->m_taskQueue->~TaskQueue();
  KNP::Memory::freeCounted(net);
}

// An unchecked downcast: the dispatcher given to create() must really be a DispatcherBasic.
DispatcherBasic* Network::basicDispatcher() const { return static_cast<DispatcherBasic*>(m_dispatcher); }
NetworkDebugInterface* Network::getDebugInterface() const {
  return m_dispatcher ? basicDispatcher()->getDebugInterface() : nullptr;
}

// --- anim sets and rigs ---

bool Network::setActiveAnimSetIndex(AnimSetIndex index) {
  // The index is not checked and the result is true whatever it is, so callers must pass one that
  // the definition has. The value lives in an attribute, so readers of node 0's bin see the change
  // as well.
  if (m_activeAnimSetAttrib) static_cast<AttribDataUInt*>(m_activeAnimSetAttrib)->m_value = index;
  if (g_animSetChanged) g_animSetChanged(this, index);
  if (m_numNodes) m_nodeBins[0].m_lastUpdateAnimSetIdx = index;
  return true;
}
// Falls back to set 0 while the attribute does not exist, which is the case for node init
// functions called from init().
AnimSetIndex Network::getActiveAnimSetIndex() const {
  return m_activeAnimSetAttrib ? AnimSetIndex(static_cast<AttribDataUInt*>(m_activeAnimSetAttrib)->m_value) : 0;
}
AnimRigDef* Network::getActiveRig() const { return m_netDef->getRig(getActiveAnimSetIndex()); }
AnimRigDef* Network::getRig(AnimSetIndex animSet) const { return m_netDef->getRig(animSet); }
u32 Network::getActiveRigBoneCount() const {
  const AnimRigDef* rig = getActiveRig();
  return rig ? rig->getNumBones() : 0;
}

// Can replace the root's stored buffer with one for the active set, as described below, so a
// pointer from an earlier call may no longer be valid.
TransformBuffer* Network::getCurrentTransformBuffer() {
  if (m_rootNodeID == INVALID_NODE_ID) return nullptr;
  return getNodeTransformsInAnimSet(m_rootNodeID, m_currentFrame, getActiveAnimSetIndex());
}

// Finds the node's pose for the frame in whatever anim set it was made, and converts it when
// another set is asked for. The converted buffer takes the old one's place in the entry: with a
// pose made in set 0, the first request for set 2 maps it and relabels the entry, and a second
// request for set 2 returns it directly. Pointers to the old buffer are dead after the first.
TransformBuffer* Network::getNodeTransformsInAnimSet(NodeID node, u32 frame, AnimSetIndex animSet) {
  NodeBin* bin = getNodeBin(node);
  if (!bin) return nullptr;
  NodeBinEntry* e = bin->findEntry(ATTRIB_SEMANTIC_TRANSFORM_BUFFER, INVALID_NODE_ID, frame, ANIMATION_SET_ANY);
  // A node that produces its trajectory delta and pose together stores the pose under this other
  // semantic.
  if (!e) e = bin->findEntry(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, INVALID_NODE_ID, frame, ANIMATION_SET_ANY);
  // An output whose producing task never built it (a task the definition names but the runtime
  // skips) holds no buffer yet.
  if (!e || !e->m_attribDataHandle.m_attribData ||
      e->m_attribDataHandle.m_attribData->m_type != ATTRIB_TYPE_TRANSFORM_BUFFER ||
      !attribIsCreated(e->m_attribDataHandle.m_attribData))
    return nullptr;
  auto* current = static_cast<AttribDataTransformBuffer*>(e->m_attribDataHandle.m_attribData);
  const AnimSetIndex from = e->m_address.m_animSetIndex;
  if (from == animSet || from == ANIMATION_SET_ANY || animSet == ANIMATION_SET_ANY) return current->m_transformBuffer;
  const AnimRigDef* rig = getRig(animSet);
  // Taken from the entry's own allocator, because the new attribute stays in the entry and is
  // released through it later.
  const AttribDataHandle fresh = AttribDataTransformBuffer::create(e->m_allocator, rig ? rig->getNumBones() : 0, 1);
  // Out of memory, the pose comes back unconverted, so its channels still follow the rig of the
  // set it was made in.
  if (!fresh.m_attribData) return current->m_transformBuffer;
  auto* mapped = static_cast<AttribDataTransformBuffer*>(fresh.m_attribData);
  m_netDef->mapTransformBufferBetweenAnimSets(current->m_transformBuffer, from, mapped->m_transformBuffer, animSet);
  // The old attribute is the source of the mapping, so it can go only after the call above.
  e->releaseAttrib();
  e->m_attribDataHandle = fresh;
  e->m_address.m_animSetIndex = animSet;
  return mapped->m_transformBuffer;
}

// Never returns null. The result points into the attribute or at the shared identity matrix, so
// the caller must not free it. The size test asks for 16 + 64 = 80 bytes, enough for the 16 floats
// that start at byte 16.
const f32* Network::getCharacterPropertiesTransform() const {
  const NodeBinEntry* e = m_numNodes ? m_nodeBins[0].findEntry(ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, INVALID_NODE_ID,
                                                               VALID_FOREVER, ANIMATION_SET_ANY)
                                     : nullptr;
  // The attribute's layout belongs to the node library; without it the character stands at the
  // origin.
  if (!e || !e->m_attribDataHandle.m_attribData || e->m_attribDataHandle.m_size < 16 + sizeof(kIdentityMatrix))
    return kIdentityMatrix;
  return reinterpret_cast<const f32*>(reinterpret_cast<const u8*>(e->m_attribDataHandle.m_attribData) + 16);
}

// The controller pointer is replaced on each call, but the attribute is created just once; a later
// call finds it and returns.
void Network::initCharacterPropertiesAttrib(void* characterController) {
  m_characterController = characterController;
  if (!m_numNodes ||
      m_nodeBins[0].findEntry(ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, INVALID_NODE_ID, VALID_FOREVER, ANIMATION_SET_ANY))
    return;
  const AttribDataHandle h = characterPropertiesCreate(m_persistentAllocator, 0);
  // Failing to create it does not fail the network: getCharacterPropertiesTransform() then answers
  // with the identity.
  if (h.m_attribData)
    NodeBin::addAttrib(this,
                       {0, INVALID_NODE_ID, ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, ANIMATION_SET_ANY, VALID_FOREVER}, h,
                       LIFESPAN_FOREVER);
}

// The outputs are set to the identity first, a zero position and the orientation (0, 0, 0, 1), so
// each early return below means no movement.
void Network::getRootTrajectoryDelta(f32 position[4], f32 orientation[4]) const {
  for (u32 i = 0; i < 4; ++i) position[i] = orientation[i] = 0.0f;
  orientation[3] = 1.0f;
  const NodeBin* bin = getNodeBin(m_rootNodeID);
  if (!bin) return;
  // In merged mode the delta is channel 0 of the root's buffer; otherwise it has an attribute of
  // its own.
  if (m_mergedTrajectoryAndTransforms) {
    const NodeBinEntry* e = bin->findEntry(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, INVALID_NODE_ID,
                                           m_currentFrame, ANIMATION_SET_ANY);
    if (!e || !e->m_attribDataHandle.m_attribData ||
        e->m_attribDataHandle.m_attribData->m_type != ATTRIB_TYPE_TRANSFORM_BUFFER)
      return;
    const TransformBuffer* tb = static_cast<const AttribDataTransformBuffer*>(e->m_attribDataHandle.m_attribData)
                                    ->m_transformBuffer;
    // A cleared used flag on channel 0 means that the buffer carries no delta, so its contents
    // must not be read.
    if (!tb || tb->getNumChannels() == 0 || !tb->getUsedFlags()->isBitSet(0)) return;
    std::memcpy(position, tb->getPosQuatChannelPos(0), 16);
    std::memcpy(orientation, tb->getPosQuatChannelQuat(0), 16);
    return;
  }
  const NodeBinEntry* e =
      bin->findEntry(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, INVALID_NODE_ID, m_currentFrame, ANIMATION_SET_ANY);
  if (!e || !e->m_attribDataHandle.m_attribData ||
      e->m_attribDataHandle.m_attribData->m_type != ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM)
    return;
  const auto* d = static_cast<const AttribDataTrajectoryDeltaTransform*>(e->m_attribDataHandle.m_attribData);
  std::memcpy(position, &d->m_deltaPos, 16);
  std::memcpy(orientation, &d->m_deltaAtt, 16);
}

// Copies from the front and returns the number copied: with 5 requests and max 3 the first 3 are
// written and 3 is returned. A result equal to max can therefore mean that more were waiting.
u32 Network::copyEmittedRequests(u32* out, u32 max) const {
  const u32 n = m_emittedRequests.m_count < max ? m_emittedRequests.m_count : max;
  if (n) std::memcpy(out, m_emittedRequests.m_data, 4 * size_t(n));
  return n;
}

// --- lookups ---

NodeBinEntry* Network::findAttribNodeBinEntry(const AttribAddress& address) const {
  // Semantic and anim set must match exactly, and the address's frame is not looked at. An entry
  // without a target node serves whichever target is asked for. The first match in list order
  // wins.
  const NodeBin* bin = getNodeBin(address.m_owningNodeID);
  if (!bin) return nullptr;
  for (NodeBinEntry* e = bin->m_attributes; e; e = e->m_next)
    if (e->m_address.m_semantic == address.m_semantic && e->m_address.m_animSetIndex == address.m_animSetIndex &&
        (e->m_address.m_targetNodeID == address.m_targetNodeID || e->m_address.m_targetNodeID == INVALID_NODE_ID))
      return e;
  return nullptr;
}

AttribData* Network::getAttribData(AttribDataSemantic semantic, NodeID owner, NodeID target, u32 frame,
                                   AnimSetIndex animSet) const {
  const NodeBinEntry* e = NodeBinFindEntry(getNodeBin(owner), semantic, target, frame, animSet);
  return e ? e->m_attribDataHandle.m_attribData : nullptr;
}

// Looks in the node's bin, then climbs for as long as the parent merely passes this semantic on
// from a child, since its bin may then hold the same value.
NodeBinEntry* Network::findAttribThroughPassThroughParents(AttribDataSemantic semantic, NodeID node, NodeID target,
                                                           u32 frame, AnimSetIndex animSet) const {
  // The step limit ends the walk even if the active connections form a loop.
  for (u32 steps = 0; steps <= m_numNodes && node < m_numNodes; ++steps) {
    if (NodeBinEntry* e = NodeBinFindEntry(&m_nodeBins[node], semantic, target, frame, animSet)) return e;
    const NodeID parent = m_connections[node]->m_activeParentNodeID;
    const NodeDef* parentDef = m_netDef->getNodeDef(parent);
    if (!parentDef) return nullptr;
    // The queueing function is looked up per semantic, so one parent can let the climb continue
    // for one semantic and stop it for another.
    const QueueAttrTaskFn fn = parentDef->getTaskQueueingFn(semantic);
    if (!fn || (fn != queuePassThroughChild0 && fn != queuePassThroughChild1 && fn != stateMachineNodeQueuePassThrough))
      return nullptr;
    node = parent;
  }
  return nullptr;
}

// Checks the node first and moves on only if that node is a filter. With filters 4 and 7 above a
// plain node 9, a downward search from 4 looks in 4, 7 and 9 and ends there. The direction is up
// to the active parent or down to the pass-through child.
NodeBinEntry* Network::findAttribThroughFilterNodes(AttribDataSemantic semantic, NodeID node, NodeID fromNode,
                                                    u32 frame, AnimSetIndex animSet, bool up) const {
  for (u32 steps = 0; steps <= m_numNodes && node < m_numNodes; ++steps) {
    if (NodeBinEntry* e = NodeBinFindEntry(&m_nodeBins[node], semantic, INVALID_NODE_ID, frame, animSet)) return e;
    const NodeDef* def = m_netDef->getNodeDef(node);
    if (!(def->getNodeFlags() & NODE_FLAG_IS_FILTER)) return nullptr;
    NodeID next = INVALID_NODE_ID;
    if (up) {
      next = m_connections[node]->m_activeParentNodeID;
    } else {
      const NodeConnections* c = m_connections[node];
      // The slot indexes the active child list, which may be shorter than the definition's, hence
      // the check against the active count.
      const u16 slot = def->getPassThroughChildIndex();
      if (slot < c->m_numActiveChildNodes) next = c->m_activeChildNodeIDs[slot];
    }
    // Stops at a missing neighbour and also refuses to step straight back to the node it came
    // from.
    if (next == fromNode || next >= m_numNodes) return nullptr;
    fromNode = node;
    node = next;
  }
  return nullptr;
}

// The search begins at the parent, so a flag on the node itself does not count. With no flagged
// ancestor the root is returned, and only `reached` tells this apart from a root that has the
// flag.
NodeID Network::findNearestFlaggedAncestor(NodeID node, bool* reached) const {
  if (reached) *reached = false;
  for (u32 steps = 0; steps <= m_numNodes && node < m_numNodes; ++steps) {
    const NodeID parent = m_connections[node]->m_activeParentNodeID;
    if (parent >= m_numNodes) break;
    if (m_netDef->getNodeDef(parent)->getNodeFlags() & NODE_FLAG_FLAGGED_ANCESTOR) {
      if (reached) *reached = true;
      return parent;
    }
    node = parent;
  }
  return m_rootNodeID;
}

// True as soon as the node or something active below it has one of the two flags. A node listed as
// its own child is skipped, but longer loops are not detected, so the active connections must not
// contain one.
bool Network::isSubtreePhysical(NodeID node) const {
  if (node >= m_numNodes) return false;
  if (m_netDef->getNodeDef(node)->getNodeFlags() & (NODE_FLAG_IS_PHYSICAL | NODE_FLAG_IS_PHYSICS_FEED)) return true;
  const NodeConnections* c = m_connections[node];
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i)
    if (c->m_activeChildNodeIDs[i] != node && isSubtreePhysical(c->m_activeChildNodeIDs[i])) return true;
  return false;
}

// Decided by the node's own flags first: physical gives true, and neither flag gives false without
// a look at the children. Only a physics feed is judged by its children, and one active child
// subtree with nothing physical in it is enough for true.
bool Network::nodeHasNonPhysicalOutput(NodeID node) const {
  if (node >= m_numNodes) return false;
  const u16 flags = m_netDef->getNodeDef(node)->getNodeFlags();
  if (flags & NODE_FLAG_IS_PHYSICAL) return true;
  if (!(flags & NODE_FLAG_IS_PHYSICS_FEED)) return false;
  const NodeConnections* c = m_connections[node];
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i)
    if (!isSubtreePhysical(c->m_activeChildNodeIDs[i])) return true;
  return false;
}

// Asks in turn whether the value already exists in the bin for some frame, is held by the
// definition, has a task that makes it, or can be traced to another node. The first yes ends the
// search.
bool Network::canProduce(NodeID node, AttribDataSemantic semantic) const {
  const NodeDef* def = m_netDef->getNodeDef(node);
  if (!def) return false;
  if (NodeBinFindEntry(&m_nodeBins[node], semantic, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY))
    return true;
  if (def->getAttribData(semantic, m_nodeBins[node].m_lastUpdateAnimSetIdx)) return true;
  if (def->getTaskQueueingFn(semantic)) return true;
  const FindGeneratingNodeForSemanticFn find = def->getFindGeneratingNodeForSemanticFn();
  return find && find(node, false, semantic, const_cast<NodeDef*>(def), const_cast<Network*>(this)) != INVALID_NODE_ID;
}

// --- post-update access ---

PostUpdateAccessRecord* Network::findPostUpdateRecord(NodeID node, AttribDataSemantic semantic) const {
  // addPostUpdateAccessAttrib() reuses an existing record, so a node has at most one per semantic
  // and the first match is the only one.
  if (node >= m_numNodes) return nullptr;
  for (PostUpdateAccessRecord* r = m_postUpdateAccess[node]; r; r = r->m_next)
    if (r->m_semantic == semantic) return r;
  return nullptr;
}

const PostUpdateAccessRecord* Network::getPostUpdateAccessRecord(NodeID node, AttribDataSemantic semantic) const {
  return findPostUpdateRecord(node, semantic);
}

// Registers interest in the semantic on the node and, while the node is a filter, on the next one
// along, because a filter's value may sit in a neighbour's bin. The walk goes to the pass-through
// child if followFilters is set and to the definition's parent otherwise, and ends after the first
// node that is no filter.
bool Network::addPostUpdateAccessAttrib(NodeID node, AttribDataSemantic semantic, u16 lifespan, bool followFilters) {
  for (u32 steps = 0; steps <= m_numNodes && node < m_numNodes; ++steps) {
    if (PostUpdateAccessRecord* r = findPostUpdateRecord(node, semantic)) {
      // The longest lifespan asked for wins: requests for 1 and then 5 leave one record with
      // lifespan 5 and a use count of 2.
      if (lifespan > r->m_lifespan) r->m_lifespan = lifespan;
      ++r->m_useCount;
    } else {
      auto* rec = static_cast<PostUpdateAccessRecord*>(m_persistentAllocator->memAlloc(sizeof(PostUpdateAccessRecord), 8));
      if (!rec) return false;
      *rec = {nullptr, m_postUpdateAccess[node], node, semantic, lifespan, 1};
      // The new record becomes the head of the list, so the former head needs its back link set
      // for removal to work.
      if (rec->m_next) rec->m_next->m_prev = rec;
      m_postUpdateAccess[node] = rec;
    }
    const NodeDef* def = m_netDef->getNodeDef(node);
    if (!(def->getNodeFlags() & NODE_FLAG_IS_FILTER)) return true;
    NodeID next = INVALID_NODE_ID;
    if (followFilters) {
      if (def->getPassThroughChildIndex() < def->getNumChildNodes()) next = def->getChildNodeID(def->getPassThroughChildIndex());
    } else {
      next = def->getParentNodeID();
    }
    // A node that leads to itself ends the walk. A missing neighbour fails the loop's range check
    // instead, and both count as success.
    if (next == node) return true;
    node = next;
  }
  return true;
}

bool Network::removePostUpdateAccessAttrib(NodeID node, AttribDataSemantic semantic) {
  PostUpdateAccessRecord* r = findPostUpdateRecord(node, semantic);
  if (!r) return false;
  // The record goes with its last user. Until then it keeps the longest lifespan, even if the user
  // who asked for that has gone.
  if (--r->m_useCount == 0) {
    if (r->m_prev)
      r->m_prev->m_next = r->m_next;
    else
      m_postUpdateAccess[node] = r->m_next;
    if (r->m_next) r->m_next->m_prev = r->m_prev;
    m_persistentAllocator->memFree(r);
  }
  return true;
}

// The larger of the two: a record with 3 raises a minimum of 1 to 3, while a minimum of 4 stays 4.
u16 Network::getPostUpdateAccessLifespan(NodeID node, AttribDataSemantic semantic, u16 minimum) const {
  const PostUpdateAccessRecord* r = findPostUpdateRecord(node, semantic);
  return r && r->m_lifespan > minimum ? r->m_lifespan : minimum;
}

// --- node maintenance ---

void Network::cleanNodeData(NodeID node) {
  // Empties the bin and returns the connections to the definition's. Post-update records and
  // output slots are left alone, and the node's init function is not run again.
  if (node >= m_numNodes) return;
  m_nodeBins[node].releaseAll();
  resetConnections(m_connections[node], m_netDef->getNodeDef(node));
}

// Makes `children` the active list and retires those that drop out: with {3, 4, 5} active and {4,
// 6} passed, 3 and 5 are retired and the list becomes {4, 6}. Retiring must come before the list
// is overwritten, as the old IDs are read from it. The active flag of a newcomer such as 6 is not
// set here.
void Network::deleteUnusedChildConnections(NodeID node, u16 count, const NodeID* children) {
  if (node >= m_numNodes) return;
  NodeConnections* c = m_connections[node];
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i) {
    const NodeID child = c->m_activeChildNodeIDs[i];
    bool kept = false;
    for (u16 k = 0; k < count && !kept; ++k) kept = children[k] == child;
    if (kept || child >= m_numNodes) continue;
    // A child whose definition keeps its instance keeps its data for when it comes back.
    const NodeDef* childDef = m_netDef->getNodeDef(child);
    if (childDef && !(childDef->getNodeFlags() & NodeDef::NODE_FLAG_KEEP_INSTANCE))
      NodeDef::deleteNodeInstance(childDef, this, child);
    // Applies to children that keep their instance too: their data stays, but they no longer count
    // as active.
    m_connections[child]->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
  }
  // The list has fixed room in the network's block, so a longer one is cut to the capacity.
  const u16 n = count < c->m_maxNumActiveChildNodes ? count : c->m_maxNumActiveChildNodes;
  for (u16 k = 0; k < n; ++k) c->m_activeChildNodeIDs[k] = children[k];
  c->m_numActiveChildNodes = n;
}

// Only records the wanted state as pending; the active state is not changed here.
u16 Network::setStateMachineStateByNodeID(NodeID stateMachineNode, NodeID stateNodeID) {
  // Forcing a node that is no state of the machine leaves nothing pending.
  AttribDataStateMachine* sm = getStateMachineInstance(this, stateMachineNode);
  if (!sm || !sm->m_definition) return INVALID_NODE_ID;
  sm->m_pendingStateIndex = stateMachineFindStateByNodeID(sm->m_definition, stateNodeID);
  return sm->m_pendingStateIndex;
}

// Node 0 stands for every state machine in the network. Each one has the conditions of its global
// state and of its active state reset, and its other states are left as they are.
void Network::resetStateMachineConditions(NodeID stateMachineNode) {
  for (u32 i = 0; i < m_numNodes; ++i) {
    if (stateMachineNode != 0 && i != stateMachineNode) continue;
    const NodeDef* def = m_netDef->getNodeDef(NodeID(i));
    if (!(def->getNodeFlags() & NODE_FLAG_IS_STATE_MACHINE)) continue;
    AttribDataStateMachine* sm = getStateMachineInstance(this, NodeID(i));
    if (!sm || !sm->m_definition) continue;
    const AttribDataStateMachineDef* smDef = sm->m_definition;
    stateMachineResetConditionsOfType601(sm, smDef->m_globalStateDef, smDef);
    // The active index may name no state, and must not index the array then.
    if (sm->m_activeStateIndex < smDef->m_numStates)
      stateMachineResetConditionsOfType601(sm, &smDef->m_stateDefs[sm->m_activeStateIndex], smDef);
  }
}

// One request is kept per owner and semantic. If it exists, it is returned unchanged and the new
// target, type and frame are ignored.
ExtraOutputRequest* Network::findOrAddNodeSemanticRecord(const AttribAddress& address, u16 attribType) {
  for (ExtraOutputRequest* r = m_extraOutputRequests; r; r = r->m_next)
    if (r->m_owningNodeID == address.m_owningNodeID && r->m_semantic == address.m_semantic) return r;
  // The record lives in temporary memory, so the list must be dropped before that memory is
  // reused.
  auto* r = static_cast<ExtraOutputRequest*>(m_tempAllocator->memAlloc(sizeof(ExtraOutputRequest), 8));
  if (!r) return nullptr;
  *r = {m_extraOutputRequests, address.m_owningNodeID, address.m_targetNodeID, address.m_semantic, attribType,
        address.m_validFrame};
  m_extraOutputRequests = r;
  return r;
}

// --- tree walks ---

u32 Network::countActiveNodes(NodeID from) { return collectActiveNodes(from, nullptr, 0); }

// Writes the subtree's IDs parents first and returns the full count even when `out` is too small:
// a subtree of 4 with max 2 writes two IDs and returns 4. The visit marks count a shared node once
// and end loops. They stay set, so clearVisitMarks() must run from the same node before the next
// walk, which would otherwise return 0.
u32 Network::collectActiveNodes(NodeID from, NodeID* out, u32 max) {
  if (from >= m_numNodes || m_connections[from]->m_visitMark) return 0;
  m_connections[from]->m_visitMark = 1;
  u32 n = 1;
  if (out && max) out[0] = from;
  const NodeConnections* c = m_connections[from];
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i)
    n += collectActiveNodes(c->m_activeChildNodeIDs[i], out ? out + n : nullptr, max > n ? max - n : 0);
  return n;
}

// Follows marked nodes only, so the connections must not change between the collecting walk and
// this one, or marks could be left behind where it no longer reaches.
u32 Network::clearVisitMarks(NodeID from) {
  if (from >= m_numNodes || !m_connections[from]->m_visitMark) return 0;
  m_connections[from]->m_visitMark = 0;
  u32 n = 1;
  const NodeConnections* c = m_connections[from];
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i) n += clearVisitMarks(c->m_activeChildNodeIDs[i]);
  return n;
}

// A false from beginFrame() ends the descent on that branch, so the children are not visited
// through it.
void Network::ageNodeBins(NodeID node) {
  if (node >= m_numNodes || !m_nodeBins[node].beginFrame(m_currentFrame)) return;
  const NodeConnections* c = m_connections[node];
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i) ageNodeBins(c->m_activeChildNodeIDs[i]);
}

// --- debug queries ---

AttribDataSemantic Network::getSemanticForDebugOutputKind(u32 kind) {
  // A kind is a position in this table, from 0 for the transform buffer to 14 for the merged
  // trajectory and transform buffer. Reordering entries would change what callers' numbers mean.
  static const AttribDataSemantic kKinds[] = {
      ATTRIB_SEMANTIC_TRANSFORM_BUFFER,      ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
      ATTRIB_SEMANTIC_TIME_POS,              ATTRIB_SEMANTIC_UPDATE_TIME_POS,
      ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,      ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
      ATTRIB_SEMANTIC_CP_FLOAT,              ATTRIB_SEMANTIC_CP_VECTOR3,
      ATTRIB_SEMANTIC_CP_VECTOR4,            ATTRIB_SEMANTIC_CP_BOOL,
      ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,   ATTRIB_SEMANTIC_CP_INT,
      ATTRIB_SEMANTIC_CP_UINT,               ATTRIB_SEMANTIC_CP_PHYSICS_OBJECT_POINTER,
      ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER,
  };
  return kind < sizeof(kKinds) / sizeof(kKinds[0]) ? kKinds[kind] : AttribDataSemantic(0xFFFF);
}

// Switches a kind on by asking for its value to stay for one frame after the update. Calls are
// counted, so two calls with `on` need two without it. Control parameters are refused because
// findDebugAttrib() reads their output slot directly.
bool Network::setDebugOutputKind(NodeID node, u32 kind, bool on) {
  const AttribDataSemantic s = getSemanticForDebugOutputKind(kind);
  const NodeDef* def = m_netDef->getNodeDef(node);
  if (s == 0xFFFF || !def || (def->getNodeFlags() & NODE_FLAG_IS_CONTROL_PARAM)) return false;
  return on ? addPostUpdateAccessAttrib(node, s, 1, true) : removePostUpdateAccessAttrib(node, s);
}

// Sets a bit in the node's own set and, unlike setDebugOutputKind(), adds no post-update record.
void Network::setNodeDebugOutputSemantic(NodeID node, AttribDataSemantic semantic, bool on) {
  if (node < m_numNodes) m_nodeBins[node].m_debugOutputSemantics->set(semantic, on);
}

AttribData* Network::findDebugAttrib(NodeID node, u32 kind) const {
  const NodeDef* def = m_netDef->getNodeDef(node);
  const AttribDataSemantic s = getSemanticForDebugOutputKind(kind);
  if (!def || s == 0xFFFF) return nullptr;
  const NodeBin& bin = m_nodeBins[node];
  // A control parameter answers with its first output slot whichever valid kind is asked for.
  if (def->getNodeFlags() & NODE_FLAG_IS_CONTROL_PARAM)
    return bin.m_numOutputCPs ? bin.m_outputCPs[0].m_attribDataHandle.m_attribData : nullptr;
  const AnimSetIndex set = getActiveAnimSetIndex();
  // The lookup may return an entry for another frame, so the frame is checked again: permanent
  // values come first, ahead of this frame's.
  if (const NodeBinEntry* e = NodeBinFindEntry(&bin, s, INVALID_NODE_ID, VALID_FOREVER, set))
    if (e->m_address.m_validFrame == VALID_FOREVER) return e->m_attribDataHandle.m_attribData;
  // Tries this frame's value in the active set, in the node and then down through filters. The
  // lookup after it accepts another anim set, and the definition's own data is the last resort.
  if (const NodeBinEntry* e = findAttribThroughFilterNodes(s, node, INVALID_NODE_ID, m_currentFrame, set, false))
    return e->m_attribDataHandle.m_attribData;
  if (const NodeBinEntry* e = NodeBinFindEntry(&bin, s, INVALID_NODE_ID, m_currentFrame, ANIMATION_SET_ANY))
    return e->m_attribDataHandle.m_attribData;
  return def->getAttribData(s, set);
}

bool Network::getDebugAttribInfo(NodeID node, u32 kind, u16* attribType, u32* serialisedSize) const {
  const AttribData* a = findDebugAttrib(node, kind);
  if (!a) return false;
  const Manager& m = Manager::getInstance();
  // The type is used as a table index, so it is checked against the table's size first.
  const AttribSerialiseFn fn = a->m_type < kMaxAttribTypes ? m.getAttribSerialiseFn(a->m_type) : nullptr;
  if (attribType) *attribType = a->m_type;
  // With a null output the serialiser only reports the bytes it needs. A type without a serialiser
  // reports 0, and the call still succeeds.
  if (serialisedSize) *serialisedSize = fn ? fn(nullptr, nullptr, a, nullptr) : 0;
  return true;
}

// The size of `out` is not passed, so the caller must provide at least what getDebugAttribInfo()
// reported for the same node and kind.
bool Network::serialiseDebugAttrib(NodeID node, u32 kind, void* out) const {
  const AttribData* a = findDebugAttrib(node, kind);
  if (!a || !out) return false;
  const AttribSerialiseFn fn = a->m_type < kMaxAttribTypes ? Manager::getInstance().getAttribSerialiseFn(a->m_type)
                                                           : nullptr;
  if (!fn) return false;
  fn(nullptr, nullptr, a, out);
  return true;
}

// --- temporary memory of one computation ---

NetworkTempMemory::NetworkTempMemory(const Network* net)
    : m_net(net), m_allocator(net ? net->getTempMemoryAllocator() : nullptr) {}

// Blocks go back in the reverse of the order in which they were taken, and the allocator is handed
// back only after the last one.
NetworkTempMemory::~NetworkTempMemory() {
  if (!m_allocator) return;
  while (m_numBlocks) m_allocator->memFree(m_blocks[--m_numBlocks]);
  m_net->releaseTempMemoryAllocator(m_allocator);
}

// The blocks belong to this object and are freed with it, so callers must neither free them nor
// keep them longer. Null also comes back for a size of 0 and once kMaxBlocks blocks are held,
// since the pointers are kept in a fixed array.
void* NetworkTempMemory::alloc(size_t size) {
  if (!m_allocator || !size || m_numBlocks == kMaxBlocks) return nullptr;
  void* p = m_allocator->memAlloc(size, 16);
  if (p) m_blocks[m_numBlocks++] = p;
  return p;
}

}  // namespace KR
