#pragma once
// Tasks and their parameters, node-bin entries, and the output builders task functions use.
//
// A task is one block from the network's temporary allocator: the 48-byte header below followed
// by its parameters (48 bytes each), the whole rounded up to 16. A parameter names the attribute
// it reads or writes by its address; resolution (TaskQueue) fills its handle.
#include "kinet/krTypes.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

class Dispatcher;
class Network;

constexpr u32 VALID_FRAME_ANY_FRAME = 0xFFFFFFFD;  // query wildcard
constexpr u32 VALID_FOREVER = 0xFFFFFFFF;          // stored wildcard: definition data
constexpr AnimSetIndex ANIMATION_SET_ANY = 0xFFFF;
constexpr u16 LIFESPAN_FOREVER = 0xFFFF;

struct AttribAddress {
  NodeID m_owningNodeID;
  NodeID m_targetNodeID;  // 0xFFFF: any
  AttribDataSemantic m_semantic;
  AnimSetIndex m_animSetIndex;  // 0xFFFF: any
  u32 m_validFrame;             // 0xFFFFFFFF: every frame
};
static_assert(sizeof(AttribAddress) == 12);

enum TaskParamFlag : u32 {
  TPARAM_FLAG_OUTPUT = 1,
  TPARAM_FLAG_INPUT = 2,
  TPARAM_FLAG_FOUR = 4,  // stored as the creator gives it; nothing in the queue reads it
  TPARAM_FLAG_OUTPUT_CP = 8,
  TPARAM_FLAG_LINKED = 32,
  TPARAM_FLAG_NEEDS_CREATE = 64,
};

// Memory that resolution allocated for an output carries this mark in the header's spare word
// until the producing task's builder initialises it. A consumer's parameter is a copy made
// before the producer runs, so the mark in the attribute itself tells it whether the producer
// created the output.
constexpr u32 kAttribNotCreatedMark = 0x6E637274;
inline bool attribIsCreated(const AttribData* a) { return a && a->m_unused != kAttribNotCreatedMark; }

struct TaskParameter {
  AttribAddress m_attribAddress;
  u32 m_taskParamFlags;
  u16 m_lifespan;  // 0: this frame only; 0xFFFF: permanent
  u16 m_attribType;
  u32 m_pad;
  // While linked (flag 32) the pointer field holds the producing Task.
  AttribDataHandle m_attribDataHandle;

  bool isLinked() const { return (m_taskParamFlags & TPARAM_FLAG_LINKED) != 0; }
  struct Task* linkedTask() const { return reinterpret_cast<struct Task*>(m_attribDataHandle.m_attribData); }
};
static_assert(sizeof(TaskParameter) == 48);

// What a task function receives.
struct NodeBinEntry;

struct TaskParameters {
  TaskParameter* m_parameters;
  u32 m_numParameters;
  Dispatcher* m_dispatcher;
  void* m_debugDrawContext;

  AttribData* getAttrib(u32 index) const {
    return index < m_numParameters ? m_parameters[index].m_attribDataHandle.m_attribData : nullptr;
  }
  // An input is present when it is bound and its producer has initialised it.
  AttribData* getInput(u32 index) const {
    if (index >= m_numParameters) return nullptr;
    const TaskParameter& p = m_parameters[index];
    AttribData* a = p.m_attribDataHandle.m_attribData;
    return (p.m_taskParamFlags & (TPARAM_FLAG_NEEDS_CREATE | TPARAM_FLAG_LINKED)) || !attribIsCreated(a) ? nullptr : a;
  }
};

using TaskFn = void (*)(TaskParameters* parameters);

struct alignas(16) Task {
  KNP::MemoryAllocator* m_allocator;
  Task* m_nextInNode;
  u32 m_numParams;
  u32 m_numDependants;
  u32 m_taskID;
  u8 m_external;
  u8 m_flagB;
  u8 m_flagC;
  u8 m_passThroughCopy;
  NodeID m_owningNodeID;
  u8 m_pad[14];

  TaskParameter* params() { return reinterpret_cast<TaskParameter*>(this + 1); }
  const TaskParameter* params() const { return reinterpret_cast<const TaskParameter*>(this + 1); }
  static u64 blockSize(u32 numParams) { return roundUp(sizeof(Task) + u64(numParams) * sizeof(TaskParameter), 16); }

  // Parameter `index` as an output of the task's own node (flags 1, empty handle). Its lifespan
  // is the longest one requested for (node, semantic) after the update; with the debug
  // interface keeping the node's outputs of that semantic, at least 1.
  static void initOutputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                              NodeID targetNode, u32 validFrame, AnimSetIndex animSet);
  // Parameter `index` from the task node's input control-parameter pin: owner the pin's source
  // node, any target, any anim set, the current frame, flags 6, bound to the source's output
  // control parameter of that pin (brought up to date). An unconnected pin (source 0xFFFF) or
  // one the node does not have leaves the parameter empty: the task sees it as absent.
  static void initParamFromInputCP(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 inputPin);
  // Parameter `index` as an input (lifespan 0), bound at once: the owner's node-bin attribute;
  // else the owner's queuing function for the semantic runs and links it; else the owner
  // definition's attribute (anim set 0 when `animSet` is any); else the handle stays empty.
  static void initInputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                             NodeID ownerNode, NodeID targetNode, u32 flags, u32 validFrame, AnimSetIndex animSet);
  // The node-function name of initOutputParam.
  static void setOutputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                             NodeID targetNode, u32 validFrame, AnimSetIndex animSet) {
    initOutputParam(net, task, index, semantic, attribType, targetNode, validFrame, animSet);
  }
  // Parameter `index` as a permanent output of the task's node (flags 1, lifespan 0xFFFF) that
  // the task writes into the attribute the node's bin already holds for (semantic, target, anim
  // set) in any frame, when that attribute is of `attribType`: the entry becomes permanent and
  // keeps its valid frame. Without one the handle stays empty and resolution creates the
  // attribute and its bin entry. The checked form marks a bound parameter as read too (flags 7:
  // the task starts from the earlier value) and returns the entry it bound, or null.
  static void initParamFromNodeBin(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                                   NodeID targetNode, u32 validFrame, AnimSetIndex animSet);
  static NodeBinEntry* initParamFromNodeBinChecked(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                                   u16 attribType, NodeID targetNode, u32 validFrame,
                                                   AnimSetIndex animSet);
  // An input bound to the owner definition's own attribute (definition data, valid forever).
  static void initDefInputParam(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                                NodeID ownerNode, AnimSetIndex animSet);

  // Output builders: each initialises its type in the memory resolution allocated for parameter
  // `index`, keeps the allocator and reference count resolution stamped, clears flag 64 and
  // returns the attribute; null when the parameter has no memory or too little.
  static AttribData* createBoolOutputAttrib(TaskParameters* p, u32 index, bool value = false);
  static AttribData* createPlaybackPosOutputAttrib(TaskParameters* p, u32 index);
  static AttribData* createSyncEventTrackOutputAttrib(TaskParameters* p, u32 index);
  static AttribData* createTrajectoryDeltaOutputAttrib(TaskParameters* p, u32 index);
  static AttribData* createUpdatePlaybackPosOutputAttrib(TaskParameters* p, u32 index);
  static AttribData* createUpdateSyncEventPlaybackPosOutputAttrib(TaskParameters* p, u32 index);
  // ATTRIB_TYPE_TRANSFORM_BUFFER of `numChannels` channels (padded to four by the buffer).
  static AttribData* createTransformBufferOutputAttrib(TaskParameters* p, u32 index, u32 numChannels);
  static AttribData* createUIntOutputAttrib(TaskParameters* p, u32 index, u32 value);
  // ATTRIB_TYPE_TRANSFORM, identity.
  static AttribData* createTransformOutputAttrib(TaskParameters* p, u32 index);
  // ATTRIB_TYPE_LOCK_FOOT_STATE (160 bytes, alignment 16) with its initial values, its
  // accumulated-trajectory transform header included.
  static AttribData* createLockFootStateOutputAttrib(TaskParameters* p, u32 index);
  // One of the uneven-terrain records (types 70, 71, 72, 74, 75) with two legs and its starting
  // values; null for another type.
  static AttribData* createUnevenTerrainOutputAttrib(TaskParameters* p, u32 index, u16 type);
  static AttribData* createFloatOutputAttrib(TaskParameters* p, u32 index, f32 value);
  static AttribData* createVector3OutputAttrib(TaskParameters* p, u32 index, f32 x, f32 y, f32 z);
  // ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER with the given capacities.
  static AttribData* createSampledEventsOutputAttrib(TaskParameters* p, u32 index, u32 numDiscrete, u32 numCurve);
  // ATTRIB_TYPE_DURATION_EVENT_TRACK_SET with room for the given tracks and events.
  static AttribData* createDurationEventTrackSetOutputAttrib(TaskParameters* p, u32 index, u32 numTracks,
                                                             u32 numEvents);
};
static_assert(sizeof(Task) == 48);

// One attribute kept in a node's bin.
struct NodeBinEntry {
  NodeBinEntry* m_next;
  AttribDataHandle m_attribDataHandle;
  AttribAddress m_address;
  u16 m_lifespan;  // 0xFFFF: permanent
  u16 m_pad;
  KNP::MemoryAllocator* m_allocator;  // holds the entry

  // Drops the entry's reference to its attribute: a locked decrement unless the count is
  // 0xFFFF; at zero the attribute goes back to its own allocator. The handle is cleared.
  void releaseAttrib();
};

// Reference counting shared by bins and slots: a locked add or subtract of the count, never on
// permanent (0xFFFF) attributes. Release frees at zero through the attribute's allocator.
void attribAddRef(AttribData* attrib);
void attribRelease(AttribData* attrib);

// Set of semantics a node's debug output keeps; bit for semantic s is word s / 32, mask
// 0x80000000 >> (s mod 32).
struct SemanticBitSet {
  u32 m_numBits;
  u32 m_numWords;
  u32* words() { return reinterpret_cast<u32*>(this + 1); }
  const u32* words() const { return reinterpret_cast<const u32*>(this + 1); }
  bool isSet(u32 s) const { return s < m_numBits && (words()[s >> 5] & (0x80000000u >> (s & 31))) != 0; }
  void set(u32 s, bool on) {
    if (s >= m_numBits) return;
    if (on)
      words()[s >> 5] |= 0x80000000u >> (s & 31);
    else
      words()[s >> 5] &= ~(0x80000000u >> (s & 31));
  }
  static u64 sizeFor(u32 bits) { return 8 + 4 * u64((bits + 31) / 32); }
};

struct OutputCPSlot {
  u32 m_lastUpdateFrame;  // 0xFFFFFFFF: written by a task this frame
  u32 m_pad;
  AttribDataHandle m_attribDataHandle;
};
static_assert(sizeof(OutputCPSlot) == 32);

struct NodeBin {
  u32 m_lastFrameUpdate;  // 0xFFFFFFFF: never
  u32 m_lastAgedFrame;
  NodeBinEntry* m_attributes;
  Task* m_queuedTasks;
  OutputCPSlot* m_outputCPs;
  u16 m_numOutputCPs;
  AnimSetIndex m_lastUpdateAnimSetIdx;
  // The queue's array epoch the task list belongs to: a list left from an earlier update points
  // into temporary memory that has been reset, so it counts as empty.
  u32 m_taskListEpoch;
  SemanticBitSet* m_debugOutputSemantics;

  // Adds an entry from the network's persistent allocator at the front of the owner's list and
  // takes a reference (locked, not for permanent attributes). False when memory runs out.
  static bool addAttrib(Network* net, const AttribAddress& address, const AttribDataHandle& handle, u16 lifespan);
  // Per-frame ageing: false when already aged this frame; else empties the task list, counts
  // down every non-permanent lifespan and drops the entries that reach 0.
  bool beginFrame(u32 frame);
  void releaseAll();
  NodeBinEntry* findEntry(AttribDataSemantic semantic, NodeID targetNode, u32 validFrame, AnimSetIndex animSet) const;
};

// The one search over a node bin: first entry in list order with the semantic; target: query
// any, equal, or entry any; frame: equal, entry forever, or query any (0xFFFFFFFD); anim set:
// equal, or either side any.
NodeBinEntry* NodeBinFindEntry(const NodeBin* bin, AttribDataSemantic semantic, NodeID targetNode, u32 validFrame,
                               AnimSetIndex animSet);

}  // namespace KR
