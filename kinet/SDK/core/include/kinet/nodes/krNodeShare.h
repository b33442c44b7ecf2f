#pragma once
// Node functions that many node types share: the pass-through queuing, the single-output
// initialisation queuing, update-connections over children and input control parameters,
// instance init and deletion, and filterNodeFindGeneratingNodeForSemantic. Each is registered
// under its own name (declared with the registrations); these are the helpers the node
// families call beside them, and the registry callbacks that live with them.
#include "kinet/krRegistrations.h"
#include "kinet/krTask.h"

namespace KR {

// Queues the semantic's pass-through task (2 parameters: the input from the active child at
// `childIndex`, or from the active parent for a semantic that flows from parent to child, and
// this node's output). Null when the queue already holds it for the node (the dependent
// parameter is then linked to it) or when there is no source.
Task* queuePassThroughOnChildIndex(u16 childIndex, NodeDef* node, TaskQueue* queue, Network* net,
                                   TaskParameter* dependentParam);
// The same with the child named by ID, its anim set the dependent parameter's.
Task* queuePassThroughOnChildNodeID(NodeID sourceNode, NodeDef* node, TaskQueue* queue, Network* net,
                                    TaskParameter* dependentParam);

// The anim set of the node's bin (the one its last update ran in); 0xFFFF without a bin.
AnimSetIndex nodeShareBinAnimSet(const Network* net, NodeID node);

// The node that generates `semantic` for `node`, as `node`'s active parent answers it (asking
// node = `node`, from-parent false); 0xFFFF when the parent has no finder or nothing above
// generates it. An answer naming `node` itself counts as none (the network node forwards the
// question to its root). With ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, 0xFFFF means the parent
// gives only update time: the time-based tasks are queued, else the sync-event-position ones.
NodeID nodeShareFindParentGeneratingNode(NodeID node, AttribDataSemantic semantic, Network* net);

// Fills parameter `index` as an input from `owner` (flags 2, lifespan 0, valid frame current)
// and resolves it.
void nodeShareInitInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                        NodeID owner, NodeID target, AnimSetIndex animSet);
// Fills parameter `index` as the task node's output of the current frame (lifespan rule of
// Task::setOutputParam, target 0xFFFF).
void nodeShareInitOutput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                         AnimSetIndex animSet);
// Fills parameter `index` as an input of the task node's own bin attribute (flags 2, target and
// anim set 0xFFFF, valid frame current), bound straight from the bin with NodeBinFindEntry;
// empty when the bin holds none.
void nodeShareInitNodeBinInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType);
// The optional form: flags 6, valid frame 0xFFFFFFFF, bound only when the entry exists.
void nodeShareInitOptionalNodeBinInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                       u16 attribType);
// An optional input found at the node or through its pass-through parents
// (Network::findAttribThroughPassThroughParents, any frame and anim set), bound only when found.
void nodeShareInitPassThroughParentsInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                          u16 attribType);

// --- registry callbacks ---

// The second 64-bit word of `record` between a self-relative offset (from the record's start)
// and a pointer. Used by the prediction-model locators; true.
bool locateOffsetField(void* record);
bool dislocateOffsetField(void* record);

// Asset type 11, a set of prediction models, located in place. Every offset is relative to the
// address of the 64-bit field holding it (self-relative); 0 is null. Little-endian, 8-aligned:
//   asset  (16 bytes): u32 numRecords at 0, 4 reserved, offset of the record array at 8.
//   record (16 bytes): u32 numEntries at 0, 4 reserved, offset of the entry list at 8.
//   entry  (24 bytes): offset of the entry's key block at 0 (opaque here, optional), offset of
//                      its pointer list at 8, u16 numPointers at 16, 6 reserved.
//   pointer list: numPointers u64 offsets of prediction models, each 0 or self-relative.
//   model: its first u32 is its prediction-model type, the index of the registered locate
//          function run on it (Manager::getRegisteredFunctionAt).
// The whole asset is checked against `size` first: offsets, counts, alignments, that no region
// is located twice, and each model with its type's own check; a model type that is not
// registered, or has no check, refuses the asset. Nothing is written when it is refused.
bool locateAssetType11(void* asset, u64 size);
// The fix-ups of an asset that passed the checks.
bool locateAssetType11Records(void* asset);

}  // namespace KR
