/*
 * Manages the attributes that tasks read and write: their shared reference counts, the per-node
 * bins that hold them between frames, and the parameters that bind them to a task. A parameter is
 * first given an address and, where data already exists, a handle. Output parameters get their
 * memory from resolution, and a builder then initialises the attribute in place. Bin entries hold
 * a reference to their attribute and are aged once per frame, so an attribute lives as long as its
 * entry's lifespan or another reference keeps it.
 */
#include "kinet/krTask.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDebugInterface.h"
#include "kinet/solvers/krIKAttribs.h"
#include "kinet/solvers/krUnevenTerrainState.h"

namespace KR {

// --- reference counts ---

namespace {
// The count is the low half of the 32-bit word at byte 8 (the type is the high half), so one
// locked add or subtract of that word changes the count alone.
std::atomic_ref<u32> countWord(AttribData* a) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(reinterpret_cast<u8*>(a) + offsetof(AttribData, m_refCount)));
}
}  // namespace

// Null and permanent attributes are skipped here and in attribRelease alike, so the two calls stay
// balanced for them.
void attribAddRef(AttribData* a) {
  if (!a || a->m_refCount == kAttribRefCountPermanent) return;
  // acq_rel: pairs with the release's decrement on another instance's thread.
  countWord(a).fetch_add(1, std::memory_order_acq_rel);
}

void attribRelease(AttribData* a) {
  if (!a || a->m_refCount == kAttribRefCountPermanent) return;
  const u32 before = countWord(a).fetch_sub(1, std::memory_order_acq_rel);
  // fetch_sub returns the value before the subtraction, so a single thread sees the count go from
  // 1 to 0 and frees the memory. The mask removes the type in the upper half. An attribute without
  // an allocator is left for its owner to free.
  if ((before & 0xFFFF) == 1 && a->m_allocator) a->m_allocator->memFree(a);
}

// Clearing the pointer makes a second call harmless, because attribRelease ignores null.
void NodeBinEntry::releaseAttrib() {
  attribRelease(m_attribDataHandle.m_attribData);
  m_attribDataHandle.m_attribData = nullptr;
}

// --- node bins ---

NodeBinEntry* NodeBinFindEntry(const NodeBin* bin, AttribDataSemantic semantic, NodeID targetNode, u32 validFrame,
                               AnimSetIndex animSet) {
  if (!bin) return nullptr;
  // Returns the first match, and addAttrib inserts at the head, so a newer entry hides an older
  // one with the same address.
  for (NodeBinEntry* e = bin->m_attributes; e; e = e->m_next) {
    const AttribAddress& a = e->m_address;
    if (a.m_semantic != semantic) continue;
    // An invalid node ID on either side matches any target.
    if (targetNode != INVALID_NODE_ID && a.m_targetNodeID != targetNode && a.m_targetNodeID != INVALID_NODE_ID)
      continue;
    // The frame wildcard differs by side: an entry may be stamped VALID_FOREVER, while a query may
    // ask for VALID_FRAME_ANY_FRAME. A query for frame 12 thus finds entries stamped 12 or
    // VALID_FOREVER.
    if (a.m_validFrame != validFrame && a.m_validFrame != VALID_FOREVER && validFrame != VALID_FRAME_ANY_FRAME) continue;
    if (a.m_animSetIndex != animSet && a.m_animSetIndex != ANIMATION_SET_ANY && animSet != ANIMATION_SET_ANY) continue;
    return e;
  }
  return nullptr;
}

NodeBinEntry* NodeBin::findEntry(AttribDataSemantic semantic, NodeID targetNode, u32 validFrame,
                                 AnimSetIndex animSet) const {
  return NodeBinFindEntry(this, semantic, targetNode, validFrame, animSet);
}

// The bin is looked up through the network from the address's owning node. On failure it returns
// false with the bin unchanged and no reference taken, so the caller still holds just what it had.
bool NodeBin::addAttrib(Network* net, const AttribAddress& address, const AttribDataHandle& handle, u16 lifespan) {
  NodeBin* bin = net->getNodeBin(address.m_owningNodeID);
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  if (!bin || !alloc) return false;
  auto* e = static_cast<NodeBinEntry*>(alloc->memAlloc(sizeof(NodeBinEntry), 8));
  if (!e) return false;
  // The entry is raw memory with no constructor run, so its fields are assigned by hand; a new
  // field needs a line here too.
  e->m_next = bin->m_attributes;
  e->m_attribDataHandle = handle;
  e->m_address = address;
  e->m_lifespan = lifespan;
  e->m_pad = 0;
  e->m_allocator = alloc;
  bin->m_attributes = e;
  // This reference belongs to the entry and is given back by releaseAttrib when the entry is
  // dropped.
  attribAddRef(handle.m_attribData);
  return true;
}

// Ages the bin once per frame; a repeated call with the same frame number changes nothing and
// returns false. Without that test, entries would expire early when several callers begin the same
// frame.
bool NodeBin::beginFrame(u32 frame) {
  if (m_lastAgedFrame == frame) return false;
  m_queuedTasks = nullptr;
  // Walking with a pointer to the link lets the first entry and a middle one be unlinked by the
  // same assignment.
  NodeBinEntry** link = &m_attributes;
  while (NodeBinEntry* e = *link) {
    // A lifespan of 2 survives the next new frame as 1 and is removed at the one after. An entry
    // stored with 1 is gone at the next new frame.
    if (e->m_lifespan != LIFESPAN_FOREVER && e->m_lifespan > 0) --e->m_lifespan;
    if (e->m_lifespan == 0) {
      *link = e->m_next;
      // The attribute is released before the entry, since the handle lives inside the entry's
      // memory.
      e->releaseAttrib();
      e->m_allocator->memFree(e);
    } else {
      link = &e->m_next;
    }
  }
  m_lastAgedFrame = frame;
  return true;
}

// Drops entries whatever their lifespan. The head moves on before the entry is freed, so the next
// pointer is not read from freed memory.
void NodeBin::releaseAll() {
  while (NodeBinEntry* e = m_attributes) {
    m_attributes = e->m_next;
    e->releaseAttrib();
    e->m_allocator->memFree(e);
  }
  m_queuedTasks = nullptr;
}

// --- parameters ---

void Task::initOutputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                           NodeID targetNode, u32 validFrame, AnimSetIndex animSet) {
  if (!task || index >= task->m_numParams) return;
  TaskParameter& p = task->params()[index];
  p.m_attribAddress = {task->m_owningNodeID, targetNode, semantic, animSet, validFrame};
  p.m_taskParamFlags = TPARAM_FLAG_OUTPUT;
  p.m_attribType = attribType;
  p.m_pad = 0;
  // The handle stays empty here; the create functions below refuse the parameter until resolution
  // has given it memory.
  p.m_attribDataHandle = {};
  u16 lifespan = net->getPostUpdateAccessLifespan(task->m_owningNodeID, semantic, 0);
  const NetworkDebugInterface* debug = net->getDebugInterface();
  // Debug output can keep an attribute that nothing else asked to retain, by raising a zero
  // lifespan to 1 for semantics marked in the node's bin. A lifespan that is already set is left
  // alone.
  if (lifespan == 0 && debug && debug->has(DEBUG_OUTPUT_ATTRIB_LIFESPANS)) {
    const NodeBin* bin = net->getNodeBin(task->m_owningNodeID);
    if (bin && bin->m_debugOutputSemantics && bin->m_debugOutputSemantics->isSet(semantic)) lifespan = 1;
  }
  p.m_lifespan = lifespan;
}

void Task::initParamFromInputCP(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 inputPin) {
  if (!task || index >= task->m_numParams) return;
  TaskParameter& p = task->params()[index];
  const NodeDef* def = net->getNetworkDef()->getNodeDef(task->m_owningNodeID);
  // A missing node definition or a pin beyond the connection count is treated as an unconnected
  // pin.
  const CPConnection cp = def && inputPin < def->getNumInputCPConnections() ? def->getInputCPConnection(inputPin)
                                                                            : CPConnection{INVALID_NODE_ID, 0};
  p.m_attribAddress = {cp.m_sourceNodeID, INVALID_NODE_ID, semantic, ANIMATION_SET_ANY, net->getCurrentFrameNo()};
  p.m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR;
  p.m_lifespan = 0;
  p.m_attribType = 0;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
  if (cp.m_sourceNodeID == INVALID_NODE_ID) return;
  // The value is fetched during this call, so the parameter has its data before the task runs. The
  // type comes from the attribute received, since the caller does not state one. If nothing comes
  // back, the type stays 0 and the handle empty.
  if (AttribData* a = net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex)) {
    p.m_attribType = a->m_type;
    p.m_attribDataHandle = {a, 0, 16, 0};
  }
}

void Task::initInputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                          NodeID ownerNode, NodeID targetNode, u32 flags, u32 validFrame, AnimSetIndex animSet) {
  if (!task || index >= task->m_numParams) return;
  TaskParameter& p = task->params()[index];
  p.m_attribAddress = {ownerNode, targetNode, semantic, animSet, validFrame};
  p.m_taskParamFlags = flags;
  p.m_lifespan = 0;
  p.m_attribType = attribType;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
  // Comes last because resolution is handed the parameter itself and needs its address, flags and
  // type filled in.
  net->resolveTaskParamAttrib(&p);
}

namespace {

// Binds a parameter to the attribute the node already keeps in its own bin, so a task can carry
// state from one frame to the next by rewriting it. Returns null when there is no such attribute
// or its type differs, and the parameter is then an ordinary output.
NodeBinEntry* bindFromNodeBin(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                              NodeID targetNode, u32 validFrame, AnimSetIndex animSet, bool checked) {
  if (!task || index >= task->m_numParams) return nullptr;
  TaskParameter& p = task->params()[index];
  p.m_attribAddress = {task->m_owningNodeID, targetNode, semantic, animSet, validFrame};
  p.m_taskParamFlags = checked ? (TPARAM_FLAG_OUTPUT | TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR) : TPARAM_FLAG_OUTPUT;
  p.m_lifespan = LIFESPAN_FOREVER;
  p.m_attribType = attribType;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
  // The search accepts an entry from any frame, because the kept state was normally stamped in an
  // earlier one; validFrame goes into the parameter's address alone.
  NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(task->m_owningNodeID), semantic, targetNode,
                                     VALID_FRAME_ANY_FRAME, animSet);
  AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  if (!a || a->m_type != attribType) {
    // Nothing to start from: a fresh output, created by resolution.
    p.m_taskParamFlags = TPARAM_FLAG_OUTPUT;
    return nullptr;
  }
  // The entry keeps its valid frame: consumers of this frame still find the task that rewrites
  // it through its queuing function, and so run after it.
  e->m_lifespan = LIFESPAN_FOREVER;
  // No reference is added for the parameter: the entry's own reference keeps the attribute alive,
  // and the lifespan set above stops beginFrame from ageing it away.
  p.m_attribDataHandle = e->m_attribDataHandle;
  return e;
}

}  // namespace

// Flags the parameter as output alone and drops the result, so the caller is not told whether
// earlier state was found.
void Task::initParamFromNodeBin(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                                NodeID targetNode, u32 validFrame, AnimSetIndex animSet) {
  bindFromNodeBin(net, task, index, semantic, attribType, targetNode, validFrame, animSet, false);
}

// Also flags the parameter as input, and the returned entry tells the caller whether there is
// earlier state to read. Null means the state must be started afresh.
NodeBinEntry* Task::initParamFromNodeBinChecked(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                                u16 attribType, NodeID targetNode, u32 validFrame,
                                                AnimSetIndex animSet) {
  return bindFromNodeBin(net, task, index, semantic, attribType, targetNode, validFrame, animSet, true);
}

void Task::initDefInputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                             NodeID ownerNode, AnimSetIndex animSet) {
  if (!task || index >= task->m_numParams) return;
  TaskParameter& p = task->params()[index];
  p.m_attribAddress = {ownerNode, INVALID_NODE_ID, semantic, animSet, VALID_FOREVER};
  p.m_taskParamFlags = TPARAM_FLAG_INPUT;
  p.m_lifespan = LIFESPAN_FOREVER;
  p.m_attribType = attribType;
  p.m_pad = 0;
  p.m_attribDataHandle = {};
  // Definition data is stored per animation set, so a request for any set reads set 0. If the
  // definition has no such attribute, the handle stays empty, which the task has to check for.
  if (AttribData* a = net->getNetworkDef()->getAttribData(ownerNode, semantic, animSet == ANIMATION_SET_ANY ? 0 : animSet))
    p.m_attribDataHandle = {a, 0, 16, 0};
}

// --- output builders ---

namespace {

// Initialises a type in place in the memory resolution gave parameter `index`. The allocator
// and the reference count that resolution stamped survive the initialiser.
template <typename Init>
AttribData* buildOutput(TaskParameters* p, u32 index, u16 type, u64 needed, Init init) {
  // Returns null for an index out of range, a parameter without memory, a linked parameter or a
  // block smaller than the type needs. The create functions pass that null on, so their callers
  // must test it.
  if (!p || index >= p->m_numParameters) return nullptr;
  TaskParameter& param = p->m_parameters[index];
  AttribData* a = param.m_attribDataHandle.m_attribData;
  if (!a || param.isLinked() || param.m_attribDataHandle.m_size < needed) return nullptr;
  // Saved first, because an initialiser may clear the header that holds them.
  KNP::MemoryAllocator* allocator = a->m_allocator;
  const u16 refCount = a->m_refCount;
  MemoryResource r{reinterpret_cast<uintptr_t>(a), param.m_attribDataHandle.m_size};
  const AttribDataHandle h = init(r);
  // The attribute has to begin exactly where the block does. If alignment moved it forward, the
  // handle would no longer point at it.
  if (h.m_attribData != a) return nullptr;
  a->m_allocator = allocator;
  a->setRefCountAndType(refCount, type);
  a->m_unused = 0;
  // Cleared once the attribute is complete, so a refused build leaves the flag set.
  param.m_taskParamFlags &= ~u32(TPARAM_FLAG_NEEDS_CREATE);
  return a;
}

}  // namespace

AttribData* Task::createBoolOutputAttrib(TaskParameters* p, u32 index, bool value) {
  return buildOutput(p, index, ATTRIB_TYPE_BOOL, AttribDataBool::getMemoryRequirements().size,
                     [&](MemoryResource& r) { return AttribDataBool::initInResource(r, value); });
}
AttribData* Task::createPlaybackPosOutputAttrib(TaskParameters* p, u32 index) {
  return buildOutput(p, index, ATTRIB_TYPE_PLAYBACK_POS, AttribDataPlaybackPos::getMemoryRequirements().size,
                     [](MemoryResource& r) { return AttribDataPlaybackPos::initInResource(r); });
}
// Leaves a zeroed track with no events, unlike AttribDataSyncEventTrack::initInResource, which
// makes a unit track. The task must fill it before it is read. The type is stamped by buildOutput.
AttribData* Task::createSyncEventTrackOutputAttrib(TaskParameters* p, u32 index) {
  constexpr u64 kSize = 240;
  return buildOutput(p, index, ATTRIB_TYPE_SYNC_EVENT_TRACK, kSize, [](MemoryResource& r) {
    auto* a = static_cast<AttribData*>(r.alignAndIncrement(kSize, 16));
    std::memset(reinterpret_cast<u8*>(a) + 8, 0, kSize - 8);
    return AttribDataHandle{a, kSize, 16, 0};
  });
}
AttribData* Task::createTrajectoryDeltaOutputAttrib(TaskParameters* p, u32 index) {
  return buildOutput(p, index, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM,
                     AttribDataTrajectoryDeltaTransform::getMemoryRequirements().size,
                     [](MemoryResource& r) { return AttribDataTrajectoryDeltaTransform::initInResource(r); });
}
AttribData* Task::createUpdatePlaybackPosOutputAttrib(TaskParameters* p, u32 index) {
  return buildOutput(p, index, ATTRIB_TYPE_UPDATE_PLAYBACK_POS,
                     AttribDataUpdatePlaybackPos::getMemoryRequirements().size,
                     [](MemoryResource& r) { return AttribDataUpdatePlaybackPos::initInResource(r); });
}
AttribData* Task::createUpdateSyncEventPlaybackPosOutputAttrib(TaskParameters* p, u32 index) {
  return buildOutput(p, index, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS,
                     AttribDataUpdateSyncEventPlaybackPos::getMemoryRequirements().size,
                     [](MemoryResource& r) { return AttribDataUpdateSyncEventPlaybackPos::initInResource(r); });
}
// The block must have been sized for at least numChannels when the parameter was resolved; a
// larger count is refused rather than written past the end.
AttribData* Task::createTransformBufferOutputAttrib(TaskParameters* p, u32 index, u32 numChannels) {
  return buildOutput(p, index, ATTRIB_TYPE_TRANSFORM_BUFFER,
                     AttribDataTransformBuffer::getMemoryRequirements(numChannels).size,
                     [&](MemoryResource& r) { return AttribDataTransformBuffer::initInResource(r, numChannels); });
}

AttribData* Task::createTransformOutputAttrib(TaskParameters* p, u32 index) {
  return buildOutput(p, index, ATTRIB_TYPE_TRANSFORM, AttribDataTransform::getMemoryRequirements().size,
                     [](MemoryResource& r) { return AttribDataTransform::initInResource(r); });
}
AttribData* Task::createLockFootStateOutputAttrib(TaskParameters* p, u32 index) {
  return buildOutput(p, index, ATTRIB_TYPE_LOCK_FOOT_STATE, AttribDataLockFootState::kSize, [](MemoryResource& r) {
    auto* s = static_cast<AttribDataLockFootState*>(r.alignAndIncrement(AttribDataLockFootState::kSize, 16));
    // This clears from byte 0, allocator included, which works because buildOutput puts the
    // allocator back. The embedded trajectory is an attribute with a header of its own, so its
    // type is set after the clearing, and reset runs last.
    std::memset(static_cast<void*>(s), 0, AttribDataLockFootState::kSize);
    s->m_trajectoryHeader.setRefCountAndType(0, ATTRIB_TYPE_TRANSFORM);
    s->reset();
    return AttribDataHandle{s, AttribDataLockFootState::kSize, 16, 0};
  });
}
AttribData* Task::createUnevenTerrainOutputAttrib(TaskParameters* p, u32 index, u16 type) {
  constexpr u32 kLegs = 2;
  const AttribMemoryRequirements reqs = unevenTerrainMemoryRequirements(type, kLegs);
  // A size of 0 marks a type with no layout here. It has to be caught now, as a needed size of 0
  // would pass the size test in buildOutput.
  if (reqs.size == 0) return nullptr;
  return buildOutput(p, index, type, reqs.size,
                     [&](MemoryResource& r) { return unevenTerrainInitInResource(type, r, kLegs); });
}
AttribData* Task::createUIntOutputAttrib(TaskParameters* p, u32 index, u32 value) {
  return buildOutput(p, index, ATTRIB_TYPE_UINT, AttribDataUInt::getMemoryRequirements().size,
                     [&](MemoryResource& r) { return AttribDataUInt::initInResource(r, value); });
}
AttribData* Task::createFloatOutputAttrib(TaskParameters* p, u32 index, f32 value) {
  return buildOutput(p, index, ATTRIB_TYPE_FLOAT, AttribDataFloat::getMemoryRequirements().size,
                     [&](MemoryResource& r) { return AttribDataFloat::initInResource(r, value); });
}
AttribData* Task::createVector3OutputAttrib(TaskParameters* p, u32 index, f32 x, f32 y, f32 z) {
  AttribData* a = buildOutput(p, index, ATTRIB_TYPE_VECTOR3, AttribDataVector3::getMemoryRequirements().size,
                              [&](MemoryResource& r) { return AttribDataVector3::initInResource(r); });
  // The value is written after the build, and just when the build succeeded.
  if (a) static_cast<AttribDataVector3*>(a)->m_value = {x, y, z, 0};
  return a;
}
// The same two counts set the required size and the layout, so they must agree with what the
// parameter was resolved for. The initialiser takes the raw address and does not advance the
// resource.
AttribData* Task::createSampledEventsOutputAttrib(TaskParameters* p, u32 index, u32 numDiscrete, u32 numCurve) {
  return buildOutput(p, index, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER,
                     AttribDataSampledEventsBuffer::getMemoryRequirements(numDiscrete, numCurve).size,
                     [&](MemoryResource& r) {
                       return AttribDataSampledEventsBuffer::initInPlace(reinterpret_cast<void*>(r.ptr), numDiscrete,
                                                                        numCurve);
                     });
}
AttribData* Task::createDurationEventTrackSetOutputAttrib(TaskParameters* p, u32 index, u32 numTracks,
                                                          u32 numEvents) {
  return buildOutput(p, index, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
                     AttribDataDurationEventTrackSet::getMemoryRequirements(numTracks, numEvents).size,
                     [&](MemoryResource& r) {
                       return AttribDataDurationEventTrackSet::initInPlace(reinterpret_cast<void*>(r.ptr), numTracks,
                                                                          numEvents);
                     });
}

}  // namespace KR
